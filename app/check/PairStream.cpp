/*
 * Runs the byte test over two ports cabled to each other, with frames going both ways at once:
 * each Side sends its own pattern on its port and reads the other side's frames from that same
 * port. A Direction is one way of the cable. It is shared by the Side that sends it (as out_) and
 * the Side that receives it (as in_), and its mutex guards check, result and lastArrival. The
 * receiver sets took so the sender wakes to look for window room. The sender sets ended once its
 * direction is decided. RunPairStream runs one Side on a new thread and one on the caller, joins
 * them, and then has Finish turn each Direction into a ByteTestResult.
 */
#include "app/check/PairStream.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/check/AsyncRecord.h"
#include "app/check/CheckPort.h"
#include "app/check/Pattern.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"

namespace app::check {

namespace {

namespace sp = serial::platform;
using std::chrono::milliseconds;

// EndOut stops a direction as Silent once the check counts this many silent frames in a row.
constexpr std::int64_t kSilentFramesToStop = 3;
// The second port's frames differ from the first's.
constexpr std::uint32_t kSecondSeedOffset = 0x9E3779B9u;

// An event handle, closed with its owner.
class Event {
 public:
  // An unnamed event that starts unset; manualReset chooses whether it stays set after a wait sees
  // it.
  explicit Event(bool manualReset) : handle_(sp::CreateEventW(nullptr, manualReset, sp::FALSE, nullptr)) {}
  ~Event() { sp::CloseHandle(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  sp::HANDLE Get() const { return handle_; }

 private:
  sp::HANDLE handle_;
};

// One direction of the cable: what its sender sent and its receiver took.
struct Direction {
  std::mutex mutex;
  EchoCheck check;
  Clock::time_point lastArrival;
  // Set (automatic) each time the receiver takes bytes: the sender may have room again.
  Event took{false};
  // Set (manual) once the sender has sent its plan and every byte of it is decided.
  Event ended{true};
  bool done = false;
  ByteTestResult result;
};

// One port's half of the test: the sender of out_ and the receiver of in_. Run is its whole
// thread.
class Side {
 public:
  Side(serial::TComPort& port, Direction& out, Direction& in, const FramePlan& plan, const LineSettings& line,
       std::uint32_t seed, std::int32_t readSize, sp::HANDLE stop)
      : port_(port),
        out_(out),
        in_(in),
        plan_(plan),
        stop_(stop),
        pattern_(plan.pattern, seed, line.dataBits, line.flow == FlowKind::Software),
        readBuffer_(static_cast<std::size_t>(readSize)) {}

  void Run();

 private:
  // With a duration, at least one frame must go out before time can end the plan. Otherwise, with
  // frames=100, the plan is done once next_ reaches 100.
  bool PlanDone(Clock::time_point now) const {
    if (plan_.durationSeconds) {
      return next_ > 0 && std::chrono::duration<double>(now - start_).count() >= *plan_.durationSeconds;
    }
    return next_ >= plan_.frames;
  }
  void StartRead();
  void Take(std::int32_t count);
  void Send(Clock::time_point now);
  void FinishWrite();
  // Ends this side's direction once its plan is sent and every byte decided.
  void EndOut();
  void WaitOnce(Clock::time_point now);
  void EndTransfers();

  serial::TComPort& port_;
  Direction& out_;
  Direction& in_;
  const FramePlan& plan_;
  const sp::HANDLE stop_;
  const Pattern pattern_;
  AsyncRecord read_;
  AsyncRecord write_;
  std::vector<std::uint8_t> readBuffer_;
  std::vector<std::uint8_t> frame_;
  bool readPending_ = false;
  bool writePending_ = false;
  bool stopping_ = false;
  std::int64_t next_ = 0;
  Clock::time_point start_;
  Clock::time_point lastSend_;
};

void Side::Run() {
  start_ = lastSend_ = Clock::now();
  try {
    for (;;) {
      // A read that ends at once is taken and the loop comes round again without waiting.
      bool took = false;
      if (!readPending_) {
        StartRead();
        took = !readPending_;
      }
      if (writePending_ && write_.Ended()) FinishWrite();
      const Clock::time_point now = Clock::now();
      bool room = false;
      {
        std::lock_guard lock(out_.mutex);
        // With window 1, a frame goes out only when none is in flight.
        room = out_.check.FramesInFlight() < plan_.window;
      }
      if (!out_.done && !stopping_ && !writePending_ && !PlanDone(now) && room) {
        Send(now);
        continue;
      }
      // Reached only when nothing can be sent now, so the direction is checked for its end before
      // the thread waits.
      EndOut();
      bool inDone = false;
      {
        std::lock_guard lock(in_.mutex);
        inDone = in_.done;
      }
      // Both directions must end, because this thread still receives the other side's frames after
      // its own are decided.
      if (out_.done && inDone) break;
      if (!took) WaitOnce(now);
    }
  } catch (const std::exception& failure) {
    // The direction's stop is set to PortFailed, and stopping_ lets the cleanup below give up on
    // outstanding bytes.
    std::lock_guard lock(out_.mutex);
    out_.result.portFailure = FailureText(failure);
    out_.result.stop = Stop::PortFailed;
    stopping_ = true;
  }
  // Pending transfers are ended before returning, while the buffers they write into still exist.
  EndTransfers();
  // A port that failed still ends its direction, so the other side does not wait for it.
  if (!out_.done) {
    std::lock_guard lock(out_.mutex);
    out_.check.GiveUp(Clock::now());
    out_.done = true;
    sp::SetEvent(out_.ended.Get());
  }
}

void Side::StartRead() {
  const std::int32_t count =
      port_.ReadAsync(readBuffer_.data(), static_cast<std::int32_t>(readBuffer_.size()), read_.Get());
  // A zero count means the read is left pending on read_'s event. Any other count was read at once
  // and is taken now.
  if (count == 0) {
    readPending_ = true;
    return;
  }
  Take(count);
}

void Side::Take(std::int32_t count) {
  const serial::TComErrors errors = port_.LastErrors();
  const Clock::time_point at = Clock::now();
  {
    std::lock_guard lock(in_.mutex);
    // Each line-error flag from ceFrame to ceTxFull is counted at most once per read. The count
    // goes to in_, since this port receives in_'s bytes.
    for (int error = serial::ceFrame; error <= serial::ceTxFull; ++error) {
      if (errors.Contains(static_cast<serial::TComError>(error)))
        ++in_.result.lineErrors[static_cast<std::size_t>(error)];
    }
    if (count > 0) {
      in_.check.Received(std::span(readBuffer_.data(), static_cast<std::size_t>(count)), at);
      in_.lastArrival = at;
    }
  }
  // This wakes the other side's sender, which waits on this same event as its out_.took.
  if (count > 0) sp::SetEvent(in_.took.Get());
}

void Side::Send(Clock::time_point now) {
  frame_.resize(static_cast<std::size_t>(plan_.frameSize));
  // The fill uses the frame index and its byte offset: frame 3 of 64-byte frames starts at byte
  // 192.
  pattern_.Fill(next_, next_ * plan_.frameSize, frame_);
  {
    // The frame is recorded before it is written, so the receiving thread never gets echo bytes
    // that the check does not yet expect.
    std::lock_guard lock(out_.mutex);
    out_.check.Sent(next_, frame_, now);
  }
  ++next_;
  lastSend_ = now;
  // A short return means the write went on in the background; FinishWrite collects it.
  if (port_.WriteAsync(frame_.data(), plan_.frameSize, write_.Get()) != plan_.frameSize) writePending_ = true;
}

void Side::FinishWrite() {
  writePending_ = false;
  const std::int32_t written = port_.WaitForAsync(write_.Get());
  lastSend_ = Clock::now();
  // Only the bytes that went out stay expected; the rest count as unsent, and this direction
  // stops.
  if (written < plan_.frameSize) {
    std::lock_guard lock(out_.mutex);
    out_.check.Truncate(static_cast<std::size_t>(written));
    out_.result.unsentBytes += plan_.frameSize - written;
    out_.result.stop = Stop::WriteHeld;
    stopping_ = true;
  }
}

void Side::EndOut() {
  // While a write is pending, part of the last frame is undecided, so the direction cannot end
  // yet.
  if (out_.done || writePending_) return;
  std::lock_guard lock(out_.mutex);
  if (out_.check.SilentFramesInRow() >= kSilentFramesToStop) {
    out_.result.stop = Stop::Silent;
    stopping_ = true;
  }
  // Giving up settles the outstanding bytes, so a stopping direction can end below.
  if (stopping_) out_.check.GiveUp(Clock::now());
  // The direction ends only when nothing is outstanding and it is either stopping or its plan is
  // sent.
  if (out_.check.Outstanding() > 0 || (!stopping_ && !PlanDone(Clock::now()))) return;
  out_.done = true;
  sp::SetEvent(out_.ended.Get());
}

void Side::WaitOnce(Clock::time_point now) {
  // Without a deadline, the wait is bounded by an hour and by the handles below.
  Clock::time_point wake = now + std::chrono::hours(1);
  bool awaiting = false;
  Clock::time_point deadline;
  if (!out_.done) {
    std::lock_guard lock(out_.mutex);
    awaiting = out_.check.Outstanding() > 0 && !writePending_;
    // The timeout runs from the later of the last send and the last arrival: any byte that comes
    // back restarts it.
    deadline = std::max(lastSend_, out_.lastArrival) + milliseconds(plan_.timeoutMs);
    if (awaiting) wake = std::min(wake, deadline);
  }
  if (plan_.durationSeconds && !out_.done) {
    wake = std::min(wake, start_ + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(*plan_.durationSeconds)));
  }
  // The other side's end is a lasting state: once seen it is no reason to wake again.
  bool inDone = false;
  {
    std::lock_guard lock(in_.mutex);
    inDone = in_.done;
  }
  // Unwanted handles get this index, which no wait on at most five handles can return.
  constexpr sp::DWORD kNone = sp::MAXIMUM_WAIT_OBJECTS;
  sp::HANDLE handles[5];
  sp::DWORD count = 0;
  const auto add = [&](bool wanted, sp::HANDLE handle) {
    if (!wanted) return kNone;
    handles[count] = handle;
    return count++;
  };
  const sp::DWORD readIndex = add(readPending_, read_.Event());
  const sp::DWORD writeIndex = add(writePending_, write_.Event());
  // The receiver's took event wakes this sender when window room may have opened.
  add(!out_.done, out_.took.Get());
  add(!inDone, in_.ended.Get());
  // Once this side is stopping, the stop handle is not waited on again.
  const sp::DWORD stopIndex = add(stop_ != 0 && !stopping_, stop_);
  // Rounding up keeps the wait from waking just before the deadline and looping without progress.
  const sp::DWORD millis =
      wake <= now ? 0 : static_cast<sp::DWORD>(std::chrono::ceil<milliseconds>(wake - now).count());
  const sp::DWORD woken = sp::WaitForMultipleObjects(count, handles, sp::FALSE, millis);
  const Clock::time_point after = Clock::now();
  if (woken == sp::WAIT_OBJECT_0 + readIndex) {
    if (port_.IsAsyncCompleted(read_.Get())) {
      readPending_ = false;
      // InternalHigh holds the byte count of the overlapped read that ended.
      Take(static_cast<std::int32_t>(read_.Get()->Overlapped.InternalHigh));
    }
  } else if (woken == sp::WAIT_OBJECT_0 + writeIndex) {
    FinishWrite();
  } else if (woken == sp::WAIT_OBJECT_0 + stopIndex) {
    std::lock_guard lock(out_.mutex);
    out_.result.stop = Stop::Interrupted;
    stopping_ = true;
  } else if (awaiting && after >= deadline) {
    std::lock_guard lock(out_.mutex);
    out_.check.GiveUp(after);
  }
}

void Side::EndTransfers() {
  if (!readPending_ && !writePending_) return;
  app::check::EndTransfers(port_, {&read_, &write_});
  readPending_ = writePending_ = false;
}

ByteTestResult Finish(Direction& direction, const LineSettings& line, Clock::time_point start) {
  ByteTestResult result = direction.result;
  result.bytes = direction.check.Bytes();
  result.frames = direction.check.Frames();
  result.firstCorruption = direction.check.FirstCorruption();
  result.roundTripUs = direction.check.RoundTripSummary();
  // Time ends at the last decided frame, or is zero when no frame was decided.
  const Clock::time_point end = direction.check.FramesDone() > 0 ? direction.check.LastFrameDone() : start;
  result.seconds = std::chrono::duration<double>(end - start).count();
  // For example, 6400 sent with 64 lost and none corrupted or late gives 6336 good bytes; over 2
  // seconds that is 3168 bytes per second.
  const std::int64_t good = result.bytes.sent - result.bytes.lost - result.bytes.corrupted - result.bytes.late;
  result.bytesPerSecond = result.seconds > 0 ? static_cast<double>(good) / result.seconds : 0;
  result.lineBytesPerSecond = LineBytesPerSecond(line);
  return result;
}

}  // namespace

// stop may be 0 for no interrupt handle.
PairStreamResult RunPairStream(serial::TComPort& first, serial::TComPort& second, const FramePlan& plan,
                               const LineSettings& line, std::int32_t readSize, serial::platform::HANDLE stop) {
  Direction forth;
  Direction back;
  const Clock::time_point start = Clock::now();
  Side one(first, forth, back, plan, line, plan.seed, readSize, stop);
  // The offset seed gives the second direction different bytes; uint32 addition wraps.
  Side two(second, back, forth, plan, line, plan.seed + kSecondSeedOffset, readSize, stop);
  {
    // The join ends the scope before Finish reads both Directions without locking.
    std::thread other([&] { two.Run(); });
    one.Run();
    other.join();
  }
  PairStreamResult result;
  result.directions[0] = Finish(forth, line, start);
  result.directions[1] = Finish(back, line, start);
  return result;
}

}  // namespace app::check
