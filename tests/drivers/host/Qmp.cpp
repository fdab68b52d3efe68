/*
 * Speaks QEMU's machine protocol over a Unix stream socket, one JSON object per line. Connect
 * reads the greeting and sends qmp_capabilities, and Execute sends a command and reads until its
 * answer comes. All reading goes through NextMessage, which keeps a partial line in pending_
 * between calls, and events met on the way are queued in events_ for WaitEvent. Every wait ends at
 * the caller's deadline.
 */
#include "tests/drivers/host/Qmp.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace bed {

int ConnectLocal(const std::string& path, Deadline deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy includes the terminating NUL, so a path as long as sun_path itself would leave no
  // room for it.
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  while (true) {
    // Each try makes a new socket, and one whose connect failed is closed rather than reused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    // This is checked after a try, so a deadline that has already expired still gets one attempt.
    if (deadline.Expired()) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Qmp::Connect(const std::string& path, Deadline deadline) {
  socket_.Reset(ConnectLocal(path, deadline));
  if (!socket_.Valid()) return false;
  const auto greeting = NextMessage(deadline);
  if (!greeting || !greeting->contains("QMP")) return false;
  // QMP takes other commands only after this one; the connect, the greeting and this answer all
  // share one deadline.
  const auto answer = Execute("qmp_capabilities", nlohmann::json::object(), deadline);
  return answer && answer->contains("return");
}

std::optional<nlohmann::json> Qmp::Execute(const std::string& command, const nlohmann::json& arguments,
                                           Deadline deadline) {
  const std::string line = nlohmann::json{{"execute", command}, {"arguments", arguments}}.dump() + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(socket_.Get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    sent += static_cast<std::size_t>(n);
  }
  while (auto message = NextMessage(deadline)) {
    // Answers carry no id, so the first return or error is taken as this command's answer;
    // messages that are neither an answer nor an event are dropped.
    if (message->contains("return") || message->contains("error")) return message;
    if (message->contains("event")) events_.push_back(std::move(*message));
  }
  return std::nullopt;
}

// The queue is searched first, since the event may have come while Execute was waiting for its
// answer. A match is removed, so each queued event ends only one wait.
bool Qmp::WaitEvent(const std::string& name, Deadline deadline) {
  while (true) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->value("event", "") == name) {
        events_.erase(it);
        return true;
      }
    }
    auto message = NextMessage(deadline);
    if (!message) return false;
    if (message->contains("event")) events_.push_back(std::move(*message));
  }
}

std::optional<nlohmann::json> Qmp::NextMessage(Deadline deadline) {
  while (true) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      auto message = nlohmann::json::parse(line, nullptr, false);
      if (!message.is_discarded()) return message;
      continue;
    }
    pollfd entry{socket_.Get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, deadline.PollTimeoutMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(socket_.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace bed
