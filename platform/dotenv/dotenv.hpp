#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/error.hpp"

namespace platform::dotenv {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Parses .env text: KEY=value lines, blank lines, # comments, an optional
// "export " prefix, 'single' quotes taken literally, "double" quotes with
// backslash escapes, ${VAR} and $VAR expansion outside single quotes. CRLF
// reads as LF. Expansion sees the process environment first (it wins over the
// file at load time too), then the file's earlier entries.
core::Result<Entries> parse(std::string_view text);

// Reads and parses the file, then sets every key the process environment does
// not already hold, even as empty text. Nothing is set when the file cannot be
// read or parsed.
core::Status load(const std::string& path = ".env");

}  // namespace platform::dotenv
