/*
 * Normalises slash-separated paths purely as text. cleanPath rebuilds a path from a stack of
 * segments, and joinPath and dirName finish through it.
 */
#include "platform/core/path.hpp"

#include <vector>

namespace platform::core {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t dotdots = 0;  // leading ".." kept in an unrooted path
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // Only ordinary segments above the kept ".." ones may be popped: "../a/.." drops "a" and
      // leaves "..", while one more ".." is pushed, not cancelled.
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  if (rooted) out += '/';
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // An unrooted path can cancel out entirely, as "a/.." does, and then becomes ".".
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return cleanPath(joined);
}

std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/" || p.empty()) return std::string(p.empty() ? "." : "/");
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string dirName(std::string_view p) {
  auto slash = p.rfind('/');
  // The slash stays in the prefix so that "/a" yields "/" instead of an empty string, which
  // cleanPath would turn into ".".
  return cleanPath(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

}  // namespace platform::core
