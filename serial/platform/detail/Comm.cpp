/*
 * Each comm function looks its handle up in the handle table as a CommDevice and passes its
 * arguments unchanged to the device method of the same name. That method gives the result and sets
 * the last error. When a handle names no comm device, OnDevice returns FALSE without calling any
 * device. Only the two overlapped-status functions differ. GetOverlappedResult can still answer
 * from the OVERLAPPED block once the handle is gone, and HasOverlappedIoCompleted reads the block
 * alone, with no handle at all.
 */
#include "serial/platform/detail/Comm.h"

#include "serial/platform/detail/HandleTable.h"
#include "serial/platform/devices/CommDevice.h"

namespace serial::platform {

namespace {

// Borrow<CommDevice> gives null for a handle that is not a comm device; operation then never runs
// and the caller gets FALSE. The lambdas capture by reference, which holds because each runs
// within this call before it returns.
template <class Operation>
BOOL OnDevice(HANDLE handle, Operation operation) {
  CommDevice* const device = HandleTable::Instance().Borrow<CommDevice>(handle);
  return device != nullptr ? operation(*device) : FALSE;
}

}  // namespace

BOOL SetupComm(HANDLE device, DWORD inQueue, DWORD outQueue) {
  return OnDevice(device, [&](CommDevice& d) { return d.SetupComm(inQueue, outQueue); });
}

BOOL SetCommState(HANDLE device, const DCB* dcb) {
  return OnDevice(device, [&](CommDevice& d) { return d.SetCommState(dcb); });
}

BOOL GetCommState(HANDLE device, DCB* dcb) {
  return OnDevice(device, [&](CommDevice& d) { return d.GetCommState(dcb); });
}

BOOL SetCommTimeouts(HANDLE device, const COMMTIMEOUTS* timeouts) {
  return OnDevice(device, [&](CommDevice& d) { return d.SetCommTimeouts(timeouts); });
}

BOOL GetCommTimeouts(HANDLE device, COMMTIMEOUTS* timeouts) {
  return OnDevice(device, [&](CommDevice& d) { return d.GetCommTimeouts(timeouts); });
}

BOOL SetCommMask(HANDLE device, DWORD mask) {
  return OnDevice(device, [&](CommDevice& d) { return d.SetCommMask(mask); });
}

BOOL GetCommMask(HANDLE device, DWORD* mask) {
  return OnDevice(device, [&](CommDevice& d) { return d.GetCommMask(mask); });
}

BOOL WaitCommEvent(HANDLE device, DWORD* mask, OVERLAPPED* overlapped) {
  return OnDevice(device, [&](CommDevice& d) { return d.WaitCommEvent(mask, overlapped); });
}

BOOL ReadFile(HANDLE device, void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  return OnDevice(device, [&](CommDevice& d) { return d.ReadFile(buffer, count, done, overlapped); });
}

BOOL WriteFile(HANDLE device, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  return OnDevice(device, [&](CommDevice& d) { return d.WriteFile(buffer, count, done, overlapped); });
}

BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
  // This function does not use OnDevice, because a block whose transfer ended must keep its
  // outcome after the handle is closed.
  if (CommDevice* const found = HandleTable::Instance().Borrow<CommDevice>(device)) {
    return found->GetOverlappedResult(overlapped, transferred, wait);
  }
  // With no device behind the handle, ClosedResult answers from the block alone.
  return CommDevice::ClosedResult(overlapped, transferred);
}

BOOL HasOverlappedIoCompleted(OVERLAPPED* overlapped) {
  // No handle lookup happens here: the block's own state says whether it is still running, so this
  // call does not move the device on. A null block gives FALSE.
  return overlapped != nullptr && !CommDevice::Running(*overlapped) ? TRUE : FALSE;
}

BOOL ClearCommError(HANDLE device, DWORD* errors, COMSTAT* status) {
  return OnDevice(device, [&](CommDevice& d) { return d.ClearCommError(errors, status); });
}

BOOL PurgeComm(HANDLE device, DWORD flags) {
  return OnDevice(device, [&](CommDevice& d) { return d.PurgeComm(flags); });
}

BOOL EscapeCommFunction(HANDLE device, DWORD function) {
  return OnDevice(device, [&](CommDevice& d) { return d.EscapeCommFunction(function); });
}

BOOL GetCommModemStatus(HANDLE device, DWORD* status) {
  return OnDevice(device, [&](CommDevice& d) { return d.GetCommModemStatus(status); });
}

BOOL GetCommProperties(HANDLE device, COMMPROP* properties) {
  return OnDevice(device, [&](CommDevice& d) { return d.GetCommProperties(properties); });
}

BOOL TransmitCommChar(HANDLE device, char byte) {
  return OnDevice(device, [&](CommDevice& d) { return d.TransmitCommChar(byte); });
}

}  // namespace serial::platform
