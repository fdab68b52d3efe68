// Round trips between a worker thread and the main thread: a Synchronize call served by a main
// loop, a message sent across threads, and as the reference a raw hand-off over a mutex and
// condition variables: the two blocking wake-ups that every round trip needs and nothing else.
// Each reports the median, p99 and mean of the per-iteration round trips in microseconds; argument 1
// pins the main thread to CPU 0 and the worker to CPU 1, argument 0 leaves them to the scheduler.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "bench/LatencyCounters.h"
#include "serial/framework/MainThread.h"
#include "serial/framework/Thread.h"
#include "serial/platform/MessageWindows.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;
using testing_support::LatencyStats;

bool PinCurrentThread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Pins the main thread for one run when asked, and gives back the affinity it had.
class MainPinning {
 public:
  explicit MainPinning(const benchmark::State& state) : pinned_(state.range(0) != 0) {
    pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_);
    if (pinned_ && !PinCurrentThread(0)) pinned_ = false;
  }
  MainPinning(const MainPinning&) = delete;
  MainPinning& operator=(const MainPinning&) = delete;
  ~MainPinning() { pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_); }

  // Called by the worker as it starts.
  void PinWorker() const {
    if (pinned_) PinCurrentThread(1);
  }

 private:
  bool pinned_;
  cpu_set_t saved_{};
};

void PinnedArgs(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(0);
  if (std::thread::hardware_concurrency() >= 2) benchmark->Arg(1);
  benchmark->UseRealTime();
}

// A flag with a blocking wait, as an event loop's wake-up (no spinning before it sleeps).
class Signal {
 public:
  void Post() {
    {
      std::lock_guard lock(mutex_);
      posted_ = true;
    }
    changed_.notify_one();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return posted_; });
    posted_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool posted_ = false;
};

class FunctionThread final : public TThread {
 public:
  explicit FunctionThread(std::function<void(FunctionThread&)> body, std::function<void()> wake = {})
      : body_(std::move(body)), wake_(std::move(wake)) {
    Start();
  }
  ~FunctionThread() override {
    Terminate();
    if (wake_) wake_();
    WaitFor();
  }

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(FunctionThread&)> body_;
  std::function<void()> wake_;
};

// The main loop of a GUI: the wake hook posts to it, and it runs CheckSynchronize when woken.
void BM_SynchronizeThroughWakeHook(benchmark::State& state) {
  const MainPinning pinning(state);
  Signal woken;
  SetWakeMainThread([&] { woken.Post(); });
  LatencyStats samples;
  samples.Reserve(1 << 20);
  {
    FunctionThread worker([&](FunctionThread& self) {
      pinning.PinWorker();
      while (!self.Terminated()) {
        const auto start = Clock::now();
        Synchronize([] {});
        samples.Add(Clock::now() - start);
      }
    });
    for (auto _ : state) {
      woken.Wait();
      CheckSynchronize();
    }
  }
  SetWakeMainThread(nullptr);
  vantiro::bench::ReportLatency(samples, state);
}
BENCHMARK(BM_SynchronizeThroughWakeHook)->Apply(PinnedArgs);

// The main thread waits in the layer's own serving wait instead of an event loop.
void BM_SynchronizeThroughServingWait(benchmark::State& state) {
  const MainPinning pinning(state);
  LatencyStats samples;
  samples.Reserve(1 << 20);
  int served = 0;
  {
    FunctionThread worker([&](FunctionThread& self) {
      pinning.PinWorker();
      while (!self.Terminated()) {
        const auto start = Clock::now();
        Synchronize([&] { ++served; });
        samples.Add(Clock::now() - start);
      }
    });
    for (auto _ : state) {
      const int before = served;
      platform::WaitServingMessages([&] { return served != before; }, platform::INFINITE);
    }
  }
  vantiro::bench::ReportLatency(samples, state);
}
BENCHMARK(BM_SynchronizeThroughServingWait)->Apply(PinnedArgs);

// The main thread sends to a window of a worker that waits serving its queue.
void BM_SendMessageAcrossThreads(benchmark::State& state) {
  const MainPinning pinning(state);
  std::promise<std::pair<platform::HWND, platform::MessageQueueRef>> created;
  auto ready = created.get_future();
  platform::MessageQueueRef workerQueue;
  LatencyStats samples;
  samples.Reserve(1 << 20);
  {
    FunctionThread worker(
        [&](FunctionThread& self) {
          pinning.PinWorker();
          const platform::HWND window =
              platform::CreateMessageWindow([](platform::HWND, platform::UINT, platform::WPARAM wParam,
                                               platform::LPARAM) { return static_cast<platform::LRESULT>(wParam); });
          created.set_value({window, platform::CurrentMessageQueue()});
          platform::WaitServingMessages([&] { return self.Terminated(); }, platform::INFINITE);
          platform::DestroyMessageWindow(window);
        },
        [&] { platform::WakeMessageQueue(workerQueue); });
    const auto [window, queue] = ready.get();
    workerQueue = queue;
    for (auto _ : state) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(platform::SendMessageW(window, platform::WM_USER + 1, 1, 0));
      samples.Add(Clock::now() - start);
    }
  }
  vantiro::bench::ReportLatency(samples, state);
}
BENCHMARK(BM_SendMessageAcrossThreads)->Apply(PinnedArgs);

// Reference: the worker hands each round trip to the main thread and waits for its answer.
void BM_RawHandOff(benchmark::State& state) {
  const MainPinning pinning(state);
  Signal request;
  Signal reply;
  LatencyStats samples;
  samples.Reserve(1 << 20);
  {
    FunctionThread worker(
        [&](FunctionThread& self) {
          pinning.PinWorker();
          for (;;) {
            const auto start = Clock::now();
            request.Post();
            reply.Wait();
            if (self.Terminated()) return;
            samples.Add(Clock::now() - start);
          }
        },
        [&] { reply.Post(); });
    for (auto _ : state) {
      request.Wait();
      reply.Post();
    }
  }
  vantiro::bench::ReportLatency(samples, state);
}
BENCHMARK(BM_RawHandOff)->Apply(PinnedArgs);

}  // namespace
}  // namespace serial
