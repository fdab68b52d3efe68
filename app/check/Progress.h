#pragma once
// The progress line on a terminal: shown once a run has taken a second, rewritten in place,
// and wiped when the run ends so the report starts on a clean line.

#include <ostream>
#include <string>

#include "app/check/ByteTest.h"

namespace app::check {

class ProgressLine {
 public:
  // Writes to `out` only when `enabled` (the caller tells whether it is a terminal).
  ProgressLine(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Enabled() const { return enabled_; }
  // `prefix` names the run (a rate in a sweep); empty for none.
  void Show(const std::string& prefix, const ByteTestProgress& state);
  void Clear();

 private:
  std::ostream& out_;
  bool enabled_;
  bool shown_ = false;
};

}  // namespace app::check
