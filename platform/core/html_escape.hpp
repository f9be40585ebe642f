#pragma once

#include <string>
#include <string_view>

namespace platform::core {

// Appends in to out as HTML text or a quoted attribute value: & < > " ' as
// character references, NUL as U+FFFD.
void escapeHtml(std::string_view in, std::string& out);

// What escapeHtml writes for the byte c; empty when c stays as it is. Also
// the start of every stricter HTML escaper's table.
constexpr std::string_view htmlTextReference(unsigned char c) {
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

}  // namespace platform::core
