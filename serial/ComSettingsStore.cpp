// TCustomComPort's settings persistence: StoreSettings and LoadSettings, registry or ini file.
#include "serial/CustomComPort.h"

#include "serial/ComSettingTexts.h"
#include "serial/framework/IniFile.h"
#include "serial/framework/Registry.h"
#include "serial/framework/detail/TextValues.h"

namespace serial {

namespace {

// A store as the list of keys sees it: text entries and 32-bit numbers under a key name.
class SettingsWriter {
 public:
  virtual ~SettingsWriter() = default;
  // Writes one entry as text. Every setting except CustomBaudRate, the buffer sizes and the
  // timeouts goes through here, in the text form given by the ComSettingTexts helpers.
  virtual void Text(const String& Key, const String& Value) = 0;
  virtual void Number(const String& Key, std::int32_t Value) = 0;
};

// Reading passes the current value's text or number, which a store may give back for a
// missing entry.
class SettingsReader {
 public:
  virtual ~SettingsReader() = default;
  // Returns the stored text for Key. Current is the fallback a store may return when the entry is
  // absent, so a reader that honours it hands back the port's present value.
  virtual String Text(const String& Key, const String& Current) = 0;
  virtual std::int32_t Number(const String& Key, std::int32_t Current) = 0;
};

// Writes each key into the section named at construction, so one file can hold the settings of
// several components, one section each.
class IniWriter : public SettingsWriter {
 public:
  IniWriter(TIniFile& ini, const String& section) : ini_(ini), section_(section) {}
  void Text(const String& Key, const String& Value) override { ini_.WriteString(section_, Key, Value); }
  void Number(const String& Key, std::int32_t Value) override { ini_.WriteInteger(section_, Key, Value); }

 private:
  TIniFile& ini_;
  // Held by reference, so the string passed to the constructor must stay alive for as long as the
  // writer is used.
  const String& section_;
};

// A missing key leaves the setting as it is.
class IniReader : public SettingsReader {
 public:
  IniReader(TIniFile& ini, const String& section) : ini_(ini), section_(section) {}
  // Current becomes the ini default, so an absent key returns the present value of the setting.
  String Text(const String& Key, const String& Current) override { return ini_.ReadString(section_, Key, Current); }
  std::int32_t Number(const String& Key, std::int32_t Current) override {
    return ini_.ReadInteger(section_, Key, Current);
  }

 private:
  TIniFile& ini_;
  const String& section_;
};

// Writes into whatever key the TRegistry already has open, so OpenSettingsKey must have opened the
// component's key first.
class RegistryWriter : public SettingsWriter {
 public:
  explicit RegistryWriter(TRegistry& reg) : reg_(reg) {}
  void Text(const String& Key, const String& Value) override { reg_.WriteString(Key, Value); }
  void Number(const String& Key, std::int32_t Value) override { reg_.WriteInteger(Key, Value); }

 private:
  TRegistry& reg_;
};

// No defaults: a missing text reads as empty, a missing number fails.
class RegistryReader : public SettingsReader {
 public:
  explicit RegistryReader(TRegistry& reg) : reg_(reg) {}
  String Text(const String& Key, const String&) override { return reg_.ReadString(Key); }
  std::int32_t Number(const String& Key, std::int32_t) override { return reg_.ReadInteger(Key); }

 private:
  TRegistry& reg_;
};

// The custom rate a missing "CustomBaudRate" reads as, whatever the current one is.
constexpr std::int32_t kDefaultCustomBaudRate = 9600;

// The groups in their stored order, each with its keys in order.
void WriteSettings(const TCustomComPort& port, SettingsWriter& store) {
  // StoredProps is read once and decides which groups are written. A group not in the set writes
  // none of its keys.
  const TStoredProps groups = port.StoredProps();
  if (groups.Contains(spBasic)) {
    store.Text(u"Port", port.Port());
    store.Text(u"BaudRate", BaudRateText(port.BaudRate()));
    // CustomBaudRate is written only when the rate is brCustom, so a store saved with a fixed rate
    // has no such entry.
    if (port.BaudRate() == brCustom) store.Number(u"CustomBaudRate", port.CustomBaudRate());
    store.Text(u"StopBits", StopBitsText(port.StopBits()));
    store.Text(u"DataBits", DataBitsText(port.DataBits()));
    // This group keeps only the parity bits and the summary flow-control mode. The detailed flags
    // sit in the spParity and spFlowControl groups under dotted key names.
    store.Text(u"Parity", ParityText(port.Parity().Bits()));
    store.Text(u"FlowControl", FlowControlText(port.FlowControl().FlowControl()));
  }
  if (groups.Contains(spOthers)) {
    store.Text(u"EventChar", SettingCharText(port.EventChar()));
    store.Text(u"DiscardNull", YesNoText(port.DiscardNull()));
  }
  if (groups.Contains(spParity)) {
    const TComParity& parity = port.Parity();
    store.Text(u"Parity.Check", YesNoText(parity.Check()));
    store.Text(u"Parity.Replace", YesNoText(parity.Replace()));
    store.Text(u"Parity.ReplaceChar", SettingCharText(parity.ReplaceChar()));
  }
  if (groups.Contains(spBuffer)) {
    // Buffer sizes and timeouts are stored as 32-bit numbers rather than text.
    store.Number(u"Buffer.OutputSize", port.Buffer().OutputSize());
    store.Number(u"Buffer.InputSize", port.Buffer().InputSize());
  }
  if (groups.Contains(spTimeouts)) {
    const TComTimeouts& timeouts = port.Timeouts();
    store.Number(u"Timeouts.ReadInterval", timeouts.ReadInterval());
    store.Number(u"Timeouts.ReadTotalConstant", timeouts.ReadTotalConstant());
    store.Number(u"Timeouts.ReadTotalMultiplier", timeouts.ReadTotalMultiplier());
    store.Number(u"Timeouts.WriteTotalConstant", timeouts.WriteTotalConstant());
    store.Number(u"Timeouts.WriteTotalMultiplier", timeouts.WriteTotalMultiplier());
  }
  if (groups.Contains(spFlowControl)) {
    const TComFlowControl& flow = port.FlowControl();
    store.Text(u"FlowControl.ControlRTS", RTSControlText(flow.ControlRTS()));
    store.Text(u"FlowControl.ControlDTR", DTRControlText(flow.ControlDTR()));
    store.Text(u"FlowControl.DSRSensitivity", YesNoText(flow.DSRSensitivity()));
    store.Text(u"FlowControl.OutCTSFlow", YesNoText(flow.OutCTSFlow()));
    store.Text(u"FlowControl.OutDSRFlow", YesNoText(flow.OutDSRFlow()));
    store.Text(u"FlowControl.TxContinueOnXoff", YesNoText(flow.TxContinueOnXoff()));
    store.Text(u"FlowControl.XonXoffIn", YesNoText(flow.XonXoffIn()));
    store.Text(u"FlowControl.XonXoffOut", YesNoText(flow.XonXoffOut()));
    store.Text(u"FlowControl.XoffChar", SettingCharText(flow.XoffChar()));
    store.Text(u"FlowControl.XonChar", SettingCharText(flow.XonChar()));
  }
}

// Each value is assigned through its property as soon as it is read, in the order written.
void ReadSettings(TCustomComPort& port, SettingsReader& store) {
  const TStoredProps groups = port.StoredProps();
  if (groups.Contains(spBasic)) {
    port.SetPort(store.Text(u"Port", port.Port()));
    // BaudRate is assigned before the custom-rate check below, so the check sees the loaded rate.
    // For example, a port at br9600 loading "custom" then reads CustomBaudRate.
    port.SetBaudRate(TextToBaudRate(store.Text(u"BaudRate", BaudRateText(port.BaudRate()))));
    // Read only when the loaded rate is brCustom. With a fixed rate loaded, the port's custom rate
    // is left untouched.
    if (port.BaudRate() == brCustom) port.SetCustomBaudRate(store.Number(u"CustomBaudRate", kDefaultCustomBaudRate));
    port.SetStopBits(TextToStopBits(store.Text(u"StopBits", StopBitsText(port.StopBits()))));
    port.SetDataBits(TextToDataBits(store.Text(u"DataBits", DataBitsText(port.DataBits()))));
    // Parity and flow control are edited in place through the port's own objects, not through
    // SetParity or SetFlowControl.
    TComParity& parity = port.Parity();
    parity.SetBits(TextToParity(store.Text(u"Parity", ParityText(parity.Bits()))));
    TComFlowControl& flow = port.FlowControl();
    // The summary mode is set here, before the spFlowControl group's individual flags are read.
    // When both groups are stored, those flags are therefore assigned last.
    flow.SetFlowControl(TextToFlowControl(store.Text(u"FlowControl", FlowControlText(flow.FlowControl()))));
  }
  if (groups.Contains(spOthers)) {
    port.SetEventChar(TextToSettingChar(store.Text(u"EventChar", SettingCharText(port.EventChar()))));
    port.SetDiscardNull(TextToYesNo(store.Text(u"DiscardNull", YesNoText(port.DiscardNull()))));
  }
  if (groups.Contains(spParity)) {
    TComParity& parity = port.Parity();
    parity.SetCheck(TextToYesNo(store.Text(u"Parity.Check", YesNoText(parity.Check()))));
    parity.SetReplace(TextToYesNo(store.Text(u"Parity.Replace", YesNoText(parity.Replace()))));
    parity.SetReplaceChar(TextToSettingChar(store.Text(u"Parity.ReplaceChar", SettingCharText(parity.ReplaceChar()))));
  }
  if (groups.Contains(spBuffer)) {
    TComBuffer& buffer = port.Buffer();
    buffer.SetOutputSize(store.Number(u"Buffer.OutputSize", buffer.OutputSize()));
    buffer.SetInputSize(store.Number(u"Buffer.InputSize", buffer.InputSize()));
  }
  if (groups.Contains(spTimeouts)) {
    TComTimeouts& timeouts = port.Timeouts();
    timeouts.SetReadInterval(store.Number(u"Timeouts.ReadInterval", timeouts.ReadInterval()));
    timeouts.SetReadTotalConstant(store.Number(u"Timeouts.ReadTotalConstant", timeouts.ReadTotalConstant()));
    timeouts.SetReadTotalMultiplier(store.Number(u"Timeouts.ReadTotalMultiplier", timeouts.ReadTotalMultiplier()));
    timeouts.SetWriteTotalConstant(store.Number(u"Timeouts.WriteTotalConstant", timeouts.WriteTotalConstant()));
    timeouts.SetWriteTotalMultiplier(store.Number(u"Timeouts.WriteTotalMultiplier", timeouts.WriteTotalMultiplier()));
  }
  if (groups.Contains(spFlowControl)) {
    TComFlowControl& flow = port.FlowControl();
    flow.SetControlRTS(TextToRTSControl(store.Text(u"FlowControl.ControlRTS", RTSControlText(flow.ControlRTS()))));
    flow.SetControlDTR(TextToDTRControl(store.Text(u"FlowControl.ControlDTR", DTRControlText(flow.ControlDTR()))));
    flow.SetDSRSensitivity(TextToYesNo(store.Text(u"FlowControl.DSRSensitivity", YesNoText(flow.DSRSensitivity()))));
    flow.SetOutCTSFlow(TextToYesNo(store.Text(u"FlowControl.OutCTSFlow", YesNoText(flow.OutCTSFlow()))));
    flow.SetOutDSRFlow(TextToYesNo(store.Text(u"FlowControl.OutDSRFlow", YesNoText(flow.OutDSRFlow()))));
    flow.SetTxContinueOnXoff(
        TextToYesNo(store.Text(u"FlowControl.TxContinueOnXoff", YesNoText(flow.TxContinueOnXoff()))));
    flow.SetXonXoffIn(TextToYesNo(store.Text(u"FlowControl.XonXoffIn", YesNoText(flow.XonXoffIn()))));
    flow.SetXonXoffOut(TextToYesNo(store.Text(u"FlowControl.XonXoffOut", YesNoText(flow.XonXoffOut()))));
    flow.SetXoffChar(TextToSettingChar(store.Text(u"FlowControl.XoffChar", SettingCharText(flow.XoffChar()))));
    flow.SetXonChar(TextToSettingChar(store.Text(u"FlowControl.XonChar", SettingCharText(flow.XonChar()))));
  }
}

}  // namespace

// Raises CE_StoreFailed when the component has no name or any write fails. With an OnException
// hook installed, RaiseComError calls the hook instead of throwing, so this method then returns
// normally.
void TCustomComPort::StoreSettings(TStoreType StoreType, const String& StoreTo) {
  // Without a name there is no section or key of this component's own to write.
  bool stored = !Name().empty();
  if (stored) {
    try {
      if (StoreType == stIniFile) {
        // One replacement of the file for all keys; those written before a failure stay written.
        TIniFile ini(StoreTo);
        ini.BeginUpdate();
        try {
          SaveSettingsToIniFile(ini);
        } catch (const std::exception&) {
          // Caught here rather than by the outer handler, so that EndUpdate below still runs.
          stored = false;
        }
        ini.EndUpdate();
      } else {
        TRegistry reg;
        // Opens, creating it if needed, the key named by StoreTo plus the component's name before
        // anything is written.
        OpenSettingsKey(reg, StoreTo, Name());
        SaveSettingsToRegistry(reg);
      }
    } catch (const std::exception&) {
      stored = false;
    }
  }
  if (!stored) RaiseComError(ComErrorCode(CE_StoreFailed), 0);
}

// Everything read is assigned inside the port's update bracket. While FUpdateCount is above zero
// CanApply is false, so no single setter reaches the device on its own.
void TCustomComPort::LoadSettings(TStoreType StoreType, const String& LoadFrom) {
  bool loaded = !Name().empty();
  if (loaded) {
    BeginUpdate();
    try {
      if (StoreType == stIniFile) {
        TIniFile ini(LoadFrom);
        ReadSettingsFromIniFile(ini);
      } else {
        // Loading, too, creates the key when it is missing.
        TRegistry reg;
        OpenSettingsKey(reg, LoadFrom, Name());
        ReadSettingsFromRegistry(reg);
      }
    } catch (const std::exception&) {
      // A read failure still falls through to EndUpdate, so the bracket is always closed and the
      // count returns to its earlier value.
      loaded = false;
    }
    // Closing the bracket sends what was read to an open device in one go.
    try {
      EndUpdate();
    } catch (const std::exception&) {
      loaded = false;
    }
  }
  if (!loaded) RaiseComError(ComErrorCode(CE_LoadFailed), 0);
}

void TCustomComPort::SaveSettingsToRegistry(TRegistry& Reg) {
  RegistryWriter writer(Reg);
  WriteSettings(*this, writer);
}

void TCustomComPort::SaveSettingsToIniFile(TIniFile& IniFile) {
  // The section is the component's name, which StoreSettings and LoadSettings check is not empty.
  IniWriter writer(IniFile, Name());
  WriteSettings(*this, writer);
}

void TCustomComPort::ReadSettingsFromRegistry(TRegistry& Reg) {
  RegistryReader reader(Reg);
  ReadSettings(*this, reader);
}

void TCustomComPort::ReadSettingsFromIniFile(TIniFile& IniFile) {
  IniReader reader(IniFile, Name());
  ReadSettings(*this, reader);
}

// Path is split at its first backslash. The part before it picks the root key through
// SameAsciiText, and the rest is the parent key. Example: "HKEY_CURRENT_USER\Software\App" with
// Name "ComPort1" opens "Software\App\ComPort1" under HKEY_CURRENT_USER.
void OpenSettingsKey(TRegistry& Reg, const String& Path, const String& Name) {
  const std::size_t slash = Path.find(u'\\');
  // A path with no backslash opens no key and returns without raising.
  if (slash == String::npos) return;
  const std::u16string_view root = std::u16string_view(Path).substr(0, slash);
  if (SameAsciiText(root, u"HKEY_LOCAL_MACHINE")) {
    Reg.SetRootKey(HKEY_LOCAL_MACHINE);
  } else if (SameAsciiText(root, u"HKEY_CURRENT_USER")) {
    Reg.SetRootKey(HKEY_CURRENT_USER);
  }
  String key = Path.substr(slash + 1);
  // A path ending right after the root, such as "HKEY_CURRENT_USER\", throws, and the caller turns
  // that into its store or load error.
  if (key.empty()) throw ERegistryException(u"No key after the root in '" + Path + u"'");
  // A trailing backslash is added only when missing, so "Software\App" and "Software\App\" open
  // the same key.
  if (key.back() != u'\\') key += u'\\';
  // The second argument lets OpenKey create the key when it does not exist.
  Reg.OpenKey(key + Name, true);
}

}  // namespace serial
