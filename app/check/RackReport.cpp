/*
 * Turns the port outcomes into the summary table and the JSON document. Both take the overall
 * verdict from WorstCode, the highest exit code among the ports. Each port's JSON entry is its own
 * document parsed back, with a summary object added.
 */
#include "app/check/RackReport.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/check/ExitCodes.h"
#include "app/check/JsonReport.h"

namespace app::check {

namespace {

const char* VerdictOf(int code) {
  switch (code) {
    case kExitPass: return "pass";
    case kExitFail: return "fail";
    default: return "error";
  }
}

// Below 1000 microseconds it prints whole microseconds, else milliseconds with one decimal: 850
// gives "850 us", 12345 gives "12.3 ms".
std::string RoundTrip(const std::optional<double>& us) {
  if (!us) return "-";
  char text[32];
  if (*us < 1000) {
    std::snprintf(text, sizeof text, "%.0f us", *us);
  } else {
    std::snprintf(text, sizeof text, "%.1f ms", *us / 1000);
  }
  return text;
}

}  // namespace

int WorstCode(const std::vector<PortOutcome>& outcomes) {
  int worst = kExitPass;
  for (const PortOutcome& outcome : outcomes) worst = std::max(worst, outcome.code);
  return worst;
}

void WriteRackText(std::ostream& out, const std::vector<PortOutcome>& outcomes, bool interrupted) {
  // The port column is as wide as the longest name, and at least 4 so the header "port" fits; the
  // %-*s below takes it as the width.
  std::size_t width = 4;
  for (const PortOutcome& outcome : outcomes) width = std::max(width, outcome.port.size());
  const int w = static_cast<int>(width);
  char line[512];
  std::snprintf(line, sizeof line, "%-*s  %-7s %12s %8s %9s %6s %9s %12s\n", w, "port", "verdict", "bytes", "lost",
                "corrupted", "line", "rtt p99", "throughput");
  out << line;
  int passed = 0;
  for (const PortOutcome& outcome : outcomes) {
    const PortFigures& f = outcome.figures;
    passed += outcome.code == kExitPass ? 1 : 0;
    std::snprintf(line, sizeof line, "%-*s  %-7s %12lld %8lld %9lld %6lld %9s %10.0f/s\n", w, outcome.port.c_str(),
                  outcome.code == kExitPass   ? "PASS"
                  : outcome.code == kExitFail ? "FAIL"
                                              : "ERROR",
                  static_cast<long long>(f.bytes), static_cast<long long>(f.lost), static_cast<long long>(f.corrupted),
                  static_cast<long long>(f.lineErrors), RoundTrip(f.p99Us).c_str(), f.bytesPerSecond);
    out << line;
  }
  // The own report of each port that did not pass, and of a run on one target (a pair, say).
  for (const PortOutcome& outcome : outcomes) {
    // A lone outcome is always written out, even on a pass, so a one-target run still shows its
    // detail; with several, only those that did not pass.
    if (outcome.code == kExitPass && outcomes.size() > 1) continue;
    out << '\n';
    // An empty error means the port was opened and tested, so its own text report is there to
    // print.
    if (outcome.error.empty()) {
      out << outcome.text;
    } else {
      out << outcome.port << "  could not be tested: " << outcome.error << "\nERROR\n";
    }
  }
  out << '\n' << passed << " of " << outcomes.size() << " ports passed";
  if (interrupted) out << " (interrupted)";
  // The last line reads FAIL for an error too; only the table rows tell FAIL from ERROR.
  out << '\n' << (WorstCode(outcomes) == kExitPass ? "PASS" : "FAIL") << '\n';
}

std::string RackDocument(const Options& options, const std::vector<PortOutcome>& outcomes, bool interrupted) {
  using nlohmann::ordered_json;
  const int worst = WorstCode(outcomes);
  ordered_json document;
  document["schema"] = kJsonSchema;
  document["mode"] = "rack";
  document["test"] = ModeName(options.mode);
  document["verdict"] = VerdictOf(worst);
  document["exit_code"] = worst;
  ordered_json ports = ordered_json::array();
  for (const PortOutcome& outcome : outcomes) {
    // The port's own document is parsed back so the summary can sit beside what it already holds.
    ordered_json port = ordered_json::parse(outcome.document);
    port["summary"] = {
        {"verdict", VerdictOf(outcome.code)},
        {"exit_code", outcome.code},
        {"reason", outcome.reason.empty() ? ordered_json() : ordered_json(outcome.reason)},
        {"bytes", outcome.figures.bytes},
        {"lost", outcome.figures.lost},
        {"corrupted", outcome.figures.corrupted},
        {"line_errors", outcome.figures.lineErrors},
        {"round_trip_p99_us", outcome.figures.p99Us ? ordered_json(*outcome.figures.p99Us) : ordered_json()},
        {"bytes_per_s", outcome.figures.bytesPerSecond}};
    ports.push_back(std::move(port));
  }
  document["interrupted"] = interrupted;
  document["ports"] = std::move(ports);
  // Indented by two spaces, with non-ASCII text kept as is and invalid UTF-8 replaced instead of
  // throwing.
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace app::check
