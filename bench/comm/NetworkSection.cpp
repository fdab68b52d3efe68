// A network-to-serial converter: ser2net on 127.0.0.1 serving ptys whose far end echoes every
// byte. The platform's rfc2217:// and tcp:// ports against a raw socket client on ser2net's raw
// port (the least any client can do; the platform's tcp:// port takes the same path through
// ser2net, its rfc2217:// port adds ser2net's own Telnet work) and pyserial's rfc2217:// client,
// round trips interleaved, streams alternating, all in one run; then each platform port idle.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/comm/Failure.h"
#include "bench/comm/IdleWatch.h"
#include "bench/comm/Interleaving.h"
#include "bench/comm/PlatformVariants.h"
#include "bench/comm/PyserialClient.h"
#include "bench/comm/RawVariants.h"
#include "bench/comm/Report.h"
#include "bench/comm/Sections.h"
#include "bench/comm/StreamCheck.h"
#include "tests/support/EchoFarEnd.h"
#include "tests/support/Ser2net.h"

namespace vantiro::bench {

namespace {

using serial::testing_support::Ser2net;
using Clock = std::chrono::steady_clock;

constexpr int kStreamRuns = 3;
// pyserial's client queues each received byte on its own in Python (a few hundred KiB/s), so it
// streams less, once per run, and the rate is compared.
constexpr int kPyserialStreamMiB = 2;

// A connected, non-blocking socket with TCP_NODELAY, as any careful client makes it.
UniqueFd ConnectRaw(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (!fd.Valid() || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) FailWithErrno("connect");
  const int on = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

void TimeBlock(RoundTripVariant& variant, LatencyStats& stats, int count) {
  RoundTripVariant::Bytes out{};
  RoundTripVariant::Bytes back{};
  for (int i = 0; i < count; ++i) {
    for (std::size_t b = 0; b < out.size(); ++b) out[b] = static_cast<std::uint8_t>(i + b);
    const auto start = Clock::now();
    variant.RoundTrip(out, back);
    stats.Add(Clock::now() - start);
    if (back != out) throw Failure("network: a round trip came back wrong");
  }
}

void PrintRow(const char* name, const LatencyStats& stats) {
  std::printf("%-40s %9.1f %9.1f %9.1f\n", name, stats.Mean(), stats.Median(), stats.P99());
}

}  // namespace

void RunNetworkSection(const Options& options, Targets& targets) {
  PrintSection("Network-to-serial converter: ser2net on 127.0.0.1 serving ptys to the echoing far end");
  const bool withPyserial = PyserialClient::Available();
  if (!withPyserial) std::printf("pyserial not found (/usr/bin/python3 with python3-serial): left out\n");
  EchoFarEnd farEnd(4);
  Require(farEnd);
  Ser2net server({{farEnd.SlavePath(0), Ser2net::Protocol::Raw},
                  {farEnd.SlavePath(1), Ser2net::Protocol::Rfc2217},
                  {farEnd.SlavePath(2), Ser2net::Protocol::Rfc2217},
                  {farEnd.SlavePath(3), Ser2net::Protocol::Raw}});
  if (!server.Valid()) {
    targets.NotMeasured("network: round trip and stream through ser2net", server.Failure());
    return;
  }

  // Round trips, interleaved block by block. ser2net serves one client per port: each client
  // keeps its connection until its last use.
  auto raw = std::make_unique<RawOneThread>(ConnectRaw(server.TcpPort(0)));
  auto platform = std::make_unique<PlatformOneThread>(server.Target(1));
  auto platformTcp = std::make_unique<PlatformOneThread>(server.Target(3));
  std::unique_ptr<PyserialClient> pyserial;
  if (withPyserial) pyserial = std::make_unique<PyserialClient>(server.Target(2));
  LatencyStats rawStats, platformStats, platformTcpStats, pyserialStats;
  LatencyStats unused;
  TimeBlock(*raw, unused, options.block / 4);
  TimeBlock(*platform, unused, options.block / 4);
  TimeBlock(*platformTcp, unused, options.block / 4);
  if (pyserial) pyserial->RoundTrips(options.block / 4);
  for (int round = 0; round < options.rounds; ++round) {
    TimeBlock(*raw, rawStats, options.block);
    TimeBlock(*platform, platformStats, options.block);
    TimeBlock(*platformTcp, platformTcpStats, options.block);
    if (pyserial) {
      for (const double micros : pyserial->RoundTrips(options.block)) {
        pyserialStats.Add(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(micros)));
      }
    }
  }
  std::printf("16-byte round trips, %d rounds of %d each, unpinned\n", options.rounds, options.block);
  std::printf("%-40s %9s %9s %9s\n", "", "mean us", "median us", "p99 us");
  PrintRow("raw socket, ser2net raw port", rawStats);
  PrintRow("platform one thread, rfc2217://", platformStats);
  PrintRow("platform one thread, tcp://", platformTcpStats);
  if (pyserial) PrintRow("pyserial rfc2217://", pyserialStats);

  // Streams, alternating, each client on a connection of its own.
  raw.reset();
  platform.reset();
  platformTcp.reset();
  const UniqueFd rawStreamPort = ConnectRaw(server.TcpPort(0));
  const std::vector<std::uint8_t> pattern = Pattern(static_cast<std::size_t>(options.streamMiB) << 20);
  std::vector<double> rawRuns, platformRuns, platformTcpRuns, pyserialRuns;
  for (int run = 0; run < kStreamRuns; ++run) {
    rawRuns.push_back(RawStream(rawStreamPort, pattern));
    platformRuns.push_back(PlatformStream(server.Target(1), pattern));
    platformTcpRuns.push_back(PlatformStream(server.Target(3), pattern));
    if (pyserial) pyserialRuns.push_back(pyserial->Stream(std::min(options.streamMiB, kPyserialStreamMiB)));
  }
  std::printf("%d MiB there and back, every byte verified (%d alternating runs each, median)\n", options.streamMiB,
              kStreamRuns);
  std::printf("%-40s %9s %9s %9s\n", "", "MiB/s", "min", "max");
  for (const auto& [name, runs] : {std::pair{"raw socket, ser2net raw port", &rawRuns},
                                   std::pair{"platform one thread, rfc2217://", &platformRuns},
                                   std::pair{"platform one thread, tcp://", &platformTcpRuns},
                                   std::pair{"pyserial rfc2217:// (2 MiB runs)", &pyserialRuns}}) {
    if (runs->empty()) continue;
    std::printf("%-40s %9.1f %9.1f %9.1f\n", name, Median(*runs), *std::min_element(runs->begin(), runs->end()),
                *std::max_element(runs->begin(), runs->end()));
  }

  // Idle: the converter's ports as a component leaves them between transfers.
  std::printf("an open, idle port (EV_RXCHAR | EV_ERR, WaitCommEvent pending) watched for %g s each\n",
              options.idleSeconds);
  for (const auto& [name, target] : {std::pair{"rfc2217", server.Target(1)}, std::pair{"tcp", server.Target(3)}}) {
    const auto [switches, threads] = WatchIdlePort(target, options.idleSeconds);
    std::printf("%-8s voluntary context switches of the process's %d other thread(s): %ld\n", name, threads, switches);
    targets.AtMost(std::string("network: idle ") + name + " port, voluntary context switches per 10 s",
                   static_cast<double>(switches) * 10.0 / options.idleSeconds, 1.0, "");
  }

  targets.AtMost("network: rfc2217 round trip / raw socket, mean", platformStats.Mean() / rawStats.Mean(), 1.1, "x");
  targets.AtMost("network: rfc2217 round trip / raw socket, median", platformStats.Median() / rawStats.Median(), 1.1,
                 "x");
  targets.AtLeast("network: rfc2217 stream / raw socket", 100.0 * Median(platformRuns) / Median(rawRuns), 95.0, "%");
  targets.AtMost("network: tcp round trip / raw socket, median", platformTcpStats.Median() / rawStats.Median(), 1.1,
                 "x");
  targets.AtLeast("network: tcp stream / raw socket", 100.0 * Median(platformTcpRuns) / Median(rawRuns), 95.0, "%");
  if (pyserial) {
    targets.AtMost("network: rfc2217 round trip / pyserial, median", platformStats.Median() / pyserialStats.Median(),
                   1.0, "x");
    targets.AtLeast("network: rfc2217 stream / pyserial", Median(platformRuns) / Median(pyserialRuns), 1.0, "x");
  } else {
    targets.NotMeasured("network: ahead of pyserial", "pyserial not installed (apt-get install python3-serial)");
  }
}

}  // namespace vantiro::bench
