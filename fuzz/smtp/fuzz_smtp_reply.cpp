// Any server output, cut into lines as the client cuts it: the reply parser
// accepts or refuses each line, never crashes, and a finished reply carries
// a code the grammar allows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/smtp/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  platform::smtp::ReplyParser parser;
  while (!input.empty()) {
    auto nl = input.find('\n');
    std::string_view line = input.substr(0, nl);
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto done = parser.feed(line);
    if (!done) {
      parser = platform::smtp::ReplyParser();
    } else if (*done) {
      auto reply = parser.take();
      if (reply.code < 100 || reply.code > 599) __builtin_trap();
    }
  }
  return 0;
}
