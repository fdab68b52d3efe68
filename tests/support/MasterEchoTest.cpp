#include "tests/support/MasterEcho.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "serial/platform/Deadline.h"

namespace serial::testing_support {
namespace {

using platform::Deadline;

// Writes all bytes to the non-blocking slave without reading anything back; false when no room
// came within the hang guard.
bool WriteWithoutReading(int slave, const std::string& bytes) {
  const Deadline guard = Deadline::After(std::chrono::seconds(10));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(slave, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd room{slave, POLLOUT, 0};
    if (::poll(&room, 1, guard.PollTimeoutMs()) <= 0) return false;
  }
  return true;
}

std::string ReadBack(int slave, std::size_t count) {
  const Deadline guard = Deadline::After(std::chrono::seconds(10));
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < count) {
    pollfd ready{slave, POLLIN, 0};
    if (::poll(&ready, 1, guard.PollTimeoutMs()) <= 0) break;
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

  ASSERT_TRUE(WriteWithoutReading(slave.Get(), sent));
  EXPECT_EQ(ReadBack(slave.Get(), sent.size()), sent);
}

}  // namespace
}  // namespace serial::testing_support
