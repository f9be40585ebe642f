/*
 * Runs an HTTP/1.x server with one blocking thread per connection. serve() accepts sockets and
 * starts the threads; each loops in serveOne(), which reads a request, checks its framing, calls
 * the handler and lets ConnWriter finish the reply before the next request is read. One further
 * thread, in HangupWatcher, cancels the context of a running request when its peer goes away.
 * stop() wakes blocked threads by shutting their sockets down, and the destructor waits until the
 * connection threads have counted themselves out.
 */
#include "platform/http/server.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <csignal>
#include <ctime>
#include <exception>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http/http_time.hpp"
#include "platform/http/sniff.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Output up to this size is held back, so a short reply gets a
// Content-Length and goes out in one write.
constexpr size_t kBufferSize = 4096;

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Replies with these statuses end at the header, so a body byte would be read as the start of the
// next reply.
bool bodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

// Formats the date once per second and thread; the reference stays valid, but its text changes
// with a later call on the same thread.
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

// Refuses control characters, spaces, colons and non-ASCII bytes, which would blur where a name
// ends.
bool validFieldName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  return true;
}

// Notices a peer's hang-up while a handler runs, without reading the socket
// (pipelined requests stay where they are), and cancels that request. A
// connection is registered once; a request only swaps its context in and out.
class HangupWatcher {
 public:
  // mu guards current and hungUp, which the connection's thread and the watcher's both touch.
  // hungUp stays set once raised. An fd of -1 means the slot is not being watched, and begin() and
  // end() still work on it.
  struct Slot {
    std::mutex mu;
    std::optional<core::Context> current;
    bool hungUp = false;
    uint64_t id = 0;
    int fd = -1;

    void begin(const core::Context& ctx) {
      std::lock_guard lock(mu);
      // The hang-up may have been seen between two requests, and the one-shot event will not
      // report it again.
      if (hungUp) ctx.cancel();
      current = ctx;
    }
    void end() {
      std::lock_guard lock(mu);
      current.reset();
    }
  };

  HangupWatcher() : epfd_(::epoll_create1(EPOLL_CLOEXEC)) {
    // If either call fails no thread starts, and add() then hands out unwatched slots: the server
    // runs on without noticing hang-ups early.
    if (epfd_ >= 0 && ::pipe2(wake_, O_CLOEXEC) == 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      // Zero marks the wake-up pipe; connection ids start at 1.
      ev.data.u64 = 0;
      ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wake_[0], &ev);
      thread_ = std::thread([this] { run(); });
    }
  }
  ~HangupWatcher() {
    if (thread_.joinable()) {
      // The byte makes run() return. The descriptors are closed only after the join, as the thread
      // is still using them until then.
      char b = 0;
      (void)!::write(wake_[1], &b, 1);
      thread_.join();
    }
    for (int fd : {wake_[0], wake_[1], epfd_})
      if (fd >= 0) ::close(fd);
  }

  std::shared_ptr<Slot> add(int fd) {
    auto slot = std::make_shared<Slot>();
    if (!thread_.joinable()) return slot;
    // Held until the slot is in the map: an event arriving right after epoll_ctl() waits in run()
    // for this lock and then finds its slot.
    std::lock_guard lock(mu_);
    slot->id = ++next_;
    epoll_event ev{};
    // One-shot: a half-closed peer would otherwise report without end.
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = slot->id;
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) return slot;
    slot->fd = fd;
    slots_.emplace(slot->id, slot);
    return slot;
  }
  // To be called while the socket is still open, since a closed descriptor's number may already
  // belong to another connection.
  void remove(const std::shared_ptr<Slot>& slot) {
    if (slot->fd < 0) return;
    std::lock_guard lock(mu_);
    slots_.erase(slot->id);
    ::epoll_ctl(epfd_, EPOLL_CTL_DEL, slot->fd, nullptr);
  }

 private:
  void run() {
    epoll_event events[64];
    while (true) {
      int n = ::epoll_wait(epfd_, events, 64, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Cancelling runs the request's stop callbacks (a query being killed,
      // say); they run outside the locks so no connection waits on them.
      std::vector<core::Context> doomed;
      {
        std::lock_guard lock(mu_);
        for (int i = 0; i < n; ++i) {
          if (events[i].data.u64 == 0) return;
          auto it = slots_.find(events[i].data.u64);
          // An event fetched before remove() took the lock. Ids are not reused, so it cannot hit a
          // newer connection as a descriptor number could.
          if (it == slots_.end()) continue;
          std::lock_guard slotLock(it->second->mu);
          it->second->hungUp = true;
          if (it->second->current) doomed.push_back(*it->second->current);
        }
      }
      for (const auto& ctx : doomed) ctx.cancel();
    }
  }

  int epfd_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::shared_ptr<Slot>> slots_;
  std::thread thread_;
};

// Turns a handler's calls into one framed reply. writeHeader() fixes the status, small writes
// collect in buf_, and commit() settles the framing once, when the buffer overflows, a file is
// sent or finish() is reached. From then on header changes have no effect. The writer borrows the
// socket, which must outlive it, and a failed send sets broken_, after which writes are refused.
class ConnWriter final : public ResponseWriter, public FileWriter {
 public:
  ConnWriter(tcp::socket& sock, const Request& req, bool keepAlive, core::Context ctx)
      : sock_(sock), http11_(req.version >= 11), head_(req.method == "HEAD"), keepAlive_(keepAlive),
        ctx_(std::move(ctx)) {}

  Header& header() override { return header_; }

  void writeHeader(int status) override {
    // Interim statuses are ignored too, so they do not use up the one status a reply has.
    if (status_ != 0 || status < 200 || status > 999) return;
    status_ = status;
    if (auto cl = header_.get("Content-Length"); !cl.empty()) {
      int64_t v = -1;
      auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
      // The whole text must be a number: "12x" parses as 12 but stops short of the end, so the
      // field is dropped and the framing is chosen as if no length had been given.
      if (ec == std::errc() && p == cl.data() + cl.size() && v >= 0)
        declared_ = v;
      else
        header_.del("Content-Length");
    }
  }

  core::Status write(std::string_view bytes) override {
    if (broken_) return core::fail("http: connection has been closed");
    if (status_ == 0) writeHeader(200);
    if (bytes.empty()) return {};
    if (!bodyAllowed(status_)) return core::fail("http: request method or response status code does not allow body");
    // Tested before counting, so a refused write leaves written_ as it was and sends none of its
    // bytes.
    if (declared_ >= 0 && written_ + static_cast<int64_t>(bytes.size()) > declared_)
      return core::fail("http: wrote more than the declared Content-Length");
    written_ += static_cast<int64_t>(bytes.size());
    // Writes of 3000 and 1000 bytes are both held, making 4000. Another 200 would make 4200, above
    // 4096, so the header is committed and the held and new bytes leave together.
    if (!committed_ && buf_.size() + bytes.size() <= kBufferSize) {
      buf_.append(bytes);
      return {};
    }
    // For HEAD the header goes out once the buffer would overflow. The bytes serve only to detect
    // the type and are then dropped.
    if (head_) {
      if (!committed_) return send(commit(false, bytes), {});
      return {};
    }
    // Small writes are gathered after the header too, so that each does not become a chunk and a
    // system call of its own.
    if (committed_ && buf_.size() + bytes.size() <= kBufferSize) {
      buf_.append(bytes);
      return {};
    }
    std::string head = committed_ ? std::string() : commit(false, bytes);
    return send(std::move(head), bytes);
  }

  core::Status writeFile(int fd, int64_t offset, int64_t length) override {
    if (broken_) return core::fail("http: connection has been closed");
    if (status_ == 0) writeHeader(200);
    if (!bodyAllowed(status_)) return core::fail("http: request method or response status code does not allow body");
    // Through write() the bytes get whatever framing the reply has, its length check applies, and
    // for HEAD they are counted but not sent.
    if (declared_ < 0 || written_ + length > declared_ || head_) {
      // Only a body of declared length can go out unframed.
      std::string chunk(static_cast<size_t>(std::min<int64_t>(length, 64 * 1024)), '\0');
      while (length > 0) {
        ssize_t got = ::pread(fd, chunk.data(), static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(chunk.size()))), offset);
        if (got <= 0) return core::fail("http: file changed or unreadable while sending");
        if (auto s = write(std::string_view(chunk.data(), static_cast<size_t>(got))); !s) return s;
        offset += got;
        length -= got;
      }
      return {};
    }
    written_ += length;
    // A length is declared here, so commit() does not choose chunks and the file's bytes can
    // follow the header as they are.
    std::string head = committed_ ? std::string() : commit(false);
    if (!head.empty() || !buf_.empty()) {
      // Held back until the file follows, so both leave in one segment.
      head += buf_;
      buf_.clear();
      if (!sendMore(head)) return core::fail("http: connection has been closed");
    }
    // sendfile() advances this copy and leaves the descriptor's own position alone.
    off_t off = static_cast<off_t>(offset);
    while (length > 0) {
      ssize_t n = ::sendfile(sock_.native_handle(), fd, &off, static_cast<size_t>(length));
      if (n < 0 && (errno == EINTR || (errno == EAGAIN && waitWritable()))) continue;
      // Zero means the file ended early. The header has already promised the full length, so the
      // connection cannot be used further.
      if (n <= 0) {
        broken_ = true;
        ctx_.cancel();
        return core::fail(n == 0 ? "http: file changed while sending" : "http: write failed");
      }
      length -= n;
    }
    return {};
  }

  // Ends the reply; whether the connection may carry another request.
  bool finish() {
    if (status_ == 0) writeHeader(200);
    // Nothing has been sent yet, so the whole body is in buf_ and its exact size can be given as
    // Content-Length.
    if (!committed_) {
      std::string head = commit(true);
      (void)send(std::move(head), {});
    } else if (!broken_) {
      (void)send({}, {});
      if (chunked_) (void)sendRaw("0\r\n\r\n");
    }
    // With 100 bytes declared and 60 written, the client would take the next reply's first 40
    // bytes for the rest of this body; the connection has to end instead.
    if (declared_ >= 0 && written_ < declared_ && bodyAllowed(status_) && !head_) close_ = true;
    return !close_ && !broken_;
  }

  bool started() const { return committed_; }

 private:
  // Fixes the framing and renders the status line and header.
  // incoming: bytes that go out right behind the held ones.
  std::string commit(bool final, std::string_view incoming = {}) {
    committed_ = true;
    bool allowed = bodyAllowed(status_);
    if (allowed && !header_.has("Content-Type") && !header_.has("Transfer-Encoding") &&
        (!buf_.empty() || !incoming.empty())) {
      // The held bytes come first, as they do on the wire. first is at most kSniffLen long, so the
      // subtraction below cannot wrap.
      std::string first = buf_.substr(0, kSniffLen);
      first.append(incoming.substr(0, kSniffLen - first.size()));
      header_.set("Content-Type", detectContentType(first));
    }
    if (!allowed) {
      header_.del("Transfer-Encoding");
      // A 304 may still state the length the full reply would have had; the other statuses without
      // a body may not.
      if (status_ != 304) header_.del("Content-Length");
    } else if (declared_ < 0) {
      header_.del("Transfer-Encoding");
      // A finished body is measured, an unfinished one is chunked for HTTP/1.1 or ended by closing
      // for HTTP/1.0. A HEAD reply for which the handler wrote nothing gets no length, since 0
      // might differ from what GET would send.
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
    // The handler's own wish to close is read before its Connection fields are replaced by a
    // single one.
    for (const auto& v : header_.values("Connection"))
      if (equalFold(v, "close")) close_ = true;
    if (!keepAlive_) close_ = true;
    header_.del("Connection");
    // HTTP/1.1 stays open unless told otherwise, while HTTP/1.0 closes unless told otherwise, so
    // only the exception is spelled out.
    if (close_)
      header_.set("Connection", "close");
    else if (!http11_)
      header_.set("Connection", "keep-alive");
    if (!header_.has("Date")) header_.set("Date", httpDate());

    std::string out;
    out.reserve(256);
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
      // A value carrying CR or LF must not be able to start a new field.
      for (char c : v) out += (c == '\r' || c == '\n') ? ' ' : c;
      out += "\r\n";
    }
    out += "\r\n";
    // send() puts buf_ behind the header, so it must be empty when no body may follow.
    if (!allowed || head_) buf_.clear();
    return out;
  }

  // Sends head, the held bytes and more, in one gather write.
  core::Status send(std::string head, std::string_view more) {
    if (broken_) return core::fail("http: connection has been closed");
    if (head_) more = {};
    size_t bodyLen = buf_.size() + more.size();
    std::string chunkHead;
    std::vector<asio::const_buffer> bufs;
    if (!head.empty()) bufs.emplace_back(asio::buffer(head));
    // A chunk is its size in hex, the bytes and a line end: 4200 bytes are announced as "1068". An
    // empty body gets no frame, because a chunk of size zero would end the reply.
    if (chunked_ && bodyLen > 0) {
      char hex[20];
      auto [p, ec] = std::to_chars(hex, hex + sizeof hex, bodyLen, 16);
      (void)ec;
      chunkHead.assign(hex, p);
      chunkHead += "\r\n";
      bufs.emplace_back(asio::buffer(chunkHead));
    }
    if (!buf_.empty()) bufs.emplace_back(asio::buffer(buf_));
    if (!more.empty()) bufs.emplace_back(asio::buffer(more.data(), more.size()));
    if (chunked_ && bodyLen > 0) bufs.emplace_back(asio::buffer("\r\n", 2));
    if (bufs.empty()) return {};
    boost::system::error_code ec;
    // The buffer list only refers to head, chunkHead, buf_ and more, so buf_ is cleared after the
    // write and not before.
    asio::write(sock_, bufs, ec);
    buf_.clear();
    if (ec) return lost(ec);
    return {};
  }

  // Should the descriptor ever be non-blocking, wait as a blocking write would.
  bool waitWritable() {
    pollfd p{sock_.native_handle(), POLLOUT, 0};
    // An interrupted wait counts as success, since the callers simply try their send again.
    return ::poll(&p, 1, -1) > 0 || errno == EINTR;
  }

  // A blocking send with MSG_MORE; false when the peer is gone.
  bool sendMore(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(sock_.native_handle(), s.data(), s.size(), MSG_MORE | MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || (errno == EAGAIN && waitWritable()))) continue;
      if (n <= 0) {
        broken_ = true;
        ctx_.cancel();
        return false;
      }
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  core::Status sendRaw(std::string_view s) {
    boost::system::error_code ec;
    asio::write(sock_, asio::buffer(s.data(), s.size()), ec);
    if (ec) return lost(ec);
    return {};
  }

  core::Status lost(const boost::system::error_code& ec) {
    // Later writes fail at once, and the cancelled context tells the handler's remaining work that
    // nobody is listening.
    broken_ = true;
    ctx_.cancel();
    return core::fail("http: write failed: " + ec.message());
  }

  tcp::socket& sock_;
  bool http11_, head_, keepAlive_;
  core::Context ctx_;
  Header header_;
  int status_ = 0;
  bool committed_ = false, chunked_ = false, close_ = false, broken_ = false;
  // declared_ is -1 while no valid Content-Length is known; written_ counts accepted body bytes,
  // whether or not they have left yet.
  int64_t declared_ = -1, written_ = 0;
  // Body bytes not yet sent, at most kBufferSize.
  std::string buf_;
};

// A refusal written before any handler runs; the connection closes after it.
void refuse(tcp::socket& sock, int status, std::string_view text) {
  std::string body = std::string(text) + "\n";
  std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  boost::system::error_code ec;
  asio::write(sock, asio::buffer(msg), ec);
}

// Parse failures get their 4xx; a client that merely went away gets nothing.
void refuseParseError(tcp::socket& sock, const boost::system::error_code& ec) {
  // Socket errors belong to another error category and match no branch. end_of_stream and
  // partial_message do belong to the parser's, so they are excluded by name.
  if (ec == bhttp::error::header_limit)
    refuse(sock, 431, "431 Request Header Fields Too Large");
  else if (ec == bhttp::error::body_limit)
    refuse(sock, 413, "413 Request Entity Too Large");
  else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
    refuse(sock, 400, "400 Bad Request");
}

std::string trimmedLower(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Beast 1.74 lets some ambiguous framings through; whatever a proxy in front
// might read differently is refused here. Empty when the header is sound.
std::pair<int, std::string> checkFraming(const bhttp::request<bhttp::string_body>& req) {
  std::vector<std::string> codings;
  size_t teFields = 0;
  for (const auto& f : req) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    ++teFields;
    std::string_view v(f.value().data(), f.value().size());
    size_t start = 0;
    // Runs once even for an empty value, where it adds no coding; teFields still counts the field,
    // so a bare Transfer-Encoding is refused below.
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      if (comma == std::string_view::npos) comma = v.size();
      std::string c = trimmedLower(v.substr(start, comma - start));
      if (!c.empty()) codings.push_back(c);
      start = comma + 1;
    }
  }
  size_t clFields = 0;
  for (const auto& f : req)
    if (f.name() == bhttp::field::content_length) ++clFields;
  if (teFields > 0) {
    if (req.version() < 11) return {400, "chunked encoding in http/1.0 request"};
    if (clFields > 0) return {400, "both content-length and transfer-encoding"};
    // "chunked, gzip" fails here with 400, because the body's end could not be found. "gzip,
    // chunked" passes and gets 501 from the next test, as does "chunked" given twice.
    if (codings.empty() || codings.back() != "chunked") return {400, "transfer-encoding must end in chunked"};
    if (codings.size() != 1) return {501, "unsupported transfer encoding"};
  }
  size_t hosts = 0;
  for (const auto& f : req)
    if (f.name() == bhttp::field::host) ++hosts;
  if (hosts > 1) return {400, "too many host headers"};
  if (hosts == 0 && req.version() >= 11) return {400, "missing required host header"};
  return {0, {}};
}

Request toRequest(const bhttp::request<bhttp::string_body>& req) {
  Request r;
  r.method = std::string(req.method_string());
  r.version = req.version();
  // add() rather than set(), so repeated fields survive in the order they came.
  for (const auto& f : req) r.header.add(std::string(f.name_string()), std::string(f.value()));
  r.host = r.header.get("Host");
  r.body = req.body();
  return r;
}

}  // namespace

// State shared between the accepting thread, the connection threads and whoever calls stop(). mu
// guards live, nextConn and threads; stopping is atomic because loops read it without the lock.
// Connection threads hold a plain pointer to this object, so it must not go away while threads is
// above zero.
struct Server::Impl {
  Handler handler;
  ServerLimits limits;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  HangupWatcher watcher;

  std::mutex mu;
  std::condition_variable idle;
  // The pointer leads to the socket in connection()'s own frame, so the entry has to be erased
  // before that function returns.
  std::map<uint64_t, std::pair<tcp::socket*, core::Context>> live;
  uint64_t nextConn = 0;
  size_t threads = 0;

  void connection(tcp::socket sock);
  void serveOne(tcp::socket& sock, core::Context connCtx);
};

void Server::Impl::connection(tcp::socket sock) {
  // sendfile has no MSG_NOSIGNAL: a peer that resets mid-file must cost an
  // EPIPE on this thread, not the process.
  sigset_t pipe;
  // With the signal blocked, sendfile() reports the reset as an error, which writeFile() handles.
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  core::Context connCtx = core::Context::background().withCancel();
  uint64_t id;
  {
    std::lock_guard lock(mu);
    id = ++nextConn;
    live.emplace(id, std::make_pair(&sock, connCtx));
  }
  // Tested after registering, while stop() sets the flag before it walks live: a connection
  // starting at that moment either sees the flag or is found in the map.
  if (!stopping) serveOne(sock, connCtx);
  connCtx.cancel();
  // Erasing and closing share one lock, so stop() finds either an open socket or no entry, and
  // cannot shut down a descriptor number that has been reused.
  std::lock_guard lock(mu);
  live.erase(id);
  boost::system::error_code ec;
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
  if (--threads == 0) idle.notify_all();
}

void Server::Impl::serveOne(tcp::socket& sock, core::Context connCtx) {
  boost::system::error_code ec;
  // Lets a short last segment leave without waiting for an acknowledgement; where the header
  // should wait for file data, sendMore() asks for that itself.
  sock.set_option(tcp::no_delay(true), ec);
  std::string remote;
  if (auto ep = sock.remote_endpoint(ec); !ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
  // Lives across requests: bytes of a pipelined request read along with this one stay here for the
  // next parser.
  boost::beast::flat_buffer buffer;
  auto slot = watcher.add(sock.native_handle());
  // Takes the slot out of the watcher on each way out of this function, while connection() still
  // has the socket open.
  struct Unwatch {
    HangupWatcher& w;
    std::shared_ptr<HangupWatcher::Slot>& s;
    ~Unwatch() { w.remove(s); }
  } unwatch{watcher, slot};
  while (!stopping) {
    // A fresh parser per request, so no state or limit carries over.
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    parser.body_limit(limits.bodyBytes);
    bhttp::read_header(sock, buffer, parser, ec);
    if (ec) {
      refuseParseError(sock, ec);
      return;
    }
    auto& msg = parser.get();
    // Done before the body is read, because where the body ends depends on this very framing.
    if (auto [status, text] = checkFraming(msg); status != 0) {
      refuse(sock, status, text);
      return;
    }
    if (msg.version() >= 11) {
      auto expect = msg[bhttp::field::expect];
      if (!expect.empty()) {
        if (!boost::beast::iequals(expect, "100-continue")) {
          refuse(sock, 417, "417 Expectation Failed");
          return;
        }
        // A request without a body is already complete, so there is nothing to invite.
        if (!parser.is_done()) {
          asio::write(sock, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
          if (ec) return;
        }
      }
    }
    bhttp::read(sock, buffer, parser, ec);
    if (ec) {
      refuseParseError(sock, ec);
      return;
    }
    Request req = toRequest(msg);
    if (!parseTarget(req, std::string_view(msg.target().data(), msg.target().size()))) {
      refuse(sock, 400, "400 Bad Request");
      return;
    }
    req.remoteAddr = remote;
    // Each request gets a context of its own made from the connection's, so that ending one
    // exchange does not cancel the next.
    req.context = connCtx.withCancel();
    bool keepAlive = msg.keep_alive();
    // Shares the request's context, so a failed write cancels the work behind it.
    ConnWriter w(sock, req, keepAlive, req.context);
    slot->begin(req.context);
    bool threw = false;
    try {
      handler(w, req);
    } catch (const std::exception&) {
      threw = true;
    } catch (...) {
      threw = true;
    }
    // Taken out of the slot first, so a hang-up from here on is only remembered for the next
    // begin().
    slot->end();
    req.context.cancel();
    if (threw) {
      // A handler fault costs this exchange only; if the reply had begun,
      // the client must see it cut short.
      if (!w.started()) refuse(sock, 500, "500 Internal Server Error");
      return;
    }
    // The reply may have ended by closing or failed to go out; either way no further request may
    // be read.
    if (!w.finish()) return;
  }
}

Server::Server(Handler handler, ServerLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->limits = limits;
}

Server::~Server() {
  // Wakes the blocked threads, without which the wait below could last as long as a client stays
  // connected. Only connection threads are waited for, so serve() must have returned by now.
  stop();
  std::unique_lock lock(impl_->mu);
  impl_->idle.wait(lock, [&] { return impl_->threads == 0; });
}

core::Status Server::listen(std::string_view addr) {
  // The last colon, as IPv6 addresses contain others: "[::1]:8080" gives port 8080 and, once the
  // brackets are off, host "::1".
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return core::fail("listen tcp " + std::string(addr) + ": missing port in address");
  std::string host(addr.substr(0, colon));
  std::string_view portText = addr.substr(colon + 1);
  unsigned port = 0;
  auto [p, pec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The parse must use up the whole text and fit 16 bits, so "80a" and "70000" are refused. Port 0
  // passes and leaves the choice to the system; port() then tells which it was.
  if (portText.empty() || pec != std::errc() || p != portText.data() + portText.size() || port > 65535)
    return core::fail("listen tcp: address " + std::string(portText) + ": invalid port");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  boost::system::error_code ec;
  auto open = [&](const tcp::endpoint& ep, bool dualStack) -> boost::system::error_code {
    boost::system::error_code e;
    tcp::acceptor& a = impl_->acceptor;
    // Closes what an earlier attempt left open, so that the IPv4 try can follow a failed IPv6 one.
    if (a.is_open()) a.close(e);
    a.open(ep.protocol(), e);
    if (e) return e;
    a.set_option(asio::socket_base::reuse_address(true), e);
    if (ep.protocol() == tcp::v6()) a.set_option(asio::ip::v6_only(!dualStack), e);
    a.bind(ep, e);
    if (e) return e;
    a.listen(asio::socket_base::max_listen_connections, e);
    return e;
  };
  if (host.empty()) {
    // One IPv6 socket that takes IPv4 clients as well, with plain IPv4 where that cannot be
    // opened. A port in use is reported rather than retried, since the fallback could otherwise
    // succeed for IPv4 alone.
    ec = open(tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port)), true);
    if (ec && ec != asio::error::address_in_use) ec = open(tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port)), false);
  } else {
    auto address = asio::ip::make_address(host, ec);
    if (ec) return core::fail("listen tcp " + std::string(addr) + ": invalid address");
    ec = open(tcp::endpoint(address, static_cast<unsigned short>(port)), false);
  }
  if (ec) {
    boost::system::error_code ignore;
    impl_->acceptor.close(ignore);
    return core::fail("listen tcp " + std::string(addr) + ": bind: " + lowerFirst(ec.message()));
  }
  return {};
}

// Gives 0 when there is no bound listener to ask.
uint16_t Server::port() const {
  boost::system::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

core::Status Server::serve() {
  if (!impl_->acceptor.is_open()) return core::fail("http: server is not listening");
  while (!impl_->stopping) {
    tcp::socket sock(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(sock, ec);
    // Looked at before ec, because stop() makes accept() fail and that must end the loop as a
    // success.
    if (impl_->stopping) break;
    if (ec) {
      // Running out of descriptors or a connection reset before accept passes;
      // anything else means the listener is gone.
      if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
          ec == asio::error::interrupted || ec.value() == EPROTO || ec.value() == ENFILE) {
        // While descriptors are short the waiting client stays queued and accept() fails again at
        // once; the pause keeps this loop from spinning.
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      return core::fail("accept: " + lowerFirst(ec.message()));
    }
    {
      std::lock_guard lock(impl_->mu);
      // Counted before the thread exists. If the thread did it itself, the destructor could see
      // zero while one was about to use Impl.
      ++impl_->threads;
    }
    try {
      std::thread([impl = impl_.get(), s = std::move(sock)]() mutable { impl->connection(std::move(s)); }).detach();
    } catch (const std::exception&) {
      // No thread to spare: this client is dropped (its socket was moved
      // into the failed closure and closes with it), the server goes on.
      std::lock_guard lock(impl_->mu);
      // No connection() will run to count this one down, so it is done here.
      if (--impl_->threads == 0) impl_->idle.notify_all();
    }
  }
  return {};
}

void Server::stop() {
  // Set before the sockets are shut down, so a thread woken by that finds the flag already up.
  // Calling stop() again does no harm, and the destructor does call it.
  impl_->stopping = true;
  // shutdown() wakes the thread blocked in accept() but keeps the descriptor, which that thread
  // may still be using.
  if (impl_->acceptor.is_open()) ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  std::vector<core::Context> running;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& [id, conn] : impl_->live) {
      running.push_back(conn.second);
      ::shutdown(conn.first->native_handle(), SHUT_RDWR);
    }
  }
  // Cancelled outside the lock, since the callbacks this runs would otherwise keep connections
  // from unregistering.
  for (const auto& ctx : running) ctx.cancel();
}

core::Status listenAndServe(std::string addr, Handler h) {
  // A local server: leaving this function, even after a failed accept, waits for the connections
  // still running.
  Server server(std::move(h));
  if (auto s = server.listen(addr); !s) return s;
  return server.serve();
}

}  // namespace platform::http
