// Send-to-echo through the window: a press of "Wyślij" (the button's clicked signal, as a click
// gives it) with "Tekst Testowy!" and the line end, 16 bytes, until Memo1 shows the echo. On the
// virtual loop-back in instant mode the figure is the window's and the component's own cost; on a
// pty whose far end (a separate process) echoes every byte it is compared with the component's
// smThreadSync round trip (WriteStr, OnRxChar, ReadStr) on the same far end, block by block.
// Each row also gives the main thread's CPU time per trip, counted over the timed part only.

#include <QCoreApplication>
#include <QTimer>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/window/utest_rs.h"
#include "bench/app/AppSections.h"
#include "bench/comm/ComponentVariants.h"
#include "bench/comm/Failure.h"
#include "bench/comm/RoundTrip.h"
#include "serial/platform/devices/VirtualPorts.h"
#include "serial/platform/ports/PortMap.h"
#include "tests/support/EchoFarEnd.h"
#include "tests/support/LatencyStats.h"

namespace vantiro::bench {

namespace {

using Clock = std::chrono::steady_clock;

const QString kText = QStringLiteral("Tekst Testowy!");
const QString kEcho = kText + u'\n';

// CPU time of the calling thread so far: steadier than the wall clock on a busy machine.
std::chrono::nanoseconds ThreadCpu() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void UsePorts(const std::string& com2) {
  serial::platform::PortMapSources sources;
  sources.environment = "COM1=virtual:loopback;COM2=" + com2;
  serial::platform::PortMap::Reload(sources);
}

// The tester's window opened on one COM port, ready to send the text with its line end.
class WindowEcho {
 public:
  explicit WindowEcho(int number) {
    window_.show();
    window_.SpinEdit1->SetValue(number);
    window_.XiButton1Click();
    if (!window_.ComPort1->Connected()) throw Failure("the window did not open COM" + std::to_string(number));
    window_.Edit1->setText(kText);
    window_.CheckBox1->setChecked(true);
    guard_.setSingleShot(true);
    guard_.setInterval(std::chrono::milliseconds(kHangGuard));
  }

  // One press of "Wyślij" on an empty pane until the echo is in it; its time and the main
  // thread's CPU time go to `stats` when given.
  void RoundTrip(LatencyStats* stats) {
    window_.Memo1->clear();
    // The repaint of the emptied pane is not part of the next trip.
    QCoreApplication::processEvents();
    bool hung = false;
    const auto connection = QObject::connect(&guard_, &QTimer::timeout, [&] { hung = true; });
    guard_.start();
    const auto cpu = ThreadCpu();
    const auto start = Clock::now();
    window_.XiButton4->click();
    while (window_.Memo1->Text() != kEcho && !hung) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto end = Clock::now();
    if (stats != nullptr) {
      stats->Add(end - start);
      stats->AddCpu(ThreadCpu() - cpu, 1);
    }
    guard_.stop();
    QObject::disconnect(connection);
    if (hung) throw Failure("the echo did not reach Memo1 in time");
  }

 private:
  app::Ttest_rs window_;
  QTimer guard_;
};

void PrintRow(const char* name, const LatencyStats& stats) {
  std::printf("%-44s %8zu %9.1f %9.1f %9.1f %9.1f\n", name, stats.Count(), stats.Mean(), stats.Median(), stats.P99(),
              stats.CpuPerRoundTrip());
}

void PrintHeader() {
  std::printf("%-44s %8s %9s %9s %9s %9s\n", "", "trips", "mean us", "median us", "p99 us", "CPU us");
}

void RunVirtual(const AppOptions& options, Targets& targets) {
  PrintSection("\"Wyślij\" to the echo in Memo1 on the virtual loop-back, instant mode (" +
               std::to_string(options.virtualTrips) + " presses)");
  serial::platform::VirtualPorts::Control("loopback")->SetInstant(true);
  UsePorts("virtual:loopback");
  WindowEcho window(1);
  LatencyStats stats;
  for (int i = 0; i < options.virtualTrips / 10; ++i) window.RoundTrip(nullptr);
  for (int i = 0; i < options.virtualTrips; ++i) window.RoundTrip(&stats);
  PrintHeader();
  PrintRow("window, virtual loop-back", stats);
  targets.AtMost("send to echo in Memo1, virtual loop-back, median", stats.Median() / 1000.0, 1.0, " ms");
}

void RunPty(const AppOptions& options, Targets& targets) {
  PrintSection(
      "\"Wyślij\" to the echo in Memo1 on a pty echoed by a far-end process, against the component's "
      "smThreadSync round trip: " +
      std::to_string(options.rounds) + " interleaved rounds of " + std::to_string(options.block));
  EchoFarEnd farEnd(2);
  Require(farEnd);
  UsePorts(farEnd.SlavePath(0));
  WindowEcho window(2);
  const std::unique_ptr<RoundTripVariant> component = MakeComponentEvents(farEnd.SlavePath(1), serial::smThreadSync);
  RoundTripVariant::Bytes out{};
  const QByteArray bytes = (kText + "\r\n").toLatin1();
  std::copy(bytes.begin(), bytes.end(), out.begin());
  RoundTripVariant::Bytes back{};

  LatencyStats windowStats;
  LatencyStats componentStats;
  const auto componentBlock = [&](LatencyStats* stats) {
    for (int i = 0; i < options.block; ++i) {
      back.fill(0);
      const auto cpu = ThreadCpu();
      const auto start = Clock::now();
      component->RoundTrip(out, back);
      if (stats != nullptr) {
        stats->Add(Clock::now() - start);
        stats->AddCpu(ThreadCpu() - cpu, 1);
      }
      if (back != out) throw Failure("component: the echo differs from what was sent");
    }
  };
  const auto windowBlock = [&](LatencyStats* stats) {
    for (int i = 0; i < options.block; ++i) window.RoundTrip(stats);
  };
  windowBlock(nullptr);
  componentBlock(nullptr);
  for (int round = 0; round < options.rounds; ++round) {
    if (round % 2 == 0) {
      windowBlock(&windowStats);
      componentBlock(&componentStats);
    } else {
      componentBlock(&componentStats);
      windowBlock(&windowStats);
    }
  }
  PrintHeader();
  PrintRow("window, pty", windowStats);
  PrintRow("component smThreadSync, pty", componentStats);
  std::printf("%-44s %8s %8.2fx %8.2fx %8.2fx %8.2fx\n", "window / component", "",
              windowStats.Mean() / componentStats.Mean(), windowStats.Median() / componentStats.Median(),
              windowStats.P99() / componentStats.P99(),
              windowStats.CpuPerRoundTrip() / componentStats.CpuPerRoundTrip());
  targets.AtMost("send to echo in Memo1 / component smThreadSync, pty, median",
                 windowStats.Median() / componentStats.Median(), 1.2, "x");
}

}  // namespace

void RunEchoSection(const AppOptions& options, Targets& targets) {
  RunVirtual(options, targets);
  RunPty(options, targets);
}

}  // namespace vantiro::bench
