#include "platform/http/server/admission.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/core/ascii.hpp"

namespace platform::http {

namespace bhttp = boost::beast::http;

namespace {

std::string trimmedLower(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return core::asciiLower(s);
}

// Beast 1.74 lets some ambiguous framings through; whatever a proxy in front
// might read differently is refused here.
Admission checkFraming(const RequestParser::value_type& req) {
  std::vector<std::string> codings;
  size_t teFields = 0, clFields = 0, hosts = 0;
  for (const auto& f : req) {
    if (f.name() == bhttp::field::content_length) ++clFields;
    if (f.name() == bhttp::field::host) ++hosts;
    if (f.name() != bhttp::field::transfer_encoding) continue;
    ++teFields;
    std::string_view v(f.value().data(), f.value().size());
    size_t start = 0;
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      if (comma == std::string_view::npos) comma = v.size();
      std::string c = trimmedLower(v.substr(start, comma - start));
      if (!c.empty()) codings.push_back(c);
      start = comma + 1;
    }
  }
  if (teFields > 0) {
    if (req.version() < 11) return {400, "chunked encoding in http/1.0 request"};
    if (clFields > 0) return {400, "both content-length and transfer-encoding"};
    if (codings.empty() || codings.back() != "chunked") return {400, "transfer-encoding must end in chunked"};
    if (codings.size() != 1) return {501, "unsupported transfer encoding"};
  }
  if (hosts > 1) return {400, "too many host headers"};
  if (hosts == 0 && req.version() >= 11) return {400, "missing required host header"};
  return {};
}

}  // namespace

void applyLimits(RequestParser& parser, const ServerLimits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
  // The body's size is judged once the header is in (admitHeader), so that
  // a long one is answered instead of refused. (No limit at all would not
  // do: this Beast takes "none" as smaller than any length.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

std::optional<size_t> headerEnd(std::string_view buf, size_t& from) {
  // The blank line may end in a bare LF, or follow a line that does: such a
  // block is looked at (and refused) rather than waited on for ever.
  for (size_t at = buf.find('\n', from); at != std::string_view::npos; at = buf.find('\n', at + 1)) {
    size_t next = at + 1;
    if (next < buf.size() && buf[next] == '\r') ++next;
    if (next < buf.size() && buf[next] == '\n') return next + 1;
  }
  // A terminator split across reads is found next time.
  from = buf.size() >= 3 ? buf.size() - 3 : 0;
  return std::nullopt;
}

Admission scanHeader(std::string_view block, const ServerLimits& limits) {
  // RFC 9112 lets a server take a bare LF for a line's end; a proxy in front
  // may not, and would then see other fields or another request.
  for (size_t at = block.find('\n'); at != std::string_view::npos; at = block.find('\n', at + 1))
    if (at == 0 || block[at - 1] != '\r') return {400, "400 Bad Request: bare LF"};
  // Lines after the request line, the blank one included.
  size_t lines = 0;
  for (size_t at = block.find("\r\n"); at != std::string_view::npos; at = block.find("\r\n", at + 2)) {
    if (at + 2 >= block.size()) break;
    char next = block[at + 2];
    // A folded line may be read as part of the field above it or as a field
    // of its own; a proxy in front may well read it the other way.
    if (next == ' ' || next == '\t') return {400, "400 Bad Request: obsolete line folding"};
    ++lines;
  }
  if (lines > limits.headerFields + 1) return {431, "431 Request Header Fields Too Large"};
  return {};
}

Admission refuseParseError(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) return {431, "431 Request Header Fields Too Large"};
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
    return {400, "400 Bad Request"};
  return {};
}

Admission admitHeader(RequestParser& parser, const ServerLimits& limits) {
  const auto& msg = parser.get();
  if (Admission a = checkFraming(msg); a.status != 0) return a;
  Admission a;
  if (msg.version() >= 11) {
    auto expect = msg[bhttp::field::expect];
    if (!expect.empty()) {
      if (!boost::beast::iequals(expect, "100-continue")) return {417, "417 Expectation Failed"};
      // "100 Continue" would only invite a body that no route takes.
      a.skipBody = !parser.is_done();
    }
  }
  auto length = parser.content_length();
  if (length && *length > limits.bodyBytes) a.skipBody = true;
  if (!a.skipBody) parser.body_limit(limits.bodyBytes);
  return a;
}

size_t fieldCount(const RequestParser& parser) {
  const auto& msg = parser.get();
  return static_cast<size_t>(std::distance(msg.begin(), msg.end()));
}

Admission admitBodyEnd(const RequestParser& parser, size_t headerFields) {
  // Trailer fields come after the header's checks (count, folding) and no
  // route reads them: a request that has any is refused.
  if (fieldCount(parser) != headerFields) return {400, "400 Bad Request: trailer fields"};
  return {};
}

std::optional<Request> admitRequest(RequestParser& parser) {
  auto& msg = parser.get();
  Request r;
  if (!parseTarget(r, std::string_view(msg.target().data(), msg.target().size()))) return std::nullopt;
  r.method = std::string(msg.method_string());
  r.version = msg.version();
  for (const auto& f : msg) r.header.add(std::string(f.name_string()), std::string(f.value()));
  r.host = r.header.get("Host");
  return r;
}

}  // namespace platform::http
