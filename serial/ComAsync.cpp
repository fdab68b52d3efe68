// Overlapped transfer records: their events, made with the record and closed with it.
#include "serial/ComAsync.h"

#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"

namespace serial {

TAsync::~TAsync() {
  if (Overlapped.hEvent != 0) platform::CloseHandle(Overlapped.hEvent);
}

void AllocAsync(PAsync& AsyncPtr) {
  auto record = std::make_unique<TAsync>();
  // Signalled at first, so a wait on a record that never carried a transfer ends at once.
  record->Overlapped.hEvent = platform::CreateEventW(nullptr, platform::TRUE, platform::TRUE, nullptr);
  AsyncPtr = record.release();
}

void FreeAsync(PAsync& AsyncPtr) {
  delete AsyncPtr;
  AsyncPtr = nullptr;
}

}  // namespace serial
