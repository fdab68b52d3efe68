/*
 * Keeps each port's status behind its own mutex so a test thread can write it while the drawing
 * thread reads it, and redraws a table of all ports every 500 ms. Update copies running counts,
 * Finish fixes the final figures and the verdict, and Read returns a copy for drawing. LiveTable
 * starts its drawing thread in its constructor; the destructor sets ending_, wakes the thread,
 * joins it and only then wipes the table, so Draw and Wipe never run at once. Redrawing moves the
 * cursor up over the previous drawing with terminal escape sequences and overwrites it.
 */
#include "app/check/LiveTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/check/ExitCodes.h"

namespace app::check {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(500);

// The order of the table: failed first, running, passed.
int Rank(const PortStatus::Snapshot& status) {
  // A finished port whose code is anything but kExitPass (fail or error) ranks 0 and is shown
  // first.
  if (!status.done) return 1;
  return status.code == kExitPass ? 2 : 0;
}

}  // namespace

PortStatus::PortStatus(std::string port) { snapshot_.port = std::move(port); }

// While running, "bytes" is the received count; Finish later replaces it and the other counts with
// the outcome's figures, and leaves phase and seconds as the last update set them.
void PortStatus::Update(const std::string& phase, const ByteTestProgress& state) {
  std::lock_guard lock(mutex_);
  snapshot_.phase = phase;
  snapshot_.bytes = state.bytes->received;
  snapshot_.lost = state.bytes->lost;
  snapshot_.corrupted = state.bytes->corrupted;
  snapshot_.lineErrors = state.lineErrors;
  snapshot_.seconds = state.seconds;
}

void PortStatus::Finish(const PortOutcome& outcome) {
  std::lock_guard lock(mutex_);
  snapshot_.done = true;
  snapshot_.code = outcome.code;
  snapshot_.reason = outcome.reason;
  snapshot_.bytes = outcome.figures.bytes;
  snapshot_.lost = outcome.figures.lost;
  snapshot_.corrupted = outcome.figures.corrupted;
  snapshot_.lineErrors = outcome.figures.lineErrors;
}

PortStatus::Snapshot PortStatus::Read() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

std::string StatusLine(const PortStatus::Snapshot& status) {
  // Any finished code other than pass or fail, such as a port that could not be opened, shows as
  // ERROR.
  const char* state = !status.done               ? "running"
                      : status.code == kExitPass ? "PASS"
                      : status.code == kExitFail ? "FAIL"
                                                 : "ERROR";
  char line[256];
  // A line longer than the 256-byte buffer is cut short by snprintf rather than overflowing it.
  std::snprintf(line, sizeof line, "%-16s %-7s %-10s bytes %lld  lost %lld  corrupted %lld  line errors %lld",
                status.port.c_str(), state, status.phase.c_str(), static_cast<long long>(status.bytes),
                static_cast<long long>(status.lost), static_cast<long long>(status.corrupted),
                static_cast<long long>(status.lineErrors));
  std::string text = line;
  if (status.done && !status.reason.empty()) text += "  (" + status.reason + ")";
  return text;
}

LiveTable::LiveTable(std::ostream& out, const std::deque<PortStatus>& statuses, int rows)
    : out_(out), statuses_(statuses), rows_(std::max(rows, 2)), thread_([this] { Run(); }) {}

LiveTable::~LiveTable() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
  Wipe();
}

void LiveTable::Run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kRedrawEvery, [this] { return ending_; })) Draw();
}

void LiveTable::Draw() {
  std::vector<PortStatus::Snapshot> shown;
  shown.reserve(statuses_.size());
  for (const PortStatus& status : statuses_) shown.push_back(status.Read());
  // stable_sort keeps the order of statuses_ among ports of the same rank, so rows do not jump
  // between redraws.
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return Rank(a) < Rank(b); });
  // With rows 10 and 25 ports, 9 rows are drawn and the tenth line reads "... and 16 more ports".
  const std::size_t fit = shown.size() <= static_cast<std::size_t>(rows_) ? shown.size() : rows_ - 1;
  std::string text;
  // "ESC[nF" moves the cursor to the start of the line n lines up, back to the top of the previous
  // drawing; "ESC[K" clears each line before it is rewritten.
  if (drawn_ > 0) text += "\033[" + std::to_string(drawn_) + "F";
  for (std::size_t i = 0; i < fit; ++i) text += "\033[K" + StatusLine(shown[i]) + '\n';
  if (fit < shown.size()) text += "\033[K... and " + std::to_string(shown.size() - fit) + " more ports\n";
  // Clears everything below, removing lines left over when the table got shorter than last time.
  text += "\033[J";
  out_ << text << std::flush;
  // Records how many lines were printed, so the next Draw or Wipe moves up exactly that far.
  drawn_ = static_cast<int>(fit + (fit < shown.size() ? 1 : 0));
}

void LiveTable::Wipe() {
  // Nothing was ever drawn, as when the run ended within the first 500 ms, so there is nothing to
  // erase.
  if (drawn_ == 0) return;
  out_ << "\033[" << drawn_ << "F\033[J" << std::flush;
  drawn_ = 0;
}

}  // namespace app::check
