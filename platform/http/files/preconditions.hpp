#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {

// The outcome of one conditional header: absent, or whether it holds.
enum class Cond { None, True, False };

// If-Modified-Since, for GET and HEAD.
Cond checkIfModifiedSince(const Request& r, std::time_t modtime);
// A 304 without the fields that describe a body.
void writeNotModified(ResponseWriter& w);
// The conditional headers in their order of precedence, against modtime and
// the ETag set on w.header(): whether the reply is settled (a 304 or 412 is
// written), and else the Range header still in force.
std::pair<bool, std::string> checkPreconditions(ResponseWriter& w, const Request& r, std::time_t modtime);

// Optional white space at both ends taken off.
std::string_view trimOws(std::string_view s);

}  // namespace platform::http
