/*
 * Writes the benchmark's results to stdout: section headings, a latency table with one row per
 * contender at one placement, and target lines. Each target line is printed when it is recorded
 * and also kept in order, so PrintSummary can print them all again under a "targets" heading once
 * every section has run. The tables, the AtMost and AtLeast lines and the summary flush stdout
 * after printing; NotMeasured does not.
 */
#include "bench/comm/Report.h"

#include <cstdio>

namespace vantiro::bench {

void PrintSection(const std::string& title) { std::printf("\n== %s\n", title.c_str()); }

void PrintLatencyTable(const std::vector<Contender>& contenders, Placement placement) {
  // The first header column names the placement. "<30us" is 7 wide to line up with the row's
  // "%6.1f%%", which is six digits plus the percent sign.
  std::printf("%-36s %9s %7s %9s %9s %10s %8s\n", placement == kPinned ? "pinned" : "unpinned", "mean us", "<30us",
              "median us", "p99 us", "CPU us/rt", "trips");
  for (const Contender& contender : contenders) {
    const LatencyStats& s = contender.stats[placement];
    std::printf("%-36s %9.1f %6.1f%% %9.1f %9.1f %10.1f %8zu\n", contender.name.c_str(), s.Mean(),
                100.0 * s.ShareBelow(30.0), s.Median(), s.P99(), s.CpuPerRoundTrip(), s.Count());
  }
  std::fflush(stdout);
}

void Targets::Add(const std::string& what, double measured, const std::string& comparison, double limit,
                  const std::string& unit, bool pass) {
  // A line longer than 399 characters is cut short by snprintf rather than overrunning the buffer.
  char line[400];
  std::snprintf(line, sizeof line, "%-58s %9.2f%-5s target %s %.2f%-5s %s", what.c_str(), measured, unit.c_str(),
                comparison.c_str(), limit, unit.c_str(), pass ? "pass" : "MISS");
  lines_.push_back(line);
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void Targets::AtMost(const std::string& what, double measured, double limit, const std::string& unit) {
  // The pass verdict is decided here, and a value exactly at the limit passes, as it does in
  // AtLeast.
  Add(what, measured, "<=", limit, unit, measured <= limit);
}

void Targets::AtLeast(const std::string& what, double measured, double limit, const std::string& unit) {
  Add(what, measured, ">=", limit, unit, measured >= limit);
}

void Targets::NotMeasured(const std::string& what, const std::string& why) {
  const std::string line = what + ": not measured (" + why + ")";
  lines_.push_back(line);
  std::printf("%s\n", line.c_str());
}

void Targets::PrintSummary() const {
  PrintSection("targets");
  for (const std::string& line : lines_) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace vantiro::bench
