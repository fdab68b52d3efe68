/*
 * Tests the two report files a check run can write, the JUnit XML file and the JSON file. The
 * fixture gives each test its own temporary folder and lists what is left in it. That lets a test
 * check that exactly the expected files were written, or that a refused path left nothing behind.
 * Each run goes through RunCheckWith, and the tests compare its exit code and streams with the
 * files' contents.
 */
#include "app/check/JunitReport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/check/ExitCodes.h"
#include "tests/app/check/CheckRun.h"
#include "tests/app/check/FarEnds.h"

namespace app::check {
namespace {

using nlohmann::json;
using testing_support::CheckRun;
using testing_support::RunCheckWith;

// Reads the whole file into a string; a file that cannot be opened gives an empty string.
std::string Read(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A fresh folder for report files, removed with everything in it.
class ReportFilesTest : public testing_support::CheckTest {
 protected:
  void SetUp() override {
    CheckTest::SetUp();
    // mkdtemp rewrites the XXXXXX tail in place, so the name must be a writable array, not a
    // string literal.
    char name[] = "/tmp/vantiro-reports-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path folder_;
};

// A suite per port, a case per phase, each failure in words, the port that could not be opened
// as an error; the JSON file holds the document while the text goes to standard output.
TEST_F(ReportFilesTest, TheJunitReportHasASuitePerPortAndACasePerPhase) {
  serial::platform::VirtualPorts::Control("pair/j/a")->SetInstant(true);
  testing_support::VirtualFarEnd dropping("virtual:pair/j/b", LineSettings{}, testing_support::DropEvery(50));
  const std::string junit = folder_ / "rack.xml";
  const std::string jsonFile = folder_ / "rack.json";
  // An old report is replaced whole.
  std::ofstream(junit) << "old report, longer than nothing at all";
  // Six cases in all: one each for COM1, virtual:pair/j/a and COM9, and forth, back and wiring for
  // the pair on k. The j port is the one failure: 12 lost fits one byte in fifty of the 640 sent
  // as 10 frames of the default 64 bytes. COM9 cannot be opened, which is the one error and ends
  // the run with kExitPortFailure.
  const CheckRun run = RunCheckWith({"COM1", "virtual:pair/j/a", "COM9", "virtual:pair/k/a:virtual:pair/k/b",
                                     "--frames", "10", "--timeout", "500", "--junit", junit, "--json=" + jsonFile});
  EXPECT_EQ(run.code, kExitPortFailure);
  EXPECT_TRUE(run.out.starts_with("port ")) << run.out;
  const std::string xml = Read(junit);
  // Checking the start of the file shows that the old text was not kept ahead of the new document.
  EXPECT_TRUE(
      xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vantiro-check\" "
                      "tests=\"6\" failures=\"1\" errors=\"1\" skipped=\"0\""))
      << xml;
  for (const char* piece : {"<testsuite name=\"COM1\" tests=\"1\" failures=\"0\"",
                            "<testcase classname=\"vantiro-check.COM1\" name=\"bytes\"",
                            "<failure type=\"fail\" message=\"virtual:pair/j/a bytes: 12 lost\">",
                            "<error type=\"port\" message=\"COM9 open: Unable to open com port (Error: 2)",
                            "name=\"forth\"", "name=\"back\"", "name=\"wiring\"", "-&gt; virtual:pair/k/b  pass"}) {
    EXPECT_NE(xml.find(piece), std::string::npos) << piece << "\n" << xml;
  }
  const json document = json::parse(Read(jsonFile));
  EXPECT_EQ(document["mode"], "rack");
  EXPECT_EQ(document["ports"].size(), 4u);
  // Only the two reports remain in the folder.
  EXPECT_EQ(Files(), (std::vector<std::string>{"rack.json", "rack.xml"}));
}

TEST_F(ReportFilesTest, AFormatSkippedIsASkippedCase) {
  testing_support::PtyFarEnd far(testing_support::Echo());
  const std::string junit = folder_ / "formats.xml";
  const CheckRun run = RunCheckWith({far.Path(), "--formats=8N1,7E1", "--frames", "2", "--junit", junit});
  EXPECT_EQ(run.code, kExitPass) << run.out;
  const std::string xml = Read(junit);
  EXPECT_NE(xml.find("tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"1\""), std::string::npos) << xml;
  // A skipped format still counts as a test, and the run still passes; its case has a zero time
  // and a skipped element.
  EXPECT_NE(xml.find("name=\"7E1\" time=\"0.000\">\n      <skipped message=\""), std::string::npos) << xml;
}

// A report file that cannot be written ends the run before any port is opened, on one line,
// and leaves nothing behind.
TEST_F(ReportFilesTest, AReportFileThatCannotBeWrittenIsRefusedBeforeAnyPortOpens) {
  std::filesystem::create_directory(folder_ / "sub");
  std::ofstream(folder_ / "plain") << "x";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // A path fails in three ways here: its folder is missing, it is itself a folder, or its parent
  // is a plain file.
  const std::string missing = folder_ / "missing" / "r.xml";
  const std::string sub = folder_ / "sub";
  const std::string underFile = folder_ / "plain" / "r.xml";
  const std::vector<Case> cases = {
      {{"COM1", "--junit", missing}, "--junit: " + missing + " cannot be written: No such file or directory"},
      {{"COM1", "COM1:virtual:pair/z/b", "--junit", sub}, "--junit: " + sub + " cannot be written: it is a folder"},
      {{"COM1", "--json=" + underFile},
       "--json: " + underFile + " cannot be written: " + (folder_ / "plain").string() + " is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    // The log is cleared for each case, so an empty log shows that this case opened no port, not
    // only the first one.
    loopBack->ClearCallLog();
    const CheckRun run = RunCheckWith(c.args);
    EXPECT_EQ(run.code, kExitUsage);
    EXPECT_EQ(run.err, "vantiro-check: " + c.says + "\n");
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(loopBack->CallLog().empty());
  }
  // Only the two entries made at the start remain, so no refused case created a report file.
  EXPECT_EQ(Files(), (std::vector<std::string>{"plain", "sub"}));
}

}  // namespace
}  // namespace app::check
