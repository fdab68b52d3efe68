#pragma once
// The printed result: tables of figures per section, and each target with pass or miss, again
// together at the end.

#include <string>
#include <vector>

#include "bench/comm/Interleaving.h"

namespace vantiro::bench {

// A section heading.
void PrintSection(const std::string& title);
// One row per contender: mean, share under 30 us, median, p99, client CPU per round trip.
void PrintLatencyTable(const std::vector<Contender>& contenders, Placement placement);

class Targets {
 public:
  // Prints and records one target: passes when measured <= limit (AtMost) or >= limit (AtLeast).
  void AtMost(const std::string& what, double measured, double limit, const std::string& unit);
  void AtLeast(const std::string& what, double measured, double limit, const std::string& unit);
  // A target that could not be measured in this run, with the reason.
  void NotMeasured(const std::string& what, const std::string& why);
  // Every target recorded, in order.
  void PrintSummary() const;

 private:
  void Add(const std::string& what, double measured, const std::string& comparison, double limit,
           const std::string& unit, bool pass);
  std::vector<std::string> lines_;
};

}  // namespace vantiro::bench
