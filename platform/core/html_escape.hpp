#pragma once

#include <string>
#include <string_view>

namespace platform::core {

// Appends in to out as HTML text or a quoted attribute value: & < > " ' as
// character references, NUL as U+FFFD.
void escapeHtml(std::string_view in, std::string& out);

}  // namespace platform::core
