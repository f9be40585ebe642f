#include "platform/core/html_escape.hpp"

#include <array>

namespace platform::core {

namespace {

constexpr std::string_view reference(unsigned char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
    case '\0': return "\xEF\xBF\xBD";
    default: return {};
  }
}

// Pages are mostly plain text: one load per byte tells which need a look.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = !reference(static_cast<unsigned char>(c)).empty();
  return t;
}();

}  // namespace

std::string_view htmlTextReference(unsigned char c) { return reference(c); }

void escapeHtml(std::string_view in, std::string& out) {
  size_t written = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (!kSpecial[c]) continue;
    out.append(in.substr(written, i - written));
    out.append(reference(c));
    written = i + 1;
  }
  out.append(in.substr(written));
}

}  // namespace platform::core
