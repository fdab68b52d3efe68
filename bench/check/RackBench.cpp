// rack_bench: vantiro-check on many ptys at once (1, 16, 64, 256), each echoed by a far end in
// a separate process (up to 8 ptys per far-end process), against a raw reference that drives
// the same ports from one thread with epoll: every port keeps one 64-byte frame in flight, each
// echo is checked byte for byte, then the next frame goes. Per port count, in one run and
// interleaved (reference, vantiro-check, ...), the median of the runs:
//   client CPU per port, per round trip and per MiB (this process's CPU; the far ends are
//   others), vantiro-check's against the reference's;
//   memory per port: the growth of this process's peak resident set over a run, per port, the
//   highest of the runs (later runs reuse what the first one took), with the receive and
//   transmit queues of --queue (printed beside);
//   bytes lost (must be 0);
//   the wall time of a run of one frame per port (opening, one round trip, closing: an upper
//   bound of the start-up), and at the largest count the live table's own cost (the run drawn
//   to a terminal-like stream);
//   and a row of --ser2net ptys (64) behind one ser2net on the loopback, each line on a raw TCP
//   port of its own, the reference connected to those ports.
// Targets at 256 ports: CPU per port <= 1.2x the reference, no byte lost, memory per port
// <= 256 KiB plus the queues, a run of 256 ports starts in under 1 s.
//
// Usage: rack_bench [--runs=N] [--frames=N] [--ports=1,16,64,256] [--queue=BYTES] [--ser2net=N]

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/check/Check.h"
#include "bench/comm/Failure.h"
#include "bench/comm/StreamCheck.h"
#include "tests/support/EchoFarEnd.h"
#include "tests/support/LatencyStats.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Ser2net.h"

namespace {

using namespace vantiro::bench;
using serial::testing_support::EchoFarEnd;
using serial::testing_support::ProcessCpuTime;
using serial::testing_support::Ser2net;
using Clock = std::chrono::steady_clock;

constexpr int kFrame = 64;

struct Settings {
  int runs = 3;
  int frames = 400;
  int queue = 4096;
  std::vector<int> ports = {1, 16, 64, 256};
  // Ports through one ser2net (0: none).
  int ser2netPorts = 64;
};

// What one run cost this process.
struct Cost {
  double cpuMs = 0;
  double wallMs = 0;
  double peakKiB = 0;  // growth of the peak resident set over the run
  long long lost = 0;
};

long ResidentKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// Measures `run`: CPU and wall time, and how far the peak resident set rose above the resident
// set at the start (the peak is reset first).
template <class Run>
Cost Measure(Run&& run) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = ResidentKiB("VmRSS:");
  const auto cpu = ProcessCpuTime();
  const Clock::time_point start = Clock::now();
  Cost cost;
  cost.lost = run();
  cost.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  cost.cpuMs = std::chrono::duration<double, std::milli>(ProcessCpuTime() - cpu).count();
  cost.peakKiB = static_cast<double>(ResidentKiB("VmHWM:") - before);
  return cost;
}

// Opens the raw reference's descriptor of port `index`.
using RawOpener = std::function<serial::platform::UniqueFd(std::size_t index)>;

// The raw reference: one thread, epoll over every port, one frame in flight per port.
long long RawRun(std::size_t count, const RawOpener& opener, int frames) {
  struct Port {
    serial::platform::UniqueFd fd;
    std::uint8_t frame[kFrame];
    int got = 0;
    int sent = 0;
  };
  std::vector<Port> ports(count);
  const serial::platform::UniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
  for (std::size_t i = 0; i < count; ++i) {
    ports[i].fd = opener(i);
    if (!ports[i].fd.Valid()) throw Failure("raw: open port " + std::to_string(i));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    ::epoll_ctl(poller.Get(), EPOLL_CTL_ADD, ports[i].fd.Get(), &event);
  }
  const auto send = [&](Port& port, std::size_t index) {
    for (int b = 0; b < kFrame; ++b) port.frame[b] = static_cast<std::uint8_t>(index * 7 + port.sent * 13 + b);
    if (::write(port.fd.Get(), port.frame, kFrame) != kFrame) throw Failure("raw: short write");
    port.got = 0;
    ++port.sent;
  };
  for (std::size_t i = 0; i < ports.size(); ++i) send(ports[i], i);
  std::size_t open = ports.size();
  long long lost = 0;
  std::vector<epoll_event> events(ports.size());
  std::uint8_t in[kFrame];
  while (open > 0) {
    const int count = ::epoll_wait(poller.Get(), events.data(), static_cast<int>(events.size()), 2000);
    if (count == 0) throw Failure("raw: an echo did not come");
    for (int e = 0; e < count; ++e) {
      const std::size_t i = events[static_cast<std::size_t>(e)].data.u64;
      Port& port = ports[i];
      const ssize_t got = ::read(port.fd.Get(), in, static_cast<std::size_t>(kFrame - port.got));
      if (got <= 0) continue;
      if (std::memcmp(in, port.frame + port.got, static_cast<std::size_t>(got)) != 0) ++lost;
      port.got += static_cast<int>(got);
      if (port.got < kFrame) continue;
      if (port.sent < frames) {
        send(port, i);
      } else {
        ::epoll_ctl(poller.Get(), EPOLL_CTL_DEL, port.fd.Get(), nullptr);
        --open;
      }
    }
  }
  return lost;
}

// A raw client's connection to ser2net's raw TCP port on the loopback.
serial::platform::UniqueFd ConnectTcp(int port) {
  serial::platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  const int on = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// vantiro-check on every port at once, in this process, as the program runs it.
long long CheckRun(const std::vector<std::string>& paths, int frames, int queue, bool liveTable) {
  std::vector<std::string> args = {
      "vantiro-check",        "--json",  "--frames",           std::to_string(frames), "--frame-size",
      std::to_string(kFrame), "--queue", std::to_string(queue)};
  args.insert(args.end(), paths.begin(), paths.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::ostringstream out;
  std::ostringstream err;
  const int code = app::check::RunCheck(static_cast<int>(args.size()), argv.data(), {out, err, liveTable, 60});
  if (code != 0) throw Failure("vantiro-check did not pass (status " + std::to_string(code) + "): " + err.str());
  // One port alone runs as a run on one port, with its own document.
  const nlohmann::json document = nlohmann::json::parse(out.str());
  if (!document.contains("ports")) return document["result"]["bytes"]["lost"].get<long long>();
  long long lost = 0;
  for (const auto& port : document["ports"]) lost += port["summary"]["lost"].get<long long>();
  return lost;
}

Settings Parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char* name) { return arg.rfind(name, 0) == 0 ? arg.substr(std::strlen(name)) : ""; };
    if (!value("--runs=").empty()) settings.runs = std::atoi(value("--runs=").c_str());
    if (!value("--frames=").empty()) settings.frames = std::atoi(value("--frames=").c_str());
    if (!value("--queue=").empty()) settings.queue = std::atoi(value("--queue=").c_str());
    if (!value("--ser2net=").empty()) settings.ser2netPorts = std::atoi(value("--ser2net=").c_str());
    if (!value("--ports=").empty()) {
      settings.ports.clear();
      std::stringstream list(value("--ports="));
      for (std::string n; std::getline(list, n, ',');) settings.ports.push_back(std::atoi(n.c_str()));
    }
  }
  return settings;
}

double MaxOf(const std::vector<Cost>& costs, double Cost::*field) {
  double most = 0;
  for (const Cost& cost : costs) most = std::max(most, cost.*field);
  return most;
}

double MedianOf(const std::vector<Cost>& costs, double Cost::*field) {
  std::vector<double> values;
  for (const Cost& cost : costs) values.push_back(cost.*field);
  return Median(values);
}

// One row of the table: `targets` as vantiro-check names them, the raw reference through
// `openRaw`, runs interleaved; at the last row also the live table's cost.
void Row(const std::string& label, const std::vector<std::string>& targets, const RawOpener& openRaw,
         const Settings& settings, bool liveLine) {
  const auto count = static_cast<int>(targets.size());
  std::vector<Cost> raw;
  std::vector<Cost> check;
  for (int run = 0; run < settings.runs; ++run) {
    raw.push_back(Measure([&] { return RawRun(targets.size(), openRaw, settings.frames); }));
    check.push_back(Measure([&] { return CheckRun(targets, settings.frames, settings.queue, false); }));
  }
  const Cost start = Measure([&] { return CheckRun(targets, 1, settings.queue, false); });
  const double trips = static_cast<double>(count) * settings.frames;
  const double mib = trips * kFrame * 2 / (1024.0 * 1024.0);
  const double rawCpu = MedianOf(raw, &Cost::cpuMs);
  const double checkCpu = MedianOf(check, &Cost::cpuMs);
  long long lost = 0;
  for (const Cost& cost : check) lost += cost.lost;
  std::printf("%14s  %12.0f %12.0f %6.2fx  %10.2f %10.2f  %9.3f %9.3f  %10.0f  %5lld  %10.0f\n", label.c_str(),
              1000 * rawCpu / count, 1000 * checkCpu / count, checkCpu / rawCpu, 1000 * rawCpu / trips,
              1000 * checkCpu / trips, rawCpu / 1000 / mib, checkCpu / 1000 / mib, MaxOf(check, &Cost::peakKiB) / count,
              lost, start.wallMs);
  if (!liveLine) return;
  std::vector<Cost> live;
  for (int run = 0; run < settings.runs; ++run) {
    live.push_back(Measure([&] { return CheckRun(targets, settings.frames, settings.queue, true); }));
  }
  std::printf("live table at %d ports: CPU %.0f ms against %.0f ms without (%.2fx)\n", count,
              MedianOf(live, &Cost::cpuMs), checkCpu, MedianOf(live, &Cost::cpuMs) / checkCpu);
}

// The far ends of `count` ptys, each echoing every byte, in processes of up to kMaxPtys.
std::vector<std::unique_ptr<EchoFarEnd>> FarEnds(int count, std::vector<std::string>& paths) {
  std::vector<std::unique_ptr<EchoFarEnd>> farEnds;
  for (int made = 0; made < count; made += EchoFarEnd::kMaxPtys) {
    const int here = std::min(EchoFarEnd::kMaxPtys, count - made);
    farEnds.push_back(std::make_unique<EchoFarEnd>(here));
    if (!farEnds.back()->Valid()) throw Failure(farEnds.back()->Failure());
    for (int i = 0; i < here; ++i) paths.push_back(farEnds.back()->SlavePath(i));
  }
  return farEnds;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = serial::testing_support::RunIfFarEnd(argc, argv)) return *code;
  try {
    const Settings settings = Parse(argc, argv);
    std::printf("rack_bench: %d-byte frames, one in flight per port, %d round trips per port, queues %d B, %d runs\n",
                kFrame, settings.frames, settings.queue, settings.runs);
    std::printf("%14s  %12s %12s %7s  %10s %10s  %9s %9s  %10s  %5s  %10s\n", "ports", "raw us/port", "check us/port",
                "ratio", "raw us/rt", "check us/rt", "raw s/MiB", "chk s/MiB", "KiB/port", "lost", "1-frame ms");
    for (const int count : settings.ports) {
      std::vector<std::string> paths;
      const auto farEnds = FarEnds(count, paths);
      Row(
          std::to_string(count), paths, [&](std::size_t i) { return serial::testing_support::OpenRawSlave(paths[i]); },
          settings, count == settings.ports.back());
    }
    if (settings.ser2netPorts > 0) {
      // The same ptys behind one ser2net on the loopback, each line on a raw TCP port of its own.
      std::vector<std::string> paths;
      const auto farEnds = FarEnds(settings.ser2netPorts, paths);
      std::vector<Ser2net::Connection> connections;
      for (const std::string& path : paths) connections.push_back({path, Ser2net::Protocol::Raw});
      const Ser2net converter(connections);
      if (!converter.Valid()) throw Failure("ser2net: " + converter.Failure());
      std::vector<std::string> targets;
      for (std::size_t i = 0; i < connections.size(); ++i) targets.push_back(converter.Target(i));
      Row(
          std::to_string(settings.ser2netPorts) + " ser2net", targets,
          [&](std::size_t i) { return ConnectTcp(converter.TcpPort(i)); }, settings, false);
    }
  } catch (const Failure& failure) {
    std::fprintf(stderr, "rack_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
