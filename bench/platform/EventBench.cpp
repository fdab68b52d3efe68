// Set-to-wake latency of an event across threads: one thread stamps the time and sets an
// event; the thread waiting for it measures how long the wake took and answers on a second
// event. A condition variable hand-off in the same shape is the reference.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/LatencyCounters.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"

namespace {

using namespace serial::platform;
using Clock = std::chrono::steady_clock;

void BM_EventSetToWake(benchmark::State& state) {
  const HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<Clock::rep> stamp{0};
  std::atomic<bool> stop{false};
  serial::testing_support::LatencyStats samples;
  samples.Reserve(1 << 16);

  std::thread responder([&] {
    for (;;) {
      WaitForSingleObject(ping, INFINITE);
      if (stop) break;
      samples.Add(Clock::now() - Clock::time_point(Clock::duration(stamp.load())));
      SetEvent(pong);
    }
  });
  for (auto _ : state) {
    stamp = Clock::now().time_since_epoch().count();
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  stop = true;
  SetEvent(ping);
  responder.join();
  vantiro::bench::ReportLatency(samples, state);
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_EventSetToWake)->UseRealTime();

// Reference: the same hand-off through a mutex and condition variables.
void BM_CondVarSetToWake(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable pingChanged, pongChanged;
  bool ping = false, pong = false, stop = false;
  Clock::time_point stamp;
  serial::testing_support::LatencyStats samples;
  samples.Reserve(1 << 16);

  std::thread responder([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      pingChanged.wait(lock, [&] { return ping || stop; });
      if (stop) break;
      ping = false;
      samples.Add(Clock::now() - stamp);
      pong = true;
      pongChanged.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    stamp = Clock::now();
    ping = true;
    pingChanged.notify_one();
    pongChanged.wait(lock, [&] { return pong; });
    pong = false;
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  pingChanged.notify_one();
  responder.join();
  vantiro::bench::ReportLatency(samples, state);
}
BENCHMARK(BM_CondVarSetToWake)->UseRealTime();

}  // namespace
