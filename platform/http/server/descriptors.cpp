#include "platform/http/server/descriptors.hpp"

#include <sys/resource.h>

#include <limits>

namespace platform::http {

namespace {
constexpr size_t kFixedReserve = 128;
}

size_t raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // An unlimited hard limit is more than the kernel gives one process; the
    // soft limit then stays as it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > std::numeric_limits<size_t>::max())
    return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(lim.rlim_cur);
}

size_t connectionCap(size_t openFileLimit, size_t workers) {
  size_t reserve = kFixedReserve + 2 * workers;
  // Under a limit too small for the reserve, half of it still serves clients.
  return openFileLimit > 2 * reserve ? openFileLimit - reserve : openFileLimit / 2;
}

}  // namespace platform::http
