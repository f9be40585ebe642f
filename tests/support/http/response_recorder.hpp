#pragma once

// Runs a handler through the server's own response framing into memory, so a
// handler can be tested without a socket.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/header.hpp"
#include "platform/http/request.hpp"
#include "platform/http/handler.hpp"

namespace testhttp {

// A request as the server would hand it over: method, target ("/a?b=1") and
// version (10 or 11).
platform::http::Request makeRequest(std::string_view method, std::string_view target, unsigned version = 11);

class ResponseRecorder {
 public:
  explicit ResponseRecorder(platform::http::Request req = makeRequest("GET", "/"), bool keepAlive = true);

  // Runs h as the server runs a handler (a throw included) and reads back
  // what went out.
  ResponseRecorder& serve(const platform::http::Handler& h);

  // Every byte the framing sent so far, and in how many writes.
  const std::string& raw() const { return raw_; }
  size_t writes() const { return writes_; }

  // After serve(): the reply as a client reads it. complete() is false when
  // it was cut short (its header, when it got that far, is still read).
  bool complete() const { return complete_; }
  int status() const { return status_; }
  const platform::http::Header& header() const { return header_; }
  const std::string& body() const { return body_; }
  bool chunked() const { return chunked_; }
  // Whether the connection could carry another request.
  bool keepOpen() const { return keepOpen_; }

 private:
  platform::http::Request req_;
  bool keepAlive_;
  std::string raw_;
  size_t writes_ = 0;
  int status_ = 0;
  platform::http::Header header_;
  std::string body_;
  bool chunked_ = false, keepOpen_ = false, complete_ = false;
};

// A reply as a client reads it.
struct Reply {
  int status = 0;
  platform::http::Header header;
  std::string body;
};

// What h answers to method and target with these header fields added, run
// as the server runs it.
Reply record(const platform::http::Handler& h, std::string_view method, std::string_view target,
             const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace testhttp
