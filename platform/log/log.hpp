#pragma once

#include <string_view>

namespace platform::log {

// Writes "YYYY/MM/DD HH:MM:SS message\n" in local time to standard error as
// one write, so lines from several threads never interleave.
void print(std::string_view message);

// print(), then exit with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace platform::log
