#pragma once
// The record of one synchronous transfer (Write, Read, their text forms) or WaitForEvent of the
// calling thread. Records are kept per thread with their events between calls: making and closing
// an event for every call cost two trips through the handle table each time. A handler that
// starts a transfer inside another one's takes a second record. Internal to the component.

#include "serial/ComAsync.h"

namespace serial {

class SyncRecord {
 public:
  // A record as AllocAsync makes it (no data, its event set, or 0 when none could be made), but
  // one marked synchronous (TAsync::Synchronous).
  SyncRecord();
  // Waits for a transfer started on the record to end unless a wait already saw it end (a failure
  // reported after its start, say by a link's handler, leaves it running and the device still
  // using the record and the caller's bytes), then keeps the record for the thread's next call.
  ~SyncRecord();
  SyncRecord(const SyncRecord&) = delete;
  SyncRecord& operator=(const SyncRecord&) = delete;

  PAsync& Get() { return record_; }

 private:
  PAsync record_;
};

}  // namespace serial
