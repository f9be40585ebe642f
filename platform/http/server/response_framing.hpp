#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/http/handler.hpp"

namespace platform::http {

// Where the bytes of a framed response go. The framing knows nothing of
// sockets, so a test can collect its output in memory.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // parts go out in order; more: output follows at once (the body of a file),
  // so a transport may hold these bytes back and send both together.
  virtual core::Status send(std::span<const std::string_view> parts, bool more) = 0;
  // length bytes of the open file fd from offset, as they are on disk.
  virtual core::Status sendFile(int fd, int64_t offset, int64_t length) = 0;
  virtual bool budgetSpent() const { return false; }
};

// Turns a handler's header, status and writes into HTTP/1.x on the wire:
// output up to 4 KiB is held back so a short reply gets a Content-Length and
// leaves in one write; a longer one is chunked (HTTP/1.1) or ends with the
// connection (HTTP/1.0); HEAD gets the header only; a missing Content-Type is
// sniffed from the first bytes.
class ResponseFramer final : public ResponseWriter, public FileWriter {
 public:
  // keepAlive: whether the request allows another one on the connection.
  ResponseFramer(ResponseSink& sink, const Request& req, bool keepAlive);

  Header& header() override { return header_; }
  void writeHeader(int status) override;
  core::Status write(std::string_view bytes) override;
  core::Status writeFile(int fd, int64_t offset, int64_t length) override;
  bool outputBudgetSpent() const override { return sink_.budgetSpent(); }

  // Runs h for this exchange and ends the reply. A handler that throws costs
  // this exchange only: a 500 if nothing went out yet, else the reply is cut
  // short. Whether the connection may carry another request.
  bool run(const Handler& h, const Request& r);
  // Ends the reply; whether the connection may carry another request.
  bool finish();

 private:
  std::string commit(bool final, std::string_view incoming = {});
  core::Status emit(std::string_view head, std::string_view more, bool last = false);
  core::Status sinkFailed(core::Status s);
  void internalError();

  ResponseSink& sink_;
  bool http11_, head_, keepAlive_;
  Header header_;
  int status_ = 0;
  bool committed_ = false, chunked_ = false, close_ = false, broken_ = false;
  int64_t declared_ = -1, written_ = 0;
  std::string buf_;
};

// A complete refusal sent before any handler ran: the status, a plain-text
// body of text and a newline, and the end of the connection.
std::string refusal(int status, std::string_view text);

}  // namespace platform::http
