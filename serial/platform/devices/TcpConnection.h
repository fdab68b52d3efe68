#pragma once
// The connection to a network-to-serial converter: resolved once, connected without blocking
// past a limit, tuned for small round trips.

#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/UniqueFd.h"
#include "serial/platform/ports/NetworkAddress.h"

namespace serial::platform {

// Resolves the host (a name through the system's resolver, which may take its own time) and
// connects to the first of its addresses that accepts before the deadline. The socket is
// non-blocking, with TCP_NODELAY and keep-alive probes that find a converter gone silent within
// about a minute. An invalid descriptor with the last error on failure:
//   ERROR_BAD_NETPATH (53)            the host does not resolve;
//   ERROR_CONNECTION_REFUSED (1225)   nothing listens there (the peer refused);
//   ERROR_SEM_TIMEOUT (121)           no answer before the deadline;
//   ERROR_NETWORK_UNREACHABLE (1231), ERROR_HOST_UNREACHABLE (1232), others through
//   ErrorFromErrno.
UniqueFd ConnectTcp(const NetworkAddress& address, Deadline deadline);

}  // namespace serial::platform
