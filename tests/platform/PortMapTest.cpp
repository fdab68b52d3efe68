/*
 * Checks how PortMap builds its table of COM numbers and turns device names into targets. Each map
 * is loaded from PortMapSources rooted in the mixed fixture tree, with environment text, a map
 * file, or neither. The environment text wins over the file and the file over discovery. A faulty
 * map is discarded for discovery with exactly one reported fault. Resolve is driven through a
 * table of names that must map, or must fail with ERROR_FILE_NOT_FOUND or ERROR_INVALID_NAME while
 * leaving the output unchanged. The last tests reload the process-wide map while threads resolve
 * through it, and check the default fault report on stderr.
 */
#include "serial/platform/ports/PortMap.h"

#include "serial/platform/LastError.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFiles.h"

namespace serial::platform {
namespace {

using testing_support::ScopedEnvironment;
using testing_support::TempDirectory;

// String macro naming the directory that holds the sysfs-* fixture trees.
const std::string kFixtures = VANTIRO_FIXTURES;
using Kind = PortTarget::Kind;

// Fixture roots only: with no map given, discovery walks the mixed tree, never the machine's.
PortMapSources TestSources(std::vector<std::string>* faults) {
  // Every discovery root lies inside sysfs-mixed, so any fallback to discovery in these tests
  // yields exactly kDiscovered.
  PortMapSources sources;
  const std::string root = kFixtures + "/sysfs-mixed";
  sources.discovery = {root + "/sys", root + "/proc", root + "/run/udev/data", root + "/dev/serial/by-id",
                       root + "/dev"};
  // Faults are collected in the caller's vector instead of going to the default report; the vector
  // must outlive the returned sources, since the lambda keeps only the pointer.
  sources.reportFault = [faults](const std::string& fault) { faults->push_back(fault); };
  return sources;
}

PortMapSources EnvironmentSources(const std::string& text, std::vector<std::string>* faults) {
  PortMapSources sources = TestSources(faults);
  // A set environment text is parsed ahead of any map file; the precedence test shows that an
  // empty string counts as unset.
  sources.environment = text;
  return sources;
}

// Flattens the map to number and Text() pairs so tests can compare plain strings; Entries() yields
// each COM number with its PortTarget.
std::map<unsigned, std::string> EntryTexts(const PortMap& map) {
  std::map<unsigned, std::string> texts;
  for (const auto& [number, target] : map.Entries()) texts.emplace(number, target.Text());
  return texts;
}

// What the mixed fixture tree's discovery maps.
const std::string kNodes = kFixtures + "/sysfs-mixed/dev/";
// COM numbers that discovery assigns in the mixed tree: the loopback on 1, ttyS1 on 2, then the
// USB adapters on 3 to 5. Every fallback to discovery must reproduce this map exactly.
const std::map<unsigned, std::string> kDiscovered = {{1, "virtual:loopback"},
                                                     {2, kNodes + "ttyS1"},
                                                     {3, kNodes + "ttyACM0"},
                                                     {4, kNodes + "ttyUSB1"},
                                                     {5, kNodes + "ttyUSB0"}};

// One Resolve expectation: either the target to get back, or the error GetLastError must report
// when Resolve fails.
struct ResolveCase {
  std::u16string name;
  std::optional<PortTarget> target;  // nullopt: fails
  DWORD error = ERROR_SUCCESS;
};

TEST(PortMapTest, ResolvesDeviceNamesOrFailsCleanly) {
  std::vector<std::string> faults;
  // COM3 is left unmapped and COM255, the highest accepted number, is mapped, so the cases can
  // probe both a missing entry and the upper edge.
  const PortMap map =
      PortMap::Load(EnvironmentSources("COM1=virtual:loopback;COM2=/dev/ttyUSB0;COM255=virtual:pair/bench_1/b;"
                                       "COM4=rfc2217://converter.lab:2217",
                                       &faults));
  ASSERT_EQ(faults, std::vector<std::string>{});

  // 65 characters, one more than the 64-character pair name that is accepted in the cases below.
  const std::u16string longPair(65, u'x');
  const std::u16string longPath = u"\\\\.\\/" + std::u16string(PATH_MAX, u'a');
  const std::vector<ResolveCase> cases = {
      {u"\\\\.\\COM1", PortTarget{Kind::Virtual, "loopback"}},
      {u"\\\\.\\com2", PortTarget{Kind::Path, "/dev/ttyUSB0"}},
      {u"\\\\.\\CoM255", PortTarget{Kind::Virtual, "pair/bench_1/b"}},
      {u"\\\\.\\/dev/pts/3", PortTarget{Kind::Path, "/dev/pts/3"}},
      {u"\\\\.\\//dev//./pts/3/", PortTarget{Kind::Path, "/dev/pts/3"}},
      {u"\\\\.\\/dev/serial/by-id/\u017c\u00f3\u0142w \U0001F600",
       PortTarget{Kind::Path, "/dev/serial/by-id/\u017c\u00f3\u0142w \U0001F600"}},
      {u"\\\\.\\virtual:loopback", PortTarget{Kind::Virtual, "loopback"}},
      {u"\\\\.\\virtual:pair/A-b_9/a", PortTarget{Kind::Virtual, "pair/A-b_9/a"}},
      {u"\\\\.\\virtual:pair/" + std::u16string(64, u'x') + u"/b",
       PortTarget{Kind::Virtual, "pair/" + std::string(64, 'x') + "/b"}},
      {u"\\\\.\\COM4", PortTarget{Kind::Rfc2217, "converter.lab:2217"}},
      {u"\\\\.\\rfc2217://127.0.0.1:2217", PortTarget{Kind::Rfc2217, "127.0.0.1:2217"}},
      {u"\\\\.\\RFC2217://[::1]:65535", PortTarget{Kind::Rfc2217, "[::1]:65535"}},
      {u"\\\\.\\tcp://[fe80::1%eth0]:1", PortTarget{Kind::Tcp, "[fe80::1%eth0]:1"}},
      // Nothing there, or not a device name at all.
      {u"", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\rfc2217://127.0.0.1:0", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\rfc2217://127.0.0.1:65536", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\tcp://::1:4001", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\tcp://", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\udp://127.0.0.1:4001", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"COM1", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\?\\COM1", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\COM3", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\COM0", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\COM01", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\COM256", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\COM999", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\COM", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\COM1 ", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\COM1:", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\COM" + std::u16string(5000, u'1'), std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\LPT1", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\dev/ttyS0", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\virtual:", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\virtual:loopback2", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\VIRTUAL:loopback", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\virtual:pair//a", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\virtual:pair/x", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\virtual:pair/x/c", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\virtual:pair/x/a/", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\virtual:pair/a b/a", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\virtual:pair/" + longPair + u"/a", std::nullopt, ERROR_FILE_NOT_FOUND},
      // Names that cannot be valid.
      {u"\\\\.\\/dev/../etc/passwd", std::nullopt, ERROR_INVALID_NAME},
      {u"\\\\.\\/dev/ttyUSB0/..", std::nullopt, ERROR_INVALID_NAME},
      {std::u16string(u"\\\\.\\COM1\0x", 10), std::nullopt, ERROR_INVALID_NAME},
      {std::u16string(u"\\\\.\\/dev/tty\0", 13), std::nullopt, ERROR_INVALID_NAME},
      {u"\\\\.\\/dev/\xD800tty", std::nullopt, ERROR_INVALID_NAME},
      {u"\\\\.\\/dev/\xDC00\xD800", std::nullopt, ERROR_INVALID_NAME},
      {u"\\\\.\\COM1\xDFFF", std::nullopt, ERROR_INVALID_NAME},
      {longPath, std::nullopt, ERROR_INVALID_NAME},
      {u"\\\\.\\COM1" + std::u16string(40000, u'1'), std::nullopt, ERROR_INVALID_NAME},
  };
  for (const ResolveCase& c : cases) {
    // Only the first 60 units are printed, so the 5000- and 40000-unit cases do not flood the
    // trace.
    SCOPED_TRACE(testing::PrintToString(c.name.substr(0, 60)));
    // Sentinel that shows a failing Resolve never writes to its output argument.
    const PortTarget untouched{Kind::Path, "untouched"};
    PortTarget target = untouched;
    // Reset so that the failure code checked below can only come from this Resolve call.
    SetLastError(ERROR_SUCCESS);
    if (c.target) {
      EXPECT_TRUE(map.Resolve(c.name, target));
      EXPECT_EQ(target, *c.target);
    } else {
      EXPECT_FALSE(map.Resolve(c.name, target));
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(target, untouched);
    }
  }
}

// Each text is a valid VANTIRO_PORTS map. Entries split on ';', blanks around names and '=' are
// trimmed, and COM names ignore case. Empty entries are skipped and paths are normalised. The
// rfc2217 and tcp schemes are lowercased while the host keeps its case.
TEST(PortMapTest, ParsesTheEnvironmentMap) {
  struct Case {
    const char* text;
    std::map<unsigned, std::string> entries;
  };
  const Case cases[] = {
      {"COM1=virtual:loopback;COM2=/dev/ttyUSB0", {{1, "virtual:loopback"}, {2, "/dev/ttyUSB0"}}},
      {" \tcom3 = /dev//serial/./by-id/usb-X Y ; ;COM4=virtual:pair/x/a;",
       {{3, "/dev/serial/by-id/usb-X Y"}, {4, "virtual:pair/x/a"}}},
      {"COM5=rfc2217://Converter.lab:2217;COM6 = TCP://[FE80::1%eth0]:4001",
       {{5, "rfc2217://Converter.lab:2217"}, {6, "tcp://[FE80::1%eth0]:4001"}}},
      {";", {}},  // given, without entries: no COM port at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> faults;
    const PortMap map = PortMap::Load(EnvironmentSources(c.text, &faults));
    // A valid environment map, even one with no entries, is used as given.
    EXPECT_EQ(map.From(), PortMap::Source::Environment);
    EXPECT_EQ(EntryTexts(map), c.entries);
    // Discovery never runs for an environment map, so no discovered records are kept.
    EXPECT_TRUE(map.Discovered().empty());
    EXPECT_EQ(faults, std::vector<std::string>{});
  }
}

// One bad entry discards the whole environment map. Entries are numbered from 1 counting empty
// ones, so in 'COM1=/dev/a;;com1=/dev/b' the duplicate is entry 3.
TEST(PortMapTest, AFaultyEnvironmentMapFallsBackToDiscoveryAndNamesTheEntry) {
  struct Case {
    const char* text;
    const char* fault;
  };
  const Case cases[] = {
      {"COM1=virtual:loopback;COM2", "VANTIRO_PORTS entry 2: 'COM2' is not of the form COM<n> = target"},
      {"COM1=/dev/a;;com1=/dev/b", "VANTIRO_PORTS entry 3: COM1 is mapped twice"},
      {"COM0=/dev/ttyUSB0", "VANTIRO_PORTS entry 1: 'COM0' is not a port name (COM1 to COM255)"},
      {"=/dev/ttyUSB0", "VANTIRO_PORTS entry 1: '' is not a port name (COM1 to COM255)"},
      {"COM2=ttyUSB0",
       "VANTIRO_PORTS entry 1: 'ttyUSB0' is neither an absolute path, a virtual: device nor a "
       "converter's rfc2217:// or tcp:// address"},
      {"COM2=COM1", "VANTIRO_PORTS entry 1: 'COM1' is neither"},
      {"COM2=rfc2217://converter:70000",
       "VANTIRO_PORTS entry 1: 'rfc2217://converter:70000' is not a converter's address"},
      {"COM2= ", "VANTIRO_PORTS entry 1: the target is missing"},
      {"COM2=virtual:pair/x", "VANTIRO_PORTS entry 1: 'virtual:pair/x' is not a virtual device"},
      {"COM2=/dev/../etc/x", "VANTIRO_PORTS entry 1: '/dev/../etc/x' is not a usable path"},
      {"COM2=/dev/x;COM3=\x1b[2J", "VANTIRO_PORTS entry 2: '?[2J' is neither"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> faults;
    const PortMap map = PortMap::Load(EnvironmentSources(c.text, &faults));
    EXPECT_EQ(map.From(), PortMap::Source::Discovery);
    EXPECT_EQ(EntryTexts(map), kDiscovered);
    ASSERT_EQ(faults.size(), 1u);
    // A find() result of 0 checks only a prefix, so several expectations give just the start of
    // the message; the control byte in the last case is shown as '?'.
    EXPECT_EQ(faults[0].find(std::string("vantiro: ") + c.fault), 0u) << faults[0];
    EXPECT_NE(faults[0].find("using the serial ports found on this system"), std::string::npos);
  }
}

// Lines may end in CRLF or LF. Blank lines and lines whose first non-blank character is '#' are
// skipped. A '#' inside a target, as in usb-A#1, is kept.
TEST(PortMapTest, ReadsTheMapFile) {
  TempDirectory directory;
  std::vector<std::string> faults;
  PortMapSources sources = TestSources(&faults);
  sources.mapFile = directory.Write("ports",
                                    "\xEF\xBB\xBF# The bench by the window\r\n"
                                    "\r\n"
                                    "  COM1 = virtual:loopback\r\n"
                                    "\t# COM2 = /dev/ttyUSB1\n"
                                    "com3=/dev/serial/by-id/usb-A#1\n"
                                    "COM4 = virtual:pair/bench/b");
  const PortMap map = PortMap::Load(sources);
  EXPECT_EQ(map.From(), PortMap::Source::File);
  EXPECT_EQ(EntryTexts(map),
            (std::map<unsigned, std::string>{
                {1, "virtual:loopback"}, {3, "/dev/serial/by-id/usb-A#1"}, {4, "virtual:pair/bench/b"}}));
  EXPECT_EQ(faults, std::vector<std::string>{});

  // A file holding only comments still counts as the chosen map: Source::File with no COM ports,
  // not a fallback to discovery.
  sources.mapFile = directory.Write("empty", "# nothing mapped yet\n");
  const PortMap empty = PortMap::Load(sources);
  EXPECT_EQ(empty.From(), PortMap::Source::File);
  EXPECT_TRUE(empty.Entries().empty());
}

TEST(PortMapTest, AFaultyOrUnreadableMapFileFallsBackToDiscovery) {
  TempDirectory directory;
  const std::string fifo = directory.Path() + "/fifo";
  // The FIFO case checks that a non-regular file is refused by its type without being opened.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {directory.Write("bad-line", "# ports\n\nCOM1 = /dev/ttyUSB0\nCOM2 /dev/ttyUSB1\n"),
       " line 4: 'COM2 /dev/ttyUSB1' is not of the form COM<n> = target"},
      {directory.Write("twice", "COM7=/dev/a\nCOM7=/dev/b\n"), " line 2: COM7 is mapped twice"},
      {directory.Write("nul", std::string("COM1=/dev/tty\0S0\n", 17)), " line 1: '/dev/tty?S0' is not a usable path"},
      {directory.Write("large", std::string(64 * 1024 + 1, '#')), ": larger than 64 KiB"},
      {directory.Path(), ": not a regular file"},
      {fifo, ": not a regular file"},  // never opened: that could block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> faults;
    PortMapSources sources = TestSources(&faults);
    sources.mapFile = c.path;
    const PortMap map = PortMap::Load(sources);
    EXPECT_EQ(map.From(), PortMap::Source::Discovery);
    EXPECT_EQ(EntryTexts(map), kDiscovered);
    ASSERT_EQ(faults.size(), 1u);
    // File faults start with the map file's path, then either a line number or a reason about the
    // whole file; the NUL byte in a target is shown as '?'.
    EXPECT_EQ(faults[0].find("vantiro: " + c.path + c.fault), 0u) << faults[0];
  }
}

TEST(PortMapTest, TheEnvironmentComesBeforeTheFileAndTheFileBeforeDiscovery) {
  TempDirectory directory;
  std::vector<std::string> faults;
  PortMapSources sources = TestSources(&faults);
  sources.environment = "COM9=virtual:loopback";
  sources.mapFile = directory.Write("ports", "COM8 = /dev/ttyUSB0\n");
  // With both sources set, only the environment's COM9 appears and the file's COM8 is ignored.
  EXPECT_EQ(EntryTexts(PortMap::Load(sources)), (std::map<unsigned, std::string>{{9, "virtual:loopback"}}));

  sources.environment = "";  // set but empty counts as unset
  EXPECT_EQ(EntryTexts(PortMap::Load(sources)), (std::map<unsigned, std::string>{{8, "/dev/ttyUSB0"}}));

  // A missing map file is skipped without a fault, so loading falls through to discovery.
  sources.mapFile = directory.Path() + "/missing";  // no file: no fault
  const PortMap discovered = PortMap::Load(sources);
  EXPECT_EQ(discovered.From(), PortMap::Source::Discovery);
  EXPECT_EQ(EntryTexts(discovered), kDiscovered);
  ASSERT_EQ(discovered.Discovered().size(), 5u);
  // Discovered() keeps the full discovery records in COM order, so index 4 is ttyUSB0 on COM5.
  EXPECT_EQ(discovered.Discovered()[4].friendlyName, "FT232R USB UART");

  // A faulty environment map is not replaced by the file: the user asked for that map.
  sources.environment = "COM1";
  sources.mapFile = directory.Path() + "/ports";
  // The single fault comes from the environment text; the valid file at ports is not consulted.
  EXPECT_EQ(PortMap::Load(sources).From(), PortMap::Source::Discovery);
  EXPECT_EQ(faults.size(), 1u);
}

// FromEnvironment copies VANTIRO_PORTS into environment and takes the map file from
// XDG_CONFIG_HOME/vantiro/ports, and discovery uses the system's real roots.
TEST(PortMapTest, SourcesFromTheEnvironment) {
  const ScopedEnvironment home("HOME", "/home/tester");
  {
    const ScopedEnvironment ports("VANTIRO_PORTS", "COM1=virtual:loopback");
    const ScopedEnvironment config("XDG_CONFIG_HOME", "/cfg");
    const PortMapSources sources = PortMapSources::FromEnvironment();
    EXPECT_EQ(sources.environment, "COM1=virtual:loopback");
    EXPECT_EQ(sources.mapFile, "/cfg/vantiro/ports");
    EXPECT_EQ(sources.discovery.sysfsRoot, "/sys");
    EXPECT_EQ(sources.discovery.byIdDir, "/dev/serial/by-id");
  }
  // An unset, empty or relative XDG_CONFIG_HOME falls back to HOME/.config/vantiro/ports.
  for (const char* config : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
    const ScopedEnvironment ports("VANTIRO_PORTS", nullptr);
    const ScopedEnvironment xdg("XDG_CONFIG_HOME", config);
    const PortMapSources sources = PortMapSources::FromEnvironment();
    // With VANTIRO_PORTS unset, environment is nullopt rather than an empty string.
    EXPECT_EQ(sources.environment, std::nullopt);
    EXPECT_EQ(sources.mapFile, "/home/tester/.config/vantiro/ports");
  }
}

// Reload replaces the process-wide map while ResolveDeviceName keeps reading it; the handle from
// Current() keeps the map it was taken from.
TEST(PortMapTest, TheProcessMapServesResolversWhileItIsReloaded) {
  std::vector<std::string> faults;
  PortMap::Reload(EnvironmentSources("COM7=virtual:loopback", &faults));
  const auto held = PortMap::Current();
  PortTarget target;
  ASSERT_TRUE(ResolveDeviceName(u"\\\\.\\COM7", target));
  EXPECT_EQ(target, (PortTarget{Kind::Virtual, "loopback"}));

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> resolvers;
  // Every reloaded map keeps COM7, so a failed resolve during the swaps means a reader saw a
  // missing or partial map.
  for (int i = 0; i < 3; ++i) {
    resolvers.emplace_back([&] {
      while (!stop.load()) {
        PortTarget resolved;
        if (!ResolveDeviceName(u"\\\\.\\COM7", resolved)) failures.fetch_add(1);
      }
    });
  }
  // The 200 reloads end on i = 199, which is odd, leaving virtual:pair/p/a as the COM7 target for
  // the final check.
  for (int i = 0; i < 200; ++i) {
    PortMap::Reload(EnvironmentSources(i % 2 == 0 ? "COM7=/dev/ttyUSB0" : "COM7=virtual:pair/p/a", &faults));
  }
  stop = true;
  for (std::thread& resolver : resolvers) resolver.join();
  EXPECT_EQ(failures.load(), 0);

  // A map taken before the reloads is still whole.
  ASSERT_NE(held->Find(7), nullptr);
  EXPECT_EQ(held->Find(7)->Text(), "virtual:loopback");
  ASSERT_TRUE(ResolveDeviceName(u"\\\\.\\COM7", target));
  EXPECT_EQ(target.Text(), "virtual:pair/p/a");
  EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST(PortMapTest, TheDefaultReportGoesToStderrOncePerProcess) {
  // The null fault vector is never used, because reportFault is cleared on the next line.
  PortMapSources sources = EnvironmentSources("COM1=nowhere", nullptr);
  sources.reportFault = nullptr;
  // With reportFault cleared, faults go to stderr; loading the same faulty map twice must write
  // the line only once in the process.
  testing::internal::CaptureStderr();
  PortMap::Load(sources);
  PortMap::Load(sources);
  const std::string written = testing::internal::GetCapturedStderr();
  // The full default message: 'vantiro: ', the fault, '; using the serial ports found on this
  // system', then a newline.
  EXPECT_EQ(written,
            "vantiro: VANTIRO_PORTS entry 1: 'nowhere' is neither an absolute path, a virtual: device nor a "
            "converter's rfc2217:// or tcp:// address; using the serial ports found on this system\n");
}

}  // namespace
}  // namespace serial::platform
