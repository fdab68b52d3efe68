/*
 * Checks how a component stores its settings to an INI file or the registry and loads them back:
 * which keys each group writes and in what order, how each value is encoded, what missing, bad or
 * mistyped entries do, and how failures are reported. The fixture points XDG_CONFIG_HOME at a
 * fresh temporary folder and names the component "ComPort1", the section or key its values go
 * under. Round trips set every value with Vary, store them, load them into a fresh TComPort and
 * compare the two through Settings, which puts every compared value into one string.
 */
#include "serial/CustomComPort.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestComPort.h"
#include "serial/ComPort.h"
#include "serial/framework/IniFile.h"
#include "serial/framework/Registry.h"
#include "serial/framework/Strings.h"
#include "tests/platform/RegistryFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFiles.h"

namespace serial {
namespace {

using testing_support::ReadFile;
using testing_support::ScopedEnvironment;
using testing_support::TempDirectory;
using testing_support::TTestComPort;

// All six groups; without SetStoredProps, a component writes only the basic group's keys.
const TStoredProps kAllGroups{spBasic, spFlowControl, spBuffer, spTimeouts, spParity, spOthers};

// Copies each byte of the path into one Char.
String Name(const std::string& path) { return String(path.begin(), path.end()); }

// Every stored setting of two components, side by side, for a readable failure.
std::string Settings(const TCustomComPort& port) {
  const auto& p = port.Parity();
  const auto& f = port.FlowControl();
  const auto& t = port.Timeouts();
  const auto& b = port.Buffer();
  // The port text comes first, then each value as an int, so enum members, flags and characters
  // all print as numbers. The flow control summary itself is not listed, only the flags it sets.
  std::string text = std::string(port.Port().begin(), port.Port().end());
  for (const int value : {int(port.BaudRate()),
                          int(port.CustomBaudRate()),
                          int(port.StopBits()),
                          int(port.DataBits()),
                          int(p.Bits()),
                          int(port.EventChar()),
                          int(port.DiscardNull()),
                          int(p.Check()),
                          int(p.Replace()),
                          int(p.ReplaceChar()),
                          int(b.OutputSize()),
                          int(b.InputSize()),
                          int(t.ReadInterval()),
                          int(t.ReadTotalConstant()),
                          int(t.ReadTotalMultiplier()),
                          int(t.WriteTotalConstant()),
                          int(t.WriteTotalMultiplier()),
                          int(f.ControlRTS()),
                          int(f.ControlDTR()),
                          int(f.DSRSensitivity()),
                          int(f.OutCTSFlow()),
                          int(f.OutDSRFlow()),
                          int(f.TxContinueOnXoff()),
                          int(f.XonXoffIn()),
                          int(f.XonXoffOut()),
                          int(f.XoffChar()),
                          int(f.XonChar())}) {
    text += " " + std::to_string(value);
  }
  return text;
}

// A component whose every setting differs from its initial value with n, so that a run over n
// covers every member of every enumeration, characters 0 to 255 and negative numbers.
void Vary(TCustomComPort& port, int n) {
  // Port names run from COMA to COMZ and repeat after 26 steps.
  port.SetPort(u"COM" + String(1, static_cast<Char>(u'A' + n % 26)));
  port.SetBaudRate(static_cast<TBaudRate>(n % 16));
  // A custom rate is written only with brCustom, so other rates pair with 9600, the value the
  // missing-section test shows a load leaves for it. 250000 + n makes each custom run's rate
  // differ.
  port.SetCustomBaudRate(n % 16 == 0 ? 250000 + n : 9600);
  port.SetStopBits(static_cast<TStopBits>(n % 3));
  port.SetDataBits(static_cast<TDataBits>(n % 4));
  port.Parity().SetBits(static_cast<TParityBits>(n % 5));
  // n * 5 % 256 reaches 255 at n = 51, the last run; the other characters use the same step
  // shifted by 1, 2 and 3.
  port.SetEventChar(static_cast<Char>(n * 5 % 256));
  port.SetDiscardNull(n % 2 == 1);
  port.Parity().SetCheck(n % 3 == 1);
  port.Parity().SetReplace(n % 4 >= 2);
  port.Parity().SetReplaceChar(static_cast<Char>((n * 5 + 1) % 256));
  // Negative sizes and time-outs check that numbers are stored with their sign.
  port.Buffer().SetOutputSize(-n - 3);
  port.Buffer().SetInputSize(2 * n);
  port.Timeouts().SetReadInterval(-1 - n);
  port.Timeouts().SetReadTotalConstant(n * 1000);
  port.Timeouts().SetReadTotalMultiplier(-n);
  // Alternates between the 32-bit extremes; INT_MIN is written as -2147483647 - 1 because the
  // literal 2147483648 is not an int.
  port.Timeouts().SetWriteTotalConstant(n % 2 ? -2147483647 - 1 : 2147483647);
  port.Timeouts().SetWriteTotalMultiplier(n);
  port.FlowControl().SetControlRTS(static_cast<TRTSFlowControl>(n % 4));
  port.FlowControl().SetControlDTR(static_cast<TDTRFlowControl>(n % 3));
  port.FlowControl().SetDSRSensitivity(n % 5 == 0);
  port.FlowControl().SetOutCTSFlow(n % 2 == 0);
  port.FlowControl().SetOutDSRFlow(n % 3 == 0);
  port.FlowControl().SetTxContinueOnXoff(n % 4 == 0);
  port.FlowControl().SetXonXoffIn(n % 4 == 1);
  port.FlowControl().SetXonXoffOut(n % 5 >= 2);
  port.FlowControl().SetXoffChar(static_cast<Char>((n * 5 + 2) % 256));
  port.FlowControl().SetXonChar(static_cast<Char>((n * 5 + 3) % 256));
}

class ComSettingsStore : public ::testing::Test {
 protected:
  ComSettingsStore() { port.SetName(u"ComPort1"); }

  // The code of the failure an operation reported, 0 when none.
  static int FailureOf(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const EComPort& failure) {
      // Every failure reported here carries -1 as its OS code, meaning no OS error.
      EXPECT_EQ(failure.WinCode(), -1);
      return failure.Code();
    }
    return 0;
  }

  // Members are initialised in declaration order, so the folder must come before config and
  // iniPath, which both read its path.
  TempDirectory directory;
  ScopedEnvironment config{"XDG_CONFIG_HOME", directory.Path().c_str()};
  const std::string iniPath = directory.Path() + "/settings.ini";
  TTestComPort port{nullptr};
};

// With the basic group only, six keys go out in a fixed order; the custom rate joins them only
// when BaudRate is brCustom.
TEST_F(ComSettingsStore, BasicGroupKeysInOrderWithTheCustomRateOnlyForCustom) {
  port.StoreSettings(stIniFile, Name(iniPath));
  EXPECT_EQ(ReadFile(iniPath),
            "[ComPort1]\nPort=COM1\nBaudRate=9600\nStopBits=1\nDataBits=8\nParity=None\nFlowControl=None\n");
  port.SetBaudRate(brCustom);
  port.SetCustomBaudRate(250000);
  // Rewriting an existing file keeps its key order, so the new CustomBaudRate lands last, unlike
  // in a fresh write.
  port.StoreSettings(stIniFile, Name(iniPath));
  EXPECT_EQ(ReadFile(iniPath),
            "[ComPort1]\nPort=COM1\nBaudRate=Custom\nStopBits=1\nDataBits=8\nParity=None\nFlowControl=None\n"
            "CustomBaudRate=250000\n")
      << "a key the file lacks goes at the end of the section";
  // Deleting the file makes the next store write the section from scratch in its natural order.
  std::remove(iniPath.c_str());
  port.StoreSettings(stIniFile, Name(iniPath));
  EXPECT_EQ(ReadFile(iniPath),
            "[ComPort1]\nPort=COM1\nBaudRate=Custom\nCustomBaudRate=250000\nStopBits=1\nDataBits=8\nParity=None\n"
            "FlowControl=None\n");
}

// Shows each encoding: enum texts, flags as Yes/No, characters as themselves or "#code" (space as
// #32, '?' as itself), and numbers in decimal with their sign. fcHardware turns on OutCTSFlow and
// sets ControlRTS to Handshake, and the Xoff and Xon characters keep their initial 19 and 17.
TEST_F(ComSettingsStore, EveryGroupInItsOrderWithItsEncodings) {
  port.SetStoredProps(kAllGroups);
  port.SetPort(u"/dev/ttyUSB0");
  port.SetBaudRate(br115200);
  port.Parity().SetBits(prEven);
  port.Parity().SetCheck(true);
  port.Parity().SetReplaceChar(u'?');
  port.SetEventChar(u' ');
  port.FlowControl().SetFlowControl(fcHardware);
  port.FlowControl().SetControlDTR(dtrHandshake);
  port.Timeouts().SetReadInterval(-1);
  port.Buffer().SetInputSize(4096);
  port.StoreSettings(stIniFile, Name(iniPath));
  EXPECT_EQ(ReadFile(iniPath),
            "[ComPort1]\nPort=/dev/ttyUSB0\nBaudRate=115200\nStopBits=1\nDataBits=8\nParity=Even\n"
            "FlowControl=Hardware\n"
            "EventChar=#32\nDiscardNull=No\n"
            "Parity.Check=Yes\nParity.Replace=No\nParity.ReplaceChar=?\n"
            "Buffer.OutputSize=1024\nBuffer.InputSize=4096\n"
            "Timeouts.ReadInterval=-1\nTimeouts.ReadTotalConstant=0\nTimeouts.ReadTotalMultiplier=0\n"
            "Timeouts.WriteTotalConstant=1000\nTimeouts.WriteTotalMultiplier=100\n"
            "FlowControl.ControlRTS=Handshake\nFlowControl.ControlDTR=Handshake\nFlowControl.DSRSensitivity=No\n"
            "FlowControl.OutCTSFlow=Yes\nFlowControl.OutDSRFlow=No\nFlowControl.TxContinueOnXoff=No\n"
            "FlowControl.XonXoffIn=No\nFlowControl.XonXoffOut=No\nFlowControl.XoffChar=#19\n"
            "FlowControl.XonChar=#17\n");
}

TEST_F(ComSettingsStore, EverySettingRoundTripsThroughAnIniFile) {
  port.SetStoredProps(kAllGroups);
  // The 52 runs give every remainder that Vary uses, with the port letters twice; ASSERT stops at
  // the first mismatch, so the message names that n.
  for (int n = 0; n < 52; ++n) {
    Vary(port, n);
    port.StoreSettings(stIniFile, Name(iniPath));
    // A plain TComPort with the same name and groups loads what the test component stored.
    TComPort loaded(nullptr);
    loaded.SetName(u"ComPort1");
    loaded.SetStoredProps(kAllGroups);
    loaded.LoadSettings(stIniFile, Name(iniPath));
    ASSERT_EQ(Settings(loaded), Settings(port)) << "n = " << n;
  }
}

TEST_F(ComSettingsStore, AnIniFileWithoutTheSectionChangesNothingButACustomRate) {
  directory.Write("settings.ini", "[ComPort2]\nPort=COM9\n");
  port.SetStoredProps(kAllGroups);
  Vary(port, 3);
  const std::string before = Settings(port);
  // Every key is missing, so every value keeps what Vary(port, 3) set.
  port.LoadSettings(stIniFile, Name(iniPath));
  EXPECT_EQ(Settings(port), before);

  port.SetBaudRate(brCustom);
  port.SetCustomBaudRate(250000);
  // With brCustom, the load reads a custom rate even without a section, and the missing key gives
  // 9600 instead of keeping 250000.
  port.LoadSettings(stIniFile, Name(iniPath));
  EXPECT_EQ(port.CustomBaudRate(), 9600);
  EXPECT_EQ(ReadFile(iniPath), "[ComPort2]\nPort=COM9\n") << "loading writes nothing";
}

TEST_F(ComSettingsStore, MissingOrBadEntriesKeepTheirSettingsUnknownTextsTakeTheFallback) {
  // Each entry tests one reading rule: an unknown rate text takes the fallback br9600, "1,5" takes
  // sbOneStopBit, texts match in any letter case ("mark", "yes"), a number that does not parse
  // keeps the old size, and "0x10" reads as hex 16.
  directory.Write("settings.ini",
                  "[ComPort1]\nBaudRate=31\nStopBits=1,5\nParity=mark\nFlowControl.OutCTSFlow=yes\n"
                  "Buffer.InputSize=lots\nTimeouts.ReadInterval=0x10\n");
  // spParity is left out; the Parity key itself belongs to the basic group.
  port.SetStoredProps({spBasic, spFlowControl, spBuffer, spTimeouts});
  port.SetStopBits(sbTwoStopBits);
  port.FlowControl().SetOutDSRFlow(true);
  port.Buffer().SetInputSize(2048);
  port.LoadSettings(stIniFile, Name(iniPath));
  // There is no Port key, so the initial COM1 stays.
  EXPECT_EQ(port.Port(), u"COM1");
  EXPECT_EQ(port.BaudRate(), br9600);
  EXPECT_EQ(port.StopBits(), sbOneStopBit);
  EXPECT_EQ(port.Parity().Bits(), prMark);
  EXPECT_TRUE(port.FlowControl().OutCTSFlow());
  EXPECT_TRUE(port.FlowControl().OutDSRFlow()) << "a key the section lacks leaves its flag";
  EXPECT_EQ(port.Buffer().InputSize(), 2048);
  EXPECT_EQ(port.Timeouts().ReadInterval(), 16);
}

TEST_F(ComSettingsStore, ANewPortReopensAnOpenDeviceOnceAndTheRestArrivesWhenTheLoadEnds) {
  platform::VirtualPorts::RemoveAll();
  port.SetPort(u"virtual:pair/store/a");
  port.SetEvents({});
  port.Open();
  int opens = 0;
  // The hook is set after the first Open, so it counts only opens caused by the load.
  port.SetOnAfterOpen([&](TObject*) { ++opens; });
  auto pairEnd = *platform::VirtualPorts::Control("pair/store/a");
  auto loopback = *platform::VirtualPorts::Control("loopback");
  // The logs start empty here, so only calls made during the load are checked.
  pairEnd.ClearCallLog();
  loopback.ClearCallLog();
  directory.Write("settings.ini", "[ComPort1]\nPort=virtual:loopback\nBaudRate=19200\nDataBits=7\n");

  // The new Port closes the old pair end and opens the loopback once. The rate and data bits from
  // the same load reach the device together, in one SetupComm, SetCommState, SetCommTimeouts
  // sequence after the load ends, not once per key.
  port.LoadSettings(stIniFile, Name(iniPath));
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(port.Connected());
  EXPECT_FALSE(pairEnd.IsOpen());
  std::vector<std::string> settings;
  for (const std::string& call : loopback.CallLog()) {
    // Other logged calls are ignored; only the three setting calls and their order matter.
    if (call.starts_with("Setup") || call.starts_with("SetCommState") || call.starts_with("SetCommTimeouts")) {
      settings.push_back(call.substr(0, call.find('(')));
      if (call.starts_with("SetCommState")) {
        EXPECT_EQ(testing_support::LoggedField(call, "BaudRate"), "19200");
        EXPECT_EQ(testing_support::LoggedField(call, "ByteSize"), "7");
      }
    }
  }
  EXPECT_EQ(settings, (std::vector<std::string>{"SetupComm", "SetCommState", "SetCommTimeouts"}));
}

TEST_F(ComSettingsStore, FailuresAreReportedOnceWithoutAnOsError) {
  // A file that cannot be written.
  EXPECT_EQ(FailureOf([&] { port.StoreSettings(stIniFile, Name(directory.Path() + "/missing/x.ini")); }),
            ComErrorCode(CE_StoreFailed));
  // No name: nothing is written anywhere.
  TTestComPort nameless(nullptr);
  // A component without a name has no section to use, so both storing and loading fail.
  EXPECT_EQ(FailureOf([&] { nameless.StoreSettings(stIniFile, Name(iniPath)); }), ComErrorCode(CE_StoreFailed));
  EXPECT_EQ(FailureOf([&] { nameless.LoadSettings(stIniFile, Name(iniPath)); }), ComErrorCode(CE_LoadFailed));
  // Counting the folder's entries shows that no file was made, settings.ini included.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.Path()), {}), 0);

  // A loaded port that does not open, on an open component: reported after the bracket closed.
  ASSERT_TRUE(port.OpenDevice());
  directory.Write("settings.ini", "[ComPort1]\nPort=virtual:nothing-here\n");
  EXPECT_EQ(FailureOf([&] { port.LoadSettings(stIniFile, Name(iniPath)); }), ComErrorCode(CE_LoadFailed));
  // The failed open still leaves the loaded Port set and the component closed.
  EXPECT_EQ(port.Port(), u"virtual:nothing-here");
  EXPECT_FALSE(port.Connected());
  port.SetPort(u"virtual:loopback");
  ASSERT_TRUE(port.OpenDevice());
  // Empties the log so the next count covers only SetBaudRate.
  testing_support::TakeLog();
  port.SetBaudRate(br19200);
  // One logged call means the change went to the device at once, instead of waiting on an update
  // bracket left open by the failed load.
  EXPECT_EQ(testing_support::TakeLog().size(), 1u) << "the update bracket was closed";

  // With a hook, the hook hears the failure instead and the operation goes on.
  std::vector<TComExceptions> heard;
  // With OnException set, the failure goes to the hook with OS error 0, and StoreSettings returns
  // normally.
  port.SetOnException([&](TObject*, TComExceptions failure, const String&, std::int64_t winError, const String&) {
    heard.push_back(failure);
    EXPECT_EQ(winError, 0);
  });
  port.StoreSettings(stIniFile, Name(directory.Path() + "/missing/x.ini"));
  EXPECT_EQ(heard, std::vector<TComExceptions>{CE_StoreFailed});
}

// The stores of the registry live in a folder of the test's own.
class ComSettingsRegistry : public ComSettingsStore {
 protected:
  // The names of the values of a key, in the order they were made; empty when it is missing.
  static std::vector<std::string> ValueNames(HKEY root, const String& key) {
    // Reads through a separate TRegistry. A key that cannot be opened read-only gives the single
    // name "<no key>", which tells it apart from a key with no values.
    TRegistry reg;
    reg.SetRootKey(root);
    std::vector<std::string> names;
    if (!reg.OpenKeyReadOnly(key)) return {"<no key>"};
    TStringList list;
    reg.GetValueNames(list);
    for (int i = 0; i < list.Count(); ++i) names.emplace_back(list.Strings(i).begin(), list.Strings(i).end());
    return names;
  }

  platform::testing_support::TemporaryRegistry registry;
};

// The path gives a root name and then the key path; the component's name becomes a subkey holding
// one value per setting, in the order written.
TEST_F(ComSettingsRegistry, BasicGroupValuesInOrderWithTheCustomRateAsANumber) {
  port.StoreSettings(stRegistry, u"HKEY_CURRENT_USER\\Software\\Vantiro");
  EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, u"Software\\Vantiro\\ComPort1"),
            (std::vector<std::string>{"Port", "BaudRate", "StopBits", "DataBits", "Parity", "FlowControl"}));
  port.SetName(u"ComPort2");
  port.SetBaudRate(brCustom);
  port.SetCustomBaudRate(250000);
  // A trailing backslash names the same key.
  port.StoreSettings(stRegistry, u"HKEY_CURRENT_USER\\Software\\Vantiro\\");
  EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, u"Software\\Vantiro\\ComPort2"),
            (std::vector<std::string>{"Port", "BaudRate", "CustomBaudRate", "StopBits", "DataBits", "Parity",
                                      "FlowControl"}));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"Software\\Vantiro\\ComPort2", false));
  EXPECT_EQ(reg.ReadString(u"Port"), u"COM1");
  EXPECT_EQ(reg.ReadString(u"BaudRate"), u"Custom");
  // CustomBaudRate is an integer value, while BaudRate, even "Custom", is a string, so reading it
  // as an integer throws.
  EXPECT_EQ(reg.ReadInteger(u"CustomBaudRate"), 250000);
  EXPECT_THROW(reg.ReadInteger(u"BaudRate"), ERegistryException) << "texts are text values";
}

TEST_F(ComSettingsRegistry, EverySettingRoundTripsThroughTheRegistry) {
  port.SetStoredProps(kAllGroups);
  for (int n = 0; n < 52; ++n) {
    Vary(port, n);
    port.StoreSettings(stRegistry, u"HKEY_CURRENT_USER\\Software\\Vantiro");
    TComPort loaded(nullptr);
    loaded.SetName(u"ComPort1");
    loaded.SetStoredProps(kAllGroups);
    loaded.LoadSettings(stRegistry, u"HKEY_CURRENT_USER\\Software\\Vantiro");
    ASSERT_EQ(Settings(loaded), Settings(port)) << "n = " << n;
  }
  // Numbers are 32-bit values: -1 with all bits set.
  port.Timeouts().SetReadInterval(-1);
  port.StoreSettings(stRegistry, u"HKEY_CURRENT_USER\\Software\\Vantiro");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"Software\\Vantiro\\ComPort1", false));
  platform::DWORD type = 0;
  platform::DWORD data = 0;
  platform::DWORD size = sizeof data;
  // Queries the value directly to see its stored type and raw bits.
  ASSERT_EQ(platform::RegQueryValueExW(reg.CurrentKey(), u"Timeouts.ReadInterval", nullptr, &type,
                                       reinterpret_cast<platform::BYTE*>(&data), &size),
            0);
  EXPECT_EQ(type, platform::REG_DWORD);
  EXPECT_EQ(data, 0xFFFFFFFFu);
}

// The first segment names the root only when it is a full HKEY_ name in any letter case. Otherwise
// the root is HKEY_CURRENT_USER and that segment is dropped, so "Software\\Demo" gives
// Demo\\ComPort1, and the short "HKLM" is not recognised.
TEST_F(ComSettingsRegistry, PathsNameTheRootAndTheKeyAboveTheComponent) {
  const struct {
    String path;
    HKEY root;
    String key;
  } cases[] = {
      {u"HKEY_CURRENT_USER\\Software\\Demo", HKEY_CURRENT_USER, u"Software\\Demo\\ComPort1"},
      {u"hkey_Local_Machine\\Software\\Demo\\", HKEY_LOCAL_MACHINE, u"Software\\Demo\\ComPort1"},
      {u"Software\\Demo", HKEY_CURRENT_USER, u"Demo\\ComPort1"},
      {u"HKLM\\Tools", HKEY_CURRENT_USER, u"Tools\\ComPort1"},
  };
  for (const auto& c : cases) {
    port.StoreSettings(stRegistry, c.path);
    // Six values, one per key of the basic group.
    EXPECT_EQ(ValueNames(c.root, c.key).size(), 6u) << std::string(c.path.begin(), c.path.end());
  }
}

TEST_F(ComSettingsRegistry, AMissingKeyIsMadeAndReadsAsEmptyTexts) {
  port.SetPort(u"COM7");
  port.SetBaudRate(br115200);
  port.SetStopBits(sbTwoStopBits);
  port.SetDataBits(dbSeven);
  port.Parity().SetBits(prOdd);
  port.FlowControl().SetFlowControl(fcHardware);
  // Loading from a key that does not exist creates it empty and reads every text as empty.
  port.LoadSettings(stRegistry, u"HKEY_CURRENT_USER\\Software\\Fresh");
  EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, u"Software\\Fresh\\ComPort1"), std::vector<std::string>{});
  EXPECT_EQ(port.Port(), u"");
  // Empty texts take each enumeration's fallback: br9600, one stop bit, eight data bits and no
  // parity.
  EXPECT_EQ(port.BaudRate(), br9600);
  EXPECT_EQ(port.StopBits(), sbOneStopBit);
  EXPECT_EQ(port.DataBits(), dbEight);
  EXPECT_EQ(port.Parity().Bits(), prNone);
  EXPECT_EQ(port.FlowControl().FlowControl(), fcHardware) << "the fallback fcCustom changes no flag";

  // A number the key lacks is a failure; what was read before it stays set.
  port.SetStoredProps({spBasic, spBuffer});
  port.SetPort(u"COM7");
  // spBuffer's first number is missing, so the load fails after Port has already been read as
  // empty.
  EXPECT_EQ(FailureOf([&] { port.LoadSettings(stRegistry, u"HKEY_CURRENT_USER\\Software\\Fresh"); }),
            ComErrorCode(CE_LoadFailed));
  EXPECT_EQ(port.Port(), u"");
}

TEST_F(ComSettingsRegistry, BadPathsAndValuesOfAnotherTypeFail) {
  // No backslash: no key opens; storing fails, loading reads empty texts and fails at a number.
  EXPECT_EQ(FailureOf([&] { port.StoreSettings(stRegistry, u"Software"); }), ComErrorCode(CE_StoreFailed));
  // With the basic group only texts are read, so this load reports nothing.
  port.LoadSettings(stRegistry, u"Software");
  EXPECT_EQ(port.Port(), u"");
  port.SetBaudRate(brCustom);
  EXPECT_EQ(FailureOf([&] { port.LoadSettings(stRegistry, u"Software"); }), 0)
      << "the loaded rate is br9600, so no number is read";
  port.SetStoredProps({spBasic, spTimeouts});
  // spTimeouts adds numbers, and the first missing one fails the load.
  EXPECT_EQ(FailureOf([&] { port.LoadSettings(stRegistry, u"Software"); }), ComErrorCode(CE_LoadFailed));

  // Nothing after the first backslash.
  for (const String path : {u"\\", u"HKEY_CURRENT_USER\\", u"Software\\"}) {
    EXPECT_EQ(FailureOf([&] { port.StoreSettings(stRegistry, path); }), ComErrorCode(CE_StoreFailed));
    EXPECT_EQ(FailureOf([&] { port.LoadSettings(stRegistry, path); }), ComErrorCode(CE_LoadFailed));
  }
  // None of those paths created a ComPort1 key directly under HKEY_CURRENT_USER.
  EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, u"ComPort1"), std::vector<std::string>{"<no key>"});

  // No name: the path's own key is never written.
  port.SetName(u"");
  EXPECT_EQ(FailureOf([&] { port.StoreSettings(stRegistry, u"HKEY_CURRENT_USER\\Software\\Demo"); }),
            ComErrorCode(CE_StoreFailed));
  EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, u"Software\\Demo"), std::vector<std::string>{"<no key>"});

  // A value of another type.
  port.SetName(u"ComPort1");
  port.SetStoredProps({spBasic});
  port.SetBaudRate(br9600);
  port.StoreSettings(stRegistry, u"HKEY_CURRENT_USER\\Software\\Demo");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"Software\\Demo\\ComPort1", false));
  // Port stays a string, but BaudRate is overwritten as an integer.
  reg.WriteString(u"Port", u"COM5");
  reg.WriteInteger(u"BaudRate", 19200);
  port.SetPort(u"COM1");
  // Values are read in key order: Port gets COM5, then the integer BaudRate fails the load and the
  // rate keeps br9600.
  EXPECT_EQ(FailureOf([&] { port.LoadSettings(stRegistry, u"HKEY_CURRENT_USER\\Software\\Demo"); }),
            ComErrorCode(CE_LoadFailed));
  EXPECT_EQ(port.Port(), u"COM5");
  EXPECT_EQ(port.BaudRate(), br9600);
}

}  // namespace
}  // namespace serial
