#include "platform/http/server/connection.hpp"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/http/server/response_framing.hpp"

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

size_t totalSize(std::span<const std::string_view> parts) {
  size_t total = 0;
  for (auto p : parts) total += p.size();
  return total;
}

// Worker output goes to the loop in pieces of about this size, so a long
// reply starts to flow before the handler is done.
constexpr size_t kHandOver = 64 * 1024;
// Reply bytes the kernel holds unsent for a connection before a write finds
// the socket full.
constexpr size_t kUnsentInKernel = 128 * 1024;
// How long, and how much, a closing connection reads and drops for a client
// still sending what will never be read.
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr size_t kLingerBytes = 64 * 1024 * 1024;

// A worker's side of a reply: nothing touches the socket or waits for the
// client. The bytes are counted in the server's output budget and handed to
// the connection's loop; a handler that writes past the budget has its
// reply cut short.
class WorkerSink final : public ResponseSink {
 public:
  explicit WorkerSink(std::shared_ptr<Connection> c) : c_(std::move(c)) {}

  core::Status send(std::span<const std::string_view> parts, bool) override {
    size_t total = totalSize(parts);
    if (c_->budget().spent()) return core::fail("http: reply cut short: too much output held for slow clients");
    c_->budget().take(total);
    for (auto p : parts) pending_.append(p);
    if (pending_.size() >= kHandOver) c_->handOver(std::exchange(pending_, {}));
    return {};
  }

  core::Status sendFile(int fd, int64_t offset, int64_t length) override {
    std::string chunk;
    while (length > 0) {
      chunk.resize(static_cast<size_t>(std::min<int64_t>(length, kHandOver)));
      ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return core::fail("http: file changed or unreadable while sending");
      std::string_view part(chunk.data(), static_cast<size_t>(n));
      if (auto s = send(std::span(&part, 1), false); !s) return s;
      offset += n;
      length -= n;
    }
    return {};
  }

  bool budgetSpent() const override { return c_->budget().spent(); }

  void finish(bool keep) { c_->handled(std::exchange(pending_, {}), keep); }

 private:
  std::shared_ptr<Connection> c_;
  std::string pending_;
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
  bool budgetSpent() const override { return c_.budget().spent(); }

 private:
  Connection& c_;
};

}  // namespace

Connection::Connection(ConnectionShared& shared, Loop& loop, tcp::socket sock)
    : shared_(shared), loop_(loop), sock_(std::move(sock)), fd_(sock_.native_handle()),
      buf_(shared.limits.headerBytes + kReadChunk), out_(fd_, shared.budget) {}

Connection::~Connection() = default;

void Connection::start() {
  loop_.connections.insert(this);
  boost::system::error_code ec;
  sock_.non_blocking(true, ec);
  sock_.set_option(tcp::no_delay(true), ec);
  // The kernel would otherwise take megabytes of replies for a client that
  // does not read (its send buffer grows on its own), and the connection
  // would go on reading and answering pipelined requests for it: with this,
  // a write finds the socket full once a little is waiting to be sent, and
  // the reply waits in the connection's queue, where it is counted. A
  // client that reads sees no difference.
  int unsent = static_cast<int>(kUnsentInKernel);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
  if (auto ep = sock_.remote_endpoint(ec); !ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
  parse();
}

void Connection::endIfIdle() {
  if (state_ == State::Idle || state_ == State::Lingering) close();
}

void Connection::hangUp() { close(); }

void Connection::waitRead() {
  bool between = (!parser_ || !parser_->got_some()) && buf_.size() == 0;
  if (between) {
    state_ = State::Idle;
    parser_.reset();
    // An idle connection keeps a small buffer at most.
    if (buf_.capacity() > kIdleBuffer) buf_.shrink_to_fit();
    if (shared_.stopping) {
      close();
      return;
    }
    markIdle();
  } else {
    state_ = State::Reading;
  }
  size_t room = buf_.max_size() - buf_.size();
  if (room == 0) {
    refuse(431, "431 Request Header Fields Too Large");
    return;
  }
  // Fill the buffer as it is; grow it (doubling) only once it is full.
  size_t want = buf_.capacity() - buf_.size();
  if (want == 0) want = std::max(kIdleBuffer, std::min(buf_.size(), kReadChunk));
  // A read, not a wait for readiness: the reactor keeps the socket armed,
  // where every wait would re-arm it with a system call of its own.
  sock_.async_read_some(buf_.prepare(std::min(room, want)),
                        [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
                          if (self->state_ == State::Closed) return;
                          if (ec) {
                            // A client that went away mid-request gets nothing.
                            self->close();
                            return;
                          }
                          self->markBusy();
                          self->state_ = State::Reading;
                          self->pipelined_ = false;
                          self->buf_.commit(n);
                          self->parse();
                        });
}

void Connection::parse() {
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
      headerScan_ = 0;
    }
    if (!parser_->is_header_done()) {
      // The raw block is judged before the parser builds a field of it.
      std::string_view data(static_cast<const char*>(buf_.data().data()), buf_.size());
      std::optional<size_t> end = headerEnd(data, headerScan_);
      if (!end) {
        if (buf_.size() > shared_.limits.headerBytes) {
          refuse(431, "431 Request Header Fields Too Large");
          return;
        }
        waitRead();
        return;
      }
      if (Admission a = scanHeader(data.substr(0, *end), shared_.limits); a.status != 0) {
        refuse(a.status, a.text);
        return;
      }
    }
    boost::system::error_code ec;
    size_t used = parser_->put(buf_.data(), ec);
    buf_.consume(used);
    if (ec == bhttp::error::need_more || (!ec && used == 0 && !parser_->is_done())) {
      waitRead();
      return;
    }
    if (ec == bhttp::error::body_limit && headerChecked_) {
      // A chunked body longer than is worth reading: the request is
      // answered and the rest of the body is never read.
      unread_ = true;
      dispatch(false);
      return;
    }
    if (ec) {
      if (Admission a = refuseParseError(ec); a.status != 0)
        refuse(a.status, a.text);
      else
        close();
      return;
    }
    if (parser_->is_header_done() && !headerChecked_) {
      headerChecked_ = true;
      headerFields_ = fieldCount(*parser_);
      Admission a = admitHeader(*parser_, shared_.limits);
      if (a.status != 0) {
        refuse(a.status, a.text);
        return;
      }
      if (a.skipBody) {
        unread_ = true;
        dispatch(false);
        return;
      }
    }
    if (parser_->is_done()) {
      if (Admission a = admitBodyEnd(*parser_, headerFields_); a.status != 0) {
        refuse(a.status, a.text);
        return;
      }
      dispatch(parser_->get().keep_alive() && !shared_.stopping);
      return;
    }
  }
}

void Connection::dispatch(bool keepAlive) {
  std::optional<Request> req = admitRequest(*parser_);
  parser_.reset();
  if (!req) {
    refuse(400, "400 Bad Request");
    return;
  }
  req->remoteAddr = remote_;
  const Handler& handler = shared_.resolve(*req);
  if (isNonBlocking(handler)) {
    state_ = State::Writing;
    LoopSink sink(*this);
    ResponseFramer w(sink, *req, keepAlive);
    keep_ = w.run(handler, *req);
    flush(Then::Exchange);
    return;
  }
  if (shared_.budget.crowded()) {
    awaitBudget(std::move(*req), handler, keepAlive);
    return;
  }
  runOnWorker(std::move(*req), handler, keepAlive);
}

void Connection::awaitBudget(Request req, const Handler& handler, bool keepAlive) {
  // The clients that have not read what is held for them for longest make
  // room, one at a time, until a quarter of the budget is free: so stalled
  // readers cannot keep every page away, and a page has room to be made.
  // With none left to close, a page goes ahead if the budget allows, and
  // is refused if it is spent, since it would only add to what is held.
  state_ = State::Handling;
  auto waiting = std::make_shared<Request>(std::move(req));
  bool asked = shared_.shedStalled && shared_.shedStalled(loop_.io, [self = shared_from_this(), waiting, &handler, keepAlive] {
                 if (self->state_ == State::Closed) return;
                 if (self->shared_.budget.crowded())
                   self->awaitBudget(std::move(*waiting), handler, keepAlive);
                 else
                   self->runOnWorker(std::move(*waiting), handler, keepAlive);
               });
  if (asked) return;
  if (shared_.budget.spent())
    refuse(503, "503 Service Unavailable");
  else
    runOnWorker(std::move(*waiting), handler, keepAlive);
}

void Connection::runOnWorker(Request req, const Handler& handler, bool keepAlive) {
  req.context = core::Context::background().withCancel();
  state_ = State::Handling;
  then_ = Then::Wait;
  current_ = req.context;
  watchTicket_ = shared_.watcher ? shared_.watcher->watch(fd_, req.context) : 0;
  auto self = shared_from_this();
  bool queued = shared_.workers.submit(
      [self, req = std::move(req), &handler, keepAlive]() {
        WorkerSink sink(self);
        ResponseFramer w(sink, req, keepAlive);
        bool keep = w.run(handler, req);
        req.context.cancel();
        sink.finish(keep);
      },
      pipelined_);
  if (!queued) {
    if (watchTicket_ != 0) shared_.watcher->unwatch(std::exchange(watchTicket_, 0), fd_);
    current_.reset();
    refuse(503, "503 Service Unavailable");
  }
}

void Connection::handOver(std::string bytes) {
  asio::post(loop_.io, [self = shared_from_this(), b = std::move(bytes)]() mutable {
    if (self->state_ != State::Handling) {
      self->budget().give(b.size());
      return;
    }
    self->append(std::move(b));
    if (!self->writeWait_) self->flush(Then::Wait);
  });
}

void Connection::handled(std::string bytes, bool keep) {
  asio::post(loop_.io, [self = shared_from_this(), b = std::move(bytes), keep]() mutable {
    if (self->state_ != State::Handling) {
      self->budget().give(b.size());
      return;
    }
    if (self->watchTicket_ != 0) self->shared_.watcher->unwatch(std::exchange(self->watchTicket_, 0), self->fd_);
    self->current_.reset();
    self->state_ = State::Writing;
    self->keep_ = keep;
    self->append(std::move(b));
    if (self->writeWait_)
      self->then_ = Then::Exchange;
    else
      self->flush(Then::Exchange);
  });
}

void Connection::afterExchange(bool keep) {
  current_.reset();
  out_.releaseFile();
  if (state_ == State::Closed) return;
  if (!keep && !out_.broken() && (unread_ || buf_.size() > 0)) {
    linger();
    return;
  }
  if (!keep || out_.broken() || shared_.stopping) {
    close();
    return;
  }
  if (buf_.size() > 0) {
    // A pipelined request waits its turn on the loop, so a long pipeline
    // neither deepens the stack nor keeps the other connections waiting.
    state_ = State::Reading;
    pipelined_ = true;
    asio::post(loop_.io, [self = shared_from_this()] {
      if (self->state_ != State::Closed) self->parse();
    });
    return;
  }
  parse();
}

void Connection::refuse(int status, std::string_view text) {
  unread_ = true;
  std::string msg = refusal(status, text);
  std::string_view part = msg;
  (void)queue(std::span(&part, 1), false);
  flush(Then::Close);
}

void Connection::append(std::string bytes) {
  out_.append(std::move(bytes));
  noteOutput(false);
}

core::Status Connection::queue(std::span<const std::string_view> parts, bool more) { return out_.send(parts, more); }

core::Status Connection::queueFile(int fd, int64_t offset, int64_t length) { return out_.sendFile(fd, offset, length); }

void Connection::flush(Then then) {
  then_ = then;
  bool moved = false;
  switch (out_.flush(moved)) {
    case OutputQueue::Flushed::Broken: close(); return;
    case OutputQueue::Flushed::Blocked:
      noteOutput(moved);
      writeWait_ = true;
      sock_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
        self->writeWait_ = false;
        if (self->state_ == State::Closed) return;
        if (ec) {
          self->close();
          return;
        }
        self->flush(self->then_);
      });
      return;
    case OutputQueue::Flushed::All: break;
  }
  noteOutput(moved);
  switch (then_) {
    case Then::Wait: break;
    case Then::Parse: parse(); break;
    case Then::Exchange: afterExchange(keep_); break;
    case Then::Close: linger(); break;
  }
}

void Connection::linger() {
  if (state_ == State::Closed) return;
  boost::system::error_code ec;
  if (!out_.broken() && !shared_.stopping) sock_.shutdown(tcp::socket::shutdown_send, ec);
  if (out_.broken() || shared_.stopping || ec) {
    close();
    return;
  }
  state_ = State::Lingering;
  parser_.reset();
  buf_.consume(buf_.size());
  buf_.shrink_to_fit();
  lingerTimer_.emplace(loop_.io);
  lingerTimer_->expires_after(kLingerTime);
  lingerTimer_->async_wait([self = shared_from_this()](const boost::system::error_code& e) {
    if (!e) self->close();
  });
  dropInput();
}

void Connection::dropInput() {
  sock_.async_read_some(boost::asio::buffer(loop_.dropped),
                        [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
                          if (self->state_ != State::Lingering) return;
                          self->lingered_ += n;
                          // The client's close (or a reset, or enough) ends it.
                          if (ec || self->lingered_ >= kLingerBytes) {
                            self->close();
                            return;
                          }
                          self->dropInput();
                        });
}

void Connection::close() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  markBusy();
  loop_.stalled.remove(stalledAt_);
  if (current_) current_->cancel();
  current_.reset();
  // The watcher forgets the socket before its number can be reused.
  if (watchTicket_ != 0) shared_.watcher->unwatch(std::exchange(watchTicket_, 0), fd_);
  out_.drop();
  if (lingerTimer_) lingerTimer_->cancel();
  boost::system::error_code ec;
  sock_.shutdown(tcp::socket::shutdown_both, ec);
  sock_.close(ec);
  loop_.connections.erase(this);
  loop_.live.fetch_sub(1, std::memory_order_relaxed);
  shared_.closed();
}

void Connection::markIdle() {
  if (!idleAt_) loop_.idle.touch(this, idleAt_);
}

void Connection::markBusy() { loop_.idle.remove(idleAt_); }

void Connection::noteOutput(bool moved) {
  if (!out_.holdsBudget())
    loop_.stalled.remove(stalledAt_);
  else if (moved || !stalledAt_)
    loop_.stalled.touch(this, stalledAt_);
}

void AgeOrder::touch(Connection* c, Place& at) {
  if (at) list_.erase(*at);
  at = list_.insert(list_.end(), Entry{c, now()});
  changed();
}

int64_t AgeOrder::now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void AgeOrder::remove(Place& at) {
  if (!at) return;
  list_.erase(*at);
  at.reset();
  changed();
}

void AgeOrder::changed() {
  oldest_.store(list_.empty() ? std::numeric_limits<int64_t>::max() : list_.front().since,
                std::memory_order_relaxed);
}

void Loop::shedIdle() {
  if (Connection* c = idle.oldest()) c->hangUp();
}

void Loop::shedStalled(int64_t notMovedSince) {
  Connection* c = stalled.oldest();
  if (c && stalled.oldestSince() <= notMovedSince) c->hangUp();
}

}  // namespace platform::http
