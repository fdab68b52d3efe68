/*
 * Throws a Failure joining the caller's text with strerror(errno).
 */
#include "bench/comm/Failure.h"

#include <cerrno>
#include <cstring>

namespace vantiro::bench {

void FailWithErrno(const std::string& what) { throw Failure(what + ": " + std::strerror(errno)); }

}  // namespace vantiro::bench
