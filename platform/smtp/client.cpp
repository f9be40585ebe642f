#include "platform/smtp/client.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"
#include "platform/smtp/reply.hpp"
#include "platform/smtp/session.hpp"

namespace platform::smtp {

using core::Error;
using core::Result;
using core::Status;

namespace {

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

}  // namespace

const Error& errUnconfirmed() {
  static const Error e("smtp: the server may have taken the message");
  return e;
}

const Error& errAccepted() {
  static const Error e("smtp: the server took the message");
  return e;
}

Result<Reply> Client::Impl::command(std::string_view line, std::initializer_list<int> acceptedCodes) {
  return command(line, acceptedCodes, limits.command);
}

Result<Reply> Client::Impl::command(std::string_view line, std::initializer_list<int> acceptedCodes,
                                    std::chrono::milliseconds limit) {
  std::string out;
  out.reserve(line.size() + 2);
  out.append(line).append("\r\n");
  if (auto sent = transport.send(out, limit); !sent) return core::fail(sent.error());
  auto reply = transport.readReply(limit);
  if (!reply) return reply;
  for (int code : acceptedCodes) {
    if (reply->code == code) return reply;
  }
  return core::fail(replyError(*reply));
}

Status Client::Impl::ehlo() {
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

Status Client::Impl::helo() {
  extensions.clear();
  auto reply = command("HELO " + localName, {250});
  if (!reply) return core::fail(reply.error());
  return {};
}

Status Client::Impl::ensureHello() {
  if (!didHello) {
    didHello = true;
    Status greeted = ehlo();
    if (!greeted) greeted = helo();
    if (!greeted) helloError = greeted.error();
  }
  if (helloError) return core::fail(*helloError);
  return {};
}

std::string Client::Impl::mailLine(std::string_view from) {
  std::string line = fmt::format("MAIL FROM:<{}>", from);
  if (extension("8BITMIME")) line += " BODY=8BITMIME";
  if (extension("SMTPUTF8")) line += " SMTPUTF8";
  return line;
}

std::optional<std::string> Client::Impl::extension(std::string_view keyword) {
  if (!ensureHello()) return std::nullopt;
  auto it = extensions.find(core::asciiUpper(keyword));
  if (it == extensions.end()) return std::nullopt;
  return it->second;
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() {
  if (impl_) impl_->transport.close();
}

Result<Client> Client::dial(std::string_view addr, Timeouts limits) {
  return dial(core::Context::background(), addr, limits);
}

Result<Client> Client::dial(const core::Context& ctx, std::string_view addr, Timeouts limits) {
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return core::fail(fmt::format("smtp: address {}: missing port", addr));
  std::string host(addr.substr(0, colon));
  std::string_view portText = addr.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc{} || end != portText.data() + portText.size() || port > 65535) {
    return core::fail(fmt::format("smtp: address {}: invalid port", addr));
  }

  auto impl = std::make_unique<Impl>(ctx.deadline(), limits);
  impl->serverName = host;
  if (auto st = impl->transport.connect(host, portText, addr, limits.connect); !st) return core::fail(st.error());
  auto greeting = impl->transport.readReply(limits.command);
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

bool Client::tlsActive() const { return impl_->transport.tlsUp(); }

Status Client::startTLS(std::string_view serverName) {
  if (auto greeted = impl_->ensureHello(); !greeted) return greeted;
  if (auto reply = impl_->command("STARTTLS", {220}); !reply) return core::fail(reply.error());
  // Anything the server sent before the handshake would be read as if it
  // had come under TLS: a known injection, so refuse it.
  if (impl_->transport.hasUnread()) return core::fail("smtp: server sent data before the tls handshake");
  if (auto shaken = impl_->transport.handshake(serverName, impl_->limits.command); !shaken) return shaken;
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
  if (!impl_->transport.tlsUp() && !isLocalhost(impl_->serverName)) return refuse(Error("unencrypted connection"));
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
    if (auto sent = impl_->transport.send(lines, impl_->limits.command); !sent) return core::fail(sent.error());
    lines.clear();
    // Replies come in the order of the commands; the first refusal is the
    // answer. DATA may still have been accepted after a refused last
    // recipient: closing the connection then ends the transaction with no
    // message.
    const std::size_t upTo = last ? to.size() + 1 : i + 1;
    for (; next <= upTo; ++next) {
      failedAt = next;
      auto reply = impl_->transport.readReply(impl_->limits.command);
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
  impl_->transport.close();
  if (!reply) {
    if (impl_->accepted) return core::fail(Error(reply.error().text(), errAccepted()));
    return core::fail(reply.error());
  }
  return {};
}

void Client::close() { impl_->transport.close(); }

}  // namespace platform::smtp
