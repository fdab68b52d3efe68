// TCustomComPort's lifecycle: construction, Open and Close, the device handle, the event thread.
#include "serial/CustomComPort.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "serial/detail/ComThread.h"
#include "serial/framework/Application.h"
#include "serial/framework/Exception.h"
#include "serial/framework/MainThread.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Handles.h"

namespace serial {

namespace {

using namespace platform;

std::mutex setupDialogMutex;
TSetupDialogProvider setupDialog;

}  // namespace

TCustomComPort::TCustomComPort(TComponent* AOwner) : TComponent(AOwner) {
  FParity = std::make_unique<TComParity>();
  FParity->AttachComPort(this);
  FFlowControl = std::make_unique<TComFlowControl>();
  FFlowControl->AttachComPort(this);
  FTimeouts = std::make_unique<TComTimeouts>();
  FTimeouts->AttachComPort(this);
  FBuffer = std::make_unique<TComBuffer>();
  FBuffer->AttachComPort(this);
}

TCustomComPort::~TCustomComPort() {
  try {
    Close();
  } catch (const std::exception& failure) {
    HandleException(this, failure);
  } catch (...) {
  }
  // A close that a handler ended early must still not leave a thread on this object.
  try {
    StopEventDelivery();
  } catch (const std::exception& failure) {
    HandleException(this, failure);
  }
  CloseDeviceHandle();
}

void TCustomComPort::OpenDeviceHandle() {
  const String name = u"\\\\.\\" + FPort;
  // The device name goes down as a C string: a NUL inside it would open the port its first part
  // names. Such a name can never be a port.
  if (name.find(u'\0') != String::npos) {
    SetLastError(ERROR_INVALID_NAME);
  } else {
    FHandle =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, 0);
  }
  if (FHandle == INVALID_HANDLE_VALUE) RaiseComError(ComErrorCode(CE_OpenFailed), GetLastError());
}

void TCustomComPort::CloseDeviceHandle() {
  if (FHandle != INVALID_HANDLE_VALUE && CloseHandle(FHandle)) FHandle = INVALID_HANDLE_VALUE;
}

void TCustomComPort::Open() {
  if (FConnected || ComponentState().Contains(csDesigning)) return;
  PortOpening();
  OpenDeviceHandle();
  FConnected = true;
  try {
    ApplyAllSettings();
  } catch (...) {
    CloseDeviceHandle();
    FConnected = false;
    throw;
  }
  if (FEvents.Empty()) {
    FThreadCreated = false;
  } else {
    if (FSyncMethod == smWindowSync) FWindow = AllocateHWnd([this](TMessage& Message) { ComWindowProc(Message); });
    try {
      FEventThread = std::make_unique<TComThread>(this);
    } catch (...) {
      DeallocateHWnd(FWindow);
      FWindow = 0;
      throw;
    }
    FThreadCreated = true;
  }
  PortOpened();
}

bool TCustomComPort::InOwnDelivery() const {
  if (!FThreadCreated) return false;
  const std::thread::id thread = FEventThread->ThreadID();
  return std::this_thread::get_id() == thread || InSynchronizeFrom(thread);
}

void TCustomComPort::StopEventDelivery() {
  if (FThreadCreated) {
    FEventThread.reset();
    FThreadCreated = false;
  }
  if (FWindow != 0) {
    DeallocateHWnd(FWindow);
    FWindow = 0;
  }
}

void TCustomComPort::Close() {
  if (!FConnected || ComponentState().Contains(csDesigning)) return;
  // The event thread cannot be waited for from inside one of its own deliveries.
  if (InOwnDelivery())
    throw Exception(u"A port cannot be closed from a delivery of its own events on the event thread");
  PortClosing();
  // A device that is gone refuses the abort; the port is closed all the same and the failure
  // reported after, so a lost device never leaves a port that cannot be closed.
  std::exception_ptr abortFailure;
  try {
    AbortAllAsync();
  } catch (...) {
    abortFailure = std::current_exception();
  }
  StopEventDelivery();
  CloseDeviceHandle();
  FConnected = false;
  PortClosed();
  if (abortFailure) std::rethrow_exception(abortFailure);
}

void TCustomComPort::SetConnected(bool Value) {
  const TComponentState state = ComponentState();
  if (state.Contains(csDesigning) || state.Contains(csLoading)) {
    FConnected = Value;
  } else if (Value != FConnected) {
    if (Value) {
      Open();
    } else {
      Close();
    }
  }
}

void TCustomComPort::SetPort(const String& Value) {
  if (Value == FPort) return;
  FPort = Value;
  const TComponentState state = ComponentState();
  if (FConnected && !state.Contains(csDesigning) && !state.Contains(csLoading)) {
    Close();
    Open();
  }
}

void TCustomComPort::Loaded() {
  TComponent::Loaded();
  // A device already open (loaded again while open) stays as it is.
  if (!FConnected || ComponentState().Contains(csDesigning) || FHandle != INVALID_HANDLE_VALUE) return;
  FConnected = false;
  try {
    Open();
  } catch (const std::exception& failure) {
    HandleException(this, failure);
  }
}

void TCustomComPort::ShowSetupDialog() {
  TSetupDialogProvider provider;
  {
    std::lock_guard lock(setupDialogMutex);
    provider = setupDialog;
  }
  if (!provider) throw Exception(u"No setup dialog is available: none has been registered");
  provider(*this);
}

void TCustomComPort::RegisterSetupDialog(TSetupDialogProvider Provider) {
  std::lock_guard lock(setupDialogMutex);
  setupDialog = std::move(Provider);
}

}  // namespace serial
