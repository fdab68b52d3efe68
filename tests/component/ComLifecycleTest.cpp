/*
 * Exercises the open and close life of a com port on the loop-back fixture. SetUp hooks the four
 * open and close events, so heard records the order in which they fired. Each test drives the port
 * through failed, repeated or interrupted opens and closes, an unplug or destruction, then
 * compares what was heard with the order expected.
 */
#include "serial/CustomComPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LoopBack.h"

namespace serial {
namespace {

using testing_support::LoopBackTest;
using testing_support::ServeUntil;

class Lifecycle : public LoopBackTest {
 protected:
  void SetUp() override {
    LoopBackTest::SetUp();
    for (auto [name, setter] : {std::pair{"before open", &TCustomComPort::SetOnBeforeOpen},
                                std::pair{"after open", &TCustomComPort::SetOnAfterOpen},
                                std::pair{"before close", &TCustomComPort::SetOnBeforeClose},
                                std::pair{"after close", &TCustomComPort::SetOnAfterClose}}) {
      (port.*setter)([this, name](TObject*) { heard.push_back(name); });
    }
  }
  // The port outlives this fixture's members: it is closed while they still exist.
  void TearDown() override {
    // Close can throw, as it does after an unplug. The failure is swallowed so that teardown
    // itself does not fail the test.
    try {
      port.Close();
    } catch (const EComPort&) {
    }
  }
  std::vector<std::string> heard;
};

// A name with a NUL inside must not open the port its first part names (COM1 is a loop-back in
// the tests' port map).
TEST_F(Lifecycle, ANameThatNamesNoDeviceFailsTheOpenAndLeavesThePortClosed) {
  // Besides an unknown name, two names hold a NUL. The explicit lengths 9 and 17 keep the NUL and
  // what follows inside the string, so the open has to reject the whole name rather than stop at
  // the NUL.
  const struct {
    String port;
    platform::DWORD error;
  } cases[] = {{u"COM99", platform::ERROR_FILE_NOT_FOUND},
               {String(u"COM1\0junk", 9), platform::ERROR_INVALID_NAME},
               {String(u"virtual:loopback\0", 17), platform::ERROR_INVALID_NAME}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    heard.clear();
    port.SetPort(c.port);
    try {
      port.Open();
      ADD_FAILURE() << "opened";
    } catch (const EComPort& failure) {
      EXPECT_EQ(failure.Code(), 1);
      EXPECT_EQ(failure.WinCode(), static_cast<std::int32_t>(c.error));
      const std::string number = std::to_string(c.error);
      EXPECT_EQ(failure.Message(), u"Unable to open com port (Error: " + String(number.begin(), number.end()) + u")");
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.Handle(), platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(heard, std::vector<std::string>{"before open"});
  }
}

TEST_F(Lifecycle, WithAHookAFailedOpenGoesOnAndCountsAsOpenUntilClosed) {
  port.SetPort(u"COM99");
  std::vector<TComExceptions> reports;
  // With an exception hook set, failures go to the hook instead of being thrown, so Open carries
  // on through every later step.
  port.SetOnException([&](TObject*, TComExceptions failure, const String&, std::int64_t, const String&) {
    reports.push_back(failure);
  });
  port.Open();
  EXPECT_TRUE(port.Connected());
  // After the open fails, each following setup step fails in turn, and the modem status is read
  // three times. Every failure adds one report.
  EXPECT_EQ(reports,
            (std::vector<TComExceptions>{CE_OpenFailed, CE_SetupComFailed, CE_SetStateFailed, CE_TimeoutsFailed,
                                         CE_ModemStatFailed, CE_ModemStatFailed, CE_ModemStatFailed}));
  port.Close();
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(heard, (std::vector<std::string>{"before open", "after open", "before close", "after close"}));
}

TEST_F(Lifecycle, AnotherPortNameReopensAndTheSameNameDoesNothing) {
  port.SetEvents({evRxChar});
  port.Open();
  heard.clear();
  port.SetPort(u"virtual:loopback");
  EXPECT_TRUE(heard.empty());
  // A new name while the port is open closes it and reopens it on the new device, firing all four
  // events in that order.
  port.SetPort(u"virtual:pair/life/a");
  EXPECT_EQ(heard, (std::vector<std::string>{"before close", "after close", "before open", "after open"}));
  EXPECT_TRUE(port.Connected());
  port.Close();
  heard.clear();
  port.SetPort(u"virtual:loopback");
  EXPECT_TRUE(heard.empty());
}

TEST_F(Lifecycle, ClosingWhileADeliveryWaitsForThisThreadRunsItLateAndPurgesUnreadBytes) {
  port.SetEvents({evRxChar});
  std::vector<std::string> order;
  port.SetOnRxChar([&](TObject*, std::int32_t) { order.push_back(port.Connected() ? "rx while open" : "rx closed"); });
  port.SetOnBeforeClose([&](TObject*) { order.push_back("before close"); });
  std::atomic<bool> queued{false};
  // The hook is called when a delivery is queued for the main thread. The loop waits for it up to
  // 2000 times 5 ms, which is ten seconds.
  SetWakeMainThread([&] { queued = true; });
  port.Open();
  port.WriteStr(u"unread");
  for (int i = 0; i < 2000 && !queued; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SetWakeMainThread(nullptr);
  ASSERT_TRUE(queued);
  // Close fires before close first, then runs the waiting delivery while the port still counts as
  // open.
  port.Close();
  EXPECT_EQ(order, (std::vector<std::string>{"before close", "rx while open"}));
  // Reopening with no events shows that Close purged the six unread bytes, since none remain in
  // the input.
  port.SetEvents({});
  port.Open();
  EXPECT_EQ(port.InputCount(), 0);
  port.Close();
}

TEST_F(Lifecycle, ClosingFromItsOwnDeliveryIsRefusedAndTheThreadEnds) {
  port.SetEvents({evRxChar});
  std::atomic<bool> refused{false};
  port.SetOnRxChar([&](TObject*, std::int32_t) {
    try {
      // Closing from inside the port's own delivery throws instead of closing.
      port.Close();
    } catch (const Exception&) {
      refused = true;
    }
  });
  port.Open();
  port.WriteStr(u"x");
  EXPECT_TRUE(ServeUntil([&] { return refused.load(); }));
  port.Close();
  EXPECT_FALSE(port.Connected());
}

TEST_F(Lifecycle, AnUnpluggedDeviceFailsItsTransfersAndStillCloses) {
  port.SetEvents({evRxChar, evError});
  port.Open();
  control->Unplug();
  EXPECT_THROW(port.WriteStr(u"x"), EComPort);
  // After an unplug, Close may fail while purging, but the port still ends closed and after close
  // still fires.
  try {
    port.Close();
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), ComErrorCode(CE_PurgeFailed));
  }
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(heard.back(), "after close");
  control->Replug();
  port.Open();
  EXPECT_TRUE(port.Connected());
}

TEST_F(Lifecycle, DestroyingAnOpenPortClosesItAndTellsItsLinks) {
  TComLink link;
  link.SetOnConn([&](TObject*, bool OnOff) { heard.push_back(OnOff ? "link on" : "link off"); });
  {
    // Opening tells the link it is on. Destruction closes the port and tells the link it is off,
    // between before close and after close.
    TComPort doomed(nullptr);
    doomed.SetPort(u"virtual:pair/doomed/a");
    doomed.SetEvents({evRxChar});
    doomed.SetOnBeforeClose([&](TObject*) { heard.push_back("before close"); });
    doomed.SetOnAfterClose([&](TObject*) { heard.push_back("after close"); });
    doomed.RegisterLink(&link);
    doomed.Open();
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"link on", "before close", "link off", "after close"}));
  // The device is free again.
  port.SetPort(u"virtual:pair/doomed/a");
  port.Open();
  EXPECT_TRUE(port.Connected());
}

TEST_F(Lifecycle, AStoredConnectedOpensWhenLoadedAndAFailureIsShown) {
  std::vector<std::string> shown;
  SetApplicationExceptionHandler([&](TObject*, const std::exception& failure) { shown.push_back(failure.what()); });
  port.BeginLoading();
  // While loading, SetConnected opens nothing: no handle exists until EndLoading opens the port.
  port.SetConnected(true);
  EXPECT_EQ(port.Handle(), platform::INVALID_HANDLE_VALUE);
  port.EndLoading();
  EXPECT_TRUE(port.Connected());
  port.Close();
  port.SetPort(u"COM99");
  port.BeginLoading();
  port.SetConnected(true);
  // A failed open at the end of loading is not thrown. It goes to the application exception
  // handler, and the port stays closed.
  port.EndLoading();
  SetApplicationExceptionHandler(nullptr);
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(shown, std::vector<std::string>{"Unable to open com port (Error: 2)"});
}

TEST_F(Lifecycle, TheSetupDialogNeedsAProvider) {
  // With no provider registered, ShowSetupDialog throws. Once one is registered, it is called with
  // the port itself.
  EXPECT_THROW(port.ShowSetupDialog(), Exception);
  TCustomComPort* shownFor = nullptr;
  TCustomComPort::RegisterSetupDialog([&](TCustomComPort& ComPort) { shownFor = &ComPort; });
  port.ShowSetupDialog();
  TCustomComPort::RegisterSetupDialog(nullptr);
  EXPECT_EQ(shownFor, &port);
}

}  // namespace
}  // namespace serial
