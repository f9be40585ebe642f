// Any bytes: the reader returns entries or an error, never crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dotenv/dotenv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto entries = platform::dotenv::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (entries) {
    for (const auto& [key, value] : *entries) {
      if (key.empty()) __builtin_trap();
    }
  }
  return 0;
}
