#include "app/check/ByteTest.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/check/AsyncRecord.h"
#include "app/check/CheckPort.h"
#include "app/check/Pattern.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Waits.h"

namespace app::check {

namespace {

namespace sp = serial::platform;
using std::chrono::milliseconds;

// Frames finished in a row with nothing back that end a run: the far end is silent.
constexpr std::int64_t kSilentFramesToStop = 3;
constexpr auto kProgressEvery = milliseconds(250);

sp::DWORD MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<sp::DWORD>(std::chrono::ceil<milliseconds>(when - now).count());
}

class ByteTestRun {
 public:
  ByteTestRun(serial::TComPort& port, const FramePlan& plan, const LineSettings& line, std::int32_t readSize,
              sp::HANDLE stop, const ByteTestProgressSink& progress)
      : port_(port),
        plan_(plan),
        line_(line),
        stop_(stop),
        progress_(progress),
        pattern_(plan.pattern, plan.seed, line.dataBits, line.flow == FlowKind::Software),
        readBuffer_(static_cast<std::size_t>(readSize)) {
    const double characterMs = 1000.0 * BitsPerCharacter(line) / line.rate;
    tail_ = std::min(milliseconds(plan.timeoutMs), milliseconds(20 + static_cast<int>(4 * characterMs)));
  }

  ByteTestResult Run();

 private:
  bool MaySend(Clock::time_point now) const;
  // Whether the plan wants another frame and the window has room for it; it goes once the pause
  // is over.
  bool FrameDue(Clock::time_point now) const;
  Clock::time_point PauseEnd() const;
  bool PlanDone(Clock::time_point now) const;
  void SendFrame(Clock::time_point now);
  void FinishWrite();
  // Whether bytes may still come that the run must see: not once a stopping run has decided
  // every byte (what came later would only count as extra).
  bool ReadWanted() const { return !stopping_ || check_.Outstanding() > 0; }
  void StartRead();
  void FinishRead();
  void Take(std::int32_t count, Clock::time_point at);
  void CountLineErrors();
  void WaitOnce();
  // What a wait would also have seen, for a loop that has not waited for a while: the stop
  // event, and the time for a progress report.
  void LookAround(Clock::time_point now);
  void Interrupt(Clock::time_point at);
  void EndTransfers();
  void ReportProgress(Clock::time_point now, bool force);

  serial::TComPort& port_;
  const FramePlan& plan_;
  const LineSettings& line_;
  const sp::HANDLE stop_;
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

  std::int64_t nextFrame_ = 0;
  Clock::time_point start_;
  Clock::time_point lastActivity_;
  Clock::time_point lastWriteDone_;
  Clock::time_point lastProgress_;
  Clock::time_point lastLook_;
  Clock::duration tail_{};
  bool stopping_ = false;
};

ByteTestResult ByteTestRun::Run() {
  start_ = lastActivity_ = lastProgress_ = lastLook_ = Clock::now();
  try {
    for (;;) {
      // One read per turn, started before the next frame so that a frame's round trip does not
      // include it. A read that ends at once is taken and the loop comes round again without
      // waiting; every call into the port moves it on, so the write may have ended meanwhile,
      // and the next frame then goes at once, before the line runs dry.
      if (!readPending_ && ReadWanted()) StartRead();
      if (writePending_ && write_.Ended()) FinishWrite();
      const Clock::time_point now = Clock::now();
      if (MaySend(now)) {
        SendFrame(now);
      } else if (!writePending_ && check_.Outstanding() == 0 && (stopping_ || PlanDone(now))) {
        break;
      } else if (readPending_ || !ReadWanted()) {
        WaitOnce();
        continue;
      }
      LookAround(Clock::now());
    }
    // Bytes that come back after the last frame are extra; give them a moment to show.
    const Clock::time_point tailEnd = Clock::now() + tail_;
    while (!stopping_ && Clock::now() < tailEnd) {
      if (!readPending_) {
        StartRead();
        continue;
      }
      const sp::HANDLE read = read_.Event();
      if (sp::WaitForMultipleObjects(1, &read, sp::FALSE, MillisecondsUntil(tailEnd, Clock::now())) !=
          sp::WAIT_OBJECT_0) {
        break;
      }
      FinishRead();
    }
    // Bytes that came too few to decide on (late ones, say) are decided with what is there.
    check_.GiveUp(Clock::now());
    CountLineErrors();
  } catch (const std::exception& failure) {
    result_.portFailure = FailureText(failure);
    result_.stop = Stop::PortFailed;
    check_.GiveUp(Clock::now());
  }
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

bool ByteTestRun::PlanDone(Clock::time_point now) const {
  if (plan_.durationSeconds) {
    return nextFrame_ > 0 && std::chrono::duration<double>(now - start_).count() >= *plan_.durationSeconds;
  }
  return nextFrame_ >= plan_.frames;
}

bool ByteTestRun::FrameDue(Clock::time_point now) const {
  return !stopping_ && !writePending_ && !PlanDone(now) && check_.FramesInFlight() < plan_.window;
}

Clock::time_point ByteTestRun::PauseEnd() const {
  if (nextFrame_ == 0) return start_;
  // With one frame in flight the pause runs from the end of the echo, else from the write.
  Clock::time_point from = lastWriteDone_;
  if (plan_.window == 1) from = std::max(from, check_.LastFrameDone());
  return from + milliseconds(plan_.pauseMs);
}

bool ByteTestRun::MaySend(Clock::time_point now) const { return FrameDue(now) && now >= PauseEnd(); }

void ByteTestRun::SendFrame(Clock::time_point now) {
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

void ByteTestRun::FinishWrite() {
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

void ByteTestRun::StartRead() {
  const auto size = static_cast<std::int32_t>(readBuffer_.size());
  const std::int32_t count = port_.ReadAsync(readBuffer_.data(), size, read_.Get());
  if (count == 0) {
    readPending_ = true;
    return;
  }
  CountLineErrors();
  Take(count, Clock::now());
}

void ByteTestRun::FinishRead() {
  // The record's own count word, not WaitForAsync: its look at the input queue would read and
  // clear the line errors that came with these bytes, and this thread alone is to read them.
  if (!port_.IsAsyncCompleted(read_.Get())) return;
  readPending_ = false;
  const auto count = static_cast<std::int32_t>(read_.Get()->Overlapped.InternalHigh);
  CountLineErrors();
  if (count > 0) Take(count, Clock::now());
}

void ByteTestRun::Take(std::int32_t count, Clock::time_point at) {
  check_.Received(std::span(readBuffer_.data(), static_cast<std::size_t>(count)), at);
  lastActivity_ = at;
  if (check_.SilentFramesInRow() >= kSilentFramesToStop) {
    result_.stop = Stop::Silent;
    stopping_ = true;
  }
}

void ByteTestRun::CountLineErrors() {
  const serial::TComErrors errors = port_.LastErrors();
  for (int error = serial::ceFrame; error <= serial::ceTxFull; ++error) {
    if (errors.Contains(static_cast<serial::TComError>(error))) ++result_.lineErrors[static_cast<std::size_t>(error)];
  }
}

void ByteTestRun::WaitOnce() {
  const Clock::time_point now = Clock::now();
  const bool awaitingEcho = check_.Outstanding() > 0 && !writePending_;
  const Clock::time_point echoDeadline = lastActivity_ + milliseconds(plan_.timeoutMs);
  Clock::time_point wake = now + std::chrono::hours(1);
  if (awaitingEcho) wake = std::min(wake, echoDeadline);
  if (FrameDue(now)) wake = std::min(wake, PauseEnd());
  if (plan_.durationSeconds) {
    wake = std::min(wake, start_ + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(*plan_.durationSeconds)));
  }
  if (progress_) wake = std::min(wake, lastProgress_ + kProgressEvery);

  sp::HANDLE handles[3];
  sp::DWORD count = 0;
  // A record whose transfer has ended keeps its event set: only pending ones are waited for.
  const sp::DWORD readIndex = readPending_ ? count++ : sp::MAXIMUM_WAIT_OBJECTS;
  if (readPending_) handles[readIndex] = read_.Event();
  const sp::DWORD writeIndex = writePending_ ? count++ : sp::MAXIMUM_WAIT_OBJECTS;
  if (writePending_) handles[writeIndex] = write_.Event();
  const sp::DWORD stopIndex = stop_ != 0 && !stopping_ ? count++ : sp::MAXIMUM_WAIT_OBJECTS;
  if (stopIndex != sp::MAXIMUM_WAIT_OBJECTS) handles[stopIndex] = stop_;

  const sp::DWORD woken = sp::WaitForMultipleObjects(count, handles, sp::FALSE, MillisecondsUntil(wake, now));
  const Clock::time_point after = Clock::now();
  if (woken == sp::WAIT_OBJECT_0 + readIndex) {
    FinishRead();
  } else if (woken == sp::WAIT_OBJECT_0 + writeIndex) {
    FinishWrite();
  } else if (woken == sp::WAIT_OBJECT_0 + stopIndex) {
    Interrupt(after);
  } else if (awaitingEcho && after >= echoDeadline) {
    check_.GiveUp(after);
    if (check_.SilentFramesInRow() >= kSilentFramesToStop) {
      result_.stop = Stop::Silent;
      stopping_ = true;
    }
  }
  ReportProgress(after, false);
}

void ByteTestRun::LookAround(Clock::time_point now) {
  if (now - lastLook_ < kProgressEvery) return;
  lastLook_ = now;
  if (stop_ != 0 && !stopping_ && sp::WaitForSingleObject(stop_, 0) == sp::WAIT_OBJECT_0) Interrupt(now);
  ReportProgress(now, false);
}

void ByteTestRun::Interrupt(Clock::time_point at) {
  result_.stop = Stop::Interrupted;
  stopping_ = true;
  check_.GiveUp(at);
}

void ByteTestRun::EndTransfers() {
  if (!readPending_ && !writePending_) return;
  app::check::EndTransfers(port_, {&read_, &write_});
  readPending_ = writePending_ = false;
}

void ByteTestRun::ReportProgress(Clock::time_point now, bool force) {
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

}  // namespace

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
  return ByteTestRun(port, plan, line, readSize, stop, progress).Run();
}

}  // namespace app::check
