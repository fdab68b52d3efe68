/*
 * Checks the line-control and status calls of a port on the loop-back plug. It covers the failure
 * code each call raises on a closed port, the device calls that line and buffer changes turn into,
 * and how modem signals and error flags follow the plug's wiring. It also covers how TransmitChar
 * and CTS flow control show in the counts, and how WaitForEvent ends. The port and the plug's
 * control object come from the fixture. The control object logs device calls and can inject
 * errors, rings and bytes, and tests clear its log before comparing it.
 */
#include "serial/CustomComPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LoopBack.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"

namespace serial {
namespace {

using testing_support::LoopBackTest;

// Starts every test with an empty event mask, so Open starts no event thread and WaitForEvent may
// be called.
class LineControl : public LoopBackTest {
 protected:
  void SetUp() override {
    LoopBackTest::SetUp();
    // Runs after the base SetUp, so the empty mask is what each test starts from.
    port.SetEvents({});
  }
};

TEST_F(LineControl, OnAClosedPortEachOperationReportsItsOwnFailureWithTheDeviceError) {
  TComEvents events{evRxChar};
  // Each entry pairs a call with the code it must fail with. The four count and status queries
  // share one code, as do both purges and both escape-function setters.
  const std::vector<std::pair<TComExceptions, std::function<void()>>> cases = {
      {CE_ClearComFailed, [&] { port.InputCount(); }},
      {CE_ClearComFailed, [&] { port.OutputCount(); }},
      {CE_ClearComFailed, [&] { port.StateFlags(); }},
      {CE_ClearComFailed, [&] { port.LastErrors(); }},
      {CE_ModemStatFailed, [&] { port.Signals(); }},
      {CE_EscapeComFailed, [&] { port.SetDTR(true); }},
      {CE_EscapeComFailed, [&] { port.SetXonXoff(false); }},
      {CE_PurgeFailed, [&] { port.ClearBuffer(true, true); }},
      {CE_PurgeFailed, [&] { port.AbortAllAsync(); }},
      {CE_TransmitFailed, [&] { port.TransmitChar(u'a'); }},
      {CE_WaitFailed, [&] { port.WaitForEvent(events, 0, 100); }},
  };
  for (const auto& [code, call] : cases) {
    try {
      call();
      // A call that returns normally is recorded as a failure and the loop goes on, so one run
      // lists every call that stayed silent.
      ADD_FAILURE() << "no failure for code " << int(code);
    } catch (const EComPort& failure) {
      EXPECT_EQ(failure.Code(), ComErrorCode(code));
      // On a closed port the handle is invalid, so every failure also carries the invalid-handle
      // device error.
      EXPECT_EQ(failure.WinCode(), static_cast<std::int32_t>(platform::ERROR_INVALID_HANDLE));
    }
  }
}

TEST_F(LineControl, LinesReachTheDeviceAsEscapeAndPurgeCodes) {
  port.Open();
  // Open makes device calls of its own; clearing the log here leaves only the eleven calls below.
  control->ClearCallLog();
  port.SetDTR(true);
  port.SetDTR(false);
  port.SetRTS(true);
  port.SetRTS(false);
  port.SetBreak(true);
  port.SetBreak(false);
  port.SetXonXoff(true);
  port.SetXonXoff(false);
  // Even with both flags false, ClearBuffer still reaches the device, as a purge with no flags
  // set.
  port.ClearBuffer(false, false);
  port.ClearBuffer(true, true);
  // AbortAllAsync issues its own purge, with flags different from ClearBuffer(true, true).
  port.AbortAllAsync();
  const std::vector<std::string> expected = {"EscapeCommFunction(5)", "EscapeCommFunction(6)", "EscapeCommFunction(3)",
                                             "EscapeCommFunction(4)", "EscapeCommFunction(8)", "EscapeCommFunction(9)",
                                             "EscapeCommFunction(2)", "EscapeCommFunction(1)", "PurgeComm(0x00000000)",
                                             "PurgeComm(0x0000000C)", "PurgeComm(0x00000003)"};
  // The log holds one entry per call, in the order the calls were made; each setter's on and off
  // give two different codes.
  EXPECT_EQ(control->CallLog(), expected);
}

TEST_F(LineControl, SignalsFollowTheWiredLines) {
  port.Open();
  // Freshly opened, the port reports no input signal up.
  EXPECT_EQ(port.Signals(), TComSignals{});
  port.SetRTS(true);
  // RTS alone raises only CTS, so the plug joins RTS to CTS.
  EXPECT_EQ(port.Signals(), TComSignals{csCTS});
  port.SetDTR(true);
  control->RaiseRing(true);
  // DTR raises DSR and RLSD together, the injected ring adds Ring, and CTS stays up from RTS.
  EXPECT_EQ(port.Signals(), (TComSignals{csCTS, csDSR, csRing, csRLSD}));
}

TEST_F(LineControl, AParityErrorCountsOnlyWhileParityIsCheckedAndEachErrorIsReportedOnce) {
  port.Open();
  control->InjectParityError();
  control->InjectFramingError();
  // The parity error is dropped because parity is not checked yet, while the framing error is
  // reported.
  EXPECT_EQ(port.LastErrors(), TComErrors{ceFrame});
  port.Parity().SetCheck(true);
  control->InjectParityError();
  EXPECT_EQ(port.LastErrors(), TComErrors{ceRxParity});
  // Reading the errors clears them, so a second read straight after finds none.
  EXPECT_EQ(port.LastErrors(), TComErrors{});
}

TEST_F(LineControl, TransmitCharSendsTheLowByteAndCountsSeeIt) {
  port.Open();
  // U+0105 does not fit in a byte; only its low byte 0x05 is sent and looped back.
  port.TransmitChar(u'\u0105');
  // The plug loops the byte straight back, so it already counts as input and nothing is left to
  // send.
  EXPECT_EQ(port.InputCount(), 1);
  EXPECT_EQ(port.OutputCount(), 0);
  EXPECT_EQ(port.StateFlags(), TComStateFlags{});
  char byte = 0;
  ASSERT_EQ(port.Read(&byte, 1), 1);
  EXPECT_EQ(byte, '\x05');
}

TEST_F(LineControl, ACharacterThatFlowControlHoldsShowsAsWaitingUntilItHasGone) {
  // The flow setting is made before Open so it is in force from the moment the port opens.
  port.FlowControl().SetOutCTSFlow(true);
  port.Open();
  // RTS is off, so the loop-back plug holds CTS low.
  port.TransmitChar(u'Z');
  // Held by CTS, the character shows both as held and as waiting to be transmitted, and has not
  // looped back.
  EXPECT_EQ(port.StateFlags(), (TComStateFlags{fCtlHold, fTxim}));
  EXPECT_EQ(port.InputCount(), 0);
  // Raising RTS raises CTS through the plug, which releases the held character. The next queries
  // see it arrived and no hold left.
  port.SetRTS(true);
  EXPECT_EQ(port.InputCount(), 1);
  EXPECT_EQ(port.StateFlags(), TComStateFlags{});
  char byte = 0;
  ASSERT_EQ(port.Read(&byte, 1), 1);
  EXPECT_EQ(byte, 'Z');
}

TEST_F(LineControl, WaitForEventEndsByEventTimeOutOrStopAndIsRefusedWhileTheThreadRuns) {
  port.Open();
  TComEvents events{evRxChar};
  // With no stop handle and nothing arriving within 100, the wait ends by timeout and leaves the
  // events empty.
  port.WaitForEvent(events, 0, 100);
  EXPECT_EQ(events, TComEvents{});
  // The thread's next synchronous call may reuse the wait's record: it is left as a fresh one.
  EXPECT_EQ(port.WriteStr(u""), 0);

  // Setting the mask forgets earlier events, so the byte is sent until the wait has seen one.
  std::atomic<bool> seen{false};
  // Writes a byte every 10 ms, up to 2000 times, until the wait has seen one. A single early write
  // could land before the wait sets its mask and be forgotten.
  auto writer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000 && !seen; ++i) {
      port.WriteStr(u"a");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  events = TComEvents{evRxChar, evError};
  // Asks for received characters or errors; only evRxChar comes back, because the loop-back
  // produces no error.
  port.WaitForEvent(events, 0, 20000);
  seen = true;
  // Joins the writer so its last write cannot overlap the steps that follow.
  writer.get();
  EXPECT_EQ(events, TComEvents{evRxChar});

  // Creates an unsignalled manual-reset event as the stop handle. Another thread signals it,
  // ending a wait that has a timeout of -1 and leaving no events.
  const platform::HANDLE stop = platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, nullptr);
  auto setter = std::async(std::launch::async, [stop] { platform::SetEvent(stop); });
  events = TComEvents{evRing};
  port.WaitForEvent(events, stop, -1);
  EXPECT_EQ(events, TComEvents{});
  setter.get();
  platform::CloseHandle(stop);

  events = TComEvents{evRing};
  try {
    // A stop value that is not an open handle makes the wait fail with the invalid-handle error
    // instead of waiting.
    port.WaitForEvent(events, 0xBAD0BAD0u, -1);
    ADD_FAILURE() << "a bogus stop handle was waited for";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), ComErrorCode(CE_WaitFailed));
    EXPECT_EQ(failure.WinCode(), static_cast<std::int32_t>(platform::ERROR_INVALID_HANDLE));
  }
  port.Close();
  // Reopening with a non-empty mask starts the event thread. WaitForEvent must then refuse with
  // CE_ThreadCreated before it sets any device mask, which the empty SetCommMask log confirms.
  port.SetEvents({evRxChar});
  port.Open();
  control->ClearCallLog();
  try {
    port.WaitForEvent(events, 0, 10);
    ADD_FAILURE() << "waited while the event thread runs";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), ComErrorCode(CE_ThreadCreated));
  }
  EXPECT_TRUE(Calls("SetCommMask").empty());
}

}  // namespace
}  // namespace serial
