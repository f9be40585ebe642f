#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"

namespace platform::http {

// What one client may cost the server. There are no time-outs: a bound on
// what each request, connection and the whole server holds is what keeps a
// hostile client from taking the service away from the others.
struct ServerLimits {
  size_t headerBytes = 64 * 1024;  // request line and header fields
  size_t headerFields = 100;       // more: 431
  // No route takes a body: one up to this size is read and dropped; a longer
  // one is not read, and the connection ends after the reply.
  size_t bodyBytes = 64 * 1024;
  size_t workers = 64;  // threads for handlers that may block
  size_t queued = 64;   // requests that may wait for one of them; more get 503
  // Replies held for clients that read slowly, across the whole server.
  // From three quarters of it on, a request for a handler that may block
  // first closes the connections whose output has stood still longest (two
  // seconds at least) until a quarter is free; with none to close and the
  // budget spent, it gets 503. A handler that writes past it has its reply
  // cut short.
  size_t outputBudget = 64 * 1024 * 1024;
  // Client connections at once; 0: as many as the open-file limit leaves
  // room for (connectionCap). At the cap, the connection idle for longest
  // is closed to make room; with none idle, accepting waits for one to end.
  size_t connections = 0;
};

// A request body, read and dropped as it arrives: nothing is reserved for it.
struct DiscardBody {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::system::error_code& ec) {
      ec = {};
      return boost::asio::buffer_size(buffers);
    }
    void finish(boost::system::error_code& ec) { ec = {}; }
  };
};

using RequestParser = boost::beast::http::request_parser<DiscardBody>;

// A fresh parser per request, so no state or limit carries over.
void applyLimits(RequestParser& parser, const ServerLimits& limits);

// What the server answers before any handler runs. status 0: nothing to
// refuse; the connection goes on.
struct Admission {
  int status = 0;
  std::string text;
  // The body is not worth reading (too long, or the client waits to be
  // invited): the request is answered at once and the connection ends.
  bool skipBody = false;
};

// The end of the header block in buf (just past its blank line), or nothing
// while it is incomplete; from: where the previous look stopped.
std::optional<size_t> headerEnd(std::string_view buf, size_t& from);

// Checks the raw header block before it is parsed: bare LF line ends and
// obsolete line folding (400), more fields than the limit (431).
Admission scanHeader(std::string_view block, const ServerLimits& limits);

// For a parse failure: its 4xx, or status 0 with nothing to send when the
// client merely went away.
Admission refuseParseError(const boost::system::error_code& ec);

// Checks a complete request header: framings that a proxy in front might
// read differently, Host, Expect and the body's size.
Admission admitHeader(RequestParser& parser, const ServerLimits& limits);

// The fields of the request so far: taken when the header is done, for
// admitBodyEnd.
size_t fieldCount(const RequestParser& parser);

// Checks a request whose body has been read: what a chunked body's trailer
// brought (headerFields: fieldCount when the header was done).
Admission admitBodyEnd(const RequestParser& parser, size_t headerFields);

// The handler's view of a request whose header is complete; nothing when its
// target cannot be a request path.
std::optional<Request> admitRequest(RequestParser& parser);

}  // namespace platform::http
