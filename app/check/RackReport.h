#pragma once
// The reports of a run on many ports: the summary table for a person (one row per port: port,
// verdict, bytes, lost, corrupted, line errors, round trip p99, throughput, then the own report
// of each port that did not pass, or of the one target of a run), and the JSON document for machines (mode "rack", with
// each port's own document in "ports").

#include <ostream>
#include <string>
#include <vector>

#include "app/check/Options.h"
#include "app/check/PortRun.h"

namespace app::check {

// The worst exit status of the ports: 2 over 1 over 0.
int WorstCode(const std::vector<PortOutcome>& outcomes);

void WriteRackText(std::ostream& out, const std::vector<PortOutcome>& outcomes, bool interrupted);
std::string RackDocument(const Options& options, const std::vector<PortOutcome>& outcomes, bool interrupted);

}  // namespace app::check
