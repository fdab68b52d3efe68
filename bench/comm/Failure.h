#pragma once
// A benchmark run that cannot go on (a hang, a wrong or lost byte, a setup call that failed).
// main reports it and exits non-zero; every resource is released on the way out.

#include <chrono>
#include <stdexcept>
#include <string>

namespace vantiro::bench {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long any single wait may take before the run is called hung. Far above any round trip or
// chunk on a loaded machine, so it only ever catches a real hang.
inline constexpr std::chrono::seconds kHangGuard{5};

// Throws Failure with the text and strerror(errno).
[[noreturn]] void FailWithErrno(const std::string& what);

// Throws Failure with a support object's own reason (EchoFarEnd) when it could not be set up.
template <class Support>
void Require(const Support& support) {
  if (!support.Valid()) throw Failure(support.Failure());
}

}  // namespace vantiro::bench
