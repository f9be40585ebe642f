#include "platform/sql/server_error.hpp"

#include <charconv>
#include <string_view>

namespace platform::sql {

std::optional<unsigned> errorNumber(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->cause()) {
    // Each wrap adds "step: " in front, so the number is looked for after the
    // last "Error " that starts a part of the text.
    std::string_view text = e->text();
    for (std::size_t at = text.find("Error "); at != std::string_view::npos; at = text.find("Error ", at + 1)) {
      if (at != 0 && text.substr(at - 2, 2) != ": ") continue;
      unsigned n = 0;
      const char* begin = text.data() + at + 6;
      auto [end, ec] = std::from_chars(begin, text.data() + text.size(), n);
      if (ec == std::errc() && end != begin && (*end == ' ' || *end == ':')) return n;
    }
  }
  return std::nullopt;
}

bool refusedByServer(const core::Error& err) {
  // Connector/C numbers its own errors from 2000 (CR_*) and 5000 (ER_*
  // of the client); the server's are below 2000 or from 3000 (MySQL 8) and
  // 4000 (MariaDB). A lost or killed connection is one of the server's too.
  auto n = errorNumber(err);
  if (!n) return false;
  if (*n >= 2000 && *n < 3000) return false;
  if (*n >= 5000) return false;
  return *n != 1927 /* ER_CONNECTION_KILLED */ && *n != 1053 /* ER_SERVER_SHUTDOWN */ && *n != 1317 /* interrupted */;
}

}  // namespace platform::sql
