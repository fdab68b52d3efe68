/*
 * Tests TIniFile against real files in a temporary folder: reading and writing text and numbers,
 * where names without a folder go, failed writes that leave the file as it was, update brackets
 * that write once, and files of about 100 MiB. The tests compare the file's whole text on disk.
 */
#include "serial/framework/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFiles.h"

namespace serial {
namespace {

using testing_support::ReadFile;
using testing_support::ScopedEnvironment;
using testing_support::TempDirectory;

// Widens each byte on its own, so the path comes through as given only when it is ASCII.
String Name(const std::string& path) { return String(path.begin(), path.end()); }

class IniFileTest : public ::testing::Test {
 protected:
  // Declared before config, which reads its path, because members are built in declaration order.
  TempDirectory directory;
  // Names without a folder land here, never in the user's own configuration.
  ScopedEnvironment config{"XDG_CONFIG_HOME", directory.Path().c_str()};
};

TEST_F(IniFileTest, WritesAndReadsBackTextAndNumbers) {
  const std::string path = directory.Path() + "/settings.ini";
  TIniFile ini(Name(path));
  EXPECT_EQ(ini.FileName(), Name(path));
  EXPECT_EQ(ini.ReadString(u"ComPort1", u"Port", u"none"), u"none") << "nothing is there yet";
  ini.WriteString(u"ComPort1", u"Port", u"COM3");
  ini.WriteInteger(u"ComPort1", u"Timeouts.ReadInterval", -1);
  ini.WriteInteger(u"ComPort1", u"Buffer.InputSize", 4096);
  ini.WriteString(u"Other", u"Name", u"Zażółć gęślą jaźń");
  // Sections appear in the order they were written, separated by a blank line, with keys in write
  // order and text stored as UTF-8.
  EXPECT_EQ(ReadFile(path),
            "[ComPort1]\nPort=COM3\nTimeouts.ReadInterval=-1\nBuffer.InputSize=4096\n\n[Other]\n"
            "Name=Zażółć gęślą jaźń\n");
  EXPECT_EQ(ini.ReadString(u"comport1", u"PORT", u""), u"COM3");
  EXPECT_EQ(ini.ReadInteger(u"ComPort1", u"Timeouts.ReadInterval", 0), -1);
  EXPECT_EQ(ini.ReadString(u"Other", u"Name", u""), u"Zażółć gęślą jaźń");
  EXPECT_EQ(ini.ReadInteger(u"ComPort1", u"Missing", 77), 77);
}

TEST_F(IniFileTest, ReadIntegerTakesDecimalAndHexadecimalElseTheDefault) {
  const std::string path = directory.Write("numbers.ini",
                                           "[N]\ndec=-42\nhex=0x1F\nupper=0XfF\nword=0xFFFFFFFF\ntext=12abc\n"
                                           "empty=\nspaced=  7  \nbig=2147483648\n");
  const TIniFile ini(Name(path));
  // 0xFFFFFFFF is read as 32 bits and gives -1, while decimal 2147483648, one past the int32
  // maximum, gives the default, as do trailing text, an empty value and a missing key.
  const struct {
    String key;
    std::int32_t value;
  } cases[] = {{u"dec", -42}, {u"hex", 31},   {u"upper", 255}, {u"word", -1}, {u"text", 5},
               {u"empty", 5}, {u"spaced", 7}, {u"big", 5},     {u"none", 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadInteger(u"N", c.key, 5), c.value) << std::string(c.key.begin(), c.key.end());
  }
}

TEST_F(IniFileTest, ANameWithoutAFolderLivesInTheUserConfigurationFolder) {
  TIniFile ini(u"tester.ini");
  ini.WriteString(u"ComPort1", u"Port", u"COM2");
  // A bare name goes into a fixed subfolder of the configuration folder.
  EXPECT_EQ(ReadFile(directory.Path() + "/vantiro/tester.ini"), "[ComPort1]\nPort=COM2\n");
  EXPECT_EQ(ini.ReadString(u"ComPort1", u"Port", u""), u"COM2");

  // Without XDG_CONFIG_HOME, the folder under HOME.
  const ScopedEnvironment noConfig("XDG_CONFIG_HOME", "relative/is/ignored");
  // A relative XDG_CONFIG_HOME is not used, so the file goes under HOME's .config folder.
  const ScopedEnvironment home("HOME", directory.Path().c_str());
  TIniFile(u"tester.ini").WriteString(u"A", u"k", u"v");
  EXPECT_EQ(ReadFile(directory.Path() + "/.config/vantiro/tester.ini"), "[A]\nk=v\n");
}

TEST_F(IniFileTest, AFailedWriteSaysSoAndLeavesTheFileAsItWas) {
  const std::string original = "; keep me\n[A]\nk=v\n";
  const std::string path = directory.Write("kept.ini", original);
  TIniFile ini(Name(path));
  const auto expectFailure = [&](TIniFile& file, const String& section, const String& key, const String& value) {
    try {
      file.WriteString(section, key, value);
      ADD_FAILURE() << "nothing thrown";
    } catch (const EIniFileException& failure) {
      EXPECT_EQ(failure.Message(), u"Unable to write to " + file.FileName());
    }
  };
  // Each of these writes is refused: a value with a line break, which would add section B, an
  // empty section name, and a key that holds '='.
  expectFailure(ini, u"A", u"k", u"v\n[B]\nk=injected");
  expectFailure(ini, u"", u"k", u"v");
  expectFailure(ini, u"A", u"k=2", u"v");
  EXPECT_EQ(ReadFile(path), original);
  // Only kept.ini remains, so a failed write leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.Path()), {}), 1) << "nothing left beside it";

  TIniFile noFolder(Name(directory.Path() + "/missing/x.ini"));
  expectFailure(noFolder, u"A", u"k", u"v");
  TIniFile aFolder(Name(directory.Path()));
  expectFailure(aFolder, u"A", u"k", u"v");
  EXPECT_EQ(aFolder.ReadString(u"A", u"k", u"default"), u"default");

  // A FIFO is neither waited for nor replaced.
  const std::string fifo = directory.Path() + "/fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading returns the default at once instead of blocking on the FIFO, and writing fails without
  // putting a regular file in the FIFO's place.
  TIniFile pipe(Name(fifo));
  EXPECT_EQ(pipe.ReadString(u"A", u"k", u"default"), u"default");
  expectFailure(pipe, u"A", u"k", u"v");
  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(IniFileTest, AnUpdateBracketWritesTheFileOnceWhenTheOutermostCloses) {
  const std::string path = directory.Write("bracket.ini", "[A]\nk=1\n");
  TIniFile ini(Name(path));
  ini.BeginUpdate();
  ini.BeginUpdate();
  ini.WriteString(u"A", u"k", u"2");
  ini.WriteInteger(u"B", u"n", 3);
  EXPECT_EQ(ini.ReadString(u"A", u"k", u""), u"2") << "reads see what was collected";
  // The inner EndUpdate only lowers the count, so the file still holds its old text.
  ini.EndUpdate();
  EXPECT_EQ(ReadFile(path), "[A]\nk=1\n");
  ini.EndUpdate();
  EXPECT_EQ(ReadFile(path), "[A]\nk=2\n\n[B]\nn=3\n");
  ini.EndUpdate();

  TIniFile nowhere(Name(directory.Path() + "/missing/x.ini"));
  nowhere.BeginUpdate();
  nowhere.WriteString(u"A", u"k", u"v");
  // The collected writes are flushed here, so the failure shows up at EndUpdate, and what was
  // collected is then dropped.
  EXPECT_THROW(nowhere.EndUpdate(), EIniFileException);
  EXPECT_EQ(nowhere.ReadString(u"A", u"k", u"dropped"), u"dropped");
}

TEST_F(IniFileTest, HugeFilesWithLongLinesAreReadAndEditedInPlace) {
  // 100 lines of 1 MiB of bytes that are no text, then the section.
  std::string junk(1 << 20, '\0');
  // The formula gives bytes from 1 to 251 and never 0; for example, i = 0 gives 8.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131 + 7) % 251 + 1);
  for (char& c : junk) {
    // With line breaks and '[' replaced, each block is a single 1 MiB line and none of them starts
    // a section.
    if (c == '\n' || c == '\r' || c == '[') c = 'x';
  }
  std::string content;
  for (int line = 0; line < 100; ++line) content += junk + "\n";
  const std::string tail = "[ComPort1]\nPort=COM1\nBaudRate=9600";
  // In memory where the machine has it: the test is of the parser, not of the disk's speed.
  const TempDirectory memory(std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                       : std::filesystem::temp_directory_path());
  const std::string path = memory.Write("huge.ini", content + tail);
  TIniFile ini(Name(path));
  EXPECT_EQ(ini.ReadString(u"ComPort1", u"BaudRate", u""), u"9600");
  ini.WriteString(u"ComPort1", u"StopBits", u"2");
  // The new key follows BaudRate in the last section, after the missing final line break is added.
  // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure does not print 100 MiB.
  EXPECT_TRUE(ReadFile(path) == content + tail + "\nStopBits=2");
}

}  // namespace
}  // namespace serial
