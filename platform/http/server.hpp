#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {

struct ServerLimits {
  size_t headerBytes = 64 * 1024;   // request line and header fields
  size_t bodyBytes = 1024 * 1024;   // request body, after de-chunking
};

// An HTTP/1.0 and 1.1 server, one thread per connection, keep-alive. There
// are no time-outs: a connection lives until the client or stop() ends it.
class Server {
 public:
  explicit Server(Handler handler, ServerLimits limits = {});
  ~Server();  // stops and waits for every connection thread
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // addr is "host:port"; an empty host means every interface (IPv6 and IPv4
  // where the machine has both), port 0 an ephemeral port.
  core::Status listen(std::string_view addr);
  uint16_t port() const;
  // Accepts until stop(); an error when accepting fails for good.
  core::Status serve();
  // Ends serve(), hangs up on every connection and cancels running requests.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Listens on addr (":" + port) and serves h until the listener fails.
core::Status listenAndServe(std::string addr, Handler h);

}  // namespace platform::http
