#include "tests/support/MasterEcho.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/FdWaits.h"

namespace serial::testing_support {
namespace {

std::string ReadBack(int slave, std::size_t count) {
  const Deadline guard = Deadline::After(std::chrono::seconds(10));
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < count) {
    if (!AwaitReady(slave, POLLIN, guard)) break;
    const ssize_t got = ::read(slave, buffer, sizeof buffer);
    if (got > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// The echo keeps reading while its answer waits for room: a client may send far more than the
// pty holds before it reads anything, and every byte comes back in order.
TEST(MasterEcho, TakesWhatTheClientSendsWhileItsEchoWaitsAndGivesEveryByteBack) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  const MasterEcho echo(pty);
  ASSERT_TRUE(echo.Valid());
  const UniqueFd slave = OpenRawSlave(pty.SlavePath());
  ASSERT_TRUE(slave.Valid());
  std::string sent(192 * 1024, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>((i * 7919) >> 3);

  // Nothing is read back until everything is written.
  ASSERT_TRUE(WriteAll(slave.Get(), sent.data(), sent.size(), Deadline::After(std::chrono::seconds(10))));
  EXPECT_EQ(ReadBack(slave.Get(), sent.size()), sent);
}

}  // namespace
}  // namespace serial::testing_support
