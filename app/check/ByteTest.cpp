#include "app/check/ByteTest.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/check/AsyncRecord.h"
#include "app/check/ByteTestLoop.h"
#include "app/check/CheckPort.h"
#include "app/check/Pattern.h"
#include "serial/platform/detail/Comm.h"

namespace app::check {

namespace {

namespace sp = serial::platform;
using std::chrono::milliseconds;

// Frames finished in a row with nothing back that end a run: the far end is silent.
constexpr std::int64_t kSilentFramesToStop = 3;
constexpr auto kProgressEvery = milliseconds(250);

}  // namespace

class ByteTestState {
 public:
  ByteTestState(serial::TComPort& port, const FramePlan& plan, const LineSettings& line, std::int32_t readSize,
                const ByteTestProgressSink& progress)
      : port_(port),
        plan_(plan),
        line_(line),
        progress_(progress),
        pattern_(plan.pattern, plan.seed, line.dataBits, line.flow == FlowKind::Software),
        readBuffer_(static_cast<std::size_t>(readSize)) {
    const double characterMs = 1000.0 * BitsPerCharacter(line) / line.rate;
    tail_ = std::min(milliseconds(plan.timeoutMs), milliseconds(20 + static_cast<int>(4 * characterMs)));
    start_ = lastActivity_ = lastProgress_ = Clock::now();
  }

  ByteTestRun::Turn Step();
  void Waits(std::vector<sp::HANDLE>& handles, Clock::time_point& wake) const;
  bool HearsStop() const { return phase_ == Phase::Main && !stopping_; }
  void Interrupt(Clock::time_point at);
  ByteTestResult Finish();

 private:
  // Sending and checking frames; then a moment for extra bytes to show; then over.
  enum class Phase : std::uint8_t { Main, Tail, Done };

  ByteTestRun::Turn MainTurn();
  ByteTestRun::Turn TailTurn();
  bool MaySend(Clock::time_point now) const;
  // Whether the plan wants another frame and the window has room for it; it goes once the pause
  // is over.
  bool FrameDue(Clock::time_point now) const;
  Clock::time_point PauseEnd() const;
  bool PlanDone(Clock::time_point now) const;
  bool AwaitingEcho() const { return check_.Outstanding() > 0 && !writePending_; }
  void SendFrame(Clock::time_point now);
  void FinishWrite();
  // Whether bytes may still come that the run must see: not once a stopping run has decided
  // every byte (what came later would only count as extra).
  bool ReadWanted() const { return !stopping_ || check_.Outstanding() > 0; }
  void StartRead();
  void FinishRead();
  void Take(std::int32_t count, Clock::time_point at);
  void CountLineErrors();
  // Frames whose echo is overdue are given up on; three in a row with nothing back stop the run.
  void CheckEchoDeadline(Clock::time_point now);
  void EndTransfers();
  void ReportProgress(Clock::time_point now, bool force);

  serial::TComPort& port_;
  const FramePlan& plan_;
  const LineSettings& line_;
  const ByteTestProgressSink& progress_;
  const Pattern pattern_;
  EchoCheck check_;
  ByteTestResult result_;

  AsyncRecord read_;
  AsyncRecord write_;
  std::vector<std::uint8_t> readBuffer_;
  std::vector<std::uint8_t> frame_;
  bool readPending_ = false;
  bool writePending_ = false;

  Phase phase_ = Phase::Main;
  std::int64_t nextFrame_ = 0;
  Clock::time_point start_;
  Clock::time_point lastActivity_;
  Clock::time_point lastWriteDone_;
  Clock::time_point lastProgress_;
  Clock::time_point tailEnd_;
  Clock::duration tail_{};
  bool stopping_ = false;
};

namespace {

// Turns a step takes at most, so that a port whose reads keep ending at once leaves the others
// on its thread their turn.
constexpr int kTurnsPerStep = 8;

}  // namespace

ByteTestRun::Turn ByteTestState::Step() {
  if (phase_ == Phase::Done) return ByteTestRun::Turn::Done;
  try {
    for (int turn = 0; turn < kTurnsPerStep; ++turn) {
      const ByteTestRun::Turn next = phase_ == Phase::Main ? MainTurn() : TailTurn();
      if (next != ByteTestRun::Turn::Again) return next;
    }
    return ByteTestRun::Turn::Again;
  } catch (const std::exception& failure) {
    result_.portFailure = FailureText(failure);
    result_.stop = Stop::PortFailed;
    check_.GiveUp(Clock::now());
    phase_ = Phase::Done;
    return ByteTestRun::Turn::Done;
  }
}

ByteTestRun::Turn ByteTestState::MainTurn() {
  // One read per turn, started before the next frame so that a frame's round trip does not
  // include it. A read that ends at once is taken and the run comes round again without
  // waiting; every call into the port moves it on, so the write may have ended meanwhile, and
  // the next frame then goes at once, before the line runs dry.
  if (!readPending_ && ReadWanted()) StartRead();
  if (writePending_ && write_.Ended()) FinishWrite();
  if (readPending_ && read_.Ended()) FinishRead();
  const Clock::time_point now = Clock::now();
  CheckEchoDeadline(now);
  if (MaySend(now)) {
    SendFrame(now);
  } else if (!writePending_ && check_.Outstanding() == 0 && (stopping_ || PlanDone(now))) {
    // Bytes that come back after the last frame are extra; give them a moment to show.
    phase_ = Phase::Tail;
    tailEnd_ = Clock::now() + tail_;
    return ByteTestRun::Turn::Again;
  } else if (readPending_ || !ReadWanted()) {
    ReportProgress(now, false);
    return ByteTestRun::Turn::Wait;
  }
  ReportProgress(Clock::now(), false);
  return ByteTestRun::Turn::Again;
}

ByteTestRun::Turn ByteTestState::TailTurn() {
  if (!stopping_ && Clock::now() < tailEnd_) {
    if (!readPending_) {
      StartRead();
      return ByteTestRun::Turn::Again;
    }
    if (!read_.Ended()) return ByteTestRun::Turn::Wait;
    FinishRead();
    if (!readPending_) return ByteTestRun::Turn::Again;
  }
  // Bytes that came too few to decide on (late ones, say) are decided with what is there.
  check_.GiveUp(Clock::now());
  CountLineErrors();
  phase_ = Phase::Done;
  return ByteTestRun::Turn::Done;
}

void ByteTestState::Waits(std::vector<sp::HANDLE>& handles, Clock::time_point& wake) const {
  // A record whose transfer has ended keeps its event set: only pending ones are waited for.
  if (readPending_) handles.push_back(read_.Event());
  if (phase_ == Phase::Tail) {
    wake = std::min(wake, tailEnd_);
    return;
  }
  if (writePending_) handles.push_back(write_.Event());
  const Clock::time_point now = Clock::now();
  if (AwaitingEcho()) wake = std::min(wake, lastActivity_ + milliseconds(plan_.timeoutMs));
  if (FrameDue(now)) wake = std::min(wake, PauseEnd());
  if (plan_.durationSeconds) {
    wake = std::min(wake, start_ + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(*plan_.durationSeconds)));
  }
  if (progress_) wake = std::min(wake, lastProgress_ + kProgressEvery);
}

ByteTestResult ByteTestState::Finish() {
  EndTransfers();
  ReportProgress(Clock::now(), true);

  result_.bytes = check_.Bytes();
  result_.frames = check_.Frames();
  result_.firstCorruption = check_.FirstCorruption();
  result_.roundTripUs = check_.RoundTripSummary();
  const Clock::time_point end = check_.FramesDone() > 0 ? check_.LastFrameDone() : start_;
  result_.seconds = std::chrono::duration<double>(end - start_).count();
  const std::int64_t good = result_.bytes.sent - result_.bytes.lost - result_.bytes.corrupted - result_.bytes.late;
  result_.bytesPerSecond = result_.seconds > 0 ? static_cast<double>(good) / result_.seconds : 0;
  result_.lineBytesPerSecond = LineBytesPerSecond(line_);
  return result_;
}

bool ByteTestState::PlanDone(Clock::time_point now) const {
  if (plan_.durationSeconds) {
    return nextFrame_ > 0 && std::chrono::duration<double>(now - start_).count() >= *plan_.durationSeconds;
  }
  return nextFrame_ >= plan_.frames;
}

bool ByteTestState::FrameDue(Clock::time_point now) const {
  return !stopping_ && !writePending_ && !PlanDone(now) && check_.FramesInFlight() < plan_.window;
}

Clock::time_point ByteTestState::PauseEnd() const {
  if (nextFrame_ == 0) return start_;
  // With one frame in flight the pause runs from the end of the echo, else from the write.
  Clock::time_point from = lastWriteDone_;
  if (plan_.window == 1) from = std::max(from, check_.LastFrameDone());
  return from + milliseconds(plan_.pauseMs);
}

bool ByteTestState::MaySend(Clock::time_point now) const { return FrameDue(now) && now >= PauseEnd(); }

void ByteTestState::SendFrame(Clock::time_point now) {
  frame_.resize(static_cast<std::size_t>(plan_.frameSize));
  pattern_.Fill(nextFrame_, nextFrame_ * plan_.frameSize, frame_);
  check_.Sent(nextFrame_, frame_, now);
  ++nextFrame_;
  lastActivity_ = now;
  const std::int32_t written = port_.WriteAsync(frame_.data(), plan_.frameSize, write_.Get());
  if (written == plan_.frameSize) {
    lastWriteDone_ = Clock::now();
  } else {
    writePending_ = true;
  }
}

void ByteTestState::FinishWrite() {
  writePending_ = false;
  const std::int32_t written = port_.WaitForAsync(write_.Get());
  lastWriteDone_ = lastActivity_ = Clock::now();
  if (written < plan_.frameSize) {
    // Flow control held the line past the write time-out: nothing more can go out.
    check_.Truncate(static_cast<std::size_t>(written));
    result_.unsentBytes += plan_.frameSize - written;
    result_.stop = Stop::WriteHeld;
    stopping_ = true;
  }
}

void ByteTestState::StartRead() {
  const auto size = static_cast<std::int32_t>(readBuffer_.size());
  const std::int32_t count = port_.ReadAsync(readBuffer_.data(), size, read_.Get());
  if (count == 0) {
    readPending_ = true;
    return;
  }
  CountLineErrors();
  Take(count, Clock::now());
}

void ByteTestState::FinishRead() {
  // The record's own count word, not WaitForAsync: its look at the input queue would read and
  // clear the line errors that came with these bytes, and this thread alone is to read them.
  if (!port_.IsAsyncCompleted(read_.Get())) return;
  readPending_ = false;
  const auto count = static_cast<std::int32_t>(read_.Get()->Overlapped.InternalHigh);
  CountLineErrors();
  if (count > 0) Take(count, Clock::now());
}

void ByteTestState::Take(std::int32_t count, Clock::time_point at) {
  check_.Received(std::span(readBuffer_.data(), static_cast<std::size_t>(count)), at);
  lastActivity_ = at;
  if (check_.SilentFramesInRow() >= kSilentFramesToStop) {
    result_.stop = Stop::Silent;
    stopping_ = true;
  }
}

void ByteTestState::CountLineErrors() {
  const serial::TComErrors errors = port_.LastErrors();
  for (int error = serial::ceFrame; error <= serial::ceTxFull; ++error) {
    if (errors.Contains(static_cast<serial::TComError>(error))) ++result_.lineErrors[static_cast<std::size_t>(error)];
  }
}

void ByteTestState::CheckEchoDeadline(Clock::time_point now) {
  if (!AwaitingEcho() || now < lastActivity_ + milliseconds(plan_.timeoutMs)) return;
  check_.GiveUp(now);
  if (check_.SilentFramesInRow() >= kSilentFramesToStop) {
    result_.stop = Stop::Silent;
    stopping_ = true;
  }
}

void ByteTestState::Interrupt(Clock::time_point at) {
  result_.stop = Stop::Interrupted;
  stopping_ = true;
  check_.GiveUp(at);
}

void ByteTestState::EndTransfers() {
  if (!readPending_ && !writePending_) return;
  app::check::EndTransfers(port_, {&read_, &write_});
  readPending_ = writePending_ = false;
}

void ByteTestState::ReportProgress(Clock::time_point now, bool force) {
  if (!progress_ || (!force && now - lastProgress_ < kProgressEvery)) return;
  lastProgress_ = now;
  ByteTestProgress state;
  state.seconds = std::chrono::duration<double>(now - start_).count();
  state.framesDone = check_.FramesDone();
  if (!plan_.durationSeconds) state.framesPlanned = plan_.frames;
  state.durationSeconds = plan_.durationSeconds;
  state.bytes = &check_.Bytes();
  state.lineErrors = result_.LineErrorTotal();
  progress_(state);
}

ByteTestRun::ByteTestRun(serial::TComPort& port, const FramePlan& plan, const LineSettings& line, std::int32_t readSize,
                         const ByteTestProgressSink& progress)
    : state_(std::make_unique<ByteTestState>(port, plan, line, readSize, progress)) {}

ByteTestRun::~ByteTestRun() = default;

ByteTestRun::Turn ByteTestRun::Step() { return state_->Step(); }

void ByteTestRun::Waits(std::vector<sp::HANDLE>& handles, Clock::time_point& wake) const {
  state_->Waits(handles, wake);
}

bool ByteTestRun::HearsStop() const { return state_->HearsStop(); }

void ByteTestRun::Interrupt() { state_->Interrupt(Clock::now()); }

ByteTestResult ByteTestRun::Finish() { return state_->Finish(); }

std::int64_t ByteTestResult::LineErrorTotal() const {
  std::int64_t total = 0;
  for (const std::int64_t count : lineErrors) total += count;
  return total;
}

bool ByteTestResult::Passed() const {
  return stop == Stop::None && frames.sent > 0 && frames.received == frames.sent && bytes.lost == 0 &&
         bytes.corrupted == 0 && bytes.extra == 0 && unsentBytes == 0 && LineErrorTotal() == 0;
}

const char* LineErrorName(serial::TComError error) {
  switch (error) {
    case serial::ceFrame: return "framing";
    case serial::ceRxParity: return "parity";
    case serial::ceOverrun: return "overrun";
    case serial::ceBreak: return "break";
    case serial::ceIO: return "io";
    case serial::ceMode: return "mode";
    case serial::ceRxOver: return "rx_overflow";
    default: return "tx_full";
  }
}

const char* StopName(Stop stop) {
  switch (stop) {
    case Stop::Silent: return "silent";
    case Stop::WriteHeld: return "write-held";
    case Stop::PortFailed: return "port-failed";
    case Stop::Interrupted: return "interrupted";
    default: return "";
  }
}

ByteTestResult RunByteTest(serial::TComPort& port, const FramePlan& plan, const LineSettings& line,
                           std::int32_t readSize, serial::platform::HANDLE stop, const ByteTestProgressSink& progress) {
  ByteTestRun run(port, plan, line, readSize, progress);
  ByteTestRun* const runs[] = {&run};
  RunByteTests(runs, stop, [](std::size_t) {});
  return run.Finish();
}

}  // namespace app::check
