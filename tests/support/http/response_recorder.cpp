/*
 * Runs a handler in memory and reads its reply back as a client would. makeRequest builds the
 * request, the framer turns what the handler answers into bytes, and a sink appends them to the
 * recorder's raw buffer. serve() then feeds that buffer to Beast's parser, so status, header and
 * body come from the bytes sent and not from the handler directly. record() does one such round
 * and returns the parsed parts.
 */
#include "tests/support/http/response_recorder.hpp"

#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <stdexcept>

#include "platform/http/server/response_framing.hpp"

namespace testhttp {

namespace bhttp = boost::beast::http;
using namespace platform;

namespace {

class MemorySink final : public http::ResponseSink {
 public:
  MemorySink(std::string& out, size_t& writes) : out_(out), writes_(writes) {}
  core::Status send(std::span<const std::string_view> parts, bool) override {
    for (auto p : parts) out_.append(p);
    ++writes_;
    return {};
  }
  // Reads with pread, which leaves the descriptor's own offset where it was. A short or failed
  // read appends nothing and does not count as a write.
  core::Status sendFile(int fd, int64_t offset, int64_t length) override {
    std::string chunk(static_cast<size_t>(length), '\0');
    ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (got != length) return core::fail("short read from the file");
    out_ += chunk;
    ++writes_;
    return {};
  }

 private:
  std::string& out_;
  size_t& writes_;
};

}  // namespace

http::Request makeRequest(std::string_view method, std::string_view target, unsigned version) {
  http::Request r;
  r.method = std::string(method);
  r.version = version;
  if (!http::parseTarget(r, target)) throw std::invalid_argument("not a request target: " + std::string(target));
  r.header.set("Host", "test");
  r.host = "test";
  return r;
}

ResponseRecorder::ResponseRecorder(http::Request req, bool keepAlive) : req_(std::move(req)), keepAlive_(keepAlive) {}

ResponseRecorder& ResponseRecorder::serve(const http::Handler& h) {
  MemorySink sink(raw_, writes_);
  http::ResponseFramer w(sink, req_, keepAlive_);
  keepOpen_ = w.run(h, req_);

  bhttp::response_parser<bhttp::string_body> p;
  p.body_limit(64 * 1024 * 1024);
  // A HEAD reply may carry a Content-Length with no body after it; without the skip the parser
  // would wait for those bytes and the reply would count as cut short.
  if (req_.method == "HEAD") p.skip(true);
  boost::system::error_code ec;
  std::string_view rest = raw_;
  while (!p.is_done()) {
    // One put may stop after the header, so the unread remainder is offered again until the
    // message is done.
    size_t used = p.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(used);
    if (rest.empty() && (ec == bhttp::error::need_more || (!ec && !p.is_done()))) {
      // A body that ends with the connection ends here.
      p.put_eof(ec);
      break;
    }
    if (ec) break;
  }
  // If 5 bytes arrive of a Content-Length of 10, put_eof leaves an error here, while the header is
  // still copied below.
  complete_ = !ec;
  if (!p.is_header_done()) return *this;
  status_ = static_cast<int>(p.get().result_int());
  for (const auto& f : p.get()) header_.add(std::string(f.name_string()), std::string(f.value()));
  body_ = p.get().body();
  chunked_ = p.chunked();
  return *this;
}

Reply record(const http::Handler& h, std::string_view method, std::string_view target,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  http::Request req = makeRequest(method, target);
  for (const auto& [k, v] : headers) req.header.add(k, v);
  ResponseRecorder rec(std::move(req));
  rec.serve(h);
  return {rec.status(), rec.header(), rec.body()};
}

}  // namespace testhttp
