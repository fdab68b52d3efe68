/*
 * Runs a port through a ser2net converter, in both RFC 2217 and raw modes, to a pty whose master
 * echoes. The tests check a full round trip and the failures once the converter dies. SetUp maps
 * COM7 to the server's target in the process port map and points the port at it. TearDown closes
 * the port, ignoring any failure, and reloads the default map so later tests see it again.
 */
#include "serial/ComPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "LoopBack.h"
#include "serial/platform/detail/CodePages.h"
#include "serial/platform/ports/PortMap.h"
#include "tests/support/MasterEcho.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Ser2net.h"

namespace serial {
namespace {

using testing_support::MainQueue;
using testing_support::MasterEcho;
using testing_support::PtyPair;
using testing_support::Ser2net;
using testing_support::ServeUntil;

// A converter served by ser2net for a pty whose master echoes every byte, mapped to COM7.
class ComPortThroughSer2net : public ::testing::TestWithParam<Ser2net::Protocol> {
 protected:
  void SetUp() override {
    MainQueue();
    ASSERT_TRUE(pty.Valid());
    slave = platform::UniqueFd(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    server = std::make_unique<Ser2net>(pty.SlavePath(), GetParam());
    ASSERT_TRUE(server->Valid()) << server->Failure();
    platform::PortMapSources sources;
    // COM1 keeps its loop-back mapping alongside COM7.
    sources.environment = "COM1=virtual:loopback;COM7=" + server->Target();
    platform::PortMap::Reload(sources);
    port.SetPort(u"COM7");
  }
  void TearDown() override {
    try {
      // Close may throw once the converter is gone; the failure is ignored so the map is still
      // restored.
      port.Close();
    } catch (const EComPort&) {
    }
    platform::PortMap::Reload();
  }

  PtyPair pty;
  platform::UniqueFd slave;
  std::unique_ptr<Ser2net> server;
  TComPort port{nullptr};
};

TEST_P(ComPortThroughSer2net, TheTesterTextComesBackThroughOnRxCharOnTheMainThread) {
  MasterEcho echo(pty);
  port.SetEvents({evRxChar, evError});
  // With smThreadSync, the handler records whether it ever ran off the main thread.
  port.SetSyncMethod(smThreadSync);
  String answer;
  bool onMain = true;
  port.SetOnRxChar([&](TObject*, std::int32_t Count) {
    onMain = onMain && IsMainThread();
    String text;
    port.ReadStr(text, Count);
    answer += text;
  });
  port.Open();
  ASSERT_TRUE(port.Connected());
  // The byte 0xFF, whatever character the code page gives it, crosses the Telnet stream intact.
  Char ff = 0;
  // Converts the single byte 0xFF through the ANSI code page and requires exactly one character
  // back, which ends the test text.
  ASSERT_EQ(platform::MultiByteToWideChar(platform::CP_ACP, 0, "\xFF", 1, &ff, 1), 1);
  const String text = u"Tekst Testowy " + String(1, ff) + u"\r\n";
  EXPECT_EQ(port.WriteStr(text), static_cast<std::int32_t>(text.size()));
  // Waits until as many characters as were sent have come back through the handler.
  EXPECT_TRUE(ServeUntil([&] { return answer.size() >= text.size(); }));
  EXPECT_EQ(answer, text);
  EXPECT_TRUE(onMain);
  port.Close();
  EXPECT_FALSE(port.Connected());
}

TEST_P(ComPortThroughSer2net, AConverterGoneAwayFailsTheTransfersAndTheCloseStillCompletes) {
  port.SetEvents({evRxChar, evError});
  port.Open();
  ASSERT_TRUE(port.Connected());
  // Kills the converter process outright, so its end of the connection goes away without a clean
  // shutdown.
  server->Stop(SIGKILL);
  try {
    char byte = 'x';
    // The first write may still find room in the socket; the reset answers it.
    for (int i = 0; i < 100; ++i) port.Write(&byte, 1);
    ADD_FAILURE() << "the writes succeeded";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), ComErrorCode(CE_WriteFailed));
    EXPECT_EQ(failure.WinCode(), static_cast<std::int32_t>(platform::ERROR_DEVICE_NOT_CONNECTED));
  }
  try {
    // Close may throw the same device-gone error but must still leave the port disconnected.
    port.Close();
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.WinCode(), static_cast<std::int32_t>(platform::ERROR_DEVICE_NOT_CONNECTED));
  }
  EXPECT_FALSE(port.Connected());
}

INSTANTIATE_TEST_SUITE_P(Protocols, ComPortThroughSer2net,
                         testing::Values(Ser2net::Protocol::Rfc2217, Ser2net::Protocol::Raw),
                         [](const auto& info) { return info.param == Ser2net::Protocol::Rfc2217 ? "Rfc2217" : "Raw"; });

}  // namespace
}  // namespace serial
