#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string formatHttpTime(std::time_t t);

// Reads the three date forms HTTP allows (RFC 1123, RFC 850, asctime);
// nothing when the text is none of them.
std::optional<std::time_t> parseHttpTime(std::string_view text);

}  // namespace platform::http
