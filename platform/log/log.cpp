/*
 * Builds a timestamped line in memory and sends it straight to the standard error descriptor,
 * bypassing stdio buffering.
 */
#include "platform/log/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace platform::log {

void print(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // write may take only part of the line; the loop sends the rest.
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

void fatal(std::string_view message) {
  print(message);
  // _Exit skips destructors and atexit handlers, and flushes no stream.
  std::_Exit(1);
}

}  // namespace platform::log
