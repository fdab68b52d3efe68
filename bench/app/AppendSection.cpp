// The answer pane's append cost: a 16-character piece with its line end appended to a shown pane
// holding 100 and then 100 000 lines, each append followed by the loop's pass that lays it out and
// paints it, as the window's own appends are.

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

#include "app/window/Memo.h"
#include "bench/app/AppSections.h"
#include "tests/support/LatencyStats.h"

namespace vantiro::bench {

namespace {

using Clock = std::chrono::steady_clock;

LatencyStats Appends(int lines, int appends) {
  app::TMemo memo(nullptr);
  memo.resize(349, 373);
  memo.show();
  for (int line = 0; line < lines; ++line) memo.AppendText(QStringLiteral("Tekst Testowy!\r\n"));
  QCoreApplication::processEvents();
  LatencyStats stats;
  for (int i = 0; i < appends; ++i) {
    const auto start = Clock::now();
    memo.AppendText(QStringLiteral("Tekst Testowy!\r\n"));
    QCoreApplication::processEvents();
    stats.Add(Clock::now() - start);
  }
  return stats;
}

}  // namespace

void RunAppendSection(const AppOptions& options, Targets& targets) {
  PrintSection("one piece appended to the answer pane, laid out and painted (" + std::to_string(options.appends) +
               " appends per size)");
  const LatencyStats small = Appends(100, options.appends);
  const LatencyStats large = Appends(100000, options.appends);
  std::printf("%-24s %9s %9s %9s\n", "pane holds", "mean us", "median us", "p99 us");
  std::printf("%-24s %9.1f %9.1f %9.1f\n", "100 lines", small.Mean(), small.Median(), small.P99());
  std::printf("%-24s %9.1f %9.1f %9.1f\n", "100 000 lines", large.Mean(), large.Median(), large.P99());
  targets.AtMost("append at 100 000 lines / at 100 lines, median", large.Median() / small.Median(), 1.5, "x");
}

}  // namespace vantiro::bench
