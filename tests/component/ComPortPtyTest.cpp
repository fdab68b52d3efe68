/*
 * Runs a port directly on a pseudo-terminal's slave path. The tests cover a round trip through an
 * echoing master, transfer failures once the master is closed, the failure code of each query or
 * line call on such a dead line, and refusal of a second opener. The fixture names the port after
 * the pty's slave path and closes it after each test, ignoring any failure.
 */
#include "serial/ComPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "LoopBack.h"
#include "tests/support/MasterEcho.h"
#include "tests/support/PtyPair.h"

namespace serial {
namespace {

using testing_support::MainQueue;
using testing_support::MasterEcho;
using testing_support::PtyPair;
using testing_support::ServeUntil;

// Widens each byte of the slave path into one character of the port name.
String PathOf(const PtyPair& pty) { return String(pty.SlavePath().begin(), pty.SlavePath().end()); }

class ComPortPty : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue();
    ASSERT_TRUE(pty.Valid());
    port.SetPort(PathOf(pty));
  }
  void TearDown() override {
    try {
      port.Close();
    } catch (const EComPort&) {
    }
  }

  PtyPair pty;
  TComPort port{nullptr};
};

TEST_F(ComPortPty, TheTesterTextComesBackFromTheFarEndThroughOnRxCharOnTheMainThread) {
  MasterEcho echo(pty);
  port.SetEvents({evRxChar, evError});
  port.SetSyncMethod(smThreadSync);
  String answer;
  bool onMain = true;
  std::int32_t smallest = 0;
  port.SetOnRxChar([&](TObject*, std::int32_t Count) {
    onMain = onMain && IsMainThread();
    // Keeps the smallest count delivered, with 0 meaning none yet; every delivery must carry at
    // least one character.
    smallest = smallest == 0 ? Count : std::min(smallest, Count);
    String text;
    port.ReadStr(text, Count);
    answer += text;
  });
  port.Open();
  ASSERT_TRUE(port.Connected());
  EXPECT_EQ(port.WriteStr(u"Tekst Testowy\r\n"), 15);
  EXPECT_TRUE(ServeUntil([&] { return answer.size() >= 15; }));
  // The line is raw: no echo of its own, no translation of the line ends.
  EXPECT_EQ(answer, u"Tekst Testowy\r\n");
  EXPECT_TRUE(onMain);
  EXPECT_GT(smallest, 0);
  port.Close();
  EXPECT_FALSE(port.Connected());
}

TEST_F(ComPortPty, AFarEndThatHangsUpFailsTheTransfersAndTheCloseStillCompletes) {
  port.SetEvents({evRxChar, evError});
  port.Open();
  ASSERT_TRUE(port.Connected());
  // Closing the master hangs up the line under the open port.
  pty.CloseMaster();
  // Both directions are tried in turn, each expecting its own failure code along with the
  // device-not-connected error.
  for (const bool writing : {true, false}) {
    SCOPED_TRACE(writing ? "write" : "read");
    try {
      char byte = 'x';
      if (writing) {
        port.Write(&byte, 1);
      } else {
        port.Read(&byte, 1);
      }
      ADD_FAILURE() << "the transfer succeeded";
    } catch (const EComPort& failure) {
      EXPECT_EQ(failure.Code(), ComErrorCode(writing ? CE_WriteFailed : CE_ReadFailed));
      EXPECT_EQ(failure.WinCode(), static_cast<std::int32_t>(platform::ERROR_DEVICE_NOT_CONNECTED));
    }
  }
  // Closing may report the device's refusals on the way; it ends closed either way.
  try {
    port.Close();
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.WinCode(), static_cast<std::int32_t>(platform::ERROR_DEVICE_NOT_CONNECTED));
  }
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(port.Handle(), platform::INVALID_HANDLE_VALUE);
}

TEST_F(ComPortPty, AQueryOrLineCallAfterTheFarEndHungUpReportsTheDeviceGone) {
  const std::pair<TComExceptions, std::function<void(TComPort&)>> cases[] = {
      {CE_ModemStatFailed, [](TComPort& p) { p.Signals(); }},
      {CE_PurgeFailed, [](TComPort& p) { p.ClearBuffer(true, true); }},
      {CE_EscapeComFailed, [](TComPort& p) { p.SetDTR(true); }},
      {CE_TransmitFailed, [](TComPort& p) { p.TransmitChar(u'x'); }},
  };
  for (const auto& [code, call] : cases) {
    SCOPED_TRACE(int(code));
    // Each case gets a fresh pty and port, so one failing call cannot affect the next.
    PtyPair line;
    TComPort dead(nullptr);
    dead.SetPort(PathOf(line));
    dead.Open();
    // The port is opened first and then hung up, so the call runs on a port still marked
    // connected.
    line.CloseMaster();
    try {
      call(dead);
      ADD_FAILURE() << "a dead port reported success";
    } catch (const EComPort& failure) {
      EXPECT_EQ(failure.Code(), ComErrorCode(code));
      EXPECT_EQ(failure.WinCode(), static_cast<std::int32_t>(platform::ERROR_DEVICE_NOT_CONNECTED));
    }
    try {
      // Close failures are ignored; only the call under test is checked.
      dead.Close();
    } catch (const EComPort&) {
    }
  }
}

TEST_F(ComPortPty, ASecondComponentOnAnOpenPtyIsRefusedAndTheFirstKeepsIt) {
  port.Open();
  ASSERT_TRUE(port.Connected());
  TComPort second(nullptr);
  second.SetPort(PathOf(pty));
  try {
    // The first port already holds the pty, so this opener gets access denied, with code 1 for a
    // failed open.
    second.Open();
    ADD_FAILURE() << "opened twice";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), ComErrorCode(CE_OpenFailed));
    EXPECT_EQ(failure.Code(), 1);
    EXPECT_EQ(failure.WinCode(), static_cast<std::int32_t>(platform::ERROR_ACCESS_DENIED));
  }
  EXPECT_FALSE(second.Connected());
  // The refused opener did not disturb the holder's line.
  EXPECT_EQ(port.WriteStr(u"still"), 5);
  // The holder's write still reaches the master unchanged.
  EXPECT_EQ(pty.Read(5), "still");
}

}  // namespace
}  // namespace serial
