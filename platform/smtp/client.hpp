#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/core/writer.hpp"
#include "platform/smtp/timeouts.hpp"

namespace platform::smtp {

// Credentials for the PLAIN mechanism. `host` is the server name the
// credentials were prepared for; they are only handed to a client connected
// to that very name.
struct PlainAuth {
  std::string identity;
  std::string username;
  std::string password;
  std::string host;
};

class DataWriter;

// The cause of an end of data that the server may have taken: the final "."
// went out (or may have) and no verdict came back (no reply in time, the
// connection lost, or a reply that is neither 2xx nor 4xx/5xx).
const core::Error& errUnconfirmed();

// The cause of a QUIT that failed after the server had taken the message:
// the error's own text is QUIT's, the message went all the same.
const core::Error& errAccepted();

// How long QUIT waits for its reply once a message was taken.
inline constexpr std::chrono::milliseconds kQuitAfterAcceptance = std::chrono::seconds(5);

// One SMTP session over one TCP connection, optionally switched to TLS.
// Every operation blocks until the server answers or the step's time limit
// passes; an expired limit fails the step and closes the connection. Errors
// from the server read "<code> <text>"; all operations return errors instead
// of throwing. Not safe for concurrent use.
class Client {
 public:
  // Connects to "host:port" (the host may be an IPv6 literal without
  // brackets; an empty host means this machine) and reads the greeting.
  // `limits` bound every step of the session from here on.
  static core::Result<Client> dial(std::string_view addr, Timeouts limits = {});
  // The same, with the context's deadline (if any) bounding the whole
  // session: each step's own limit is cut to what is left of it.
  static core::Result<Client> dial(const core::Context& ctx, std::string_view addr, Timeouts limits = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // EHLO, falling back to HELO. Commands that need a greeting send it on
  // their own with the name "localhost" unless this was called first.
  core::Status hello(std::string_view localName);

  // Whether the server listed the keyword in its EHLO reply, and the
  // keyword's parameters. The keyword is looked up in upper case.
  std::optional<std::string> extension(std::string_view keyword);

  // STARTTLS, then a TLS handshake verifying the server's certificate against
  // the system's trusted roots and `serverName`, then a fresh EHLO.
  core::Status startTLS(std::string_view serverName);
  bool tlsActive() const;

  // AUTH PLAIN. Refuses to send credentials over plain text to anything but
  // the local machine, or to a server other than the one they were made for.
  // On failure the dialogue is ended with QUIT.
  core::Status auth(const PlainAuth& credentials);

  // An address holding CR or LF, "<", ">" or another control character is
  // refused before anything is sent.
  core::Status mail(std::string_view from);
  core::Status rcpt(std::string_view to);
  core::Result<DataWriter> data();

  // MAIL FROM `from`, RCPT TO each of `to` and DATA, with the same checks,
  // lines and errors as mail(), rcpt() and data() one after the other. Where
  // the server offers PIPELINING (RFC 2920) MAIL goes in one write with the
  // first recipient and DATA with the last, and their replies are read in
  // order: a recipient still goes only once the one before it was accepted,
  // and one recipient takes one round trip instead of three. The first
  // failure ends it; `failedAt` then says which command
  // failed: 0 for MAIL, 1 + i for the i-th recipient, 1 + to.size() for DATA.
  // After a failure the connection serves nothing more: close it.
  core::Result<DataWriter> envelope(std::string_view from, std::span<const std::string> to, std::size_t& failedAt);
  // After an accepted message QUIT waits at most kQuitAfterAcceptance, and
  // its failure carries errAccepted() as cause.
  core::Status quit();

  // Closes the connection; harmless when already closed.
  void close();

 private:
  friend class DataWriter;
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

// Body of a message between DATA and the final ".". Bare CRs and bare LFs
// become CRLF and then lines are dot-stuffed on the way out; close() ends the data and
// waits for the server to accept the message.
class DataWriter final : public core::Writer {
 public:
  DataWriter(DataWriter&&) noexcept;
  DataWriter& operator=(DataWriter&&) = delete;
  ~DataWriter() override;

  core::Status write(std::string_view bytes) override;
  // Any 2xx reply is acceptance; 4xx and 5xx are refusals (the server's
  // reply as the error), and so is a write that failed before the final "."
  // reached the socket. Anything else fails with a cause of errUnconfirmed():
  // the message may have been taken.
  core::Status close();

 private:
  friend class Client;
  explicit DataWriter(Client::Impl* impl);

  Client::Impl* impl_;
  std::string pending_;
  // Position in the current line: dot-stuffing looks at the first byte of a
  // line, and a bare LF needs to know whether a CR came just before it.
  bool atLineStart_ = true;
  bool afterCR_ = false;
  bool closed_ = false;
};

}  // namespace platform::smtp
