/*
 * Draws one progress line for a byte test and wipes it. Show builds the counts into fixed buffers
 * and rewrites the terminal line in place. Clear erases the line only if Show drew something, so a
 * run shorter than a second leaves the terminal untouched.
 */
#include "app/check/Progress.h"

#include <cmath>
#include <cstdio>

namespace app::check {

namespace {

constexpr double kShowAfterSeconds = 1.0;

}  // namespace

void ProgressLine::Show(const std::string& prefix, const ByteTestProgress& state) {
  if (!enabled_ || state.seconds < kShowAfterSeconds) return;
  char planned[64] = "";
  if (state.framesPlanned) {
    std::snprintf(planned, sizeof planned, "/%lld", static_cast<long long>(*state.framesPlanned));
  } else if (state.durationSeconds) {
    // Whole seconds gone, never rounded up past the time the run has really taken.
    std::snprintf(planned, sizeof planned, " (%.0f of %g s)", std::floor(state.seconds), *state.durationSeconds);
  }
  char line[256];
  std::snprintf(
      line, sizeof line, "%sframes %lld%s  bytes %lld  lost %lld  corrupted %lld  late %lld  line errors %lld  %.1f s",
      prefix.c_str(), static_cast<long long>(state.framesDone), planned, static_cast<long long>(state.bytes->received),
      static_cast<long long>(state.bytes->lost), static_cast<long long>(state.bytes->corrupted),
      static_cast<long long>(state.bytes->late), static_cast<long long>(state.lineErrors), state.seconds);
  // A carriage return followed by erase-to-end-of-line, so a shorter line leaves no tail of the
  // previous one on screen.
  out_ << "\r\033[K" << line << std::flush;
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  out_ << "\r\033[K" << std::flush;
  shown_ = false;
}

}  // namespace app::check
