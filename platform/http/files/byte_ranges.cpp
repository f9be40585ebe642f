/*
 * Turns a Range header into start and length pairs that lie within a body of known size, and makes
 * separators for multipart replies. The parser walks the comma-separated list once, clamping
 * ranges to the body and dropping those that start past its end. A malformed element fails the
 * whole header, whereas a dropped one matters only if nothing else is left.
 */
#include "platform/http/files/byte_ranges.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <random>

#include "platform/http/files/preconditions.hpp"

namespace platform::http {

namespace {

std::optional<int64_t> parseInt(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow ends here too, so a start or suffix length above 2^63 - 1 makes the header Invalid.
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// A last-byte position only clamps the range, so any run of digits will do,
// however far beyond the file (or 2^63) it points.
std::optional<int64_t> parseLastPos(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return parseInt(s).value_or(INT64_MAX);
}

}  // namespace

// out must come in empty, since the range limit and the NoOverlap test look at its size. After
// Invalid it may still hold earlier ranges.
RangeError parseRange(std::string_view s, int64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view kUnit = "bytes=";
  if (!s.starts_with(kUnit)) return RangeError::Invalid;
  s.remove_prefix(kUnit.size());
  bool noOverlap = false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view ra = trimOws(s.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeError::Invalid;
      std::string_view first = trimOws(ra.substr(0, dash)), last = trimOws(ra.substr(dash + 1));
      ByteRange br{};
      if (first.empty()) {
        auto n = parseInt(last);
        if (!n) return RangeError::Invalid;
        // A zero-length suffix selects nothing.
        if (*n == 0 || size == 0) {
          noOverlap = true;
        } else {
          // With size 1000, "-200" gives start 800 and length 200; "-5000" is cut to the whole
          // body.
          br.start = size - std::min(*n, size);
          br.length = size - br.start;
          out.push_back(br);
        }
      } else {
        auto a = parseInt(first);
        if (!a) return RangeError::Invalid;
        if (*a >= size) {
          noOverlap = true;
        } else {
          br.start = *a;
          if (last.empty()) {
            br.length = size - br.start;
          } else {
            auto b = parseLastPos(last);
            if (!b || *a > *b) return RangeError::Invalid;
            // With size 1000, "900-5000" gives min(5000, 999) - 900 + 1 = 100 bytes.
            br.length = std::min(*b, size - 1) - br.start + 1;
          }
          out.push_back(br);
        }
      }
      if (out.size() > kMaxRanges) {
        out.clear();
        return RangeError::None;
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (noOverlap && out.empty()) return RangeError::NoOverlap;
  return RangeError::None;
}

std::string randomBoundary() {
  // One generator per thread, so no lock is needed.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string b(60, '0');
  for (char& c : b) c = kHexDigits[rng() & 15];
  return b;
}

}  // namespace platform::http
