// TCustomComPort's transfers: overlapped and synchronous Write and Read, and their text forms.
#include "serial/CustomComPort.h"

#include <algorithm>
#include <cstring>

#include "serial/detail/SyncRecord.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/CodePages.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Waits.h"

namespace serial {

namespace {

using namespace platform;

DWORD CountOf(std::int32_t Count) { return static_cast<DWORD>(std::max(Count, 0)); }

// Text as bytes in a code page, and back (both empty for empty input). Each converts in one
// pass into room for as many units as it is given, which holds a single-byte page's result and
// ASCII in any page; only a longer result is measured first and converted again, with the last
// error as it was before the pass that ran out of room.
std::string Encode(UINT CodePage, const String& Str) {
  if (Str.empty()) return {};
  const int length = static_cast<int>(Str.size());
  std::string bytes(Str.size(), '\0');
  const DWORD error = GetLastError();
  int size = WideCharToMultiByte(CodePage, 0, Str.data(), length, bytes.data(), length, nullptr, nullptr);
  if (size == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    SetLastError(error);
    size = WideCharToMultiByte(CodePage, 0, Str.data(), length, nullptr, 0, nullptr, nullptr);
    bytes.assign(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) WideCharToMultiByte(CodePage, 0, Str.data(), length, bytes.data(), size, nullptr, nullptr);
  }
  bytes.resize(static_cast<std::size_t>(std::max(size, 0)));
  return bytes;
}

// Into Text, whose room is reused.
void DecodeInto(String& Text, UINT CodePage, const char* Bytes, std::int32_t Count) {
  if (Count <= 0) {
    Text.clear();
    return;
  }
  Text.resize(static_cast<std::size_t>(Count));
  const DWORD error = GetLastError();
  int size = MultiByteToWideChar(CodePage, 0, Bytes, Count, Text.data(), Count);
  if (size == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    SetLastError(error);
    size = MultiByteToWideChar(CodePage, 0, Bytes, Count, nullptr, 0);
    Text.assign(static_cast<std::size_t>(std::max(size, 0)), u'\0');
    if (size > 0) MultiByteToWideChar(CodePage, 0, Bytes, Count, Text.data(), size);
  }
  Text.resize(static_cast<std::size_t>(std::max(size, 0)));
}

String Decode(UINT CodePage, const char* Bytes, std::int32_t Count) {
  String text;
  DecodeInto(text, CodePage, Bytes, Count);
  return text;
}

}  // namespace

void TCustomComPort::StoreAsyncData(TOperationKind Kind, const void* Buffer, std::int32_t Count, PAsync AsyncPtr) {
  AsyncPtr->Kind = Kind;
  AsyncPtr->Started = AsyncPtr->EndedAtStart = AsyncPtr->Waited = false;
  AsyncPtr->Text = nullptr;
  AsyncPtr->Data.reset();
  AsyncPtr->Size = 0;
  AsyncPtr->Written = nullptr;
  if (Count <= 0 || Buffer == nullptr) return;
  if (AsyncPtr->Synchronous) {
    AsyncPtr->Written = static_cast<const std::uint8_t*>(Buffer);
  } else {
    AsyncPtr->Data = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(Count));
    std::memcpy(AsyncPtr->Data.get(), Buffer, static_cast<std::size_t>(Count));
    AsyncPtr->Written = AsyncPtr->Data.get();
  }
  AsyncPtr->Size = Count;
}

std::uint16_t TCustomComPort::AsyncKindError(PAsync AsyncPtr) {
  return ComErrorCode(AsyncPtr->Kind == okRead ? CE_ReadFailed : CE_WriteFailed);
}

std::int32_t TCustomComPort::WriteAsync(const void* Buffer, std::int32_t Count, PAsync& AsyncPtr) {
  if (AsyncPtr == nullptr) {
    RaiseComError(ComErrorCode(CE_InvalidAsync), 0);
    return 0;
  }
  if (FHandle == INVALID_HANDLE_VALUE) RaiseComError(ComErrorCode(CEPortNotOpen), -24);
  Count = std::max(Count, 0);
  DWORD written = 0;
  if (Buffer == nullptr && Count > 0) {
    // Nothing to copy from: refused as the device refuses it, before anything is sent.
    RaiseComError(ComErrorCode(CE_WriteFailed), ERROR_INVALID_PARAMETER);
  } else {
    StoreAsyncData(okWrite, Buffer, Count, AsyncPtr);
    AsyncPtr->EndedAtStart =
        WriteFile(FHandle, AsyncPtr->Written, CountOf(Count), &written, &AsyncPtr->Overlapped) != FALSE;
    AsyncPtr->Started = AsyncPtr->EndedAtStart || GetLastError() == ERROR_IO_PENDING;
    if (!AsyncPtr->Started) RaiseComError(ComErrorCode(CE_WriteFailed), GetLastError());
  }
  NotifyLinksSignal(&TComLink::OnTx, true);
  return static_cast<std::int32_t>(written);
}

std::int32_t TCustomComPort::ReadAsync(void* Buffer, std::int32_t Count, PAsync& AsyncPtr) {
  if (AsyncPtr == nullptr) {
    RaiseComError(ComErrorCode(CE_InvalidAsync), 0);
    return 0;
  }
  AsyncPtr->Kind = okRead;
  AsyncPtr->Started = AsyncPtr->EndedAtStart = AsyncPtr->Waited = false;
  AsyncPtr->Text = nullptr;
  if (FHandle == INVALID_HANDLE_VALUE) RaiseComError(ComErrorCode(CEPortNotOpen), -24);
  DWORD read = 0;
  AsyncPtr->EndedAtStart = ReadFile(FHandle, Buffer, CountOf(Count), &read, &AsyncPtr->Overlapped) != FALSE;
  AsyncPtr->Started = AsyncPtr->EndedAtStart || GetLastError() == ERROR_IO_PENDING;
  if (!AsyncPtr->Started) RaiseComError(ComErrorCode(CE_ReadFailed), GetLastError());
  return static_cast<std::int32_t>(read);
}

std::int32_t TCustomComPort::WaitForAsync(PAsync& AsyncPtr) {
  if (AsyncPtr == nullptr) {
    RaiseComError(ComErrorCode(CE_InvalidAsync), 0);
    return 0;
  }
  DWORD count = 0;
  // A synchronous transfer that ended as it started has nothing to wait for: its event was set
  // then, and nobody else uses the record.
  const bool ended = AsyncPtr->Synchronous && AsyncPtr->EndedAtStart && AsyncPtr->Overlapped.hEvent != 0;
  const bool waited = ended || WaitForSingleObject(AsyncPtr->Overlapped.hEvent, INFINITE) == WAIT_OBJECT_0;
  AsyncPtr->Waited = waited;
  bool done = waited;
  // A record whose transfer never started has nothing to ask the device about. One that a close
  // ended still holds its outcome, though the port's handle is gone by now.
  if (waited && AsyncPtr->Started) done = GetOverlappedResult(FHandle, &AsyncPtr->Overlapped, &count, FALSE) != FALSE;
  if (!done) {
    count = 0;
    RaiseComError(AsyncKindError(AsyncPtr), GetLastError());
  }
  if (AsyncPtr->Text != nullptr) {
    DecodeInto(*AsyncPtr->Text, CP_ACP, AsyncPtr->TextBytes.data(), static_cast<std::int32_t>(count));
    AsyncPtr->Text = nullptr;
  }
  if (AsyncPtr->Kind == okRead && InputCount() == 0) {
    NotifyLinksSignal(&TComLink::OnRx, false);
  } else if (AsyncPtr->Written != nullptr && AsyncPtr->Started) {
    // Only bytes handed to the device count as transmitted.
    NotifyLinksTxBuf(AsyncPtr->Written, AsyncPtr->Size);
  }
  return static_cast<std::int32_t>(count);
}

bool TCustomComPort::IsAsyncCompleted(PAsync AsyncPtr) {
  if (AsyncPtr == nullptr) {
    RaiseComError(ComErrorCode(CE_InvalidAsync), 0);
    return false;
  }
  DWORD count = 0;
  if (GetOverlappedResult(FHandle, &AsyncPtr->Overlapped, &count, FALSE)) return true;
  const DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING && error != ERROR_IO_INCOMPLETE) RaiseComError(ComErrorCode(CE_AsyncCheck), error);
  return false;
}

std::int32_t TCustomComPort::Write(const void* Buffer, std::int32_t Count) {
  SyncRecord record;
  WriteAsync(Buffer, Count, record.Get());
  return WaitForAsync(record.Get());
}

std::int32_t TCustomComPort::Read(void* Buffer, std::int32_t Count) {
  SyncRecord record;
  ReadAsync(Buffer, Count, record.Get());
  return WaitForAsync(record.Get());
}

std::int32_t TCustomComPort::WriteStrAsync(const String& Str, PAsync& AsyncPtr) {
  if (Str.empty()) return 0;
  const std::string bytes = Encode(CP_ACP, Str);
  return WriteAsync(bytes.data(), static_cast<std::int32_t>(bytes.size()), AsyncPtr);
}

std::int32_t TCustomComPort::WriteStr(const String& Str) {
  // Encoded as WriteStrAsync does, into bytes that outlive the record, which writes from them.
  const std::string bytes = Encode(CP_ACP, Str);
  SyncRecord record;
  if (!Str.empty()) WriteAsync(bytes.data(), static_cast<std::int32_t>(bytes.size()), record.Get());
  return WaitForAsync(record.Get());
}

std::int32_t TCustomComPort::ReadStrAsync(String& Str, std::int32_t Count, PAsync& AsyncPtr) {
  if (Count < 1) {
    Str.clear();
    return 0;
  }
  if (AsyncPtr == nullptr) {
    RaiseComError(ComErrorCode(CE_InvalidAsync), 0);
    return 0;
  }
  Str.assign(static_cast<std::size_t>(Count), u'\0');
  // The bytes live in the record, so the read may outlast this call.
  AsyncPtr->TextBytes.assign(static_cast<std::size_t>(Count), '\0');
  const std::int32_t read = ReadAsync(AsyncPtr->TextBytes.data(), Count, AsyncPtr);
  AsyncPtr->Text = &Str;
  // A synchronous read's wait, which follows at once, decodes the text.
  if (read > 0 && !AsyncPtr->Synchronous) {
    Str.replace(0, static_cast<std::size_t>(read), Decode(CP_ACP, AsyncPtr->TextBytes.data(), read));
  }
  return read;
}

std::int32_t TCustomComPort::ReadStr(String& Str, std::int32_t Count) {
  if (Count < 1) {
    Str.clear();
    return 0;
  }
  SyncRecord record;
  ReadStrAsync(Str, Count, record.Get());
  return WaitForAsync(record.Get());
}

std::int32_t TCustomComPort::WriteUnicodeString(const String& Str) {
  const std::string bytes = Encode(FCodePage, Str);
  if (bytes.empty()) return 0;
  return Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::int32_t TCustomComPort::ReadUnicodeString(String& Str, std::int32_t Count) {
  Str.clear();
  if (Count < 1) return 0;
  std::vector<char> bytes(static_cast<std::size_t>(Count));
  const std::int32_t read = Read(bytes.data(), Count);
  // The bytes decoded in CodePage, so text written with WriteUnicodeString reads back as sent.
  Str = Decode(FCodePage, bytes.data(), read);
  return static_cast<std::int32_t>(Str.size());
}

}  // namespace serial
