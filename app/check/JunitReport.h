#pragma once
// The JUnit XML report of --junit: one <testsuite> per port (or pair), one <testcase> per phase
// of its run, each failure with the words a technician reads and the port's own text report in
// the suite's <system-out>. A port that could not be opened has one case, "open", in error.

#include <string>
#include <vector>

#include "app/check/PortRun.h"

namespace app::check {

std::string JunitDocument(const std::vector<PortOutcome>& outcomes);

}  // namespace app::check
