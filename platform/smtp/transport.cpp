#include "platform/smtp/transport.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

namespace platform::smtp::detail {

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

bool closedByPeer(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

Error ioError(std::string_view what, const boost::system::error_code& ec) {
  if (closedByPeer(ec)) return Error("smtp: connection closed by server");
  return Error(fmt::format("smtp: {}: {}", what, ec.message()));
}

}  // namespace

// How one asynchronous operation ended; `expired` when its time ran out first.
struct Transport::Outcome {
  bool expired = false;
  boost::system::error_code ec;
  std::size_t bytes = 0;
};

namespace {

// Notes the outcome of one operation: a read or write, the TLS handshake or
// the connect.
template <class Outcome>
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

}  // namespace

Transport::Transport(std::optional<Clock::time_point> until) : until_(until) {}

Transport::~Transport() { close(); }

Transport::Clock::time_point Transport::by(std::chrono::milliseconds limit) const {
  auto d = Clock::now() + limit;
  return until_ ? std::min(d, *until_) : d;
}

// Runs one asynchronous operation on this session's own io_context until it
// completes or `deadline` passes. When it passes the connection is closed,
// which ends the operation; its handler still runs before this returns, so
// nothing is left pointing into the caller's frame.
template <class Start>
Transport::Outcome Transport::await(Clock::time_point deadline, Start&& start) {
  Outcome outcome;
  bool done = false;
  io_.restart();
  start(Completion<Outcome>{&outcome, &done});
  while (!done && io_.run_one_until(deadline) > 0) {
  }
  if (!done) {
    close();
    io_.restart();
    io_.run();
    // The handler has run by now: `bytes` still says how much of a write
    // reached the socket before the time ran out.
    outcome.expired = true;
  }
  return outcome;
}

template <class F>
auto Transport::withStream(F&& f) {
  if (tls_) return f(*tls_);
  return f(socket_);
}

Status Transport::connect(const std::string& host, std::string_view port, std::string_view addr,
                          std::chrono::milliseconds limit) {
  // Resolving counts against the connect limit, though the system resolver
  // keeps its own (shorter) time limits and cannot be cut short.
  const auto deadline = by(limit);
  boost::system::error_code error;
  tcp::resolver resolver(io_);
  // No "address configured" filter: loopback names must resolve on a host
  // whose only interface is loopback.
  auto endpoints = resolver.resolve(host, std::string(port), tcp::resolver::numeric_service, error);
  if (error) return core::fail(fmt::format("smtp: resolve {}: {}", host, error.message()));
  Outcome connected = await(deadline, [&](auto done) { asio::async_connect(socket_, endpoints, done); });
  if (connected.expired) return core::fail(fmt::format("smtp: connect {}: timed out", addr));
  if (connected.ec) return core::fail(fmt::format("smtp: connect {}: {}", addr, connected.ec.message()));
  return {};
}

Status Transport::send(std::string_view bytes, std::chrono::milliseconds limit, std::size_t* written) {
  if (written) *written = 0;
  if (closed_) return core::fail("smtp: connection is closed");
  Outcome sent = await(by(limit), [&](auto done) {
    withStream([&](auto& s) { asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), done); });
  });
  if (written) *written = sent.bytes;
  if (sent.expired) return core::fail("smtp: timed out sending to the server");
  if (sent.ec) return core::fail(ioError("write", sent.ec));
  return {};
}

Result<std::string> Transport::readLine(Clock::time_point deadline) {
  std::size_t scanned = 0;
  for (;;) {
    auto pos = input_.find('\n', scanned);
    if (pos != std::string::npos) {
      std::string line = input_.substr(0, pos);
      input_.erase(0, pos + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = input_.size();
    if (input_.size() > kMaxLine) return core::fail("smtp: reply line too long");
    if (closed_) return core::fail("smtp: connection is closed");
    char chunk[4096];
    Outcome got = await(deadline, [&](auto done) {
      withStream([&](auto& s) { s.async_read_some(asio::buffer(chunk), done); });
    });
    if (got.expired) return core::fail("smtp: timed out waiting for the server's reply");
    if (got.ec) return core::fail(ioError("read", got.ec));
    input_.append(chunk, got.bytes);
  }
}

Result<Reply> Transport::readReply(std::chrono::milliseconds limit) {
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

Status Transport::handshake(std::string_view name, std::chrono::milliseconds limit) {
  // An empty name would switch host checking off altogether.
  if (name.empty()) return core::fail("smtp: a server name is required for tls");
  try {
    tlsContext_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    if (SSL_CTX_set_default_verify_paths(tlsContext_->native_handle()) != 1) {
      return core::fail("smtp: cannot load the trusted root certificates");
    }
    // Versions before 1.2 are broken; no server worth trusting needs them.
    if (SSL_CTX_set_min_proto_version(tlsContext_->native_handle(), TLS1_2_VERSION) != 1) {
      return core::fail("smtp: cannot set the lowest tls version");
    }
    tlsContext_->set_verify_mode(asio::ssl::verify_peer);
    tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *tlsContext_);
  } catch (const std::exception& e) {
    return core::fail(fmt::format("smtp: tls setup: {}", e.what()));
  }
  SSL* ssl = tls_->native_handle();
  std::string host(name);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  boost::system::error_code parseError;
  asio::ip::make_address(host, parseError);
  bool pinned = parseError ? (SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                              X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1)
                           : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  if (!pinned) return core::fail(fmt::format("smtp: cannot check the server's certificate against \"{}\"", host));

  Outcome shaken = await(by(limit), [&](auto done) { tls_->async_handshake(asio::ssl::stream_base::client, done); });
  if (shaken.expired) return core::fail("smtp: timed out in the tls handshake");
  if (const auto& ec = shaken.ec) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      return core::fail(fmt::format("smtp: tls handshake: certificate verify failed: {}",
                                    X509_verify_cert_error_string(verify)));
    }
    return core::fail(ioError("tls handshake", ec));
  }
  tlsUp_ = true;
  return {};
}

void Transport::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace platform::smtp::detail
