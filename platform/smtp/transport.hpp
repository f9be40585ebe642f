#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "platform/core/error.hpp"
#include "platform/smtp/loops.hpp"
#include "platform/smtp/reply.hpp"

namespace platform::smtp::detail {

// One TCP connection, optionally switched to TLS, on which every write and
// every reply has a time limit: it ends at the earlier of the step's own limit
// and the session's deadline, and a step that runs out of time closes the
// connection. Not safe for concurrent use.
class Transport {
 public:
  using Clock = std::chrono::steady_clock;

  // `until`: the caller's deadline for everything on this connection.
  explicit Transport(std::optional<Clock::time_point> until);
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  ~Transport();

  Clock::time_point by(std::chrono::milliseconds limit) const;

  // Resolves `host` and connects to it; `addr` is only named in errors.
  core::Status connect(const std::string& host, std::string_view port, std::string_view addr,
                       std::chrono::milliseconds limit);
  // `written`, when given, receives how many of the bytes reached the socket,
  // also when the write failed.
  core::Status send(std::string_view bytes, std::chrono::milliseconds limit, std::size_t* written = nullptr);
  // One reply, all its lines within one limit: a server that trickles a byte
  // now and then must not stretch a reply without end.
  core::Result<Reply> readReply(std::chrono::milliseconds limit);
  // The TLS handshake as a client, the certificate checked against the
  // system's trusted roots and `name`.
  core::Status handshake(std::string_view name, std::chrono::milliseconds limit);

  bool tlsUp() const { return tlsUp_; }
  // Bytes that came in and were not read as a reply yet.
  bool hasUnread() const { return !input_.empty(); }
  // Harmless when already closed.
  void close();

 private:
  struct Outcome;
  template <class Start>
  Outcome await(Clock::time_point deadline, Start&& start);
  template <class F>
  auto withStream(F&& f);
  core::Result<std::string> readLine(Clock::time_point deadline);

  // First, so that it is handed back only after the socket and TLS are gone.
  LoopLease loop_;
  boost::asio::io_context& io_ = *loop_.io;
  boost::asio::ip::tcp::socket socket_{io_};
  // The TLS layer sits on the socket once STARTTLS succeeded; the context
  // must outlive the stream, hence the member order.
  std::unique_ptr<boost::asio::ssl::context> tlsContext_;
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls_;
  bool tlsUp_ = false;
  bool closed_ = false;
  std::optional<Clock::time_point> until_;
  std::string input_;  // bytes read but not yet consumed
};

}  // namespace platform::smtp::detail
