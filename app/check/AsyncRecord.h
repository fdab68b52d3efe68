#pragma once
// The component's overlapped transfer records as a test holds them: owned, freed with their
// owner, and ended together when the test ends.

#include <initializer_list>

#include "serial/ComPort.h"
#include "serial/platform/detail/Comm.h"

namespace app::check {

class AsyncRecord {
 public:
  AsyncRecord() { serial::AllocAsync(record_); }
  ~AsyncRecord() { serial::FreeAsync(record_); }
  AsyncRecord(const AsyncRecord&) = delete;
  AsyncRecord& operator=(const AsyncRecord&) = delete;

  serial::PAsync& Get() { return record_; }
  serial::platform::HANDLE Event() const { return record_->Overlapped.hEvent; }
  // Whether the record's transfer has ended. Unlike IsAsyncCompleted this does not move the
  // device on, which costs system calls that find nothing when the caller has just moved it.
  bool Ended() const {
    return serial::platform::HasOverlappedIoCompleted(&record_->Overlapped) != serial::platform::FALSE;
  }

 private:
  serial::PAsync record_ = nullptr;
};

// Aborts the port's pending transfers and waits until each of `records` has ended; a port that
// does not end them within a few seconds is closed under them, which does.
void EndTransfers(serial::TComPort& port, std::initializer_list<AsyncRecord*> records);

}  // namespace app::check
