/*
 * Frames one HTTP/1.x reply and passes it to a sink. writeHeader settles the status, write and
 * writeFile hold or forward the body, and finish ends the reply. commit fixes the framing and
 * renders the header once, when held output overflows, a file is written or the reply ends; header
 * changes after that have no effect on the wire. emit then joins header, held bytes and new bytes
 * into one send. A sink failure sets broken_, which stops later output.
 */
#include "platform/http/server/response_framing.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <exception>

#include "platform/http/http_time.hpp"
#include "platform/http/sniff.hpp"
#include "platform/http/status_text.hpp"

namespace platform::http {

namespace {

// Output up to this size is held back, so a short reply gets a
// Content-Length and goes out in one write.
constexpr size_t kBufferSize = 4096;

bool bodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

const std::string& httpDate() {
  thread_local std::time_t cached = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cached) {
    cached = now;
    text = formatHttpTime(now);
  }
  return text;
}

bool validFieldName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  return true;
}

core::Status closed() { return core::fail("http: connection has been closed"); }

}  // namespace

ResponseFramer::ResponseFramer(ResponseSink& sink, const Request& req, bool keepAlive)
    : sink_(sink), http11_(req.version >= 11), head_(req.method == "HEAD"), keepAlive_(keepAlive) {
  // A file reply sets about this many fields; one allocation instead of four.
  header_.reserve(8);
}

// The first accepted status wins; a 1xx or out-of-range one is ignored and leaves the choice open.
// Content-Length is read here, so a handler must set it before this call for it to count as
// declared.
void ResponseFramer::writeHeader(int status) {
  if (status_ != 0 || status < 200 || status > 999) return;
  status_ = status;
  if (auto cl = header_.get("Content-Length"); !cl.empty()) {
    int64_t v = -1;
    auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
    // The whole value must be a non-negative number: 12 is accepted, while 12x and -1 lose the
    // field and leave declared_ at -1.
    if (ec == std::errc() && p == cl.data() + cl.size() && v >= 0)
      declared_ = v;
    else
      header_.del("Content-Length");
  }
}

core::Status ResponseFramer::write(std::string_view bytes) {
  if (broken_) return closed();
  if (status_ == 0) writeHeader(200);
  if (bytes.empty()) return {};
  if (!bodyAllowed(status_)) return core::fail("http: request method or response status code does not allow body");
  if (declared_ >= 0 && written_ + static_cast<int64_t>(bytes.size()) > declared_)
    return core::fail("http: wrote more than the declared Content-Length");
  written_ += static_cast<int64_t>(bytes.size());
  // With 4000 bytes held, 96 more still fit; 97 would overflow, so the header is committed and all
  // 4097 go out together.
  if (!committed_ && buf_.size() + bytes.size() <= kBufferSize) {
    buf_.append(bytes);
    return {};
  }
  // For HEAD the first overflow sends the header alone; later writes are counted but send nothing.
  if (head_) {
    if (!committed_) return emit(commit(false, bytes), {});
    return {};
  }
  // Once the header is out, small writes are gathered again so that each does not become its own
  // chunk.
  if (committed_ && buf_.size() + bytes.size() <= kBufferSize) {
    buf_.append(bytes);
    return {};
  }
  std::string head = committed_ ? std::string() : commit(false, bytes);
  return emit(head, bytes);
}

core::Status ResponseFramer::writeFile(int fd, int64_t offset, int64_t length) {
  if (broken_) return closed();
  if (status_ == 0) writeHeader(200);
  if (length <= 0) return {};
  if (!bodyAllowed(status_)) return core::fail("http: request method or response status code does not allow body");
  if (declared_ >= 0 && written_ + length > declared_)
    return core::fail("http: wrote more than the declared Content-Length");
  written_ += length;
  std::string head;
  if (!committed_) {
    std::string first;
    // pread leaves the file's own position alone, and what it reads serves only type detection;
    // sendFile sends those bytes later.
    if (!header_.has("Content-Type") && buf_.size() < kSniffLen) {
      first.resize(kSniffLen - buf_.size());
      ssize_t got = ::pread(fd, first.data(), first.size(), offset);
      first.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    head = commit(false, first);
  }
  if (head_) return emit(head, {});
  // The held bytes and the file leave as one chunk, behind its size line.
  std::array<std::string_view, 3> parts;
  size_t n = 0;
  std::string sizeLine;
  if (!head.empty()) parts[n++] = head;
  if (chunked_) {
    char hex[20];
    // The size covers the held bytes and the file: 96 held plus 4000 from the file is 4096,
    // written in hex as 1000.
    auto [p, ec] = std::to_chars(hex, hex + sizeof hex, static_cast<uint64_t>(buf_.size()) + static_cast<uint64_t>(length), 16);
    (void)ec;
    sizeLine.assign(hex, p);
    sizeLine += "\r\n";
    parts[n++] = sizeLine;
  }
  if (!buf_.empty()) parts[n++] = buf_;
  if (n > 0) {
    auto s = sink_.send(std::span(parts.data(), n), true);
    buf_.clear();
    if (!s) return sinkFailed(s);
  }
  if (auto s = sink_.sendFile(fd, offset, length); !s) return sinkFailed(s);
  if (chunked_) {
    std::string_view crlf = "\r\n";
    if (auto s = sink_.send(std::span(&crlf, 1), false); !s) return sinkFailed(s);
  }
  return {};
}

bool ResponseFramer::run(const Handler& h, const Request& r) {
  bool threw = false;
  try {
    h(*this, r);
  } catch (...) {
    threw = true;
  }
  if (threw) {
    internalError();
    return false;
  }
  return finish();
}

bool ResponseFramer::finish() {
  if (status_ == 0) writeHeader(200);
  if (!committed_) {
    // Nothing has gone out yet, so buf_ holds the whole body and commit can give its exact length.
    std::string head = commit(true);
    (void)emit(head, {});
  } else if (!broken_) {
    (void)emit({}, {}, true);
  }
  // With 100 bytes declared and 60 written, the client would take the start of the next reply for
  // the missing 40, so the connection has to end.
  if (declared_ >= 0 && written_ < declared_ && bodyAllowed(status_) && !head_) close_ = true;
  return !close_ && !broken_;
}

void ResponseFramer::internalError() {
  // Once the reply has begun the client can only see it cut short, by the
  // end of the connection.
  if (committed_ || broken_) return;
  std::string msg = refusal(500, "500 Internal Server Error");
  std::string_view part = msg;
  (void)sinkFailed(sink_.send(std::span(&part, 1), false));
}

// Fixes the framing and renders the status line and header.
// incoming: bytes that go out right behind the held ones.
std::string ResponseFramer::commit(bool final, std::string_view incoming) {
  committed_ = true;
  bool allowed = bodyAllowed(status_);
  if (allowed && !header_.has("Content-Type") && !header_.has("Transfer-Encoding") &&
      (!buf_.empty() || !incoming.empty())) {
    std::string first = buf_.substr(0, kSniffLen);
    first.append(incoming.substr(0, kSniffLen - first.size()));
    header_.set("Content-Type", detectContentType(first));
  }
  if (!allowed) {
    header_.del("Transfer-Encoding");
    // A 304 may state the length that a 200 reply would have had, so its field stays.
    if (status_ != 304) header_.del("Content-Length");
  } else if (declared_ < 0) {
    header_.del("Transfer-Encoding");
    // On the final call buf_ is the whole body. A HEAD reply with nothing written gets no length,
    // since 0 could contradict what a GET would return.
    if (final && (!head_ || !buf_.empty())) {
      header_.set("Content-Length", std::to_string(buf_.size()));
    } else if (!head_) {
      if (http11_)
        chunked_ = true;
      else
        close_ = true;  // the end of the body is the end of the connection
    }
  }
  if (chunked_) header_.set("Transfer-Encoding", "chunked");
  // A handler can ask for the connection to close but cannot keep it open: its field is replaced
  // below by one that matches close_.
  for (const auto& v : header_.values("Connection"))
    if (equalFold(v, "close")) close_ = true;
  if (!keepAlive_) close_ = true;
  header_.del("Connection");
  if (close_)
    header_.set("Connection", "close");
  else if (!http11_)
    header_.set("Connection", "keep-alive");
  if (!header_.has("Date")) header_.set("Date", httpDate());

  std::string out;
  out.reserve(512);
  out += http11_ ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += std::to_string(status_);
  out += ' ';
  std::string_view reason = statusText(status_);
  out += reason.empty() ? "status code " + std::to_string(status_) : std::string(reason);
  out += "\r\n";
  for (const auto& [k, v] : header_.fields()) {
    if (!validFieldName(k)) continue;
    out += k;
    out += ": ";
    size_t value = out.size();
    out += v;
    // A value carrying CR or LF must not be able to start a new field.
    std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(value), out.end(),
                    [](char c) { return c == '\r' || c == '\n'; }, ' ');
    out += "\r\n";
  }
  out += "\r\n";
  if (!allowed || head_) buf_.clear();
  return out;
}

// Sends head, the held bytes and more (as one chunk when chunked) in one
// gather write; last adds the end of a chunked body.
core::Status ResponseFramer::emit(std::string_view head, std::string_view more, bool last) {
  if (broken_) return closed();
  if (head_) more = {};
  size_t bodyLen = buf_.size() + more.size();
  std::array<std::string_view, 6> parts;
  size_t n = 0;
  char hex[24];
  if (!head.empty()) parts[n++] = head;
  // An empty chunk would mark the end of the body, so the size line needs at least one byte behind
  // it. For 5000 bytes it is 1388 and a line break, for which two bytes of hex are kept free.
  if (chunked_ && bodyLen > 0) {
    auto [p, ec] = std::to_chars(hex, hex + sizeof hex - 2, bodyLen, 16);
    (void)ec;
    p[0] = '\r';
    p[1] = '\n';
    parts[n++] = std::string_view(hex, static_cast<size_t>(p + 2 - hex));
  }
  if (!buf_.empty()) parts[n++] = buf_;
  if (!more.empty()) parts[n++] = more;
  if (chunked_ && bodyLen > 0) parts[n++] = "\r\n";
  if (chunked_ && last) parts[n++] = "0\r\n\r\n";
  if (n == 0) return {};
  auto s = sink_.send(std::span(parts.data(), n), false);
  // parts point into buf_, so it can be cleared only after send has returned.
  buf_.clear();
  return sinkFailed(s);
}

// Success passes through unchanged; a failure sets broken_ for good, so later writes fail before
// reaching the sink.
core::Status ResponseFramer::sinkFailed(core::Status s) {
  if (!s) broken_ = true;
  return s;
}

// The length counts the added newline: a text of 25 bytes gives a Content-Length of 26.
std::string refusal(int status, std::string_view text) {
  std::string body = std::string(text) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace platform::http
