#pragma once

#include <string_view>

namespace platform::http {

// The standard reason phrase ("Not Found"), or empty text.
std::string_view statusText(int status);

}  // namespace platform::http
