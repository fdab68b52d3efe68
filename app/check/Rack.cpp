/*
 * Runs every target's test at once and gathers the outcomes in target order. Plain byte tests are
 * split into groups of at most kMaxLoopRuns, and each group is driven by one PortThread through
 * RunByteTests. Every other test gets its own PortThread calling RunPortTest. All threads write
 * into the shared outcomes and statuses through finished, each at its own index, and errLock
 * guards only the lines written to err.
 */
#include "app/check/Rack.h"

#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "app/check/ByteTestLoop.h"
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
    // If the thread cannot be made, the body runs here on the calling thread, so the port still
    // gets its outcome, only not beside the others.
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
  // A deque's emplace_back builds each PortStatus in place and never moves the ones already in it.
  std::deque<PortStatus> statuses;
  for (const Target& target : targets) statuses.emplace_back(target.Name());
  std::vector<PortOutcome> outcomes(targets.size());
  const bool live = streams.progress && options.progress;
  const bool plainLines = !streams.progress && options.progress;
  std::mutex errLock;
  const auto portOptions = [&](std::size_t i) {
    Options one = options;
    one.port = targets[i].Name();
    return one;
  };
  const auto progressOf = [&](std::size_t i) {
    PortProgressSink sink;
    if (live)
      sink = [&, i](const std::string& phase, const ByteTestProgress& state) { statuses[i].Update(phase, state); };
    return sink;
  };
  const auto finished = [&](std::size_t i, PortOutcome outcome) {
    outcomes[i] = std::move(outcome);
    statuses[i].Finish(outcomes[i]);
    if (plainLines) {
      std::lock_guard lock(errLock);
      streams.err << StatusLine(statuses[i].Read()) << '\n' << std::flush;
    }
  };
  // The plain byte tests share loops, each on a thread of its own; every other test has a thread.
  std::vector<std::size_t> shared;
  std::vector<std::size_t> own;
  for (std::size_t i = 0; i < targets.size(); ++i) (SharesLoop(options, targets[i]) ? shared : own).push_back(i);
  // Ceiling division: if kMaxLoopRuns were 8, 20 shared ports would need 3 loops.
  const std::size_t loops = (shared.size() + kMaxLoopRuns - 1) / kMaxLoopRuns;
  {
    std::unique_ptr<LiveTable> table;
    if (live) table = std::make_unique<LiveTable>(streams.err, statuses, streams.rows);
    // Declared after table, so leaving this block destroys the threads first, joining each, before
    // the table goes and before outcomes is returned.
    std::deque<PortThread> threads;
    // Loop k takes shared[k*n/loops, (k+1)*n/loops): 20 ports over 3 loops give 0 to 6, 6 to 13
    // and 13 to 20, that is 6, 7 and 7 ports.
    for (std::size_t loop = 0; loop < loops; ++loop) {
      // The ports spread evenly over the loops.
      const std::span<const std::size_t> group = std::span(shared).subspan(
          loop * shared.size() / loops, (loop + 1) * shared.size() / loops - loop * shared.size() / loops);
      threads.emplace_back([&, group] {
        std::vector<std::unique_ptr<PortByteTest>> tests;
        std::vector<ByteTestRun*> runs;
        std::vector<std::size_t> ofRun;
        for (const std::size_t i : group) {
          auto test = std::make_unique<PortByteTest>(portOptions(i), targets[i], progressOf(i));
          // A port that could not be opened finishes at once with End's failure and is left out of
          // the loop.
          if (test->Run() == nullptr) {
            finished(i, test->End());
            continue;
          }
          runs.push_back(test->Run());
          ofRun.push_back(i);
          tests.push_back(std::move(test));
        }
        // RunByteTests names each ended run by its position in runs; ofRun maps that position back
        // to the target index, and tests to the PortByteTest that owns it.
        RunByteTests(runs, stop, [&](std::size_t run) { finished(ofRun[run], tests[run]->End()); });
      });
    }
    for (const std::size_t i : own) {
      threads.emplace_back([&, i] {
        PortNoteSink notes;
        if (plainLines) {
          // Burn-in notes go to err only when there is no live table to show them.
          notes = [&](const std::string& line) {
            std::lock_guard lock(errLock);
            streams.err << line << '\n' << std::flush;
          };
        }
        finished(i, RunPortTest(portOptions(i), targets[i], stop, progressOf(i), notes));
      });
    }
  }
  return outcomes;
}

}  // namespace app::check
