#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/smtp/client.hpp"
#include "platform/smtp/reply.hpp"
#include "platform/smtp/transport.hpp"

namespace platform::smtp {

// What a Client and its DataWriter share: the connection and what the
// dialogue has learnt on it so far.
struct Client::Impl {
  Impl(std::optional<detail::Transport::Clock::time_point> until, Timeouts limits)
      : transport(until), limits(limits) {}

  detail::Transport transport;
  Timeouts limits;
  std::string serverName;
  std::string localName = "localhost";
  bool didHello = false;
  std::optional<core::Error> helloError;
  // Keywords exactly as the server wrote them, with their parameters.
  std::map<std::string, std::string> extensions;
  // The server took a message: what follows (QUIT) can no longer undo that.
  bool accepted = false;

  // Sends one command line and reads the reply, within the command limit
  // unless told otherwise; a code outside `acceptedCodes` is returned as the
  // server's error.
  core::Result<Reply> command(std::string_view line, std::initializer_list<int> acceptedCodes);
  core::Result<Reply> command(std::string_view line, std::initializer_list<int> acceptedCodes,
                              std::chrono::milliseconds limit);
  core::Status ehlo();
  core::Status helo();
  // Greets once; later commands see the same outcome.
  core::Status ensureHello();
  std::string mailLine(std::string_view from);
  std::optional<std::string> extension(std::string_view keyword);
};

}  // namespace platform::smtp
