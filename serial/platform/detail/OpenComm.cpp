#include <string>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/HandleTable.h"
#include "serial/platform/devices/CommDevice.h"
#include "serial/platform/devices/NetworkDevice.h"
#include "serial/platform/devices/TermiosDevice.h"
#include "serial/platform/devices/VirtualPorts.h"
#include "serial/platform/ports/PortMap.h"

namespace serial::platform {

HANDLE CreateFileW(const WCHAR* name, DWORD, DWORD, const void*, DWORD creationDisposition, DWORD, HANDLE) {
  if (creationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  PortTarget target;
  if (!ResolveDeviceName(name, target)) return INVALID_HANDLE_VALUE;
  // Every port opens for exclusive, overlapped read and write, whatever the caller asked for:
  // that is the only way a serial port is used.
  std::unique_ptr<CommBackend> backend;
  switch (target.kind) {
    case PortTarget::Kind::Virtual: backend = OpenVirtualDevice(target.name); break;
    case PortTarget::Kind::Rfc2217:
    case PortTarget::Kind::Tcp: backend = OpenNetworkDevice(target); break;
    case PortTarget::Kind::Path: backend = OpenTermiosDevice(target.name); break;
  }
  if (!backend) return INVALID_HANDLE_VALUE;
  // A port opens with empty queues: bytes that came while nobody held it are not this opener's.
  backend->PurgeInput();
  return HandleTable::Instance().Insert(CommDevice::Create(std::move(backend)));
}

}  // namespace serial::platform
