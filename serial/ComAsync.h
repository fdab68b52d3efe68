#pragma once
// The record of one overlapped transfer: the caller allocates it, starts a transfer on it with one
// of the port's ...Async operations, waits for it, and frees it once the transfer has completed or
// was aborted. A record carries one transfer at a time and may carry the next one afterwards.

#include <cstdint>
#include <memory>
#include <vector>

#include "serial/framework/String.h"
#include "serial/platform/CommTypes.h"

namespace serial {

enum TOperationKind : std::uint8_t { okWrite, okRead };

struct TAsync {
  TAsync() = default;
  TAsync(const TAsync&) = delete;
  TAsync& operator=(const TAsync&) = delete;
  // Closes the record's event.
  ~TAsync();

  // hEvent: a manual-reset event, signalled while no transfer runs; 0 when it could not be made.
  platform::OVERLAPPED Overlapped{};
  // The direction of the last transfer started; okWrite on a fresh record.
  TOperationKind Kind = okWrite;
  // The record's own copy of the bytes of the last write started on it (null for none).
  std::unique_ptr<std::uint8_t[]> Data;
  std::int32_t Size = 0;
  // The bytes of the last write started on it: Data, or the caller's own on a synchronous
  // record; null for none.
  const std::uint8_t* Written = nullptr;
  // The device took the last transfer (it completed or runs on); false on a fresh record.
  bool Started = false;
  // The last transfer ended within the call that started it, which set the event then.
  bool EndedAtStart = false;
  // A wait for the last transfer saw it end.
  bool Waited = false;
  // Set on the records of synchronous transfers only, which are waited for at once: a write goes
  // out from the caller's bytes (they outlive it) without a copy, and a text read is decoded
  // once, by the wait.
  bool Synchronous = false;

  // Where a text read (ReadStrAsync) puts its bytes, and the text that WaitForAsync decodes
  // them into; null for every other transfer.
  std::vector<char> TextBytes;
  String* Text = nullptr;
};

using PAsync = TAsync*;

// Makes a record with its event and stores it in AsyncPtr.
void AllocAsync(PAsync& AsyncPtr);
// Releases the record (its event and its copy of written bytes) and sets AsyncPtr to null.
// Null does nothing. The record's transfer must have completed or been aborted.
void FreeAsync(PAsync& AsyncPtr);

}  // namespace serial
