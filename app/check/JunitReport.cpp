/*
 * Renders the JUnit XML of a run as a single string built by concatenation. Each PortOutcome
 * becomes a testsuite and each of its phases a testcase through Case. Tally counts tests,
 * failures, errors, skips and seconds twice, once per suite and once for the whole, so the root's
 * totals equal the sums of its suites. Every piece of text that comes from outside passes through
 * Escaped before it enters the XML.
 */
#include "app/check/JunitReport.h"

#include <cstdio>

namespace app::check {

namespace {

// Text as XML character data or an attribute value. Characters XML cannot hold at all (control
// characters but tab and line ends) become '?'.
std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // The byte is tested as unsigned, so UTF-8 bytes at 0x80 and above pass unchanged; a control
      // byte such as 0x1B becomes '?', while tab, CR and LF are kept.
      default: out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : c; break;
    }
  }
  return out;
}

// Always three decimals: 1.23456 becomes "1.235", 0 becomes "0.000".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

struct Tally {
  int tests = 0;
  int failures = 0;
  int errors = 0;
  int skipped = 0;
  double seconds = 0;

  // Each phase counts once as a test; a Pass adds to nothing else, so tests minus the other three
  // counts is the number passed.
  void Add(const PhaseOutcome& phase) {
    ++tests;
    failures += phase.verdict == PhaseOutcome::Verdict::Fail ? 1 : 0;
    errors += phase.verdict == PhaseOutcome::Verdict::Error ? 1 : 0;
    skipped += phase.verdict == PhaseOutcome::Verdict::Skipped ? 1 : 0;
    seconds += phase.seconds;
  }
  std::string Attributes() const {
    return " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
           std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + Seconds(seconds) + "\"";
  }
};

std::string Case(const PortOutcome& port, const PhaseOutcome& phase) {
  std::string text = "    <testcase classname=\"vantiro-check." + Escaped(port.port) + "\" name=\"" +
                     Escaped(phase.name) + "\" time=\"" + Seconds(phase.seconds) + "\"";
  // Escaped once as a whole; Fail and Error put the same text in both the message attribute and
  // the element body, while Skipped uses the phase's message alone.
  const std::string message = Escaped(port.port + " " + phase.name + ": " + phase.message);
  switch (phase.verdict) {
    case PhaseOutcome::Verdict::Pass: return text + "/>\n";
    case PhaseOutcome::Verdict::Fail:
      return text + ">\n      <failure type=\"fail\" message=\"" + message + "\">" + message +
             "</failure>\n    </testcase>\n";
    case PhaseOutcome::Verdict::Error:
      return text + ">\n      <error type=\"port\" message=\"" + message + "\">" + message +
             "</error>\n    </testcase>\n";
    case PhaseOutcome::Verdict::Skipped:
      return text + ">\n      <skipped message=\"" + Escaped(phase.message) + "\"/>\n    </testcase>\n";
  }
  // Reached only by a verdict outside the four cases, which is written as a passing case.
  return text + "/>\n";
}

}  // namespace

std::string JunitDocument(const std::vector<PortOutcome>& outcomes) {
  Tally all;
  std::string suites;
  for (const PortOutcome& port : outcomes) {
    Tally suite;
    std::string cases;
    for (const PhaseOutcome& phase : port.phases) {
      suite.Add(phase);
      all.Add(phase);
      cases += Case(port, phase);
    }
    suites += "  <testsuite name=\"" + Escaped(port.port) + "\"" + suite.Attributes() + ">\n" + cases;
    // The element is left out when the port has no text report.
    if (!port.text.empty()) suites += "    <system-out>" + Escaped(port.text) + "</system-out>\n";
    suites += "  </testsuite>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vantiro-check\"" + all.Attributes() + ">\n" +
         suites + "</testsuites>\n";
}

}  // namespace app::check
