#pragma once

#include <string>
#include <string_view>

namespace platform::core {

// Appends in to out as HTML text or a quoted attribute value: & < > " ' as
// character references, NUL as U+FFFD.
void escapeHtml(std::string_view in, std::string& out);

// What escapeHtml writes for the byte c; empty when c stays as it is.
std::string_view htmlTextReference(unsigned char c);

}  // namespace platform::core
