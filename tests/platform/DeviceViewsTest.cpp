/*
 * Checks the registry views that a port map reload writes: the device records under
 * SYSTEM\CurrentControlSet\Enum and the SERIALCOMM device map. Each test opens a
 * TemporaryRegistry, then loads a map from a fixture tree or from an environment string. It dumps
 * the keys into "<path> <name>=<text>" lines and compares them with expected lists. Dump walks
 * values first and subkeys after, recursively. Text reads each value's bytes as little-endian
 * UTF-16. ProcessMap ties the map reload to a scope so the default map comes back afterwards.
 */
#include "serial/platform/registry/DeviceViews.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/platform/Registry.h"
#include "serial/platform/ports/PortMap.h"
#include "serial/platform/registry/Names.h"
#include "tests/platform/RegistryFixture.h"
#include "tests/support/PtyPair.h"

namespace serial::platform {
namespace {

using serial::testing_support::PtyPair;
using testing_support::TemporaryRegistry;

// The fixture root comes from a compile-time definition, so the tests read trees shipped with the
// sources.
const std::string kFixtures = VANTIRO_FIXTURES;

// Points each discovery source at the matching directory under a fixture root instead of the live
// system paths, and turns rememberNumbers on.
PortMapSources Discovering(const std::string& root) {
  PortMapSources sources;
  sources.discovery = {root + "/sys", root + "/proc", root + "/run/udev/data", root + "/dev/serial/by-id",
                       root + "/dev"};
  sources.rememberNumbers = true;
  return sources;
}

// The process's map goes back to the test presets' when a test is done with its own.
class ProcessMap {
 public:
  // Reloading in the constructor makes the fixture map the one the registry views are built from.
  explicit ProcessMap(const std::string& root) { PortMap::Reload(Discovering(root)); }
  // Reload with no sources brings back the default map.
  ~ProcessMap() { PortMap::Reload(); }
  // Copying is barred so the default map is restored only once per scope.
  ProcessMap(const ProcessMap&) = delete;
  ProcessMap& operator=(const ProcessMap&) = delete;
};

// Each pair of bytes is read low byte first as one UTF-16 unit. Reading stops at the first zero
// unit or when fewer than two bytes remain. For example, bytes 'C',0,'O',0,0,0 give "CO".
std::string Text(const BYTE* data, DWORD size) {
  std::u16string text;
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    text += unit;
  }
  return registry::ToUtf8(text);
}

// Every value below the key as "<path> <name>=<text>", keys in enumeration order.
void Dump(HKEY key, const std::string& path, std::vector<std::string>& lines) {
  // Enumeration ends at the first index whose call does not succeed, which at the end of the
  // values is the normal exit.
  for (DWORD index = 0;; ++index) {
    WCHAR name[300];
    // The call overwrites length and size with what it read, so both are reset to the buffer sizes
    // on every round.
    DWORD length = 300;
    BYTE data[600];
    DWORD size = sizeof data;
    if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, data, &size) != ERROR_SUCCESS) break;
    lines.push_back(path + " " + registry::ToUtf8({name, length}) + "=" + Text(data, size));
  }
  // Subkeys are walked after the values, so a key's own values come before its "Device Parameters"
  // lines, as the expected lists require.
  for (DWORD index = 0;; ++index) {
    WCHAR name[300];
    DWORD length = 300;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = 0;
    // An ASSERT in a void helper returns only from this call of Dump, and the test is marked
    // failed.
    ASSERT_EQ(RegOpenKeyExW(key, name, 0, KEY_READ, &child), ERROR_SUCCESS);
    // At the top level the path is empty, so first-level subkeys get no leading backslash and
    // top-level values begin with a space, as in " virtual:loopback=COM1".
    Dump(child, (path.empty() ? "" : path + "\\") + registry::ToUtf8({name, length}), lines);
    RegCloseKey(child);
  }
}

std::vector<std::string> DumpOf(const char16_t* path) {
  std::vector<std::string> lines;
  HKEY key = 0;
  // A missing key yields the single line "(missing)", so the comparison fails with a readable
  // difference.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {"(missing)"};
  Dump(key, "", lines);
  RegCloseKey(key);
  return lines;
}

TEST(DeviceViews, ThePortsFoundAreRecordedInTheWindowsLayout) {
  TemporaryRegistry registry;
  // Declared after the registry, the map is destroyed first, so the default map is reloaded while
  // the temporary registry still exists.
  const ProcessMap map(kFixtures + "/sysfs-mixed");
  const std::string dev = kFixtures + "/sysfs-mixed/dev/";
  // Ports on the ROOT bus get keys numbered by their COM number (COM1 gives 0001). The key carries
  // a description, a friendly name with the COM name, Class=Ports and, where there is one, the
  // driver as Service.
  EXPECT_EQ(DumpOf(u"SYSTEM\\CurrentControlSet\\Enum"),
            (std::vector<std::string>{
                "ROOT\\PORTS\\0001 DeviceDesc=Virtual loop-back port",
                "ROOT\\PORTS\\0001 FriendlyName=Virtual loop-back port (COM1)",
                "ROOT\\PORTS\\0001 Class=Ports",
                "ROOT\\PORTS\\0001\\Device Parameters PortName=COM1",
                "ROOT\\PORTS\\0002 DeviceDesc=Communications Port",
                "ROOT\\PORTS\\0002 FriendlyName=Communications Port (COM2)",
                "ROOT\\PORTS\\0002 Class=Ports",
                "ROOT\\PORTS\\0002 Service=serial8250",
                "ROOT\\PORTS\\0002\\Device Parameters PortName=COM2",
                "USB\\VID_0403&PID_6001\\A50285BI DeviceDesc=FT232R USB UART",
                "USB\\VID_0403&PID_6001\\A50285BI FriendlyName=FT232R USB UART (COM5)",
                "USB\\VID_0403&PID_6001\\A50285BI Class=Ports",
                "USB\\VID_0403&PID_6001\\A50285BI Service=ftdi_sio",
                "USB\\VID_0403&PID_6001\\A50285BI\\Device Parameters PortName=COM5",
                "USB\\VID_10C4&PID_EA60\\1-3:1.0 DeviceDesc=USB Serial Port",
                "USB\\VID_10C4&PID_EA60\\1-3:1.0 FriendlyName=USB Serial Port (COM4)",
                "USB\\VID_10C4&PID_EA60\\1-3:1.0 Class=Ports",
                "USB\\VID_10C4&PID_EA60\\1-3:1.0 Service=cp210x",
                "USB\\VID_10C4&PID_EA60\\1-3:1.0\\Device Parameters PortName=COM4",
                "USB\\VID_2341&PID_0043&MI_00\\1-2:1.0 DeviceDesc=Uno R3",
                "USB\\VID_2341&PID_0043&MI_00\\1-2:1.0 FriendlyName=Uno R3 (COM3)",
                "USB\\VID_2341&PID_0043&MI_00\\1-2:1.0 Class=Ports",
                "USB\\VID_2341&PID_0043&MI_00\\1-2:1.0 Service=cdc_acm",
                "USB\\VID_2341&PID_0043&MI_00\\1-2:1.0\\Device Parameters PortName=COM3",
            }));
  // In SERIALCOMM each value is named by the device path and holds the COM name.
  EXPECT_EQ(DumpOf(u"HARDWARE\\DEVICEMAP\\SERIALCOMM"),
            (std::vector<std::string>{" virtual:loopback=COM1", " " + dev + "ttyS1=COM2", " " + dev + "ttyACM0=COM3",
                                      " " + dev + "ttyUSB1=COM4", " " + dev + "ttyUSB0=COM5"}));
}

TEST(DeviceViews, AWalkSeesAdaptersUnpluggedSinceTheLastAndStillListsThem) {
  TemporaryRegistry registry;
  const std::string tree = registry.File("sysfs");
  // The fixture is copied into a writable place so one adapter can be removed. copy_symlinks
  // copies links as links instead of following them.
  std::filesystem::copy(kFixtures + "/sysfs-swap-a", tree,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  const ProcessMap map(tree);
  const auto portNames = [] {
    std::vector<std::string> names;
    for (const std::string& line : DumpOf(u"SYSTEM\\CurrentControlSet\\Enum")) {
      if (line.find("PortName=") != std::string::npos) names.push_back(line);
    }
    return names;
  };
  const std::vector<std::string> before = portNames();
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(DumpOf(u"HARDWARE\\DEVICEMAP\\SERIALCOMM").size(), 3u);

  std::filesystem::remove(tree + "/sys/class/tty/ttyUSB0");  // the FT232R goes
  // The unplugged adapter keeps its record under Enum, so the PortName lines are unchanged.
  EXPECT_EQ(portNames(), before);
  const std::vector<std::string> attached = DumpOf(u"HARDWARE\\DEVICEMAP\\SERIALCOMM");
  // Only devices still present stay attached in SERIALCOMM.
  EXPECT_EQ(attached, (std::vector<std::string>{" " + tree + "/dev/ttyUSB1=COM1", " virtual:loopback=COM3"}));
}

TEST(DeviceViews, AMapFromTheEnvironmentIsRecordedUnderRootAndAttachedWhereItsDeviceExists) {
  TemporaryRegistry registry;
  const PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  // This is a regular file that exists but is not a terminal.
  const std::string file = registry.File("not-a-tty");
  { std::ofstream(file) << "x"; }
  PortMapSources sources;
  // Entries are "COMn=target" pairs separated by "; ", and their targets are a virtual port, a
  // pty, a plain file, a missing path and a network URL.
  sources.environment = "COM1=virtual:loopback; COM4=virtual:pair/bench/a; COM5=" + pty.SlavePath() + "; COM6=" + file +
                        "; COM7=/dev/no-such-tty; COM9=rfc2217://[::1]:2217";
  PortMap::Reload(sources);
  const std::vector<std::string> lines = DumpOf(u"HARDWARE\\DEVICEMAP\\SERIALCOMM");
  const std::vector<std::string> converter = DumpOf(u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\PORTS\\0009");
  const std::vector<std::string> absent = DumpOf(u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\PORTS\\0007");
  // Both views are read before this reload, because no ProcessMap guards this map.
  PortMap::Reload();
  // A path that names no device node now is recorded but not attached.
  EXPECT_EQ(lines, (std::vector<std::string>{" virtual:loopback=COM1", " virtual:pair/bench/a=COM4",
                                             " " + pty.SlavePath() + "=COM5", " rfc2217://[::1]:2217=COM9"}));
  // The subkey line has no leading space because the dump starts at the port's own key.
  EXPECT_EQ(absent, (std::vector<std::string>{" DeviceDesc=Serial Port", " FriendlyName=Serial Port (COM7)",
                                              " Class=Ports", "Device Parameters PortName=COM7"}));
  // The description is built from the URL's host and port.
  EXPECT_EQ(converter, (std::vector<std::string>{" DeviceDesc=Network serial port (RFC 2217) at [::1]:2217",
                                                 " FriendlyName=Network serial port (RFC 2217) at [::1]:2217 (COM9)",
                                                 " Class=Ports", "Device Parameters PortName=COM9"}));
}

}  // namespace
}  // namespace serial::platform
