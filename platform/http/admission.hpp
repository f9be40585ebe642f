#pragma once

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/http/request.hpp"

namespace platform::http {

struct ServerLimits {
  size_t headerBytes = 64 * 1024;   // request line and header fields
  size_t bodyBytes = 1024 * 1024;   // request body, after de-chunking
};

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A fresh parser per request, so no state or limit carries over.
void applyLimits(RequestParser& parser, const ServerLimits& limits);

// What the server answers before any handler runs. status 0: nothing to
// refuse; the connection goes on.
struct Admission {
  int status = 0;
  std::string text;
  bool sendContinue = false;  // the client waits for "100 Continue" before its body
};

// For a parse failure: its 4xx, or status 0 with nothing to send when the
// client merely went away.
Admission refuseParseError(const boost::system::error_code& ec);

// Checks a complete request header: framings that a proxy in front might
// read differently, Host, and Expect.
Admission admitHeader(const RequestParser& parser);

// The handler's view of a complete request (the body is moved out); nothing
// when its target cannot be a request path.
std::optional<Request> admitRequest(RequestParser& parser);

}  // namespace platform::http
