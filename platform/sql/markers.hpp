#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::sql::detail {

// The number of `?` bind markers in a statement, read the way the server's
// lexer reads them: none inside quoted strings, quoted identifiers or
// comments. Empty when the text holds something whose reading depends on the
// server's settings or version (a backslash inside quotes, an executable
// /*! comment) or does not end where it should (an open quote or comment):
// the caller then asks the server instead of trusting a guess.
std::optional<std::size_t> countMarkers(std::string_view query);

}  // namespace platform::sql::detail
