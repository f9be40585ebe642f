#pragma once

#include <chrono>

namespace platform::smtp {

// How long the client waits on each step of the dialogue before it gives the
// step up as failed and closes the connection. The defaults are the minimums
// RFC 5321 (4.5.3.2) asks of a client: generous, since a busy server may be
// slow, but finite, so a server that stops answering cannot hold a caller
// for good.
struct Timeouts {
  // Resolving the name and opening the TCP connection.
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // The greeting, each command's write and its reply, the TLS handshake.
  std::chrono::milliseconds command = std::chrono::minutes(5);
  // Each write of message data.
  std::chrono::milliseconds dataWrite = std::chrono::minutes(3);
  // The reply to the final "." of the data, while the server takes the message.
  std::chrono::milliseconds dataEnd = std::chrono::minutes(10);
};

}  // namespace platform::smtp
