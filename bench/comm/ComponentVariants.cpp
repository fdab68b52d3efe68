#include "bench/comm/ComponentVariants.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "bench/comm/Affinity.h"
#include "bench/comm/Failure.h"
#include "bench/comm/ProcessThreads.h"
#include "serial/platform/MessageWindows.h"
#include "serial/platform/detail/CodePages.h"

namespace vantiro::bench {

namespace {

namespace sp = serial::platform;
using serial::String;
using serial::TComPort;

constexpr sp::DWORD kGuardMs = static_cast<sp::DWORD>(std::chrono::milliseconds(kHangGuard).count());

// The text WriteStr turns back into `bytes` (the ANSI code page is a single-byte page, where
// every byte is one character).
String TextOf(const std::uint8_t* bytes, std::size_t count) {
  String text(count, u'\0');
  const int made = sp::MultiByteToWideChar(0, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(count),
                                           reinterpret_cast<sp::WCHAR*>(text.data()), static_cast<int>(count));
  if (made != static_cast<int>(count)) throw Failure("component: the ANSI code page is not a single-byte page");
  return text;
}

// The bytes of a text ReadStr gave.
void AppendBytesOf(const String& text, std::vector<std::uint8_t>& bytes) {
  if (text.empty()) return;
  const std::size_t at = bytes.size();
  bytes.resize(at + text.size());
  const int made = sp::WideCharToMultiByte(0, 0, reinterpret_cast<const sp::WCHAR*>(text.data()),
                                           static_cast<int>(text.size()), reinterpret_cast<char*>(bytes.data() + at),
                                           static_cast<int>(text.size()), nullptr, nullptr);
  if (made != static_cast<int>(text.size())) throw Failure("component: ReadStr gave text the code page cannot hold");
}

// Throws Failure when the received bytes are not the 16 sent, else copies them out.
void TakeBack(const std::vector<std::uint8_t>& received, RoundTripVariant::Bytes& back, const char* who) {
  if (received.size() != back.size()) throw Failure(std::string(who) + ": more bytes came back than were sent");
  std::copy(received.begin(), received.end(), back.begin());
}

// The threads the component started while opening, moved with PlaceHelpers.
class ComponentVariant : public RoundTripVariant {
 public:
  void PlaceHelpers(const cpu_set_t& cpus) override {
    for (const pid_t tid : helpers_) PinTask(tid, cpus);
  }

 protected:
  ComponentVariant() = default;
  ~ComponentVariant() override {
    try {
      port_.Close();
    } catch (const std::exception&) {
    }
  }
  void OpenOn(const std::string& path) {
    port_.SetPort(PortName(path));
    const std::set<pid_t> before = ThreadIds();
    port_.Open();
    for (const pid_t tid : ThreadIds()) {
      if (!before.contains(tid)) helpers_.push_back(tid);
    }
  }

  TComPort port_{nullptr};

 private:
  std::vector<pid_t> helpers_;
};

// Events {evRxChar, evError}: the event thread announces arrivals through OnRxChar, which reads
// them with ReadStr. smThreadSync runs it on the main thread, served by a blocking wait;
// smNone runs it on the event thread, which then wakes the main thread.
class ComponentEvents final : public ComponentVariant {
 public:
  ComponentEvents(const std::string& path, serial::TSyncMethod method) : main_(sp::CurrentMessageQueue()) {
    port_.SetEvents({serial::evRxChar, serial::evError});
    port_.SetSyncMethod(method);
    port_.SetOnRxChar([this](serial::TObject*, std::int32_t count) { OnRxChar(count); });
    OpenOn(path);
  }

  void RoundTrip(const Bytes& out, Bytes& back) override {
    {
      std::lock_guard lock(mutex_);
      received_.clear();
    }
    if (port_.WriteStr(TextOf(out.data(), out.size())) != static_cast<std::int32_t>(kBytes)) {
      throw Failure("component: WriteStr wrote short");
    }
    const auto arrived = [this] {
      std::lock_guard lock(mutex_);
      return received_.size() >= kBytes;
    };
    if (sp::WaitServingMessages(arrived, kGuardMs) != sp::WAIT_OBJECT_0) {
      throw Failure("component OnRxChar: echo lost (hang guard)");
    }
    std::lock_guard lock(mutex_);
    TakeBack(received_, back, "component OnRxChar");
  }

 private:
  void OnRxChar(std::int32_t count) {
    String text;
    port_.ReadStr(text, count);
    {
      std::lock_guard lock(mutex_);
      AppendBytesOf(text, received_);
    }
    sp::WakeMessageQueue(main_);
  }

  const sp::MessageQueueRef main_;
  std::mutex mutex_;
  std::vector<std::uint8_t> received_;
};

// No event thread: the caller writes, waits for evRxChar with WaitForEvent and reads what is
// queued, until the 16 bytes are back.
class ComponentWaitForEvent final : public ComponentVariant {
 public:
  explicit ComponentWaitForEvent(const std::string& path) {
    port_.SetEvents({});
    OpenOn(path);
  }

  void RoundTrip(const Bytes& out, Bytes& back) override {
    received_.clear();
    if (port_.WriteStr(TextOf(out.data(), out.size())) != static_cast<std::int32_t>(kBytes)) {
      throw Failure("component: WriteStr wrote short");
    }
    while (received_.size() < kBytes) {
      // The wait reports only arrivals after it starts, so what is queued already is read first.
      std::int32_t queued = port_.InputCount();
      if (queued == 0) {
        serial::TComEvents events{serial::evRxChar};
        port_.WaitForEvent(events, 0, kGuardMs);
        if (events.Empty()) throw Failure("component WaitForEvent: echo lost (hang guard)");
        queued = port_.InputCount();
      }
      String text;
      port_.ReadStr(text, queued);
      AppendBytesOf(text, received_);
    }
    TakeBack(received_, back, "component WaitForEvent");
  }

 private:
  std::vector<std::uint8_t> received_;
};

}  // namespace

String PortName(const std::string& path) { return String(path.begin(), path.end()); }

std::unique_ptr<RoundTripVariant> MakeComponentEvents(const std::string& path, serial::TSyncMethod method) {
  return std::make_unique<ComponentEvents>(path, method);
}

std::unique_ptr<RoundTripVariant> MakeComponentWaitForEvent(const std::string& path) {
  return std::make_unique<ComponentWaitForEvent>(path);
}

}  // namespace vantiro::bench
