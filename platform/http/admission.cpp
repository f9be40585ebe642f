/*
 * Decides, before a handler runs, whether a request may go on, and turns an accepted one into the
 * handler's Request. The connection calls applyLimits on a new parser, admitHeader once its header
 * is complete, and admitRequest once the whole request is in; refuseParseError covers a parser
 * that failed instead. A refusal travels back as an Admission with a non-zero status, and sending
 * it is left to the caller.
 */
#include "platform/http/admission.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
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
Admission checkFraming(const bhttp::request<bhttp::string_body>& req) {
  std::vector<std::string> codings;
  size_t teFields = 0, clFields = 0, hosts = 0;
  for (const auto& f : req) {
    if (f.name() == bhttp::field::content_length) ++clFields;
    if (f.name() == bhttp::field::host) ++hosts;
    if (f.name() != bhttp::field::transfer_encoding) continue;
    ++teFields;
    std::string_view v(f.value().data(), f.value().size());
    size_t start = 0;
    // The bound is inclusive so that an empty value or a trailing comma still yields one empty
    // piece, which is then dropped: "chunked," counts as the single coding "chunked".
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
    // "chunked, gzip" gets 400 here because its end cannot be found; "gzip, chunked" passes this
    // line and gets 501 on the next, being well framed but not decoded.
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
  parser.body_limit(limits.bodyBytes);
}

Admission refuseParseError(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) return {431, "431 Request Header Fields Too Large"};
  if (ec == bhttp::error::body_limit) return {413, "413 Request Entity Too Large"};
  // Beast's HTTP errors share one category, so this tells malformed input from socket errors. A
  // stream that ended, between requests or inside one, is the client leaving and gets no answer.
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
    return {400, "400 Bad Request"};
  return {};
}

Admission admitHeader(const RequestParser& parser) {
  const auto& msg = parser.get();
  if (Admission a = checkFraming(msg); a.status != 0) return a;
  if (msg.version() >= 11) {
    auto expect = msg[bhttp::field::expect];
    if (!expect.empty()) {
      if (!boost::beast::iequals(expect, "100-continue")) return {417, "417 Expectation Failed"};
      // A parser that is already done has its whole body, so the client is not waiting for the
      // interim reply.
      return {0, {}, !parser.is_done()};
    }
  }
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
  // Only the body leaves the parser's message; the caller still reads keep_alive from the rest.
  r.body = std::move(msg.body());
  return r;
}

}  // namespace platform::http
