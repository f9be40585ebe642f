#pragma once

#include <string>
#include <string_view>

namespace platform::http {

// How many leading bytes detectContentType looks at.
inline constexpr size_t kSniffLen = 512;

// The MIME type of a body judged from its first bytes, after the standard
// MIME-sniffing rules; "application/octet-stream" when nothing fits.
std::string detectContentType(std::string_view data);

// The type for a file name's extension ("text/css; charset=utf-8"), or empty.
std::string typeByExtension(std::string_view name);

}  // namespace platform::http
