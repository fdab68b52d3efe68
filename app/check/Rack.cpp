#include "app/check/Rack.h"

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "app/check/LiveTable.h"
#include "app/check/PortRun.h"

namespace app::check {

namespace {

// Each port's thread needs little stack: the tests keep their buffers on the heap.
constexpr std::size_t kThreadStack = 256 * 1024;

// A thread with a small stack, joined when destroyed.
class PortThread {
 public:
  explicit PortThread(std::function<void()> body) : body_(std::move(body)) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStack);
    started_ = pthread_create(&thread_, &attributes, &PortThread::Enter, this) == 0;
    pthread_attr_destroy(&attributes);
    if (!started_) body_();
  }
  ~PortThread() {
    if (started_) pthread_join(thread_, nullptr);
  }
  PortThread(const PortThread&) = delete;
  PortThread& operator=(const PortThread&) = delete;

 private:
  static void* Enter(void* self) {
    static_cast<PortThread*>(self)->body_();
    return nullptr;
  }
  std::function<void()> body_;
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace

std::vector<PortOutcome> RunRack(const Options& options, const std::vector<Target>& targets,
                                 const CheckStreams& streams, serial::platform::HANDLE stop) {
  std::deque<PortStatus> statuses;
  for (const Target& target : targets) statuses.emplace_back(target.Name());
  std::vector<PortOutcome> outcomes(targets.size());
  const bool live = streams.progress && options.progress;
  const bool plainLines = !streams.progress && options.progress;
  std::mutex errLock;
  {
    std::unique_ptr<LiveTable> table;
    if (live) table = std::make_unique<LiveTable>(streams.err, statuses, streams.rows);
    std::deque<PortThread> threads;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      threads.emplace_back([&, i] {
        Options one = options;
        one.port = targets[i].Name();
        PortProgressSink sink;
        if (live)
          sink = [&](const std::string& phase, const ByteTestProgress& state) { statuses[i].Update(phase, state); };
        PortNoteSink notes;
        if (plainLines) {
          notes = [&](const std::string& line) {
            std::lock_guard lock(errLock);
            streams.err << line << '\n' << std::flush;
          };
        }
        outcomes[i] = RunPortTest(one, targets[i], stop, sink, notes);
        statuses[i].Finish(outcomes[i]);
        if (plainLines) {
          std::lock_guard lock(errLock);
          streams.err << StatusLine(statuses[i].Read()) << '\n' << std::flush;
        }
      });
    }
  }
  return outcomes;
}

}  // namespace app::check
