#pragma once
// The serial port component: its settings, how they reach an open device, its failure reports,
// its event properties and its registered listeners.
//
// Settings can be changed at any time. While no device is open, while an update bracket is open,
// and while the component is being loaded or designed, a change is only stored; otherwise the
// whole group it belongs to (line settings, time-outs or buffer sizes) is sent to the device at
// once. Nothing is read back from the device. A failure is reported through OnException when
// a hook is assigned (the operation then goes on), else thrown as EComPort.
//
// Where the members are defined:
//   CustomComPort.cpp      the setting properties, BeginUpdate/EndUpdate, applying each group to
//                          the device, RaiseComError
//   ComLifecycle.cpp       constructor and destructor, Open, Close, Connected, Port, Loaded, the
//                          device handle, the event thread's start and stop, the setup dialog
//   ComTransfers.cpp       Write, Read, their Async and text forms, WaitForAsync, IsAsyncCompleted
//   ComLineControl.cpp     counts, signals, states and errors of the device; DTR, RTS, break,
//                          XON/XOFF; ClearBuffer, AbortAllAsync, TransmitChar, WaitForEvent
//   ComDelivery.cpp        the servicing routines (HandleRxChar...), the hidden window's procedure,
//                          PortOpening...PortClosed, ReportSignals
//   ComPortLinks.cpp       the Fire... calls of the event properties, the links and their notices
//   ComSettingsStore.cpp   StoreSettings, LoadSettings and their registry and ini-file forms
//   detail/ComThread.cpp   the event thread, which calls the servicing routines

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "serial/ComAsync.h"
#include "serial/ComEvents.h"
#include "serial/ComExceptions.h"
#include "serial/ComSettings.h"
#include "serial/ComTypes.h"
#include "serial/framework/Component.h"
#include "serial/framework/HiddenWindow.h"
#include "serial/framework/String.h"
#include "serial/framework/Thread.h"
#include "serial/platform/Types.h"

namespace serial {

class TComThread;
class TIniFile;
class TRegistry;

// The states of the device's transmitter (StateFlags), bit n for member n.
enum TComStateFlag : std::uint8_t { fCtlHold, fDsrHold, fRlsHold, fXoffHold, fXOffSent, fEof, fTxim };
using TComStateFlags = TSet<TComStateFlag, std::uint8_t>;

// The message that carries one line event to the hidden window (smWindowSync); WParam is the
// event's device mask bit.
inline constexpr platform::UINT WM_COMPORT_EVENT = platform::WM_USER + 1;

// Shows the setup dialog for a port (a GUI library registers one).
using TSetupDialogProvider = std::function<void(class TCustomComPort& ComPort)>;

class TCustomComPort : public TComponent {
 public:
  explicit TCustomComPort(TComponent* AOwner);
  ~TCustomComPort() override;

  // Opens the device named by Port: OnBeforeOpen; the device (failure CE_OpenFailed); every
  // settings group; the event thread when Events is not empty; links' OnConn(true),
  // OnAfterOpen, then the states of CTS, DSR and RLSD. Nothing while open or designing.
  // A failure of the settings closes the device again and travels on.
  void Open();
  // Closes the device: signals reported off, OnBeforeClose, transfers in flight aborted, the
  // event thread stopped (deliveries it has pending still run on this thread meanwhile), the
  // device closed, links' OnConn(false), OnAfterClose. Nothing while closed or designing.
  // A failed abort is reported once the port is closed. Refused with an Exception inside a
  // delivery of this port's own events on the event thread or through smThreadSync.
  void Close();
  // Writing true opens, false closes; while loading or designing only the wish is stored.
  void SetConnected(bool Value);
  // Another name (compared case-sensitively) reopens an open port on it.
  void SetPort(const String& Value);
  // Shows the registered setup dialog; throws Exception when none is registered.
  void ShowSetupDialog();
  static void RegisterSetupDialog(TSetupDialogProvider Provider);

  // Transfers. Count below 0 counts as 0. A port that is not open reports CEPortNotOpen, a
  // device refusal CE_WriteFailed / CE_ReadFailed with the OS error, a null record
  // CE_InvalidAsync. The synchronous ones wait without a limit of their own: the device's
  // time-outs, AbortAllAsync or Close end them. Links hear OnTx(true) when a write starts,
  // OnTxBuf with its bytes when it is waited for, OnRx(false) when a read left the input queue
  // empty.
  //
  // Starts a write of a copy of Buffer (free for reuse at once); bytes written during the call.
  std::int32_t WriteAsync(const void* Buffer, std::int32_t Count, PAsync& AsyncPtr);
  // Starts a read into Buffer, which must stay valid until the read has completed or was
  // aborted; bytes read during the call.
  std::int32_t ReadAsync(void* Buffer, std::int32_t Count, PAsync& AsyncPtr);
  // Waits for the record's transfer and gives its byte count; a record that carries none: 0.
  std::int32_t WaitForAsync(PAsync& AsyncPtr);
  // Whether the record's transfer has completed; one that failed reports CE_AsyncCheck.
  bool IsAsyncCompleted(PAsync AsyncPtr);
  std::int32_t Write(const void* Buffer, std::int32_t Count);
  std::int32_t Read(void* Buffer, std::int32_t Count);
  // Text in the system's ANSI code page. An empty text writes nothing and gives 0.
  std::int32_t WriteStrAsync(const String& Str, PAsync& AsyncPtr);
  std::int32_t WriteStr(const String& Str);
  // Count below 1: Str empty, 0, no read. Otherwise Str gets the text of the bytes read. For
  // ReadStrAsync Str must live until WaitForAsync, which sets it to the text of the whole read.
  std::int32_t ReadStrAsync(String& Str, std::int32_t Count, PAsync& AsyncPtr);
  std::int32_t ReadStr(String& Str, std::int32_t Count);
  // Text in CodePage (0: the ANSI code page): bytes written, or UTF-16 code units read.
  std::int32_t WriteUnicodeString(const String& Str);
  std::int32_t ReadUnicodeString(String& Str, std::int32_t Count);

  // Device state. The queries read and clear the device's accumulated line errors.
  std::int32_t InputCount();
  std::int32_t OutputCount();
  TComSignals Signals();
  TComStateFlags StateFlags();
  // Errors since the previous query; ceRxParity only while Parity.Check is set.
  TComErrors LastErrors();

  // Line control; FlowControl stays as it is.
  void SetDTR(bool OnOff);
  void SetRTS(bool OnOff);
  void SetBreak(bool OnOff);
  // True: transmit as if XON was received; false: as if XOFF was.
  void SetXonXoff(bool OnOff);
  // Empties the input and/or output queue.
  void ClearBuffer(bool Input, bool Output);
  // Ends every transfer in flight on the port as failed.
  void AbortAllAsync();
  // Sends the low 8 bits of Ch ahead of queued output.
  void TransmitChar(Char Ch);
  // Waits in the caller's thread for any of Events, for StopEvent (0: none) or Timeout ms (-1:
  // no limit); Events gets those that occurred, empty on stop or time-out. Refused with
  // CE_ThreadCreated while the event thread runs; CE_WaitFailed when the device or the wait fails.
  // Leaves the device's event mask at 0.
  void WaitForEvent(TComEvents& Events, platform::HANDLE StopEvent, std::int32_t Timeout);

  // Update bracket: settings changed inside it reach the device once, when the outermost
  // bracket closes (then every group is applied). EndUpdate without an open bracket does nothing.
  void BeginUpdate();
  void EndUpdate();

  // Settings persistence. The groups in StoredProps are written to, or read from, either the
  // registry key that OpenSettingsKey makes of StoreTo / LoadFrom and Name (stRegistry), or the
  // section named after Name in the ini file StoreTo / LoadFrom (stIniFile; a name without a
  // folder is in $XDG_CONFIG_HOME/vantiro/, see TIniFile): one value or key per setting, as
  // readable text (ComSettingTexts.h):
  //   spBasic        Port, BaudRate, CustomBaudRate (only with brCustom), StopBits, DataBits,
  //                  Parity, FlowControl
  //   spOthers       EventChar, DiscardNull
  //   spParity       Parity.Check, Parity.Replace, Parity.ReplaceChar
  //   spBuffer       Buffer.OutputSize, Buffer.InputSize
  //   spTimeouts     Timeouts.ReadInterval, .ReadTotalConstant, .ReadTotalMultiplier,
  //                  .WriteTotalConstant, .WriteTotalMultiplier
  //   spFlowControl  FlowControl.ControlRTS, .ControlDTR, .DSRSensitivity, .OutCTSFlow,
  //                  .OutDSRFlow, .TxContinueOnXoff, .XonXoffIn, .XonXoffOut, .XoffChar, .XonChar
  // Groups and keys always go in this order. Numbers are REG_DWORD values (-1 with all bits
  // set) in the registry, decimal text in an ini file.
  //
  // Storing changes no setting. Any failure is reported once as CE_StoreFailed without an OS
  // error; keys written before it stay written. A component without a Name stores nothing
  // and fails.
  void StoreSettings(TStoreType StoreType, const String& StoreTo);
  // Loading assigns each value through its property as it is read, inside one update bracket,
  // so an open device gets the loaded settings in one go when the load ends; a different Port
  // reopens an open device at once. CustomBaudRate is read only when the loaded BaudRate is
  // brCustom.
  // - From an ini file, a missing key (or a number that does not read as one) leaves its
  //   setting as it is, except CustomBaudRate, which then becomes 9600.
  // - From the registry (loading creates the key when missing), a missing text value reads as
  //   empty text: Port becomes empty, enumerations take their fallbacks, Yes/No false,
  //   characters code 0. A missing number value, or a value of another type, is a failure.
  // Any failure, opening the loaded Port and applying the loaded settings included, is reported
  // once as CE_LoadFailed without an OS error, after the bracket was closed; settings read
  // before it stay set. A component without a Name loads nothing and fails.
  void LoadSettings(TStoreType StoreType, const String& LoadFrom);

  // Adds a listener, told of the port's events in registration order. Registering a link that
  // is registered already (or none) reports CE_RegFailed and changes nothing.
  void RegisterLink(TComLink* AComLink);
  // Removes a listener; one that is not registered reports CE_RegFailed.
  void UnRegisterLink(TComLink* AComLink);

  // The device handle; INVALID_HANDLE_VALUE while no device is open.
  platform::HANDLE Handle() const { return FHandle; }
  // A device is open.
  bool Connected() const { return FConnected; }
  // The device name, such as "COM1".
  const String& Port() const { return FPort; }

  TBaudRate BaudRate() const { return FBaudRate; }
  void SetBaudRate(TBaudRate Value);
  // The rate used while BaudRate is brCustom; stored and re-applied whatever BaudRate is.
  std::int32_t CustomBaudRate() const { return FCustomBaudRate; }
  void SetCustomBaudRate(std::int32_t Value);
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits Value);
  TDataBits DataBits() const { return FDataBits; }
  void SetDataBits(TDataBits Value);
  // The device drops received NUL bytes.
  bool DiscardNull() const { return FDiscardNull; }
  void SetDiscardNull(bool Value);
  // The character that raises evRxFlag; only its low 8 bits reach the device.
  Char EventChar() const { return FEventChar; }
  void SetEventChar(Char Value);
  // The events the event thread waits for; read when the port opens.
  TComEvents Events() const { return FEvents; }
  void SetEvents(TComEvents Value) { FEvents = Value; }

  // The settings groups. The references stay valid for the component's life; their setters
  // apply their group. Set... copies the given values in and applies the group, always.
  TComParity& Parity() const { return *FParity; }
  void SetParity(const TComParity& Value);
  TComFlowControl& FlowControl() const { return *FFlowControl; }
  void SetFlowControl(const TComFlowControl& Value);
  TComTimeouts& Timeouts() const { return *FTimeouts; }
  void SetTimeouts(const TComTimeouts& Value);
  TComBuffer& Buffer() const { return *FBuffer; }
  void SetBuffer(const TComBuffer& Value);

  // Which groups of settings are stored and loaded.
  TStoredProps StoredProps() const { return FStoredProps; }
  void SetStoredProps(TStoredProps Value) { FStoredProps = Value; }
  // True: arriving characters are announced by count through OnRxChar; false: they are read and
  // handed to OnRxBuf. Reads false while a registered link wants OnRxBuf; assigning it then
  // reports CE_HasLink (the value is stored when the report returns).
  bool TriggersOnRxChar() const { return FTriggersOnRxChar && !FHasLink; }
  void SetTriggersOnRxChar(bool Value);
  // Fixed while the port is open: a change then reports CE_ConnChangeProp and keeps the value.
  TThreadPriority EventThreadPriority() const { return FEventThreadPriority; }
  void SetEventThreadPriority(TThreadPriority Value);
  TSyncMethod SyncMethod() const { return FSyncMethod; }
  void SetSyncMethod(TSyncMethod Value);
  // Code page of text transfers; 0 is the system's ANSI code page.
  platform::DWORD CodePage() const { return FCodePage; }
  void SetCodePage(platform::DWORD Value) { FCodePage = Value; }

  // Event properties: empty means no handler.
  const TRxCharEvent& OnRxChar() const { return FOnRxChar; }
  void SetOnRxChar(TRxCharEvent Value) { FOnRxChar = std::move(Value); }
  const TRxBufEvent& OnRxBuf() const { return FOnRxBuf; }
  void SetOnRxBuf(TRxBufEvent Value) { FOnRxBuf = std::move(Value); }
  const TNotifyEvent& OnTxEmpty() const { return FOnTxEmpty; }
  void SetOnTxEmpty(TNotifyEvent Value) { FOnTxEmpty = std::move(Value); }
  const TNotifyEvent& OnBreak() const { return FOnBreak; }
  void SetOnBreak(TNotifyEvent Value) { FOnBreak = std::move(Value); }
  const TNotifyEvent& OnRing() const { return FOnRing; }
  void SetOnRing(TNotifyEvent Value) { FOnRing = std::move(Value); }
  const TComSignalEvent& OnCTSChange() const { return FOnCTSChange; }
  void SetOnCTSChange(TComSignalEvent Value) { FOnCTSChange = std::move(Value); }
  const TComSignalEvent& OnDSRChange() const { return FOnDSRChange; }
  void SetOnDSRChange(TComSignalEvent Value) { FOnDSRChange = std::move(Value); }
  const TComSignalEvent& OnRLSDChange() const { return FOnRLSDChange; }
  void SetOnRLSDChange(TComSignalEvent Value) { FOnRLSDChange = std::move(Value); }
  const TComErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TComErrorEvent Value) { FOnError = std::move(Value); }
  const TNotifyEvent& OnRxFlag() const { return FOnRxFlag; }
  void SetOnRxFlag(TNotifyEvent Value) { FOnRxFlag = std::move(Value); }
  const TNotifyEvent& OnAfterOpen() const { return FOnAfterOpen; }
  void SetOnAfterOpen(TNotifyEvent Value) { FOnAfterOpen = std::move(Value); }
  const TNotifyEvent& OnAfterClose() const { return FOnAfterClose; }
  void SetOnAfterClose(TNotifyEvent Value) { FOnAfterClose = std::move(Value); }
  const TNotifyEvent& OnBeforeOpen() const { return FOnBeforeOpen; }
  void SetOnBeforeOpen(TNotifyEvent Value) { FOnBeforeOpen = std::move(Value); }
  const TNotifyEvent& OnBeforeClose() const { return FOnBeforeClose; }
  void SetOnBeforeClose(TNotifyEvent Value) { FOnBeforeClose = std::move(Value); }
  const TNotifyEvent& OnRx80Full() const { return FOnRx80Full; }
  void SetOnRx80Full(TNotifyEvent Value) { FOnRx80Full = std::move(Value); }
  // When assigned, takes every failure report instead of an exception.
  const TComExceptionEvent& OnException() const { return FOnException; }
  void SetOnException(TComExceptionEvent Value) { FOnException = std::move(Value); }

  String ClassName() const override { return u"TCustomComPort"; }

 protected:
  // Shows a failure of Open to the user, and loading goes on; opens when Connected was read.
  void Loaded() override;
  // Write and read the groups in StoredProps (see StoreSettings), the registry ones in the key
  // that Reg has open; a subclass may store other or further keys. Failures travel on as the
  // store's exceptions.
  virtual void SaveSettingsToRegistry(TRegistry& Reg);
  virtual void SaveSettingsToIniFile(TIniFile& IniFile);
  virtual void ReadSettingsFromRegistry(TRegistry& Reg);
  virtual void ReadSettingsFromIniFile(TIniFile& IniFile);
  // Opens "\\.\" + Port for overlapped exclusive use into FHandle; failure: CE_OpenFailed.
  virtual void OpenDeviceHandle();
  // Closes FHandle when open; never reports.
  virtual void CloseDeviceHandle();

  // Applies buffer sizes, line settings and time-outs, in that order, each under its own guard.
  virtual void ApplyAllSettings();

  // Each calls its event property, if assigned, with this component as Sender; nothing else.
  virtual void FireAfterClose();
  virtual void FireAfterOpen();
  virtual void FireBeforeClose();
  virtual void FireBeforeOpen();
  virtual void FireRxChar(std::int32_t Count);
  virtual void FireRxBuf(const void* Buffer, std::int32_t Count);
  virtual void FireTxEmpty();
  virtual void FireBreak();
  virtual void FireRing();
  virtual void FireRxFlag();
  virtual void FireCTSChange(bool OnOff);
  virtual void FireDSRChange(bool OnOff);
  virtual void FireError(TComErrors Errors);
  virtual void FireRLSDChange(bool OnOff);
  virtual void FireRx80Full();

  // Each sends one group to the open device; nothing while no device is open, an update
  // bracket is open, or the component is loading or designing. A refusal of the device is
  // reported as CE_SetStateFailed, CE_TimeoutsFailed or CE_SetupComFailed with its OS error.
  virtual void ApplyLineSettings();
  virtual void ApplyTimeoutSettings();
  virtual void ApplyBufferSettings();

  // Reports failure Code (1 to 24) with an OS error (WinCode above 0) or none: throws EComPort,
  // or, with an OnException hook, calls the hook and returns.
  void RaiseComError(std::uint16_t Code, std::int64_t WinCode);

  // Call the named handler of each registered link that has it, first registered first, with
  // this component as Sender. A link that a handler unregisters is not told afterwards; a
  // failure raised by a handler ends the walk and travels on.
  void NotifyLinksSignal(TComLinkSignal Which, bool OnOff);
  void NotifyLinksEvent(TComLinkEvent Which);
  void NotifyLinksTxBuf(const void* Buffer, std::int32_t Count);

 private:
  friend class TComThread;
  friend class TComParity;
  friend class TComFlowControl;
  friend class TComTimeouts;
  friend class TComBuffer;

  // Whether a device group may be applied now.
  bool CanApply() const;
  // Whether any registered link has OnRxBuf assigned.
  bool LinksWantRxBuf() const;
  // Whether the port's fixed properties may change now.
  bool MayChangeFixedProperty() const;
  // A time-out as the device takes it: -1 is MAXDWORD, any other value keeps its 32 bits.
  static platform::DWORD TimeoutToDevice(std::int32_t Value);

  // Servicing of one event each, on the thread the sync method chose.
  void HandleRxChar();
  void HandleTxEmpty();
  void HandleRxFlag();
  void HandleRing();
  void HandleBreak();
  void HandleCTS();
  void HandleDSR();
  void HandleRLSD();
  void HandleError();
  void HandleRx80Full();
  // Reads the waiting bytes for OnRxBuf and the links that want them; whether it read.
  bool DeliverReceivedData(std::int32_t Count);
  // The hidden window's procedure (smWindowSync).
  void ComWindowProc(TMessage& Message);
  void PortOpening();
  void PortOpened();
  void PortClosing();
  void PortClosed();
  void ReportSignals(bool Active);
  // Stops the event thread and destroys the hidden window, whichever exist.
  void StopEventDelivery();
  // Whether the calling thread runs a delivery of this port's event thread.
  bool InOwnDelivery() const;
  // Records a write's bytes in the record.
  void StoreAsyncData(TOperationKind Kind, const void* Buffer, std::int32_t Count, PAsync AsyncPtr);
  static std::uint16_t AsyncKindError(PAsync AsyncPtr);
  // The device's errors and status (zeros after a failure that was reported and returned).
  platform::COMSTAT ClearErrors(platform::DWORD* Errors);
  void Escape(platform::DWORD Function);

  std::unique_ptr<TComThread> FEventThread;
  bool FThreadCreated = false;

 protected:
  // Set by opening and closing the device; read by transfers that other threads wait for while
  // the port closes.
  std::atomic<platform::HANDLE> FHandle{platform::INVALID_HANDLE_VALUE};

 private:
  platform::HWND FWindow = 0;
  std::int32_t FUpdateCount = 0;
  std::vector<TComLink*> FLinks;
  bool FTriggersOnRxChar = true;
  TThreadPriority FEventThreadPriority = tpNormal;
  bool FHasLink = false;

 protected:
  bool FConnected = false;

 private:
  TBaudRate FBaudRate = br9600;
  std::int32_t FCustomBaudRate = 9600;
  String FPort = u"COM1";
  TStopBits FStopBits = sbOneStopBit;
  TDataBits FDataBits = dbEight;
  bool FDiscardNull = false;
  Char FEventChar = 0;
  TComEvents FEvents{evRxChar, evTxEmpty, evRxFlag, evRing, evBreak, evCTS, evDSR, evError, evRLSD, evRx80Full};
  std::unique_ptr<TComBuffer> FBuffer;
  std::unique_ptr<TComParity> FParity;
  std::unique_ptr<TComTimeouts> FTimeouts;
  std::unique_ptr<TComFlowControl> FFlowControl;
  TSyncMethod FSyncMethod = smThreadSync;
  TStoredProps FStoredProps{spBasic};
  TRxCharEvent FOnRxChar;
  TRxBufEvent FOnRxBuf;
  TNotifyEvent FOnTxEmpty;
  TNotifyEvent FOnBreak;
  TNotifyEvent FOnRing;
  TComSignalEvent FOnCTSChange;
  TComSignalEvent FOnDSRChange;
  TComSignalEvent FOnRLSDChange;
  TComErrorEvent FOnError;
  TNotifyEvent FOnRxFlag;
  TNotifyEvent FOnAfterOpen;
  TNotifyEvent FOnAfterClose;
  TNotifyEvent FOnBeforeOpen;
  TNotifyEvent FOnBeforeClose;
  TNotifyEvent FOnRx80Full;
  TComExceptionEvent FOnException;
  platform::DWORD FCodePage = 0;
};

// Opens in Reg the registry key of a component's stored settings, creating it when missing.
// Path is "<root>\<path>": a root of "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER" (ASCII letters
// in any case) becomes Reg's root, any other text leaves Reg's root (the current user's for a
// new accessor); the key is <path>\<Name>. "Software\Demo" therefore names Demo\<Name> under
// the current user. A path without a backslash opens nothing; one that ends right after its
// first backslash throws ERegistryException. Whether the key opened is not tested: when it did
// not, no key is open and later writes fail.
void OpenSettingsKey(TRegistry& Reg, const String& Path, const String& Name);

}  // namespace serial
