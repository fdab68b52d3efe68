// The per-thread records of synchronous transfers, kept with their events between calls.
#include "serial/detail/SyncRecord.h"

#include <vector>

#include "serial/platform/detail/Waits.h"

namespace serial {

namespace {

class ThreadRecords {
 public:
  ~ThreadRecords() {
    for (PAsync& record : free_) FreeAsync(record);
  }

  static ThreadRecords& Mine() {
    thread_local ThreadRecords records;
    return records;
  }

  PAsync Take() {
    PAsync record = nullptr;
    if (free_.empty()) {
      AllocAsync(record);
      record->Synchronous = true;
    } else {
      record = free_.back();
      free_.pop_back();
    }
    return record;
  }

  // The record's transfer has ended, so its event is set again.
  void Give(PAsync record) {
    // A record without an event is made afresh next time, when the handle table may have room.
    if (record->Overlapped.hEvent == 0 || free_.size() >= kKept) {
      FreeAsync(record);
      return;
    }
    const platform::HANDLE event = record->Overlapped.hEvent;
    record->Overlapped = platform::OVERLAPPED{};
    record->Overlapped.hEvent = event;
    record->Kind = okWrite;
    record->Data.reset();
    record->Size = 0;
    record->Written = nullptr;
    record->Started = record->EndedAtStart = record->Waited = false;
    record->Text = nullptr;
    free_.push_back(record);
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::vector<PAsync> free_;
};

}  // namespace

SyncRecord::SyncRecord() : record_(ThreadRecords::Mine().Take()) {}

SyncRecord::~SyncRecord() {
  if (record_->Started && !record_->Waited && record_->Overlapped.hEvent != 0) {
    platform::WaitForSingleObject(record_->Overlapped.hEvent, platform::INFINITE);
  }
  ThreadRecords::Mine().Give(record_);
}

}  // namespace serial
