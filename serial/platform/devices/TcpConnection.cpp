/*
 * Connects to a converter over TCP. ConnectTcp resolves the host once and tries each resolved
 * address in turn, all within one deadline. ConnectOne starts a non-blocking connect, waits for
 * its end, and tunes the socket before handing it back. Failures become the last error:
 * ERROR_BAD_NETPATH for a failed lookup, ERROR_SEM_TIMEOUT for the deadline, and the errno of the
 * last attempt otherwise.
 */
#include "serial/platform/devices/TcpConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "serial/platform/LastError.h"

namespace serial::platform {

namespace {

// Keep-alive: first probe after 30 s of silence, then every 10 s, gone after 3 unanswered.
constexpr int kKeepIdleSeconds = 30;
// 30 s idle plus three probes 10 s apart report a silent peer after about 60 s.
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 3;

struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

void Tune(int fd) {
  const int on = 1;
  // Each setting only speeds up or hastens a report; a socket without them still works.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
}

// One address: 0 when connected, else the errno of the failure (ETIMEDOUT for the deadline).
int ConnectOne(const addrinfo& address, const Deadline& deadline, UniqueFd& connected) {
  UniqueFd fd(::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!fd.Valid()) return errno;
  if (::connect(fd.Get(), address.ai_addr, address.ai_addrlen) != 0) {
    // EINTR is treated like EINPROGRESS: the connect goes on in the kernel and its end is awaited
    // the same way.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    for (;;) {
      pollfd entry{fd.Get(), POLLOUT, 0};
      const int ready = ::poll(&entry, 1, deadline.PollTimeoutMs());
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return errno;
      if (ready == 0) return ETIMEDOUT;
      break;
    }
    // Writability only says the attempt ended; SO_ERROR tells whether it succeeded, for example
    // ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    if (error != 0) return error;
  }
  Tune(fd.Get());
  connected = std::move(fd);
  return 0;
}

}  // namespace

UniqueFd ConnectTcp(const NetworkAddress& address, Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as its decimal text, so the service is never looked up by name.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    SetLastError(ERROR_BAD_NETPATH);
    return {};
  }
  // Frees the address list on every return from here on.
  const std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  int error = ETIMEDOUT;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    UniqueFd fd;
    // Each failure overwrites error, so the reported error is that of the last address tried.
    error = ConnectOne(*entry, deadline, fd);
    if (error == 0) return fd;
    // Once the deadline has passed, a later address would get no time, so the loop stops.
    if (deadline.Expired()) break;
  }
  SetLastError(error == ETIMEDOUT ? ERROR_SEM_TIMEOUT : ErrorFromErrno(error));
  return {};
}

}  // namespace serial::platform
