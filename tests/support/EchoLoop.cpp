#include "tests/support/EchoLoop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace serial::testing_support {

namespace {

// One master's echo: the bytes read and not yet written back, oldest first.
class Echo {
 public:
  explicit Echo(int fd) : fd_(fd), ring_(kEchoRingBytes) {}

  short Wanted() const { return static_cast<short>((size_ < ring_.size() ? POLLIN : 0) | (size_ > 0 ? POLLOUT : 0)); }

  // Reads until a read comes back short (the master has no more now) or the ring is full; false
  // when the master failed. Stopping at a short read spares a call that would only say EAGAIN.
  bool Read() {
    while (size_ < ring_.size()) {
      const std::size_t tail = (head_ + size_) % ring_.size();
      const std::size_t room = tail >= head_ ? ring_.size() - tail : head_ - tail;
      const ssize_t got = ::read(fd_, ring_.data() + tail, room);
      if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EINTR);
      size_ += static_cast<std::size_t>(got);
      if (static_cast<std::size_t>(got) < room) break;
    }
    return true;
  }

  // Writes back until a write comes back short (the master takes no more now) or nothing is
  // pending; false when the master failed.
  bool Write() {
    while (size_ > 0) {
      const std::size_t run = std::min(size_, ring_.size() - head_);
      const ssize_t written = ::write(fd_, ring_.data() + head_, run);
      if (written < 0) return errno == EAGAIN || errno == EINTR;
      head_ = (head_ + static_cast<std::size_t>(written)) % ring_.size();
      size_ -= static_cast<std::size_t>(written);
      if (static_cast<std::size_t>(written) < run) return true;
    }
    // Empty: start again at the front, so the next reads and writes are one run each.
    head_ = 0;
    return true;
  }

 private:
  int fd_;
  std::vector<char> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

bool RunEchoLoop(std::span<const int> masters, int stop) {
  std::vector<Echo> echoes(masters.begin(), masters.end());
  std::vector<pollfd> fds(echoes.size() + 1);
  for (;;) {
    for (std::size_t i = 0; i < echoes.size(); ++i) fds[i] = pollfd{masters[i], echoes[i].Wanted(), 0};
    fds.back() = pollfd{stop, POLLIN, 0};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds.back().revents != 0) return true;
    for (std::size_t i = 0; i < echoes.size(); ++i) {
      const short ready = fds[i].revents;
      if (ready == 0) continue;
      // A hang-up or an error with nothing to read or write would wake every poll at once.
      if ((ready & (POLLIN | POLLOUT)) == 0) return false;
      if ((ready & POLLIN) && !echoes[i].Read()) return false;
      // Whatever is pending goes out now: a write that finds the master full costs one call.
      if (!echoes[i].Write()) return false;
    }
  }
}

}  // namespace serial::testing_support
