#include "platform/smtp/client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <charconv>
#include <map>
#include <mutex>
#include <vector>
#include <utility>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"
#include "platform/smtp/reply.hpp"

namespace platform::smtp {

namespace asio = boost::asio;
using asio::ip::tcp;
using core::Error;
using core::Result;
using core::Status;

namespace {

// A reply line this long is no SMTP server talking.
constexpr std::size_t kMaxLine = 64 * 1024;
// Replies have a handful of lines; a peer that never ends one is cut off.
constexpr std::size_t kMaxReply = 1024 * 1024;
// Data is handed to the socket in pieces of about this size.
constexpr std::size_t kFlushAt = 64 * 1024;

const char* const kLineError = "smtp: A line must not contain CR or LF";

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// An address goes between "<" and ">" on a command line: a bracket or a
// control character in it would end the path early or the line itself, and
// let the rest be read as parameters or commands. A blank inside the brackets
// stays part of the path (a quoted local part may hold one).
Status checkAddress(std::string_view addr) {
  if (hasLineBreak(addr)) return core::fail(kLineError);
  for (unsigned char c : addr) {
    if (c == '<' || c == '>' || c < 0x20 || c == 0x7f) {
      // The wording is older than blanks being let through; callers quote it.
      return core::fail("smtp: an address must not contain angle brackets, blanks or control characters");
    }
  }
  return {};
}

std::string rcptLine(std::string_view to) { return fmt::format("RCPT TO:<{}>", to); }

bool isLocalhost(std::string_view name) { return name == "localhost" || name == "127.0.0.1" || name == "::1"; }

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

bool closedByPeer(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

Error ioError(std::string_view what, const boost::system::error_code& ec) {
  if (closedByPeer(ec)) return Error("smtp: connection closed by server");
  return Error(fmt::format("smtp: {}: {}", what, ec.message()));
}

using Clock = std::chrono::steady_clock;

// How one asynchronous operation ended; `expired` when its time ran out first.
struct Outcome {
  bool expired = false;
  boost::system::error_code ec;
  std::size_t bytes = 0;
};

// Notes the outcome of one operation: a read or write, the TLS handshake or
// the connect.
struct Completion {
  Outcome* outcome;
  bool* done;
  void operator()(const boost::system::error_code& ec, std::size_t bytes) const {
    outcome->ec = ec;
    outcome->bytes = bytes;
    *done = true;
  }
  void operator()(const boost::system::error_code& ec) const { (*this)(ec, 0); }
  void operator()(const boost::system::error_code& ec, const tcp::endpoint&) const { (*this)(ec, 0); }
};

// An event loop costs an epoll set, an eventfd and a timerfd to build and to
// tear down, as much as a mail's whole dialogue on loopback. A session borrows
// one for its lifetime (each stays with one session at a time, so nothing of
// another session ever runs in it) and hands it back for the next.
class Loops {
 public:
  static std::unique_ptr<asio::io_context> take() {
    {
      std::lock_guard lock(mu());
      if (!idle().empty()) {
        auto io = std::move(idle().back());
        idle().pop_back();
        return io;
      }
    }
    return std::make_unique<asio::io_context>();
  }
  static void give(std::unique_ptr<asio::io_context> io) {
    std::lock_guard lock(mu());
    // As many as sessions ever ran at once, up to a few; the rest go.
    if (idle().size() < kKept) idle().push_back(std::move(io));
  }

 private:
  static constexpr std::size_t kKept = 8;
  static std::mutex& mu() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::vector<std::unique_ptr<asio::io_context>>& idle() {
    // Never destroyed: sessions may end during the process's exit.
    static auto* loops = new std::vector<std::unique_ptr<asio::io_context>>;
    return *loops;
  }
};

// The borrowed loop, handed back once everything on it is gone.
struct LoopLease {
  std::unique_ptr<asio::io_context> io = Loops::take();
  LoopLease() = default;
  LoopLease(const LoopLease&) = delete;
  LoopLease& operator=(const LoopLease&) = delete;
  ~LoopLease() {
    if (io) Loops::give(std::move(io));
  }
};

}  // namespace

const Error& errUnconfirmed() {
  static const Error e("smtp: the server may have taken the message");
  return e;
}

const Error& errAccepted() {
  static const Error e("smtp: the server took the message");
  return e;
}

struct Client::Impl {
  // First, so that it is handed back only after the socket and TLS are gone.
  LoopLease loop;
  asio::io_context& io = *loop.io;
  tcp::socket socket{io};
  // The TLS layer sits on the socket once STARTTLS succeeded; the context
  // must outlive the stream, hence the member order.
  std::unique_ptr<asio::ssl::context> tlsContext;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
  bool tlsUp = false;

  std::string serverName;
  std::string localName = "localhost";
  std::string input;  // bytes read but not yet consumed

  bool didHello = false;
  std::optional<Error> helloError;
  // Keywords exactly as the server wrote them, with their parameters.
  std::map<std::string, std::string> extensions;
  bool closed = false;
  Timeouts limits;
  // The caller's deadline for the whole session: every step's own limit is
  // cut to it, so the steps together cannot outlast it.
  std::optional<Clock::time_point> until;
  // The server took a message: what follows (QUIT) can no longer undo that.
  bool accepted = false;

  Clock::time_point by(std::chrono::milliseconds limit) const {
    auto d = Clock::now() + limit;
    return until ? std::min(d, *until) : d;
  }

  // Runs one asynchronous operation on this session's own io_context until
  // it completes or `deadline` passes. When it passes the connection is
  // closed, which ends the operation; its handler still runs before this
  // returns, so nothing is left pointing into the caller's frame.
  template <class Start>
  Outcome await(Clock::time_point deadline, Start&& start) {
    Outcome outcome;
    bool done = false;
    io.restart();
    start(Completion{&outcome, &done});
    while (!done && io.run_one_until(deadline) > 0) {
    }
    if (!done) {
      close();
      io.restart();
      io.run();
      // The handler has run by now: `bytes` still says how much of a write
      // reached the socket before the time ran out.
      outcome.expired = true;
    }
    return outcome;
  }

  template <class F>
  auto withStream(F&& f) {
    if (tls) return f(*tls);
    return f(socket);
  }

  // `written`, when given, receives how many of the bytes reached the socket,
  // also when the write failed.
  Status send(std::string_view bytes, std::chrono::milliseconds limit, std::size_t* written = nullptr) {
    if (written) *written = 0;
    if (closed) return core::fail("smtp: connection is closed");
    Outcome sent = await(by(limit), [&](Completion done) {
      withStream([&](auto& s) { asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), done); });
    });
    if (written) *written = sent.bytes;
    if (sent.expired) return core::fail("smtp: timed out sending to the server");
    if (sent.ec) return core::fail(ioError("write", sent.ec));
    return {};
  }

  // One deadline for the whole reply: a server that trickles a byte now and
  // then must not stretch a reply without end.
  Result<std::string> readLine(Clock::time_point deadline) {
    std::size_t scanned = 0;
    for (;;) {
      auto pos = input.find('\n', scanned);
      if (pos != std::string::npos) {
        std::string line = input.substr(0, pos);
        input.erase(0, pos + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scanned = input.size();
      if (input.size() > kMaxLine) return core::fail("smtp: reply line too long");
      if (closed) return core::fail("smtp: connection is closed");
      char chunk[4096];
      Outcome got = await(deadline, [&](Completion done) {
        withStream([&](auto& s) { s.async_read_some(asio::buffer(chunk), done); });
      });
      if (got.expired) return core::fail("smtp: timed out waiting for the server's reply");
      if (got.ec) return core::fail(ioError("read", got.ec));
      input.append(chunk, got.bytes);
    }
  }

  Result<Reply> readReply(std::chrono::milliseconds limit) {
    const auto deadline = by(limit);
    ReplyParser parser;
    std::size_t total = 0;
    for (;;) {
      auto line = readLine(deadline);
      if (!line) return core::fail(line.error());
      total += line->size();
      if (total > kMaxReply) return core::fail("smtp: reply too long");
      auto done = parser.feed(*line);
      if (!done) return core::fail(done.error());
      if (*done) return parser.take();
    }
  }

  // Sends one command line and reads the reply; a code outside `accepted`
  // is returned as the server's error.
  Result<Reply> command(std::string_view line, std::initializer_list<int> acceptedCodes) {
    return command(line, acceptedCodes, limits.command);
  }
  Result<Reply> command(std::string_view line, std::initializer_list<int> acceptedCodes,
                        std::chrono::milliseconds limit) {
    std::string out;
    out.reserve(line.size() + 2);
    out.append(line).append("\r\n");
    if (auto sent = send(out, limit); !sent) return core::fail(sent.error());
    auto reply = readReply(limit);
    if (!reply) return reply;
    for (int code : acceptedCodes) {
      if (reply->code == code) return reply;
    }
    return core::fail(replyError(*reply));
  }

  Status ehlo() {
    auto reply = command("EHLO " + localName, {250});
    if (!reply) return core::fail(reply.error());
    extensions.clear();
    std::string_view text = reply->text;
    // The first line greets; each further line is one keyword and its parameters.
    auto nl = text.find('\n');
    while (nl != std::string_view::npos) {
      text.remove_prefix(nl + 1);
      nl = text.find('\n');
      std::string_view entry = text.substr(0, nl);
      auto space = entry.find(' ');
      std::string_view keyword = entry.substr(0, space);
      std::string_view params = space == std::string_view::npos ? std::string_view{} : entry.substr(space + 1);
      extensions[std::string(keyword)] = std::string(params);
    }
    return {};
  }

  Status helo() {
    extensions.clear();
    auto reply = command("HELO " + localName, {250});
    if (!reply) return core::fail(reply.error());
    return {};
  }

  // Greets once; later commands see the same outcome.
  Status ensureHello() {
    if (!didHello) {
      didHello = true;
      Status greeted = ehlo();
      if (!greeted) greeted = helo();
      if (!greeted) helloError = greeted.error();
    }
    if (helloError) return core::fail(*helloError);
    return {};
  }

  std::string mailLine(std::string_view from) {
    std::string line = fmt::format("MAIL FROM:<{}>", from);
    if (extension("8BITMIME")) line += " BODY=8BITMIME";
    if (extension("SMTPUTF8")) line += " SMTPUTF8";
    return line;
  }

  std::optional<std::string> extension(std::string_view keyword) {
    if (!ensureHello()) return std::nullopt;
    auto it = extensions.find(core::asciiUpper(keyword));
    if (it == extensions.end()) return std::nullopt;
    return it->second;
  }

  Status handshake(std::string_view name) {
    // An empty name would switch host checking off altogether.
    if (name.empty()) return core::fail("smtp: a server name is required for tls");
    try {
      tlsContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      if (SSL_CTX_set_default_verify_paths(tlsContext->native_handle()) != 1) {
        return core::fail("smtp: cannot load the trusted root certificates");
      }
      // Versions before 1.2 are broken; no server worth trusting needs them.
      if (SSL_CTX_set_min_proto_version(tlsContext->native_handle(), TLS1_2_VERSION) != 1) {
        return core::fail("smtp: cannot set the lowest tls version");
      }
      tlsContext->set_verify_mode(asio::ssl::verify_peer);
      tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket, *tlsContext);
    } catch (const std::exception& e) {
      return core::fail(fmt::format("smtp: tls setup: {}", e.what()));
    }
    SSL* ssl = tls->native_handle();
    std::string host(name);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    boost::system::error_code parseError;
    asio::ip::make_address(host, parseError);
    bool pinned = parseError ? (SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                                X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1)
                             : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    if (!pinned) return core::fail(fmt::format("smtp: cannot check the server's certificate against \"{}\"", host));

    Outcome shaken = await(by(limits.command),
                           [&](Completion done) { tls->async_handshake(asio::ssl::stream_base::client, done); });
    if (shaken.expired) return core::fail("smtp: timed out in the tls handshake");
    if (const auto& ec = shaken.ec) {
      long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) {
        return core::fail(fmt::format("smtp: tls handshake: certificate verify failed: {}",
                                      X509_verify_cert_error_string(verify)));
      }
      return core::fail(ioError("tls handshake", ec));
    }
    tlsUp = true;
    return {};
  }

  void close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() {
  if (impl_) impl_->close();
}

Result<Client> Client::dial(std::string_view addr, Timeouts limits) {
  return dial(core::Context::background(), addr, limits);
}

Result<Client> Client::dial(const core::Context& ctx, std::string_view addr, Timeouts limits) {
  auto impl = std::make_unique<Impl>();
  impl->until = ctx.deadline();
  // Resolving counts against the connect limit, though the system resolver
  // keeps its own (shorter) time limits and cannot be cut short.
  const auto deadline = impl->by(limits.connect);
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return core::fail(fmt::format("smtp: address {}: missing port", addr));
  std::string host(addr.substr(0, colon));
  std::string_view portText = addr.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc{} || end != portText.data() + portText.size() || port > 65535) {
    return core::fail(fmt::format("smtp: address {}: invalid port", addr));
  }

  impl->serverName = host;
  impl->limits = limits;
  boost::system::error_code error;
  tcp::resolver resolver(impl->io);
  // No "address configured" filter: loopback names must resolve on a host
  // whose only interface is loopback.
  auto endpoints = resolver.resolve(host, std::string(portText), tcp::resolver::numeric_service, error);
  if (error) return core::fail(fmt::format("smtp: resolve {}: {}", host, error.message()));
  Outcome connected = impl->await(
      deadline, [&](Completion done) { asio::async_connect(impl->socket, endpoints, done); });
  if (connected.expired) return core::fail(fmt::format("smtp: connect {}: timed out", addr));
  if (connected.ec) return core::fail(fmt::format("smtp: connect {}: {}", addr, connected.ec.message()));

  auto greeting = impl->readReply(limits.command);
  if (!greeting) return core::fail(greeting.error());
  if (greeting->code != 220) return core::fail(replyError(*greeting));
  return Client(std::move(impl));
}

Status Client::hello(std::string_view localName) {
  if (hasLineBreak(localName)) return core::fail(kLineError);
  if (impl_->didHello) return core::fail("smtp: hello called after other methods");
  impl_->localName = std::string(localName);
  return impl_->ensureHello();
}

std::optional<std::string> Client::extension(std::string_view keyword) { return impl_->extension(keyword); }

bool Client::tlsActive() const { return impl_->tlsUp; }

Status Client::startTLS(std::string_view serverName) {
  if (auto greeted = impl_->ensureHello(); !greeted) return greeted;
  if (auto reply = impl_->command("STARTTLS", {220}); !reply) return core::fail(reply.error());
  // Anything the server sent before the handshake would be read as if it
  // had come under TLS: a known injection, so refuse it.
  if (!impl_->input.empty()) return core::fail("smtp: server sent data before the tls handshake");
  if (auto shaken = impl_->handshake(serverName); !shaken) return shaken;
  impl_->didHello = false;
  impl_->helloError.reset();
  return impl_->ensureHello();
}

Status Client::auth(const PlainAuth& credentials) {
  if (auto greeted = impl_->ensureHello(); !greeted) return greeted;
  auto refuse = [&](Error e) -> Status {
    (void)quit();
    return core::fail(std::move(e));
  };
  // Credentials leave only under TLS or towards this very machine, and only
  // to the server they were meant for.
  if (!impl_->tlsUp && !isLocalhost(impl_->serverName)) return refuse(Error("unencrypted connection"));
  if (credentials.host != impl_->serverName) return refuse(Error("wrong host name"));

  std::string secret;
  secret.append(credentials.identity).push_back('\0');
  secret.append(credentials.username).push_back('\0');
  secret.append(credentials.password);
  auto reply = impl_->command("AUTH PLAIN " + base64(secret), {235, 334});
  if (!reply) return refuse(reply.error());
  if (reply->code == 334) {
    // PLAIN has said all it has; cancel the exchange the server keeps open.
    (void)impl_->command("*", {501});
    return refuse(Error("smtp: unexpected server challenge"));
  }
  return {};
}

Status Client::mail(std::string_view from) {
  if (auto ok = checkAddress(from); !ok) return ok;
  if (auto greeted = impl_->ensureHello(); !greeted) return greeted;
  if (auto reply = impl_->command(impl_->mailLine(from), {250}); !reply) return core::fail(reply.error());
  return {};
}

Status Client::rcpt(std::string_view to) {
  if (auto ok = checkAddress(to); !ok) return ok;
  if (auto reply = impl_->command(rcptLine(to), {250, 251}); !reply) return core::fail(reply.error());
  return {};
}

Result<DataWriter> Client::data() {
  if (auto reply = impl_->command("DATA", {354}); !reply) return core::fail(reply.error());
  return DataWriter(impl_.get());
}

Result<DataWriter> Client::envelope(std::string_view from, std::span<const std::string> to, std::size_t& failedAt) {
  failedAt = 0;
  if (auto ok = checkAddress(from); !ok) return core::fail(ok.error());
  if (auto greeted = impl_->ensureHello(); !greeted) return core::fail(greeted.error());
  if (!impl_->extension("PIPELINING")) {
    if (auto st = mail(from); !st) return core::fail(st.error());
    for (std::size_t i = 0; i < to.size(); ++i) {
      failedAt = 1 + i;
      if (auto st = rcpt(to[i]); !st) return core::fail(st.error());
    }
    failedAt = 1 + to.size();
    return data();
  }
  // Every address is checked before anything goes, as one at a time would
  // refuse it before its own command.
  for (std::size_t i = 0; i < to.size(); ++i) {
    if (auto ok = checkAddress(to[i]); !ok) {
      failedAt = 1 + i;
      return core::fail(ok.error());
    }
  }
  // Each write ends at a recipient, so that no recipient goes before the
  // one ahead of it was accepted; MAIL rides with the first, DATA with the
  // last. One recipient makes one round trip of the whole envelope.
  std::string lines = impl_->mailLine(from) + "\r\n";
  std::size_t next = 0;  // the first command whose reply is still to come
  for (std::size_t i = 0;; ++i) {
    const bool last = i + 1 >= to.size();
    if (i < to.size()) lines.append(rcptLine(to[i])).append("\r\n");
    if (last) lines.append("DATA\r\n");
    // A write that fails fails the first command it carried; the ones before
    // it were answered already.
    failedAt = i == 0 ? 0 : 1 + i;
    if (auto sent = impl_->send(lines, impl_->limits.command); !sent) return core::fail(sent.error());
    lines.clear();
    // Replies come in the order of the commands; the first refusal is the
    // answer. DATA may still have been accepted after a refused last
    // recipient: closing the connection then ends the transaction with no
    // message.
    const std::size_t upTo = last ? to.size() + 1 : i + 1;
    for (; next <= upTo; ++next) {
      failedAt = next;
      auto reply = impl_->readReply(impl_->limits.command);
      if (!reply) return core::fail(reply.error());
      const int code = reply->code;
      const bool ok = next == 0 ? code == 250 : next <= to.size() ? (code == 250 || code == 251) : code == 354;
      if (!ok) return core::fail(replyError(*reply));
    }
    if (last) break;
  }
  return DataWriter(impl_.get());
}

Status Client::quit() {
  // Once a message is taken, QUIT is a courtesy: a relay slow to answer it
  // must not hold the caller for a command's full limit.
  auto limit = impl_->accepted ? std::min(impl_->limits.command, kQuitAfterAcceptance) : impl_->limits.command;
  auto reply = impl_->command("QUIT", {221}, limit);
  impl_->close();
  if (!reply) {
    if (impl_->accepted) return core::fail(Error(reply.error().text(), errAccepted()));
    return core::fail(reply.error());
  }
  return {};
}

void Client::close() { impl_->close(); }

DataWriter::DataWriter(Client::Impl* impl) : impl_(impl) {}
DataWriter::DataWriter(DataWriter&&) noexcept = default;
DataWriter::~DataWriter() = default;

Status DataWriter::write(std::string_view bytes) {
  if (closed_) return core::fail("smtp: write after the end of data");
  pending_.reserve(pending_.size() + bytes.size() + bytes.size() / 32 + 8);
  // Every line ends in CRLF on the wire, whatever ended it here (a bare CR,
  // a bare LF): a relay that reads a bare one as a line end must see the same
  // lines, and the same lone ".", as every other.
  for (char c : bytes) {
    if (afterCR_ && c != '\n') {
      pending_.push_back('\n');
      atLineStart_ = true;
    }
    if (c == '\r') {
      pending_.push_back('\r');
      afterCR_ = true;
      atLineStart_ = false;
      continue;
    }
    if (c == '\n') {
      if (!afterCR_) pending_.push_back('\r');
      pending_.push_back('\n');
      afterCR_ = false;
      atLineStart_ = true;
      continue;
    }
    if (atLineStart_ && c == '.') pending_.push_back('.');
    pending_.push_back(c);
    afterCR_ = false;
    atLineStart_ = false;
  }
  if (pending_.size() >= kFlushAt) {
    Status sent = impl_->send(pending_, impl_->limits.dataWrite);
    pending_.clear();
    return sent;
  }
  return {};
}

Status DataWriter::close() {
  if (closed_) return core::fail("smtp: data already ended");
  closed_ = true;
  if (afterCR_) {
    pending_.push_back('\n');
    atLineStart_ = true;
  }
  if (!atLineStart_) pending_.append("\r\n");
  pending_.append(".\r\n");
  const std::size_t dotAt = pending_.size() - 3;
  std::size_t written = 0;
  Status sent = impl_->send(pending_, impl_->limits.dataWrite, &written);
  pending_.clear();
  if (!sent) {
    // A relay that never saw the "." cannot have taken the message; once the
    // "." itself went out, a lenient relay may have read it as the end.
    if (written <= dotAt) return sent;
    return core::fail(Error(sent.error().text(), errUnconfirmed()));
  }
  // From here only the server's reply tells a refusal from a message taken.
  auto reply = impl_->readReply(impl_->limits.dataEnd);
  if (!reply) return core::fail(Error(reply.error().text(), errUnconfirmed()));
  switch (reply->code / 100) {
    case 2:
      impl_->accepted = true;
      return {};
    case 4:
    case 5:
      return core::fail(replyError(*reply));
    default:
      // 1xx or 3xx to the end of data is no verdict at all.
      return core::fail(Error(replyError(*reply).text(), errUnconfirmed()));
  }
}

}  // namespace platform::smtp
