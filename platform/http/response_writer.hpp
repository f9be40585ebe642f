#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/writer.hpp"
#include "platform/http/header.hpp"
#include "platform/http/request.hpp"

namespace platform::http {

// The handler's side of a response. The status and header go out with the
// first flush of the body buffer; until then header() may still change.
class ResponseWriter : public core::Writer {
 public:
  virtual Header& header() = 0;
  // The first call wins; later calls are ignored.
  virtual void writeHeader(int status) = 0;
  // Sends 200 first when no status was given; after the status went out the
  // bytes are simply appended.
  core::Status write(std::string_view bytes) override = 0;
  // Whether the server already holds as much unsent output for slow
  // clients as it may; a handler about to make a page of its own answers
  // 503 then, as the server does for a page.
  virtual bool outputBudgetSpent() const { return false; }
};

// Offered by writers that can send part of an open file straight from the
// kernel; the bytes count as written, as if by write().
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual core::Status writeFile(int fd, int64_t offset, int64_t length) = 0;
};

// Plain-text failure reply: the status, text/plain, nosniff, text + "\n".
void error(ResponseWriter& w, std::string_view text, int status);
// "404 page not found\n" as a plain-text failure.
void notFound(ResponseWriter& w, const Request& r);

}  // namespace platform::http
