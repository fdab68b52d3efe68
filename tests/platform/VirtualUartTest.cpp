/*
 * Exercises the virtual serial ends from outside: "loopback", which receives its own output, and
 * "pair/<name>/a" and "pair/<name>/b" ends, which are wired to each other. Most tests drive an end
 * through TestPort, whose Pump collects arrived bytes into `received` and line errors into
 * `errors`, and whose waits give up after a hang guard. Control sets an end to instant mode or
 * injects received bytes into it. The EngineTest cases go through CommDevice instead: one thread
 * blocks on an OVERLAPPED event while another thread's write, escape or loop-back completes the
 * transfer.
 */
#include "serial/platform/devices/VirtualUart.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "VirtualPortFixture.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/Event.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/HandleTable.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"
#include "serial/platform/devices/CommDevice.h"

namespace serial::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::Clock;
using testing_support::Control;
using testing_support::TestPort;

class VirtualUartTest : public testing::Test {
 protected:
  // Clearing every virtual port both before and after each test means no test inherits an end
  // opened by another.
  void SetUp() override { VirtualPorts::RemoveAll(); }
  void TearDown() override { VirtualPorts::RemoveAll(); }
};

// bitsPerChar is the line cost of one character: start bit, data bits, a parity bit if any, and
// stop bits. For example 8E2 gives 1+8+1+2 = 12 and 7O1 gives 1+7+1+1 = 10.
struct TimingCase {
  DWORD baudRate;
  BYTE byteSize;
  BYTE parity;
  BYTE stopBits;
  double bitsPerChar;
};

class LineTiming : public VirtualUartTest, public testing::WithParamInterface<TimingCase> {};

// Every byte takes start, data, parity and stop bits at the rate; none arrives early.
TEST_P(LineTiming, BytesArriveNoEarlierThanTheirLineTime) {
  const TimingCase& c = GetParam();
  TestPort port("loopback");
  ASSERT_TRUE(port);
  ASSERT_TRUE(port.SetLine(c.baudRate, c.byteSize, c.parity, c.stopBits));
  // Seconds per character; at 9600 baud 8N1 this is 10/9600, about 1.04 ms, so ten bytes need at
  // least about 10.4 ms.
  const auto charTime = std::chrono::duration<double>(c.bitsPerChar / c.baudRate);
  const std::string text = "0123456789";

  const auto start = Clock::now();
  ASSERT_EQ(port->Transmit(std::span(reinterpret_cast<const BYTE*>(text.data()), text.size())), 10);
  ASSERT_TRUE(port.WaitUntil([&] {
    const auto elapsed = Clock::now() - start;
    // The check runs on each poll of WaitUntil: after t seconds at most t/charTime bytes may be
    // in. At 9600 8N1 and 3 ms that is 2.88, so a third byte would fail.
    EXPECT_LE(static_cast<double>(port.received.size()), elapsed / charTime) << "a byte arrived early";
    return port.received.size() == text.size();
  }));
  EXPECT_GE(Clock::now() - start, 10 * charTime);
  EXPECT_EQ(port.received, text);
  EXPECT_EQ(port.errors, 0u);
}

// The three rows cover no parity, even parity with two stop bits, and seven data bits with odd
// parity.
INSTANTIATE_TEST_SUITE_P(Table, LineTiming,
                         testing::Values(TimingCase{9600, 8, NOPARITY, ONESTOPBIT, 10},
                                         TimingCase{1200, 8, EVENPARITY, TWOSTOPBITS, 12},
                                         TimingCase{2400, 7, ODDPARITY, ONESTOPBIT, 10}));

TEST_F(VirtualUartTest, FifoTakesSixteenBytesAndDrainsAtLineSpeed) {
  TestPort port("loopback");
  ASSERT_TRUE(port);
  ASSERT_TRUE(port.SetLine(2400));
  const std::string text(40, 'x');
  const auto start = Clock::now();
  // Only 16 of the 40 bytes are taken, the FIFO's capacity, even though a character may already
  // have left it.
  EXPECT_EQ(port->Transmit(std::span(reinterpret_cast<const BYTE*>(text.data()), text.size())), 16);
  const DWORD queued = port->OutputQueued();
  // Estimates how many characters the line could have sent since Transmit at 2400 8N1 (about 4.17
  // ms each). Queued plus drained must still cover the 16 taken, otherwise bytes left faster than
  // the line allows.
  const auto drained = static_cast<DWORD>((Clock::now() - start) / std::chrono::duration<double>(10.0 / 2400));
  EXPECT_GE(queued + drained, 16u) << "bytes left the FIFO faster than the line";

  ASSERT_TRUE(port.WaitUntil([&] { return port->OutputQueued() == 0; }, false, true));
  // Once the FIFO is empty it takes exactly another 16.
  EXPECT_EQ(port->Transmit(std::span(reinterpret_cast<const BYTE*>(text.data()), text.size())), 16);
}

TEST_F(VirtualUartTest, InstantModeMovesEverythingUpToTheReceiverBacklog) {
  Control("loopback").SetInstant(true);
  TestPort port("loopback");
  ASSERT_TRUE(port);
  std::string text(100'000, '\0');
  // A byte pattern that changes from byte to byte, so reordered or repeated blocks make the final
  // comparison fail.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  const auto bytes = std::span(reinterpret_cast<const BYTE*>(text.data()), text.size());

  // In instant mode Transmit hands bytes straight to the receiver, so it takes up to the receiver
  // backlog and leaves nothing queued for output.
  EXPECT_EQ(port->Transmit(bytes), static_cast<ssize_t>(VirtualWire::kBacklog));
  EXPECT_EQ(port->OutputQueued(), 0u);
  EXPECT_EQ(port->Transmit(bytes.subspan(VirtualWire::kBacklog)), 0) << "the receiver is full";
  // Pump reads the backlog into `received`, which frees room for the remaining bytes.
  port.Pump();
  EXPECT_EQ(port->Transmit(bytes.subspan(VirtualWire::kBacklog)),
            static_cast<ssize_t>(text.size() - VirtualWire::kBacklog));
  port.Pump();
  EXPECT_EQ(port.received, text);
}

struct WiringCase {
  const char* from;
  DWORD escape;
  const char* to;
  // Expected ModemStatus at `to` once `from` has applied the escape.
  DWORD lines;  // of `to` after the escape
};

class Wiring : public VirtualUartTest, public testing::WithParamInterface<WiringCase> {};

TEST_P(Wiring, BytesAndLinesCrossToTheOtherEnd) {
  const WiringCase& c = GetParam();
  Control(c.from).SetInstant(true);
  TestPort from(c.from);
  // On a loop-back one TestPort plays both roles, so no second end is opened.
  const bool loopback = std::string(c.from) == c.to;
  std::optional<TestPort> other;
  if (!loopback) other.emplace(c.to);
  TestPort& to = loopback ? from : *other;
  ASSERT_TRUE(from && to);

  EXPECT_EQ(to->ModemStatus(), 0u);
  ASSERT_TRUE(from->Escape(c.escape));
  EXPECT_EQ(to->ModemStatus(), c.lines);

  ASSERT_TRUE(from.TransmitAll("ping"));
  ASSERT_TRUE(to.WaitForBytes(4));
  EXPECT_EQ(to.received, "ping");
  if (!loopback) {
    from.Pump();
    EXPECT_EQ(from.received, "") << "nothing comes back on a pair";
  }
}

// RTS at one end shows as CTS at the other, and DTR shows as DSR plus RLSD. Both directions of a
// pair are covered, and a loop-back sees its own lines.
INSTANTIATE_TEST_SUITE_P(Table, Wiring,
                         testing::Values(WiringCase{"pair/w/a", SETRTS, "pair/w/b", MS_CTS_ON},
                                         WiringCase{"pair/w/a", SETDTR, "pair/w/b", MS_DSR_ON | MS_RLSD_ON},
                                         WiringCase{"pair/w/b", SETRTS, "pair/w/a", MS_CTS_ON},
                                         WiringCase{"pair/w/b", SETDTR, "pair/w/a", MS_DSR_ON | MS_RLSD_ON},
                                         WiringCase{"loopback", SETRTS, "loopback", MS_CTS_ON},
                                         WiringCase{"loopback", SETDTR, "loopback", MS_DSR_ON | MS_RLSD_ON}));

TEST_F(VirtualUartTest, ClearingALineDropsItAtTheOtherEnd) {
  TestPort a("pair/lines/a");
  TestPort b("pair/lines/b");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Escape(SETRTS) && a->Escape(SETDTR));
  // With RTS cleared, only DTR's DSR and RLSD remain at b.
  ASSERT_TRUE(a->Escape(CLRRTS));
  EXPECT_EQ(b->ModemStatus(), MS_DSR_ON | MS_RLSD_ON);
  ASSERT_TRUE(a->Escape(CLRDTR));
  EXPECT_EQ(b->ModemStatus(), 0u);
}

struct MismatchCase {
  DWORD baudRate;
  BYTE byteSize;
  BYTE parity;
  BYTE stopBits;
  // b stays at 9600 8N1 while a varies, so each row gives the error b reports for a single byte
  // framed with a's settings.
  DWORD errors;  // at b, whose line is 9600 8N1
};

class Mismatch : public VirtualUartTest, public testing::WithParamInterface<MismatchCase> {};

TEST_P(Mismatch, ReceiverSeesEachByteWithTheErrorOfItsSettings) {
  const MismatchCase& c = GetParam();
  Control("pair/m/a").SetInstant(true);
  TestPort a("pair/m/a");
  TestPort b("pair/m/b");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a.SetLine(c.baudRate, c.byteSize, c.parity, c.stopBits));
  ASSERT_TRUE(b.SetLine(9600));

  ASSERT_TRUE(a.TransmitAll("A"));
  ASSERT_TRUE(b.WaitForBytes(1));
  EXPECT_EQ(b.received, "A") << "the byte is delivered";
  EXPECT_EQ(b.errors, c.errors);
  // Clears the count and pumps again to show that the error is not reported a second time for the
  // same byte.
  b.errors = 0;
  b.Pump();
  EXPECT_EQ(b.errors, 0u) << "reported once per byte";
}

// Two stop bits against one give no error. A different baud rate or data width gives CE_FRAME,
// unexpected parity gives CE_RXPARITY, and the last row differs in both baud and parity.
INSTANTIATE_TEST_SUITE_P(Table, Mismatch,
                         testing::Values(MismatchCase{9600, 8, NOPARITY, ONESTOPBIT, 0},
                                         MismatchCase{9600, 8, NOPARITY, TWOSTOPBITS, 0},
                                         MismatchCase{19200, 8, NOPARITY, ONESTOPBIT, CE_FRAME},
                                         MismatchCase{9600, 7, NOPARITY, ONESTOPBIT, CE_FRAME},
                                         MismatchCase{9600, 8, EVENPARITY, ONESTOPBIT, CE_RXPARITY},
                                         MismatchCase{4800, 8, ODDPARITY, ONESTOPBIT, CE_FRAME | CE_RXPARITY}));

TEST_F(VirtualUartTest, NarrowDataBitsMaskTheByteOnALoopBack) {
  Control("loopback").SetInstant(true);
  TestPort port("loopback");
  ASSERT_TRUE(port);
  // With five data bits 0xFF arrives as 0x1F, its low five bits.
  ASSERT_TRUE(port.SetLine(9600, 5));
  ASSERT_TRUE(port.TransmitAll("\xFF"));
  ASSERT_TRUE(port.WaitForBytes(1));
  EXPECT_EQ(port.received, "\x1F");
  EXPECT_EQ(port.errors, 0u) << "a loop-back never mismatches";
}

struct HoldCase {
  const char* name;
  DWORD flags;    // line flags set before holding
  DWORD hold;     // escape that holds
  DWORD release;  // escape that releases
};

class Holds : public VirtualUartTest, public testing::WithParamInterface<HoldCase> {};

TEST_P(Holds, HeldTransmitterTakesNothingAndStopsDraining) {
  const HoldCase& c = GetParam();
  TestPort port("loopback");
  ASSERT_TRUE(port);
  // The CTS and DSR rows turn on output flow control, so clearing the end's own RTS or DTR, which
  // it sees as CTS or DSR on a loop-back, holds its transmitter.
  ASSERT_TRUE(port.SetLine(1200, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | c.flags));
  const auto charTime = std::chrono::duration<double>(10.0 / 1200);
  ASSERT_TRUE(port->Escape(c.hold));
  const BYTE bytes[] = {'a', 'b', 'c', 'd'};
  // While held, Transmit takes nothing.
  EXPECT_EQ(port->Transmit(bytes), 0);

  ASSERT_TRUE(port->Escape(c.release));
  const auto start = Clock::now();
  EXPECT_EQ(port->Transmit(bytes), 4);
  ASSERT_TRUE(port->Escape(c.hold));
  // Characters already on the line finish; no other starts while held.
  const auto started = static_cast<std::size_t>((Clock::now() - start) / charTime) + 1;
  // Six character times is enough for an unheld transmitter to have sent all four bytes, so a hold
  // that failed would show up here.
  std::this_thread::sleep_for(6 * charTime);
  port.Pump();
  EXPECT_LE(port.received.size(), started);
  ASSERT_TRUE(port->Escape(c.release));
  ASSERT_TRUE(port.WaitForBytes(4));
  EXPECT_EQ(port.received, "abcd");
}

// The lambda names each instance after its hold, for example "xoff" or "cts".
INSTANTIATE_TEST_SUITE_P(Table, Holds,
                         testing::Values(HoldCase{"xoff", 0, SETXOFF, SETXON}, HoldCase{"break", 0, SETBREAK, CLRBREAK},
                                         HoldCase{"cts", DCB_fOutxCtsFlow, CLRRTS, SETRTS},
                                         HoldCase{"dsr", DCB_fOutxDsrFlow, CLRDTR, SETDTR}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualUartTest, BreakIsSeenOnceWhenItStarts) {
  TestPort a("pair/brk/a");
  TestPort b("pair/brk/b");
  ASSERT_TRUE(a && b);
  // Setting break twice must still raise CE_BREAK only once at the peer, because only the start of
  // a break counts.
  ASSERT_TRUE(a->Escape(SETBREAK));
  ASSERT_TRUE(a->Escape(SETBREAK));
  EXPECT_EQ(b->TakeLineErrors(), CE_BREAK);
  EXPECT_EQ(b->TakeLineErrors(), 0u);
  ASSERT_TRUE(a->Escape(CLRBREAK));
  // Ending a break reports nothing, and a new break after it is reported again; the sending end a
  // never sees its own break.
  EXPECT_EQ(b->TakeLineErrors(), 0u);
  ASSERT_TRUE(a->Escape(SETBREAK));
  EXPECT_EQ(b->TakeLineErrors(), CE_BREAK);
  EXPECT_EQ(a->TakeLineErrors(), 0u);
}

TEST_F(VirtualUartTest, StateTakesWhatAUartCanAndDrivesTheLines) {
  TestPort port("loopback");
  ASSERT_TRUE(port);
  SetLastError(0);
  // 4,000,000 baud is the highest rate accepted; one above it fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(port.SetLine(4'000'001));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(port.SetLine(4'000'000));

  // In the DCB flag word fDtrControl starts at bit 4 and fRtsControl at bit 12, so shifting places
  // each control value in the packed flags SetLine takes.
  constexpr DWORD kDtrEnable = DTR_CONTROL_ENABLE << 4;
  constexpr DWORD kRtsHandshake = RTS_CONTROL_HANDSHAKE << 12;
  ASSERT_TRUE(port.SetLine(9600, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | kDtrEnable | kRtsHandshake));
  // On a loop-back the end's own DTR shows as DSR plus RLSD, and RTS raised by the handshake shows
  // as CTS.
  EXPECT_EQ(port->ModemStatus(), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
  // Default flags leave DTR and RTS down again.
  ASSERT_TRUE(port.SetLine(9600));
  EXPECT_EQ(port->ModemStatus(), 0u);

  // Escape codes outside the set the device handles are rejected with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(port->Escape(7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(port->Escape(10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(VirtualUartTest, RtsToggleIsOnWhileTheFifoHoldsBytes) {
  TestPort port("loopback");
  ASSERT_TRUE(port);
  // With RTS toggle, RTS is up only while bytes wait to be sent, and the loop-back sees it as CTS.
  ASSERT_TRUE(port.SetLine(1200, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | (RTS_CONTROL_TOGGLE << 12)));
  EXPECT_EQ(port->ModemStatus(), 0u);
  const BYTE bytes[] = {'t', 'o', 'g'};
  ASSERT_EQ(port->Transmit(bytes), 3);
  const DWORD lines = port->ModemStatus();
  // At 1200 baud three bytes take 25 ms, and a delayed thread may find the FIFO already empty, so
  // the line is checked only while bytes remain.
  if (port->OutputQueued() > 0) {
    EXPECT_EQ(lines, MS_CTS_ON);
  }
  ASSERT_TRUE(port.WaitUntil([&] { return port->OutputQueued() == 0; }, false, true));
  EXPECT_EQ(port->ModemStatus(), 0u);
}

TEST_F(VirtualUartTest, RtsHandshakeDropsWhileTheReceiverIsFull) {
  Control("loopback").SetInstant(true);
  TestPort port("loopback");
  ASSERT_TRUE(port);
  ASSERT_TRUE(
      port.SetLine(9600, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | DCB_fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << 12)));
  EXPECT_EQ(port->ModemStatus(), MS_CTS_ON);
  const std::string text(VirtualWire::kBacklog + 100, 'h');
  const auto bytes = std::span(reinterpret_cast<const BYTE*>(text.data()), text.size());
  const ssize_t taken = port->Transmit(bytes);
  // At least kBacklogHigh bytes go through before RTS drops, and the rest are refused.
  EXPECT_GE(taken, static_cast<ssize_t>(VirtualWire::kBacklogHigh));
  EXPECT_EQ(port->ModemStatus(), 0u);
  EXPECT_EQ(port->Transmit(bytes.subspan(static_cast<std::size_t>(taken))), 0) << "held by its own CTS";
  // Emptying the receiver raises RTS, and so CTS, again.
  port.Pump();
  EXPECT_EQ(port->ModemStatus(), MS_CTS_ON);
  EXPECT_EQ(port.errors, 0u);
}

TEST_F(VirtualUartTest, BytesBeyondTheBacklogAreAnOverrun) {
  TestPort port("loopback");
  ASSERT_TRUE(port);
  const std::string text(VirtualWire::kBacklog + 10, 'o');
  // Injecting kBacklog + 10 bytes at once overflows the receiver: the first kBacklog arrive and
  // the rest set CE_OVERRUN.
  Control("loopback").InjectReceived(std::span(reinterpret_cast<const BYTE*>(text.data()), text.size()));
  port.Pump();
  EXPECT_EQ(port.received.size(), VirtualWire::kBacklog);
  EXPECT_EQ(port.errors, CE_OVERRUN);
}

TEST_F(VirtualUartTest, ImmediateByteGoesAheadOfTheQueuedOnes) {
  TestPort port("loopback");
  ASSERT_TRUE(port);
  // At 300 baud a character takes about 33 ms, so the immediate byte is queued long before the
  // FIFO drains.
  ASSERT_TRUE(port.SetLine(300));
  const BYTE bytes[] = {'1', '2', '3'};
  ASSERT_EQ(port->Transmit(bytes), 3);
  ASSERT_TRUE(port->TransmitImmediate('!'));
  ASSERT_TRUE(port.WaitForBytes(4));
  // Behind the character on the line ('2' too when the thread was held up for a character time).
  EXPECT_TRUE(port.received == "1!23" || port.received == "12!3") << port.received;
}

TEST_F(VirtualUartTest, PurgeEmptiesTheQueues) {
  TestPort port("loopback");
  ASSERT_TRUE(port);
  ASSERT_TRUE(port.SetLine(1200));
  const BYTE bytes[] = {'1', '2', '3'};
  ASSERT_EQ(port->Transmit(bytes), 3);
  // PurgeOutput drops the bytes not yet sent.
  port->PurgeOutput();
  EXPECT_EQ(port->OutputQueued(), 0u);

  Control("loopback").InjectReceived(bytes);
  // PurgeInput drops the injected bytes before Pump can read them.
  port->PurgeInput();
  port.Pump();
  EXPECT_EQ(port.received, "");
}

// A thread already asleep on an end's wait must wake for a change made after it went to sleep:
// a peer's write (with line time or instant), the peer's lines, its own loop-back.
struct WakeCase {
  const char* sleeper;
  const char* actor;
  bool instant;
  // When false the actor raises RTS, and the sleeper expects to see CTS.
  bool write;  // else SETRTS
};

class Waking : public VirtualUartTest, public testing::WithParamInterface<WakeCase> {};

TEST_P(Waking, ASleepingWaiterWakesForChangesMadeAfterItAsked) {
  const WakeCase& c = GetParam();
  Control(c.actor).SetInstant(c.instant);
  TestPort sleeper(c.sleeper);
  const bool loopback = std::string(c.sleeper) == c.actor;
  std::optional<TestPort> other;
  if (!loopback) other.emplace(c.actor);
  TestPort& actor = loopback ? sleeper : *other;
  ASSERT_TRUE(sleeper && actor);
  ASSERT_TRUE(sleeper.SetLine(115200));
  ASSERT_TRUE(actor.SetLine(115200));

  const WaitDriver::Need need = sleeper->WhatToWaitFor(true, false);
  // The need must name a file descriptor and no deadline, so only that descriptor can end the poll
  // below.
  ASSERT_GE(need.fd, 0);
  EXPECT_TRUE(need.deadline.IsNever());
  std::thread act([&] {
    std::this_thread::sleep_for(20ms);
    const BYTE byte = 'w';
    if (c.write) {
      EXPECT_EQ(actor->Transmit(std::span(&byte, 1)), 1);
    } else {
      EXPECT_TRUE(actor->Escape(SETRTS));
    }
  });
  pollfd fd{need.fd, need.events, 0};
  // poll returns 1 once the descriptor is ready; the hang guard turns a missed wake into a failure
  // instead of a hang.
  EXPECT_EQ(::poll(&fd, 1, static_cast<int>(testing_support::kHangGuard / 1ms)), 1) << "the sleeper was not woken";
  act.join();
  if (c.write) {
    ASSERT_TRUE(sleeper.WaitForBytes(1));
    EXPECT_EQ(sleeper.received, "w");
  } else {
    EXPECT_EQ(sleeper->ModemStatus(), MS_CTS_ON);
  }
}

// Pair rows cover the peer's write with line time and in instant mode, and the peer's RTS.
// Loop-back rows cover the end's own write and its own RTS.
INSTANTIATE_TEST_SUITE_P(
    Table, Waking,
    testing::Values(WakeCase{"pair/k/b", "pair/k/a", false, true}, WakeCase{"pair/k/b", "pair/k/a", true, true},
                    WakeCase{"pair/k/b", "pair/k/a", false, false}, WakeCase{"loopback", "loopback", false, true},
                    WakeCase{"loopback", "loopback", true, true}, WakeCase{"loopback", "loopback", true, false}));

TEST_F(VirtualUartTest, IdleEndHasNothingDue) {
  TestPort port("loopback");
  ASSERT_TRUE(port);
  port.Pump();
  const WaitDriver::Need need = port->WhatToWaitFor(true, true);
  EXPECT_TRUE(need.deadline.IsNever());
  pollfd fd{need.fd, need.events, 0};
  // An idle end's descriptor is not ready and it has no deadline, so a zero-time poll finds
  // nothing.
  EXPECT_EQ(::poll(&fd, 1, 0), 0);
}

TEST_F(VirtualUartTest, WriterAndReaderThreadsMoveEveryByteInOrder) {
  for (const bool instant : {false, true}) {
    SCOPED_TRACE(instant ? "instant" : "line time");
    Control("pair/stream/a").SetInstant(instant);
    TestPort a("pair/stream/a");
    TestPort b("pair/stream/b");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a.SetLine(4'000'000));
    ASSERT_TRUE(b.SetLine(4'000'000));
    // Instant mode moves 300,000 bytes. Line time moves 3,000 bytes, which takes about 7.5 ms at 4
    // Mbaud 8N1.
    std::string text(instant ? 300'000 : 3'000, '\0');
    // The pattern repeats every 251 bytes, so a dropped or repeated block whose length is not a
    // multiple of 251 shifts it and fails the comparison.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i % 251);

    std::thread writer([&] { EXPECT_TRUE(a.TransmitAll(text)); });
    EXPECT_TRUE(b.WaitForBytes(text.size()));
    writer.join();
    EXPECT_EQ(b.received.size(), text.size());
    // EXPECT_TRUE keeps a mismatch from printing both long strings.
    EXPECT_TRUE(b.received == text);
    EXPECT_EQ(b.errors, 0u);
  }
}

// Through the engine: a thread blocked in a wait on one device's transfer is completed by a
// write on another thread, and a loop-back's event wait sees its own looped bytes.
class EngineTest : public VirtualUartTest {
 protected:
  // A failed open records a failure and returns null, so the caller's ASSERT ends the test.
  static std::shared_ptr<CommDevice> Device(const std::string& name) {
    auto backend = OpenVirtualDevice(name);
    EXPECT_NE(backend, nullptr) << name;
    return backend ? CommDevice::Create(std::move(backend)) : nullptr;
  }

  // A manual-reset, unsignalled event owned by ScopedHandle; the constructor points the OVERLAPPED
  // block at it.
  struct Overlapped {
    Overlapped() { block.hEvent = event; }
    ScopedHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED block{};
  };
};

TEST_F(EngineTest, PendingReadCompletesWhenThePeerWrites) {
  for (const bool instant : {true, false}) {
    SCOPED_TRACE(instant ? "instant" : "line time");
    Control("pair/engine/a").SetInstant(instant);
    const auto a = Device("pair/engine/a");
    const auto b = Device("pair/engine/b");
    ASSERT_TRUE(a && b);

    char buffer[5] = {};
    Overlapped read;
    // The read is posted before any byte exists, so it must pend with ERROR_IO_PENDING.
    ASSERT_FALSE(b->ReadFile(buffer, 5, nullptr, &read.block));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    std::thread writer([&] {
      std::this_thread::sleep_for(20ms);
      Overlapped write;
      DWORD done = 0;
      // The write may finish at once or pend; either way all five bytes must be done.
      if (!a->WriteFile("hello", 5, &done, &write.block)) {
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        EXPECT_TRUE(a->GetOverlappedResult(&write.block, &done, TRUE));
      }
      EXPECT_EQ(done, 5u);
    });
    EXPECT_EQ(WaitForSingleObject(read.block.hEvent, static_cast<DWORD>(testing_support::kHangGuard / 1ms)),
              WAIT_OBJECT_0);
    writer.join();
    DWORD done = 0;
    // FALSE means do not wait, since the read's event has already been signalled.
    EXPECT_TRUE(b->GetOverlappedResult(&read.block, &done, FALSE));
    EXPECT_EQ(std::string(buffer, done), "hello");
    a->HandleClosed();
    b->HandleClosed();
  }
}

// Both ends write and read at once, each through its own engine: a back end that called the
// peer's engine from inside its own engine's call would take the two engine locks in opposite
// orders here.
TEST_F(EngineTest, FullDuplexThroughTwoEngines) {
  Control("pair/duplex/a").SetInstant(true);
  const auto a = Device("pair/duplex/a");
  const auto b = Device("pair/duplex/b");
  ASSERT_TRUE(a && b);
  // Each side writes 1000 of its own letter, then reads 1000 of the peer's letter, for 200 rounds.
  auto talk = [](CommDevice& device, char self, char peer) {
    std::string message(1000, self);
    std::string answer(1000, '\0');
    const std::string expected(1000, peer);
    for (int round = 0; round < 200; ++round) {
      Overlapped write;
      Overlapped read;
      DWORD done = 0;
      if (!device.WriteFile(message.data(), 1000, &done, &write.block)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_TRUE(device.GetOverlappedResult(&write.block, &done, TRUE));
      }
      if (!device.ReadFile(answer.data(), 1000, &done, &read.block)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(read.block.hEvent, static_cast<DWORD>(testing_support::kHangGuard / 1ms)),
                  WAIT_OBJECT_0);
        ASSERT_TRUE(device.GetOverlappedResult(&read.block, &done, FALSE));
      }
      ASSERT_EQ(done, 1000u);
      ASSERT_EQ(answer, expected);
    }
  };
  std::thread other([&] { talk(*b, 'b', 'a'); });
  talk(*a, 'a', 'b');
  other.join();
  a->HandleClosed();
  b->HandleClosed();
}

// The engine does not serve writes after CLRBREAK by itself: the end's release of its hold
// must wake the thread waiting for the write.
TEST_F(EngineTest, WriteHeldByABreakGoesOnWhenTheBreakEnds) {
  for (const bool instant : {true, false}) {
    SCOPED_TRACE(instant ? "instant" : "line time");
    Control("loopback").SetInstant(instant);
    const auto port = Device("loopback");
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->EscapeCommFunction(SETBREAK));
    Overlapped write;
    DWORD done = 0;
    // The break holds the transmitter, so the write cannot finish and must pend.
    ASSERT_FALSE(port->WriteFile("brk", 3, &done, &write.block));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    std::thread release([&] {
      std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(port->EscapeCommFunction(CLRBREAK));
    });
    EXPECT_EQ(WaitForSingleObject(write.block.hEvent, static_cast<DWORD>(testing_support::kHangGuard / 1ms)),
              WAIT_OBJECT_0);
    release.join();
    EXPECT_TRUE(port->GetOverlappedResult(&write.block, &done, FALSE));
    EXPECT_EQ(done, 3u);
    port->HandleClosed();
  }
}

struct EventCase {
  bool instant;
  DWORD mask;
};

class LoopBackEvents : public EngineTest, public testing::WithParamInterface<EventCase> {};

// The event wait is pending, its thread asleep, when the write comes from another thread.
TEST_P(LoopBackEvents, PendingEventWaitSeesAWriteMadeAfterItStarted) {
  const EventCase& c = GetParam();
  Control("loopback").SetInstant(c.instant);
  const auto port = Device("loopback");
  ASSERT_TRUE(port);
  // The expected events equal the mask: looped bytes raise EV_RXCHAR, and a drained output raises
  // EV_TXEMPTY.
  ASSERT_TRUE(port->SetCommMask(c.mask));
  DWORD events = 0;
  Overlapped wait;
  ASSERT_FALSE(port->WaitCommEvent(&events, &wait.block));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    Overlapped write;
    DWORD done = 0;
    if (!port->WriteFile("xyz", 3, &done, &write.block)) {
      EXPECT_TRUE(port->GetOverlappedResult(&write.block, &done, TRUE));
    }
  });
  EXPECT_EQ(WaitForSingleObject(wait.block.hEvent, static_cast<DWORD>(testing_support::kHangGuard / 1ms)),
            WAIT_OBJECT_0);
  writer.join();
  EXPECT_EQ(events, c.mask);
  port->HandleClosed();
}

INSTANTIATE_TEST_SUITE_P(Table, LoopBackEvents,
                         testing::Values(EventCase{true, EV_RXCHAR}, EventCase{false, EV_RXCHAR},
                                         EventCase{true, EV_TXEMPTY}, EventCase{false, EV_TXEMPTY}));

}  // namespace
}  // namespace serial::platform
