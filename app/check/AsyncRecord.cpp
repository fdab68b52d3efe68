#include "app/check/AsyncRecord.h"

#include "serial/platform/detail/Waits.h"

namespace app::check {

namespace {

// How long a pending transfer may take to end once aborted, before the port is closed under it.
constexpr serial::platform::DWORD kAbortGuardMs = 5000;

}  // namespace

void EndTransfers(serial::TComPort& port, std::initializer_list<AsyncRecord*> records) {
  namespace sp = serial::platform;
  try {
    port.AbortAllAsync();
  } catch (const std::exception&) {
    // A port that cannot abort is closed below, which ends its transfers too.
  }
  for (AsyncRecord* record : records) {
    if (sp::WaitForSingleObject(record->Event(), kAbortGuardMs) != sp::WAIT_OBJECT_0) {
      port.Close();
      sp::WaitForSingleObject(record->Event(), sp::INFINITE);
    }
  }
}

}  // namespace app::check
