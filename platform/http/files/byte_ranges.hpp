#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct ByteRange {
  int64_t start;
  int64_t length;
  std::string contentRange(int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

// More ranges than this are not worth a multipart reply; the whole file is
// sent instead, which a client must accept.
constexpr size_t kMaxRanges = 100;

enum class RangeError { None, Invalid, NoOverlap };

// Reads a Range header ("bytes=...") against a body of size bytes into out,
// in the order asked; out stays empty when more than kMaxRanges are asked.
RangeError parseRange(std::string_view s, int64_t size, std::vector<ByteRange>& out);

// A fresh separator for a multipart reply.
std::string randomBoundary();

}  // namespace platform::http
