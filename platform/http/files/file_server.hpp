#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace platform::http {

// Serves the files below dir (relative to the working directory), taking the
// request path as the name inside it. No name can leave dir: the path is
// cleaned as a rooted path, and a file reached through a link that points
// outside dir counts as absent.
Handler fileServer(std::string dir);

// Sends content with Last-Modified (unless modtime is 0), conditional
// requests (an ETag set on w.header() takes part), byte ranges and a
// Content-Type from name's extension or else from the content's first bytes.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name, std::time_t modtime,
                  std::string_view content);

}  // namespace platform::http
