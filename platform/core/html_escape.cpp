#include "platform/core/html_escape.hpp"

#include <array>

namespace platform::core {

namespace {

// Pages are mostly plain text: one load per byte tells which need a look.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = !htmlTextReference(static_cast<unsigned char>(c)).empty();
  return t;
}();

}  // namespace

void escapeHtml(std::string_view in, std::string& out) {
  size_t written = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (!kSpecial[c]) continue;
    out.append(in.substr(written, i - written));
    out.append(htmlTextReference(c));
    written = i + 1;
  }
  out.append(in.substr(written));
}

}  // namespace platform::core
