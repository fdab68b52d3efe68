/*
 * Tests the in-process virtual ports: a single "loopback" port, and named pairs whose ends
 * "pair/<name>/a" and "pair/<name>/b" are wired to each other. A VirtualPortControl lets a test
 * raise lines, inject bytes and errors, unplug and replug a port, and read a log of calls.
 * TestPort from the fixture drives an end as the engine does. Port state is kept by name and
 * outlives each open, so every test clears it with RemoveAll in SetUp and TearDown.
 */
#include "serial/platform/devices/VirtualPorts.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "VirtualPortFixture.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"
#include "serial/platform/devices/CommDevice.h"

namespace serial::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::Control;
using testing_support::TestPort;

class VirtualPortsTest : public testing::Test {
 protected:
  // Clearing state both before and after each test keeps settings, injected errors and logs from
  // passing from one test to another.
  void SetUp() override { VirtualPorts::RemoveAll(); }
  void TearDown() override { VirtualPorts::RemoveAll(); }
};

struct NameCase {
  const char* name;
  bool valid;
};

class Names : public VirtualPortsTest, public testing::WithParamInterface<NameCase> {};

TEST_P(Names, OnlyVirtualPortNamesOpen) {
  const NameCase& c = GetParam();
  SetLastError(0);
  const auto backend = OpenVirtualDevice(c.name);
  EXPECT_EQ(backend != nullptr, c.valid);
  if (!c.valid) {
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(VirtualPorts::Control(c.name).has_value(), c.valid);
}

// Only the exact lowercase "loopback" opens. A pair name needs exactly three parts, the end a or
// b, and a non-empty middle part of letters, digits, underscore or hyphen. The 64-character middle
// part opens and the 65-character one does not.
INSTANTIATE_TEST_SUITE_P(
    Table, Names,
    testing::Values(NameCase{"loopback", true}, NameCase{"pair/x/a", true}, NameCase{"pair/Bench_2-x/b", true},
                    NameCase{"", false}, NameCase{"Loopback", false}, NameCase{"loopback/a", false},
                    NameCase{"pair/x/c", false}, NameCase{"pair/x/", false}, NameCase{"pair//a", false},
                    NameCase{"pair/a", false}, NameCase{"pair/x/y/a", false}, NameCase{"pair/x y/a", false},
                    NameCase{"pair/x/a/", false},
                    NameCase{"pair/0123456789012345678901234567890123456789012345678901234567890123/a", true},
                    NameCase{"pair/01234567890123456789012345678901234567890123456789012345678901234/a", false}));

// Each end is held by one opener at a time, and the two ends of a pair are held separately.
TEST_F(VirtualPortsTest, OneOpenerAtATimePerEnd) {
  auto a = OpenVirtualDevice("pair/excl/a");
  ASSERT_NE(a, nullptr);
  SetLastError(0);
  EXPECT_EQ(OpenVirtualDevice("pair/excl/a"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_NE(OpenVirtualDevice("pair/excl/b"), nullptr) << "the other end is a port of its own";

  a.reset();
  EXPECT_NE(OpenVirtualDevice("pair/excl/a"), nullptr) << "closing frees the port";
}

TEST_F(VirtualPortsTest, ClosedEndDropsItsLinesAndLosesWhatIsSentToIt) {
  // SetInstant is given before the open, so a control setting works on a port that no one has
  // opened yet.
  Control("pair/gap/a").SetInstant(true);
  TestPort a("pair/gap/a");
  TestPort b("pair/gap/b");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Escape(SETRTS) && a->Escape(SETDTR));
  // RTS and DTR raised at a show up at b as CTS, DSR and RLSD.
  EXPECT_EQ(b->ModemStatus(), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);

  // Closing a drops every line it had raised, and bytes b sends while a is closed are lost, not
  // kept for the next opener of a.
  a.Close();
  EXPECT_EQ(b->ModemStatus(), 0u);
  ASSERT_TRUE(b.TransmitAll("lost"));

  TestPort again("pair/gap/a");
  ASSERT_TRUE(again);
  again.Pump();
  EXPECT_EQ(again.received, "");
  EXPECT_EQ(b->ModemStatus(), 0u) << "a new opener starts with its lines off";
}

// Inside the block, a sets 19200 and b gets a ring and instant delivery. After reopening, both
// survive: b still rings, and a byte sent at 19200 arrives at b with a framing error.
TEST_F(VirtualPortsTest, SettingsAndTestSettingsOutliveAnOpen) {
  {
    TestPort a("pair/keep/a");
    ASSERT_TRUE(a);
    ASSERT_TRUE(a.SetLine(19200));
    Control("pair/keep/b").RaiseRing(true);
    Control("pair/keep/b").SetInstant(true);
  }
  TestPort a("pair/keep/a");
  TestPort b("pair/keep/b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->ModemStatus(), MS_RING_ON);
  ASSERT_TRUE(a.TransmitAll("k"));
  ASSERT_TRUE(b.WaitForBytes(1));
  EXPECT_EQ(b.errors, CE_FRAME) << "a kept 19200 against b's 9600";
}

struct InjectCase {
  const char* name;
  std::function<void(VirtualPortControl&)> inject;
  DWORD error;
};

class Injected : public VirtualPortsTest, public testing::WithParamInterface<InjectCase> {};

// An error injected before the open is reported by the first TakeLineErrors after opening, and
// only once. An error injected later works the same way, and only the end it was injected at sees
// it.
TEST_P(Injected, ErrorIsReportedOnceEvenWhenInjectedBeforeTheOpen) {
  const InjectCase& c = GetParam();
  VirtualPortControl control = Control("pair/inj/b");
  c.inject(control);
  TestPort b("pair/inj/b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->TakeLineErrors(), c.error);
  EXPECT_EQ(b->TakeLineErrors(), 0u);

  c.inject(control);
  EXPECT_EQ(b->TakeLineErrors(), c.error);
  EXPECT_EQ(b->TakeLineErrors(), 0u);
  TestPort a("pair/inj/a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->TakeLineErrors(), 0u) << "only the end it was injected at";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Injected,
    testing::Values(InjectCase{"frame", [](VirtualPortControl& p) { p.InjectFramingError(); }, CE_FRAME},
                    InjectCase{"parity", [](VirtualPortControl& p) { p.InjectParityError(); }, CE_RXPARITY},
                    InjectCase{"overrun", [](VirtualPortControl& p) { p.InjectOverrun(); }, CE_OVERRUN},
                    InjectCase{"break", [](VirtualPortControl& p) { p.InjectBreak(); }, CE_BREAK}),
    [](const auto& info) { return std::string(info.param.name); });

// Each change from the test side reaches the end at once and calls its engine's sink.
struct TestSideCase {
  const char* name;
  std::function<void(VirtualPortControl&)> act;
  DWORD lines;
  const char* received;
  DWORD errors;
};

class TestSide : public VirtualPortsTest, public testing::WithParamInterface<TestSideCase> {};

// The wait request is taken before the change, so a poll with timeout 0 shows that the descriptor
// an already-sleeping waiter holds becomes ready. The sink has already run by the time the control
// call returns.
TEST_P(TestSide, ChangeReachesTheEndAndCallsItsSink) {
  const TestSideCase& c = GetParam();
  TestPort port("pair/side/a");
  ASSERT_TRUE(port);
  std::atomic<int> calls = 0;
  port->SetActivitySink([&] { ++calls; });
  port->WatchModemLines(true);
  // Pumping first drains anything already pending, so received and errors afterwards hold only
  // what the change caused.
  port.Pump();
  const WaitDriver::Need need = port->WhatToWaitFor(true, false);

  VirtualPortControl control = Control("pair/side/a");
  c.act(control);
  EXPECT_GE(calls.load(), 1);
  pollfd fd{need.fd, need.events, 0};
  EXPECT_EQ(::poll(&fd, 1, 0), 1) << "a sleeping waiter is woken";
  EXPECT_EQ(port->ModemStatus(), c.lines);
  port.Pump();
  EXPECT_EQ(port.received, c.received);
  EXPECT_EQ(port.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TestSide,
    testing::Values(TestSideCase{"ring", [](VirtualPortControl& p) { p.RaiseRing(true); }, MS_RING_ON, "", 0},
                    TestSideCase{"dcd", [](VirtualPortControl& p) { p.SetDcd(true); }, MS_RLSD_ON, "", 0},
                    TestSideCase{"error", [](VirtualPortControl& p) { p.InjectParityError(); }, 0, "", CE_RXPARITY},
                    TestSideCase{"bytes",
                                 [](VirtualPortControl& p) {
                                   const BYTE bytes[] = {'h', 'i'};
                                   p.InjectReceived(bytes);
                                 },
                                 0, "hi", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// On the loopback, SetDcd(true) turns RLSD on while DTR is off. SetDcd(false) hands RLSD back to
// the wired DTR, and with DTR raised it stays on alongside DSR. Ring is independent of DTR.
TEST_F(VirtualPortsTest, RingAndDcdFollowTheirLevels) {
  TestPort port("loopback");
  ASSERT_TRUE(port);
  VirtualPortControl control = Control("loopback");
  control.RaiseRing(true);
  control.SetDcd(true);
  EXPECT_EQ(port->ModemStatus(), MS_RING_ON | MS_RLSD_ON);
  ASSERT_TRUE(port->Escape(SETDTR));
  control.SetDcd(false);
  EXPECT_EQ(port->ModemStatus(), MS_RING_ON | MS_DSR_ON | MS_RLSD_ON) << "DCD follows the wired DTR again";
  control.RaiseRing(false);
  ASSERT_TRUE(port->Escape(CLRDTR));
  EXPECT_EQ(port->ModemStatus(), 0u);
}

// Closing a while it holds DTR calls b's sink once and leaves b seeing every line off.
TEST_F(VirtualPortsTest, PeerCloseCallsTheSink) {
  TestPort a("pair/bye/a");
  TestPort b("pair/bye/b");
  ASSERT_TRUE(a && b);
  std::atomic<int> calls = 0;
  b->SetActivitySink([&] { ++calls; });
  ASSERT_TRUE(a->Escape(SETDTR));
  a.Close();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(b->ModemStatus(), 0u);
}

// Unplug calls a's sink once, and calls b's sink once as CTS drops. a turns Gone and its calls
// fail with ERROR_DEVICE_NOT_CONNECTED. Its wait deadline has already expired, so an engine
// waiting on a wakes at once.
TEST_F(VirtualPortsTest, UnplugMakesTheOpenBackEndGoneUntilANewOpenAfterReplug) {
  TestPort a("pair/usb/a");
  TestPort b("pair/usb/b");
  ASSERT_TRUE(a && b);
  std::atomic<int> calls = 0;
  std::atomic<int> peerCalls = 0;
  a->SetActivitySink([&] { ++calls; });
  b->SetActivitySink([&] { ++peerCalls; });
  ASSERT_TRUE(a->Escape(SETRTS));
  VirtualPortControl control = Control("pair/usb/a");

  control.Unplug();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(peerCalls.load(), 1) << "the peer saw CTS drop";
  EXPECT_TRUE(a->Gone());
  BYTE byte = 0;
  SetLastError(0);
  EXPECT_EQ(a->Receive(std::span(&byte, 1)), -1);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  SetLastError(0);
  EXPECT_EQ(a->Transmit(std::span(&byte, 1)), -1);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  SetLastError(0);
  EXPECT_FALSE(a->Escape(SETDTR));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  SetLastError(0);
  EXPECT_FALSE(a->TransmitImmediate('x'));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(a->WhatToWaitFor(true, true).deadline.Expired());
  EXPECT_EQ(b->ModemStatus(), 0u);

  // While unplugged, an open fails as if the port did not exist. After Replug a new open succeeds
  // even though the old back end is still alive, and the old back end stays Gone.
  SetLastError(0);
  EXPECT_EQ(OpenVirtualDevice("pair/usb/a"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  control.Replug();
  TestPort again("pair/usb/a");
  EXPECT_TRUE(again) << "the old back end no longer holds the port";
  EXPECT_TRUE(a->Gone());
  EXPECT_FALSE(again->Gone());
}

TEST_F(VirtualPortsTest, UnplugFailsTheEnginesPendingTransfers) {
  auto backend = OpenVirtualDevice("loopback");
  ASSERT_NE(backend, nullptr);
  const auto device = CommDevice::Create(std::move(backend));
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED read{};
  read.hEvent = event;
  char buffer[4];
  // The read goes through CommDevice as an overlapped read and is left pending, so the unplug has
  // to complete it from another thread.
  ASSERT_FALSE(device->ReadFile(buffer, sizeof buffer, nullptr, &read));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  std::thread unplug([] {
    std::this_thread::sleep_for(20ms);
    Control("loopback").Unplug();
  });
  // kHangGuard divided by 1ms gives 20000 milliseconds as the DWORD timeout.
  EXPECT_EQ(WaitForSingleObject(event, static_cast<DWORD>(testing_support::kHangGuard / 1ms)), WAIT_OBJECT_0);
  unplug.join();
  DWORD done = 0;
  // The pending read completes as a failure with ERROR_DEVICE_NOT_CONNECTED, not as a read of zero
  // bytes.
  EXPECT_FALSE(device->GetOverlappedResult(&read, &done, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  device->HandleClosed();
  CloseHandle(event);
  Control("loopback").Replug();
}

TEST_F(VirtualPortsTest, CallLogKeepsTheEnginesCallsInOrderAcrossOpens) {
  // The control is taken before any open; its log still collects calls made by back ends opened
  // later.
  VirtualPortControl control = Control("pair/log/a");
  {
    auto backend = OpenVirtualDevice("pair/log/a");
    ASSERT_NE(backend, nullptr);
    const auto device = CommDevice::Create(std::move(backend));
    ASSERT_TRUE(device->PurgeComm(PURGE_RXCLEAR));
    ASSERT_TRUE(device->SetCommMask(EV_RXCHAR | EV_ERR));
    ASSERT_TRUE(device->EscapeCommFunction(SETDTR));
    device->HandleClosed();
  }
  auto backend = OpenVirtualDevice("pair/log/a");
  ASSERT_NE(backend, nullptr);
  backend->Record("Mine(1)");
  // The log keeps each call in order across two opens, with masks in 8-digit hex and escape codes
  // in decimal, followed by the entry Record added.
  EXPECT_EQ(control.CallLog(), (std::vector<std::string>{"PurgeComm(0x00000008)", "SetCommMask(0x00000081)",
                                                         "EscapeCommFunction(5)", "Mine(1)"}));
  control.ClearCallLog();
  EXPECT_TRUE(control.CallLog().empty());
  EXPECT_TRUE(Control("pair/log/b").CallLog().empty()) << "each end keeps its own";
}

// RemoveAll keeps a pair whole while either end is open, so the open end stays held and the closed
// end keeps its ring. A port with no open end is forgotten, and the next open makes it afresh with
// every line off.
TEST_F(VirtualPortsTest, RemoveAllForgetsOnlyPortsNotOpen) {
  Control("pair/rm/a").RaiseRing(true);
  Control("loopback").RaiseRing(true);
  TestPort open("pair/rm/b");
  ASSERT_TRUE(open);
  VirtualPorts::RemoveAll();

  SetLastError(0);
  EXPECT_EQ(OpenVirtualDevice("pair/rm/b"), nullptr) << "the open port is still the same port";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  TestPort a("pair/rm/a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ModemStatus(), MS_RING_ON) << "a pair with an open end stays whole";
  TestPort loop("loopback");
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->ModemStatus(), 0u) << "forgotten, made afresh";
}

}  // namespace
}  // namespace serial::platform
