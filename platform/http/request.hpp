#pragma once

#include <string>

#include "platform/core/context.hpp"
#include "platform/http/header.hpp"

namespace platform::http {

struct Request {
  std::string method;
  std::string target;    // as sent on the request line
  std::string path;      // decoded
  std::string rawPath;   // still encoded; empty when it equals escapePath(path)
  std::string rawQuery;  // after '?', undecoded
  std::string host;
  unsigned version = 11;  // 10 or 11
  Header header;
  std::string remoteAddr;
  // Cancelled when the client hangs up or the exchange ends.
  core::Context context = core::Context::background();

  // rawPath when set, else the standard encoding of path.
  std::string escapedPath() const;
};

// Fills path, rawPath and rawQuery from a request target in origin form
// ("/a%20b?x=1") or absolute form ("http://host/a"); false when the target
// cannot be a request path.
bool parseTarget(Request& r, std::string_view target);

}  // namespace platform::http
