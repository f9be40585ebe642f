#pragma once

#include <ctime>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {

// An HTML page that links each entry of the open directory dirFd by name,
// sorted by name, directories marked with a trailing "/"; a 304 when it has
// not changed since If-Modified-Since.
void dirList(ResponseWriter& w, const Request& r, int dirFd, std::time_t modtime);

}  // namespace platform::http
