/*
 * Drives a client connection as a state machine on its event loop. From start, parse feeds
 * buffered bytes to the parser, goes through readSome and waitRead when it needs more, and passes
 * a complete request to dispatch. A non-blocking handler writes through LoopSink into out_, which
 * flush drains; another runs on a worker that writes to the socket through BlockingSink. Both ways
 * end in afterExchange, which closes or returns to parse. While state_ is Handling the loop leaves
 * the socket to the worker, except that hangUp may shut it down.
 */
#include "platform/http/connection.hpp"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>

#include "platform/http/response_framing.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The most asked of the socket per read.
constexpr size_t kReadChunk = 16 * 1024;
// What an idle connection keeps of its read buffer: room for a usual
// request, so a busy keep-alive connection does not allocate per request.
constexpr size_t kIdleBuffer = 1024;

// Writes what the socket takes at once: bytes written, or -1 with errno.
ssize_t sendSome(int fd, std::span<const std::string_view> parts, size_t skip, bool more) {
  // One call carries at most eight parts. Callers count the bytes taken, so parts beyond the
  // eighth are sent or queued by them afterwards.
  std::array<iovec, 8> iov;
  size_t n = 0;
  for (auto p : parts) {
    // With parts of 10 and 20 bytes and a skip of 15, the first is passed over and 5 bytes are cut
    // from the second. Empty parts are passed over too and use no slot.
    if (skip >= p.size()) {
      skip -= p.size();
      continue;
    }
    p.remove_prefix(skip);
    skip = 0;
    if (n == iov.size()) break;
    iov[n++] = iovec{const_cast<char*>(p.data()), p.size()};
  }
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = n;
  while (true) {
    ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (sent < 0 && errno == EINTR) continue;
    return sent;
  }
}

size_t totalSize(std::span<const std::string_view> parts) {
  size_t total = 0;
  for (auto p : parts) total += p.size();
  return total;
}

bool waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (true) {
    int n = ::poll(&p, 1, -1);
    // An error or hang-up on the socket also counts as ready; the write that follows then reports
    // the failure.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A worker's side of a reply: writes wait for the client, which is what
// holds a slow reader's reply to a few kilobytes. The loop does not touch
// the socket meanwhile.
class BlockingSink final : public ResponseSink {
 public:
  BlockingSink(int fd, core::Context ctx) : fd_(fd), ctx_(std::move(ctx)) {}

  core::Status send(std::span<const std::string_view> parts, bool more) override {
    size_t total = totalSize(parts), done = 0;
    while (done < total) {
      ssize_t n = sendSome(fd_, parts, done, more);
      // The socket is non-blocking because the loop shares it, so a full send buffer shows up as
      // EAGAIN and the waiting is done in poll.
      if (n < 0 && errno == EAGAIN && waitWritable(fd_)) continue;
      if (n <= 0) return lost();
      done += static_cast<size_t>(n);
    }
    return {};
  }

  core::Status sendFile(int fd, int64_t offset, int64_t length) override {
    off_t off = static_cast<off_t>(offset);
    while (length > 0) {
      // The kernel advances off by what it sent, so only length is counted down here.
      ssize_t n = ::sendfile(fd_, fd, &off, static_cast<size_t>(length));
      if (n < 0 && (errno == EINTR || (errno == EAGAIN && waitWritable(fd_)))) continue;
      if (n == 0) return lost("http: file changed while sending");
      if (n < 0) return lost();
      length -= n;
    }
    return {};
  }

 private:
  core::Status lost(std::string text = "http: write failed: the client is gone") {
    // Cancelling the request's context tells a handler that is still computing that nobody will
    // read the result.
    ctx_.cancel();
    return core::fail(std::move(text));
  }

  int fd_;
  core::Context ctx_;
};

// The event loop's side of a reply: nothing waits; what the socket does not
// take at once is queued on the connection.
class LoopSink final : public ResponseSink {
 public:
  explicit LoopSink(Connection& c) : c_(c) {}
  core::Status send(std::span<const std::string_view> parts, bool more) override { return c_.queue(parts, more); }
  core::Status sendFile(int fd, int64_t offset, int64_t length) override {
    return c_.queueFile(fd, offset, length);
  }

 private:
  Connection& c_;
};

}  // namespace

// The source gives up its descriptor, so exactly one Segment closes it.
Connection::Segment::Segment(Segment&& o) noexcept
    : bytes(std::move(o.bytes)), sent(o.sent), more(o.more), fd(std::exchange(o.fd, -1)), offset(o.offset),
      length(o.length) {}

Connection::Segment::~Segment() {
  if (fd >= 0) ::close(fd);
}

// The buffer may hold one read chunk more than the header limit, 64 + 16 = 80 KiB by default.
// readSome answers 431 when even that is full.
Connection::Connection(ConnectionShared& shared, Loop& loop, tcp::socket sock)
    : shared_(shared), loop_(loop), sock_(std::move(sock)), fd_(sock_.native_handle()),
      buf_(shared.limits.headerBytes + kReadChunk) {}

Connection::~Connection() = default;

void Connection::start() {
  loop_.connections.insert(this);
  boost::system::error_code ec;
  sock_.non_blocking(true, ec);
  sock_.set_option(tcp::no_delay(true), ec);
  if (auto ep = sock_.remote_endpoint(ec); !ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
  parse();
}

void Connection::endIfIdle() {
  if (state_ == State::Idle) close();
}

void Connection::hangUp() {
  // The cancel comes first so that a handler waiting on its context wakes up, even where the
  // socket is left to the worker.
  if (current_) current_->cancel();
  if (state_ == State::Handling) {
    // The worker owns the socket until it is done; a shut socket makes its
    // writes fail at once, and the loop closes it once the worker is back.
    ::shutdown(fd_, SHUT_RDWR);
    return;
  }
  close();
}

void Connection::waitRead() {
  // A parser that has not taken a byte counts as none, so the connection is idle and may be ended
  // without cutting off a request.
  bool between = !parser_ || !parser_->got_some();
  if (between) {
    state_ = State::Idle;
    parser_.reset();
    // An idle connection keeps a small buffer at most.
    if (buf_.size() == 0 && buf_.capacity() > kIdleBuffer) buf_.shrink_to_fit();
    if (shared_.stopping) {
      close();
      return;
    }
  }
  // Only readiness is awaited, so no read buffer has to be set aside while the client is silent.
  // The captured pointer keeps the connection alive until the callback has run.
  sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
    if (self->state_ == State::Closed) return;
    if (ec) {
      self->close();
      return;
    }
    self->readSome();
  });
}

void Connection::readSome() {
  state_ = State::Reading;
  size_t room = buf_.max_size() - buf_.size();
  if (room == 0) {
    refuse(431, "431 Request Header Fields Too Large");
    return;
  }
  boost::system::error_code ec;
  // Fill the buffer as it is; grow it (doubling) only once it is full.
  size_t want = buf_.capacity() - buf_.size();
  // A full buffer holding 4096 bytes asks for 4096 more, an empty one for 1024, and from 16 KiB on
  // the step stays at 16 KiB.
  if (want == 0) want = std::max(kIdleBuffer, std::min(buf_.size(), kReadChunk));
  size_t n = sock_.read_some(buf_.prepare(std::min(room, want)), ec);
  // Readiness can be reported with nothing to read; waiting again is all that is needed.
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    waitRead();
    return;
  }
  if (ec) {
    // A client that went away mid-request gets nothing.
    close();
    return;
  }
  buf_.commit(n);
  parse();
}

void Connection::parse() {
  // The parser may stop at the end of the header with body bytes still in the buffer, so the rest
  // is fed again until the request is done, refused or short of bytes.
  while (true) {
    if (buf_.size() == 0) {
      waitRead();
      return;
    }
    state_ = State::Reading;
    if (!parser_) {
      parser_.emplace();
      applyLimits(*parser_, shared_.limits);
      headerChecked_ = false;
    }
    boost::system::error_code ec;
    size_t used = parser_->put(buf_.data(), ec);
    buf_.consume(used);
    if (ec == bhttp::error::need_more || (!ec && used == 0 && !parser_->is_done())) {
      readSome();
      return;
    }
    if (ec) {
      if (Admission a = refuseParseError(ec); a.status != 0)
        refuse(a.status, a.text);
      else
        close();
      return;
    }
    // The header is checked once, as soon as it is complete, so a refused request is answered
    // without waiting for its body.
    if (parser_->is_header_done() && !headerChecked_) {
      headerChecked_ = true;
      Admission a = admitHeader(*parser_);
      if (a.status != 0) {
        refuse(a.status, a.text);
        return;
      }
      if (a.sendContinue) {
        std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)queue(std::span(&cont, 1), false);
        // Parsing resumes only when the interim reply has left the queue; the same parser then
        // goes on with the body.
        flush(Then::Parse);
        return;
      }
    }
    if (parser_->is_done()) {
      dispatch();
      return;
    }
  }
}

void Connection::dispatch() {
  std::optional<Request> req = admitRequest(*parser_);
  // The parser's message is needed for keep_alive, so this comes before the reset. The reset in
  // turn lets the next request start with a new parser and new limits.
  bool keepAlive = parser_->get().keep_alive() && !shared_.stopping;
  parser_.reset();
  if (!req) {
    refuse(400, "400 Bad Request");
    return;
  }
  req->remoteAddr = remote_;
  req->context = core::Context::background().withCancel();
  // This is the handle through which hangUp and close cancel the request.
  current_ = req->context;
  if (isNonBlocking(shared_.handler)) {
    state_ = State::Writing;
    LoopSink sink(*this);
    ResponseFramer w(sink, *req, keepAlive, true);
    bool keep = w.run(shared_.handler, *req);
    // A request that was handed off falls through to the worker path, where the handler is run
    // with a blocking sink.
    if (!w.handedOff()) {
      req->context.cancel();
      current_.reset();
      keep_ = keep;
      flush(Then::Exchange);
      return;
    }
  }
  // Set before the submit, so that from the moment a worker may hold the socket, hangUp shuts it
  // down rather than closing it.
  state_ = State::Handling;
  uint64_t ticket = shared_.watcher ? shared_.watcher->watch(fd_, req->context) : 0;
  auto self = shared_from_this();
  bool queued = shared_.workers.submit([self, req = std::move(*req), keepAlive, ticket]() {
    BlockingSink sink(self->fd_, req.context);
    ResponseFramer w(sink, req, keepAlive);
    bool keep = w.run(self->shared_.handler, req);
    // The watch must end before the loop hears of the result: afterExchange may close the socket,
    // and the system may then give its number to another connection.
    if (ticket != 0) self->shared_.watcher->unwatch(ticket, self->fd_);
    req.context.cancel();
    // The connection's state, buffer and place in the loop's set belong to the loop thread, so the
    // worker only posts the outcome.
    asio::post(self->loop_.io, [self, keep] { self->afterExchange(keep); });
  });
  // No worker took the request, so the socket is still the loop's and the refusal can be written
  // from here.
  if (!queued) {
    if (ticket != 0) shared_.watcher->unwatch(ticket, fd_);
    current_.reset();
    refuse(503, "503 Service Unavailable");
  }
}

void Connection::afterExchange(bool keep) {
  current_.reset();
  if (state_ == State::Closed) return;
  if (!keep || broken_ || shared_.stopping) {
    close();
    return;
  }
  if (buf_.size() > 0) {
    // A pipelined request waits its turn on the loop, so a long pipeline
    // neither deepens the stack nor keeps the other connections waiting.
    state_ = State::Reading;
    asio::post(loop_.io, [self = shared_from_this()] {
      if (self->state_ != State::Closed) self->parse();
    });
    return;
  }
  parse();
}

// The connection ends after the reply, since what follows in the buffer can no longer be trusted
// to start a request. If the write fails, broken_ makes flush close at once.
void Connection::refuse(int status, std::string_view text) {
  std::string msg = refusal(status, text);
  std::string_view part = msg;
  (void)queue(std::span(&part, 1), false);
  flush(Then::Close);
}

core::Status Connection::queue(std::span<const std::string_view> parts, bool more) {
  if (broken_) return core::fail("http: connection has been closed");
  size_t total = totalSize(parts), done = 0;
  // Bytes go straight to the socket only when nothing is queued; otherwise they would overtake
  // earlier ones.
  if (out_.empty()) {
    ssize_t n = sendSome(fd_, parts, 0, more);
    if (n < 0 && errno != EAGAIN) {
      broken_ = true;
      return core::fail("http: write failed: the client is gone");
    }
    done = n > 0 ? static_cast<size_t>(n) : 0;
  }
  if (done == total) return {};
  // Text is joined to a text segment at the back, but a file segment cannot take it and needs a
  // new one behind it.
  if (out_.empty() || out_.back().fd >= 0) out_.emplace_back();
  Segment& s = out_.back();
  for (auto p : parts) {
    // With 15 bytes sent of parts of 10 and 20, the skips are 10 and 5, and the last 15 bytes are
    // kept.
    size_t skip = std::min(done, p.size());
    done -= skip;
    s.bytes.append(p.substr(skip));
  }
  s.more = more;
  return {};
}

core::Status Connection::queueFile(int fd, int64_t offset, int64_t length) {
  if (broken_) return core::fail("http: connection has been closed");
  off_t off = static_cast<off_t>(offset);
  while (out_.empty() && length > 0) {
    ssize_t n = ::sendfile(fd_, fd, &off, static_cast<size_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      broken_ = true;
      return core::fail(n == 0 ? "http: file changed while sending" : "http: write failed: the client is gone");
    }
    length -= n;
  }
  if (length == 0) return {};
  // The handler closes its file when it returns; the queue keeps its own.
  Segment s;
  s.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (s.fd < 0) {
    broken_ = true;
    return core::fail("http: cannot hold the file for a slow client");
  }
  // The direct sends above moved off forward, so the queued range starts at the first unsent byte.
  s.offset = off;
  s.length = length;
  out_.push_back(std::move(s));
  return {};
}

void Connection::flush(Then then) {
  // Kept in a member because the reply may need several waits, and each callback resumes with the
  // same next step.
  then_ = then;
  while (!out_.empty() && !broken_) {
    Segment& s = out_.front();
    ssize_t n;
    if (s.fd >= 0) {
      off_t off = static_cast<off_t>(s.offset);
      n = ::sendfile(fd_, s.fd, &off, static_cast<size_t>(s.length));
      // The announced length can no longer be met, so the connection has to end rather than carry
      // another reply.
      if (n == 0) broken_ = true;  // the file shrank under us
    } else {
      std::string_view rest = std::string_view(s.bytes).substr(s.sent);
      n = sendSome(fd_, std::span(&rest, 1), 0, s.more);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      sock_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
        if (self->state_ == State::Closed) return;
        if (ec) {
          self->close();
          return;
        }
        self->flush(self->then_);
      });
      return;
    }
    if (n <= 0) {
      broken_ = true;
      break;
    }
    bool whole;
    if (s.fd >= 0) {
      s.offset += n;
      s.length -= n;
      whole = s.length == 0;
    } else {
      s.sent += static_cast<size_t>(n);
      whole = s.sent == s.bytes.size();
    }
    if (whole) out_.pop_front();
  }
  if (broken_) {
    close();
    return;
  }
  // Reached only with an empty queue, so a next request's reply cannot mix with this one.
  switch (then_) {
    case Then::Parse: parse(); break;
    case Then::Exchange: afterExchange(keep_); break;
    case Then::Close: close(); break;
  }
}

void Connection::close() {
  // Several paths may end the same connection; the guard keeps closed() from being called twice.
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  if (current_) current_->cancel();
  current_.reset();
  out_.clear();
  boost::system::error_code ec;
  sock_.shutdown(tcp::socket::shutdown_both, ec);
  sock_.close(ec);
  // The loop's set holds bare pointers, so the entry must go before the last shared pointer does.
  loop_.connections.erase(this);
  shared_.closed();
}

}  // namespace platform::http
