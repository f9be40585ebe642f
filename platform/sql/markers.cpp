#include "platform/sql/markers.hpp"

#include <array>

namespace platform::sql::detail {

namespace {

// The bytes that can start a marker, a quoted text or a comment; the scan
// skips everything else in a tight loop.
constexpr auto special = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("'\"`#-/?")) t[c] = true;
  return t;
}();

}  // namespace

std::optional<std::size_t> countMarkers(std::string_view q) {
  std::size_t count = 0;
  std::size_t i = 0;
  const std::size_t n = q.size();
  auto skipLine = [&] {
    while (i < n && q[i] != '\n') ++i;
  };
  while (i < n) {
    while (i < n && !special[static_cast<unsigned char>(q[i])]) ++i;
    if (i == n) break;
    const char c = q[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A doubled quote stands for itself; a backslash escapes only under
      // some sql_modes, so a quoted text holding one is not counted here.
      for (++i;; ++i) {
        if (i >= n) return std::nullopt;
        if (q[i] == '\\' && c != '`') return std::nullopt;
        if (q[i] != c) continue;
        if (i + 1 < n && q[i + 1] == c) {
          ++i;
          continue;
        }
        break;
      }
      ++i;
    } else if (c == '#') {
      skipLine();
    } else if (c == '-' && i + 1 < n && q[i + 1] == '-' &&
               (i + 2 == n || static_cast<unsigned char>(q[i + 2]) <= ' ')) {
      skipLine();
    } else if (c == '/' && i + 1 < n && q[i + 1] == '*') {
      // /*! and /*M! hold code that the server may or may not run.
      if (i + 2 < n && (q[i + 2] == '!' || (q[i + 2] == 'M' && i + 3 < n && q[i + 3] == '!'))) return std::nullopt;
      auto end = q.find("*/", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 2;
    } else {
      if (c == '?') ++count;
      ++i;
    }
  }
  return count;
}

}  // namespace platform::sql::detail
