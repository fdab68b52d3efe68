/*
 * Checks how events reach handlers from a port's event thread. It covers the tester's COM1 round
 * trip, the thread each sync method runs handlers on, line changes with their new states, handlers
 * that always throw, the order errors and characters are serviced in within one wake, and received
 * bytes going to OnRxBuf and links instead of OnRxChar. Most tests use the loop-back fixture, and
 * the Delivery tests run once per sync method. ServeUntil waits on the test thread for a condition
 * while handlers run.
 */
#include "serial/ComPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "LoopBack.h"

namespace serial {
namespace {

using testing_support::LoopBackTest;
using testing_support::ServeUntil;
using testing_support::Wake;

// The tester's flow: COM1 (mapped to the loop-back plug by the test environment) at the
// tester's settings, the text sent, OnRxChar on the owner's thread, the answer read back.
TEST(ComPortFlow, TheTesterTextComesBackThroughOnRxChar) {
  // Starts with no virtual ports left over from earlier tests.
  platform::VirtualPorts::RemoveAll();
  TComPort port(nullptr);
  port.SetPort(u"COM1");
  port.SetEvents({evRxChar, evError});
  String answer;
  std::thread::id deliveredOn;
  port.SetOnRxChar([&](TObject*, std::int32_t Count) {
    deliveredOn = std::this_thread::get_id();
    String text;
    port.ReadStr(text, Count);
    answer += text;
  });
  // Opens the port through its Connected property.
  port.SetConnected(true);
  ASSERT_TRUE(port.Connected());
  EXPECT_EQ(port.WriteStr(u"Tekst Testowy\r\n"), 15);
  EXPECT_TRUE(ServeUntil([&] { return answer.size() >= 15; }));
  EXPECT_EQ(answer, u"Tekst Testowy\r\n");
  // With the sync method left unchanged, the handler runs on this test's own thread.
  EXPECT_EQ(deliveredOn, std::this_thread::get_id());
  port.SetConnected(false);
  EXPECT_FALSE(port.Connected());
}

// Runs each test once for every sync method given at instantiation.
class Delivery : public LoopBackTest, public ::testing::WithParamInterface<TSyncMethod> {};

TEST_P(Delivery, EventsReachTheThreadTheSyncMethodChoosesInServicingOrder) {
  port.SetSyncMethod(GetParam());
  port.SetEvents({evRxChar, evError, evCTS});
  std::atomic<int> count{0};
  std::atomic<bool> onMain{true};
  port.SetOnRxChar([&](TObject*, std::int32_t n) {
    onMain = onMain && IsMainThread();
    count += n;
    Wake();
  });
  std::atomic<int> cts{0};
  port.SetOnCTSChange([&](TObject*, bool on) {
    if (on) ++cts;
    Wake();
  });
  port.Open();
  port.WriteStr(u"abc");
  EXPECT_TRUE(ServeUntil([&] { return count >= 3; }));
  port.SetRTS(true);
  // RTS raises CTS on the plug, so a CTS change with the line on must follow.
  EXPECT_TRUE(ServeUntil([&] { return cts >= 1; }));
  port.Close();
  // Only smNone runs handlers on the event thread; both other methods deliver on the main thread.
  EXPECT_EQ(onMain.load(), GetParam() != smNone);
}

// DTR is wired to DSR and DCD on the loop-back plug; DCD can also be forced alone.
TEST_P(Delivery, LineChangesArriveWithTheNewStateOfTheirLine) {
  port.SetSyncMethod(GetParam());
  port.SetEvents({evDSR, evRLSD});
  testing_support::Journal heard;
  port.SetOnDSRChange([&](TObject*, bool on) { heard.Add(on ? "DSR on" : "DSR off"); });
  port.SetOnRLSDChange([&](TObject*, bool on) { heard.Add(on ? "RLSD on" : "RLSD off"); });
  port.Open();
  heard.Clear();
  const auto step = [&](const std::function<void()>& change, const std::vector<std::string>& expected) {
    heard.Clear();
    change();
    EXPECT_TRUE(ServeUntil([&] { return heard.Entries().size() >= expected.size(); }));
    EXPECT_EQ(heard.Entries(), expected);
  };
  // DTR drives DSR and DCD together, and the DSR change is heard before the RLSD one.
  step([&] { port.SetDTR(true); }, {"DSR on", "RLSD on"});
  step([&] { port.SetDTR(false); }, {"DSR off", "RLSD off"});
  // Forcing DCD alone changes only RLSD.
  step([&] { control->SetDcd(true); }, {"RLSD on"});
  port.Close();
  // Resets the plug's DCD after Close so it does not stay forced high.
  control->SetDcd(false);
}

TEST_P(Delivery, HandlersThatAlwaysThrowNeverStopClosingAndReopening) {
  port.SetSyncMethod(GetParam());
  port.SetEvents({evRxChar});
  std::atomic<int> calls{0};
  std::atomic<int> shown{0};
  SetApplicationExceptionHandler([&](TObject*, const std::exception&) { ++shown; });
  port.SetOnRxChar([&](TObject*, std::int32_t) {
    ++calls;
    Wake();
    throw std::runtime_error("handler failure");
  });
  // Two rounds show that a handler throwing every time still leaves the port able to close and
  // open again.
  for (int round = 0; round < 2; ++round) {
    calls = 0;
    port.Open();
    port.WriteStr(u"x");
    EXPECT_TRUE(ServeUntil([&] { return calls >= 1; }));
    port.Close();
  }
  SetApplicationExceptionHandler(nullptr);
  // Only the window's procedure shows failures; the other methods end their event thread.
  EXPECT_EQ(shown.load() > 0, GetParam() == smWindowSync);
}

INSTANTIATE_TEST_SUITE_P(SyncMethods, Delivery, ::testing::Values(smThreadSync, smWindowSync, smNone),
                         [](const auto& info) {
                           switch (info.param) {
                             case smThreadSync: return "ThreadSync";
                             case smWindowSync: return "WindowSync";
                             default: return "None";
                           }
                         });

TEST_F(LoopBackTest, AnErrorIsServicedBeforeTheCharactersOfTheSameWakeAndReportedOnce) {
  port.SetEvents({evRxChar, evError, evRing});
  std::vector<std::string> heard;
  port.SetOnRing([&](TObject*) { heard.push_back("ring"); });
  port.SetOnError([&](TObject*, TComErrors errors) { heard.push_back(errors == TComErrors{ceFrame} ? "frame" : "?"); });
  port.SetOnRxChar([&](TObject*, std::int32_t) {
    heard.push_back("rx");
    String drop;
    port.ReadStr(drop, 16);
  });
  std::atomic<bool> queued{false};
  // The hook only notes that a delivery is waiting instead of waking this thread, so nothing is
  // serviced until ServeUntil runs.
  SetWakeMainThread([&] { queued = true; });
  port.Open();
  control->RaiseRing(true);
  // The ring's delivery now waits for this thread, so the next events gather into one wake.
  for (int i = 0; i < 2000 && !queued; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives the ring up to 2000 polls of 5 ms, about 10 s, to reach delivery.
  ASSERT_TRUE(queued);
  // The framing error and the byte both arrive while the ring's delivery waits, so the event
  // thread takes them in one wake.
  control->InjectFramingError();
  const platform::BYTE byte = 'q';
  control->InjectReceived({&byte, 1});
  EXPECT_TRUE(ServeUntil([&] { return heard.size() >= 3; }));
  SetWakeMainThread(nullptr);
  // Within that wake the error is serviced before the characters.
  EXPECT_EQ(heard, (std::vector<std::string>{"ring", "frame", "rx"}));
  // The event thread already took the error, so reading the errors now finds none.
  EXPECT_EQ(port.LastErrors(), TComErrors{});
  port.Close();
}

TEST_F(LoopBackTest, ReceivedBytesGoToOnRxBufAndLinksInsteadOfOnRxChar) {
  port.SetEvents({evRxChar});
  std::string viaPort;
  std::string viaLink;
  int rxChar = 0;
  port.SetOnRxChar([&](TObject*, std::int32_t) { ++rxChar; });
  port.SetOnRxBuf(
      [&](TObject*, const void* data, std::int32_t n) { viaPort.append(static_cast<const char*>(data), n); });
  // With triggers off, received bytes go to OnRxBuf and OnRxChar is not called.
  port.SetTriggersOnRxChar(false);
  port.Open();
  port.WriteStr(u"one");
  EXPECT_TRUE(ServeUntil([&] { return viaPort.size() >= 3; }));
  port.Close();
  port.SetTriggersOnRxChar(true);
  TComLink link;
  link.SetOnRxBuf(
      [&](TObject*, const void* data, std::int32_t n) { viaLink.append(static_cast<const char*>(data), n); });
  // With triggers back on, a link wanting received data takes them over again. The bytes reach
  // both the port's OnRxBuf and the link.
  port.RegisterLink(&link);
  port.Open();
  port.WriteStr(u"two");
  EXPECT_TRUE(ServeUntil([&] { return viaLink.size() >= 3; }));
  port.Close();
  port.UnRegisterLink(&link);
  EXPECT_EQ(viaPort, "onetwo");
  EXPECT_EQ(viaLink, "two");
  // OnRxChar never ran in either phase.
  EXPECT_EQ(rxChar, 0);
}

}  // namespace
}  // namespace serial
