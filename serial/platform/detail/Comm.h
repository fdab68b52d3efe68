#pragma once
// Comm devices: serial ports opened by name, with the Windows serial semantics on any tty and on
// the in-process virtual UART. Every operation returns FALSE on failure with the last error set;
// a handle that names no comm device fails with ERROR_INVALID_HANDLE, and once the device is gone
// (unplugged, far end of a pty closed) every operation fails with ERROR_DEVICE_NOT_CONNECTED.
// Transfers need an OVERLAPPED block whose hEvent names an event; the device resets the event
// when a transfer starts and sets it when the transfer completes. A thread waiting for that
// event moves the device on itself, with no thread in between. A started write also runs on to
// its end (or its time-out) while no thread waits on the port: a helper thread of the device
// carries it then, woken only while such a write is pending.

#include "serial/platform/CommTypes.h"
#include "serial/platform/Types.h"

namespace serial::platform {

// Opens "\\.\" + port name for exclusive read and write. The port map resolves the name (see
// PortMap.h): COM<n> through the map, "/..." as that tty path, "virtual:..." as a virtual port,
// "rfc2217://..." and "tcp://..." as a network-to-serial converter (connecting may take up to
// twice 5 s; its own failures are NetworkDevice.h's: 53, 121, 1225, 50, 1167...).
// Returns INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (no such port or device),
// ERROR_ACCESS_DENIED (held by another opener, or no permission), ERROR_INVALID_NAME (a name
// that cannot be a port), ERROR_INVALID_FUNCTION (the path is not a tty) or
// ERROR_INVALID_PARAMETER (a disposition other than OPEN_EXISTING).
HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD shareMode, const void* securityAttributes,
                   DWORD creationDisposition, DWORD flags, HANDLE templateFile);

// Sizes the receive queue (bytes beyond it are lost with CE_RXOVER unless input flow control
// holds the peer back). Each size must be 1 .. 16 MiB, else ERROR_INVALID_PARAMETER.
BOOL SetupComm(HANDLE device, DWORD inQueue, DWORD outQueue);

// Line settings. A DCB the device cannot take (DCBlength not 28, rate 0, byte size outside
// 5..8, parity above 4, stop bits above 2 or not fitting the byte size, a rate the driver
// refuses): ERROR_INVALID_PARAMETER and nothing changes.
BOOL SetCommState(HANDLE device, const DCB* dcb);
BOOL GetCommState(HANDLE device, DCB* dcb);

// Read: interval MAXDWORD with both totals 0 returns at once with what is queued; interval and
// multiplier MAXDWORD with a constant between waits up to the constant for the first byte;
// otherwise the total limit is multiplier × count + constant (both 0: none) and the interval
// limits the gap between bytes once the first has come. Write: multiplier × count + constant
// (both 0: none). A transfer cut by a limit completes successfully with fewer bytes.
BOOL SetCommTimeouts(HANDLE device, const COMMTIMEOUTS* timeouts);
BOOL GetCommTimeouts(HANDLE device, COMMTIMEOUTS* timeouts);

// The events WaitCommEvent reports. Setting the mask clears the events collected so far and ends
// a pending event wait successfully with an empty mask.
BOOL SetCommMask(HANDLE device, DWORD mask);
BOOL GetCommMask(HANDLE device, DWORD* mask);

// Waits for any masked event since the previous wait. TRUE when one has already happened (the
// events are in *mask); otherwise FALSE with ERROR_IO_PENDING and *mask is filled at completion.
// A second wait while one pends, or a zero mask: ERROR_INVALID_PARAMETER.
BOOL WaitCommEvent(HANDLE device, DWORD* mask, OVERLAPPED* overlapped);

// TRUE with the count when the transfer completed at once; FALSE with ERROR_IO_PENDING while it
// runs on. A null buffer with a count above 0, or no OVERLAPPED with an event:
// ERROR_INVALID_PARAMETER. The buffer must stay valid until the transfer has completed.
BOOL ReadFile(HANDLE device, void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE device, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);

// The outcome of a transfer or event wait: TRUE with the bytes moved; FALSE with
// ERROR_IO_INCOMPLETE while it runs (when not waiting), ERROR_OPERATION_ABORTED when purged or
// closed, or the device's error. With wait TRUE it waits for the transfer to end. The outcome
// lives in the block: once the handle is closed (which ends its transfers) the block still gives
// it; only a block still running needs a handle that names the device (else ERROR_INVALID_HANDLE).
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
// Whether the block's transfer or event wait has ended (its outcome, count and data are then all
// there). Unlike GetOverlappedResult it does not move the device on, so it costs no system call;
// a transfer ends only when some thread moves the device (a wait, a call on the port) or the
// helper carries its output. A null block: FALSE.
BOOL HasOverlappedIoCompleted(OVERLAPPED* overlapped);

// Returns and clears the accumulated CE_* error bits; fills the status flags and both queue
// counts. Either pointer may be null. The input count is as of the last look at the device: on
// a tty that look is not repeated within one character time (at most 1 ms) of one that found it
// empty, as a UART's driver, too, learns of a character only some time after it came in.
BOOL ClearCommError(HANDLE device, DWORD* errors, COMSTAT* status);

// PURGE_TXABORT / PURGE_RXABORT end pending writes / reads with ERROR_OPERATION_ABORTED;
// PURGE_TXCLEAR / PURGE_RXCLEAR empty the output / input queues. 0 does nothing.
BOOL PurgeComm(HANDLE device, DWORD flags);

// SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK, SETXON, SETXOFF. Lines the device does not
// have (a pty) are accepted and ignored. Other codes: ERROR_INVALID_PARAMETER.
BOOL EscapeCommFunction(HANDLE device, DWORD function);

// MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON; lines the device cannot read read as off.
BOOL GetCommModemStatus(HANDLE device, DWORD* status);

// What the device offers: wPacketLength (sizeof(COMMPROP)), wPacketVersion (2), dwServiceMask
// (SP_SERIALCOMM), dwProvSubType (PST_RS232) and, in dwProvCapabilities, PCF_RTSCTS, PCF_DTRDSR
// and PCF_RLSD when the device can read its modem lines (a pty cannot: its lines read as off);
// every other field 0. A null record: ERROR_INVALID_PARAMETER.
BOOL GetCommProperties(HANDLE device, COMMPROP* properties);

// Sends one byte ahead of the output still queued by transfers.
BOOL TransmitCommChar(HANDLE device, char byte);

}  // namespace serial::platform
