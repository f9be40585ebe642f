// Any bytes from a client, cut into requests as a connection does: each is
// refused or admitted, and the reply framed for it, echoing its header and
// body, is well formed: one status line, header lines that no value can
// break, and a blank line.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/server/admission.hpp"
#include "platform/http/server/response_framing.hpp"

using namespace platform;
using namespace platform::http;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Joins whatever the framer sends into one string, so checkHead can read the reply whole; a file
// send fails.
class StringSink final : public ResponseSink {
 public:
  std::string out;
  core::Status send(std::span<const std::string_view> parts, bool) override {
    for (auto p : parts) out.append(p);
    return {};
  }
  core::Status sendFile(int, int64_t, int64_t) override { return core::fail("no files here"); }
};

// Copies client fields into the reply with add, so hostile names and values reach the framer's
// header output.
void echo(ResponseWriter& w, const Request& r) {
  for (const auto& [k, v] : r.header.fields()) w.header().add(k, v);
  (void)w.write(r.body);
}

void checkHead(std::string_view out) {
  check(out.starts_with("HTTP/1.0 ") || out.starts_with("HTTP/1.1 "));
  size_t end = out.find("\r\n\r\n");
  check(end != std::string_view::npos);
  // The slice keeps the CRLF that ends the last header line. For "HTTP/1.1 200 OK\r\n\r\n", end is
  // 15 and head is 17 bytes, so the loop sees only whole pairs.
  std::string_view head = out.substr(0, end + 2);
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r') check(i + 1 < head.size() && head[i + 1] == '\n');
    if (head[i] == '\n') check(i > 0 && head[i - 1] == '\r');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  ServerLimits limits;
  limits.headerBytes = 4096;
  limits.bodyBytes = 4096;
  // Bytes left in the input after one request start the next, each with a fresh parser, up to
  // eight.
  for (int requests = 0; requests < 8 && !in.empty(); ++requests) {
    RequestParser parser;
    applyLimits(parser, limits);
    boost::system::error_code ec;
    bool checked = false;
    size_t from = 0;
    if (auto end = headerEnd(in, from); end && scanHeader(in.substr(0, *end), limits).status != 0) return 0;
    while (!in.empty() && !parser.is_done()) {
      size_t used = parser.put(boost::asio::buffer(in.data(), in.size()), ec);
      in.remove_prefix(used);
      // With no progress another put would see the same bytes and loop for ever; the request then
      // counts as unfinished below.
      if (ec || used == 0) break;
      if (parser.is_header_done() && !checked) {
        checked = true;
        // Runs once per request, as soon as the header is complete, which may be after body bytes
        // were already consumed.
        Admission a = admitHeader(parser, limits);
        if (a.status != 0 || a.skipBody) return 0;
      }
    }
    if (ec) {
      Admission a = refuseParseError(ec);
      // Status 0 means there is no reply to frame, so nothing is checked.
      if (a.status != 0) checkHead(refusal(a.status, a.text));
      return 0;
    }
    if (!parser.is_done()) return 0;
    bool keepAlive = parser.get().keep_alive();
    auto req = admitRequest(parser);
    if (!req) return 0;
    StringSink sink;
    ResponseFramer w(sink, *req, keepAlive);
    bool open = w.run(echo, *req);
    checkHead(sink.out);
    // A false result from run ends the connection, so the remaining bytes are not read as another
    // request.
    if (!open) return 0;
  }
  return 0;
}
