// check_bench: vantiro-check on a pty whose far end (a separate process) echoes every byte,
// against comm_bench's raw termios references in the same run and through the same far end:
//   throughput: vantiro-check's byte test with 64 KiB frames, eight in flight, against the raw
//     one-thread stream of as many bytes (every byte checked on both sides); target >= 95 %; the
//     client's CPU time per MiB is shown beside it, steadier than the rate on a busy machine;
//   round trips: vantiro-check with 16-byte frames, one in flight, against the raw one-thread
//     round trip of 16 bytes; the medians and the p99s must agree within 10 %.
// vantiro-check runs in this process through the same function as the program (RunCheck), so
// the figures are its own report's (--json). Runs alternate; each figure is the median of its
// runs, and the range (min..max) over the runs is printed beside it: the machine is shared.
//
// Usage: check_bench [--runs=N] [--stream-mib=N] [--trips=N]

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/check/Check.h"
#include "bench/comm/Failure.h"
#include "bench/comm/RawVariants.h"
#include "bench/comm/StreamCheck.h"
#include "tests/support/EchoFarEnd.h"
#include "tests/support/LatencyStats.h"

namespace {

using namespace vantiro::bench;
using serial::testing_support::EchoFarEnd;
using serial::testing_support::ProcessCpuTime;
using Clock = std::chrono::steady_clock;

struct Settings {
  int runs = 5;
  int streamMiB = 32;
  int trips = 2000;
};

// Figures of several runs: the median is the figure, min and max its range.
struct Runs {
  std::vector<double> values;
  double Median() const { return vantiro::bench::Median(values); }
  double Min() const { return *std::min_element(values.begin(), values.end()); }
  double Max() const { return *std::max_element(values.begin(), values.end()); }
};

// The CPU time of this process so far, in milliseconds.
double ProcessCpuMs() { return std::chrono::duration<double, std::milli>(ProcessCpuTime()).count(); }

nlohmann::json RunCheckJson(std::vector<std::string> args) {
  args.insert(args.begin(), "vantiro-check");
  args.push_back("--json");
  args.push_back("--no-progress");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::ostringstream out;
  std::ostringstream err;
  const int code = app::check::RunCheck(static_cast<int>(args.size()), argv.data(), {out, err, false});
  if (code != 0)
    throw Failure("vantiro-check did not pass (status " + std::to_string(code) + "): " + err.str() + out.str());
  return nlohmann::json::parse(out.str());
}

double CheckStreamMiBPerSecond(const std::string& path, const Settings& settings) {
  constexpr int kFrame = 64 * 1024;
  const nlohmann::json document =
      RunCheckJson({path, "--frame-size", std::to_string(kFrame), "--frames", std::to_string(settings.streamMiB * 16),
                    "--window", "8", "--queue", std::to_string(1 << 20)});
  return document["result"]["throughput"]["bytes_per_s"].get<double>() / (1024.0 * 1024.0);
}

struct RoundTrips {
  double median = 0;
  double p99 = 0;
  double mean = 0;
};

RoundTrips CheckRoundTrips(const std::string& path, const Settings& settings) {
  const nlohmann::json rtt =
      RunCheckJson({path, "--frame-size", "16", "--frames", std::to_string(settings.trips)})["result"]["round_trip_us"];
  return {rtt["median"].get<double>(), rtt["p99"].get<double>(), rtt["mean"].get<double>()};
}

RoundTrips RawRoundTrips(RawOneThread& raw, const Settings& settings) {
  RoundTripVariant::Bytes out{};
  RoundTripVariant::Bytes back{};
  std::vector<double> micros;
  for (int trip = 0; trip < settings.trips; ++trip) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(trip + i);
    const auto start = Clock::now();
    raw.RoundTrip(out, back);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (back != out) throw Failure("raw round trip: the echo differs");
  }
  std::sort(micros.begin(), micros.end());
  double sum = 0;
  for (const double value : micros) sum += value;
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)],
          sum / static_cast<double>(micros.size())};
}

void PrintRow(const char* what, const Runs& runs, const char* unit) {
  std::printf("%-44s %10.1f %s   (%.1f .. %.1f)\n", what, runs.Median(), unit, runs.Min(), runs.Max());
}

bool Target(const std::string& what, double measured, double low, double high, const char* unit) {
  const bool pass = measured >= low && measured <= high;
  std::printf("%-58s %8.3f%s  target %.2f..%.2f  %s\n", what.c_str(), measured, unit, low, high,
              pass ? "pass" : "MISS");
  return pass;
}

void Run(const Settings& settings) {
  EchoFarEnd farEnd(2);
  Require(farEnd);
  const std::string& rawPath = farEnd.SlavePath(0);
  const std::string& checkPath = farEnd.SlavePath(1);

  std::printf("== throughput: %d MiB there and back, every byte checked (%d alternating runs each)\n",
              settings.streamMiB, settings.runs);
  const std::vector<std::uint8_t> pattern = Pattern(static_cast<std::size_t>(settings.streamMiB) << 20);
  Runs raw, check, rawCpu, checkCpu;
  const auto cpuPerMiB = [&](Runs& cpu, const auto& stream) {
    const double before = ProcessCpuMs();
    const double rate = stream();
    cpu.values.push_back((ProcessCpuMs() - before) / settings.streamMiB);
    return rate;
  };
  for (int run = 0; run < settings.runs; ++run) {
    raw.values.push_back(cpuPerMiB(rawCpu, [&] { return RawStream(rawPath, pattern); }));
    check.values.push_back(cpuPerMiB(checkCpu, [&] { return CheckStreamMiBPerSecond(checkPath, settings); }));
  }
  PrintRow("raw one thread, poll/read/write", raw, "MiB/s");
  PrintRow("vantiro-check, 64 KiB frames, window 8", check, "MiB/s");
  PrintRow("raw one thread, client CPU per MiB", rawCpu, "ms");
  PrintRow("vantiro-check, client CPU per MiB", checkCpu, "ms");

  std::printf("\n== round trips of 16 bytes, one at a time (%d runs of %d each, alternating)\n", settings.runs,
              settings.trips);
  Runs rawMedian, rawP99, rawMean, checkMedian, checkP99, checkMean;
  {
    RawOneThread rawTrips(rawPath);
    for (int run = 0; run < settings.runs; ++run) {
      const RoundTrips r = RawRoundTrips(rawTrips, settings);
      rawMedian.values.push_back(r.median);
      rawP99.values.push_back(r.p99);
      rawMean.values.push_back(r.mean);
      const RoundTrips c = CheckRoundTrips(checkPath, settings);
      checkMedian.values.push_back(c.median);
      checkP99.values.push_back(c.p99);
      checkMean.values.push_back(c.mean);
    }
  }
  PrintRow("raw one thread, median", rawMedian, "us");
  PrintRow("vantiro-check, median", checkMedian, "us");
  PrintRow("raw one thread, p99", rawP99, "us");
  PrintRow("vantiro-check, p99", checkP99, "us");
  PrintRow("raw one thread, mean", rawMean, "us");
  PrintRow("vantiro-check, mean", checkMean, "us");

  std::printf("\n== targets\n");
  Target("vantiro-check / raw throughput", 100.0 * check.Median() / raw.Median(), 95.0, 1e9, " %");
  Target("vantiro-check / raw round trip, median", checkMedian.Median() / rawMedian.Median(), 0.9, 1.1, "x");
  Target("vantiro-check / raw round trip, p99", checkP99.Median() / rawP99.Median(), 0.9, 1.1, "x");
}

bool ParseFlag(const char* arg, const char* name, int& value) {
  const std::size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
  value = std::atoi(arg + length + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto farEnd = serial::testing_support::RunIfFarEnd(argc, argv)) return *farEnd;
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    if (!ParseFlag(argv[i], "--runs", settings.runs) && !ParseFlag(argv[i], "--stream-mib", settings.streamMiB) &&
        !ParseFlag(argv[i], "--trips", settings.trips)) {
      std::fprintf(stderr, "Usage: check_bench [--runs=N] [--stream-mib=N] [--trips=N]\n");
      return 2;
    }
  }
  if (settings.runs < 1 || settings.streamMiB < 1 || settings.trips < 1) {
    std::fprintf(stderr, "check_bench: counts must be at least 1\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  try {
    Run(settings);
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "check_bench: FAILED: %s\n", failure.what());
    return 1;
  }
  return 0;
}
