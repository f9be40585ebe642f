#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/http/admission.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {

// An HTTP/1.0 and 1.1 server with keep-alive and pipelining, on a few event
// loops (one I/O thread per core by default). An idle connection costs its
// socket, no thread and no buffer. Handlers marked nonBlocking run on the I/O
// threads; any other runs on a thread of a worker pool that grows as needed,
// and its context is cancelled when the client hangs up. There are no
// time-outs: a connection lives until the client or shutdown() ends it.
//
// The threads start in serve() and take that thread's signal mask.
class Server {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Server(Handler handler, ServerLimits limits = {}, unsigned ioThreads = 0);
  ~Server();  // shutdown(now)
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // addr is "host:port"; an empty host means every interface (IPv6 and IPv4
  // where the machine has both), port 0 an ephemeral port.
  core::Status listen(std::string_view addr);
  uint16_t port() const;
  // Serves until shutdown(), then returns no error; an error when accepting
  // fails for good (the server is then shut down at once). Running out of
  // descriptors only pauses accepting until some are free again.
  core::Status serve();
  // The clean stop, from any thread: closes the listener at once, ends idle
  // connections, lets requests under way finish until deadline, then cancels
  // and hangs up on the rest. Returns once no thread or handler of the server
  // remains. Later calls wait for the first.
  void shutdown(Clock::time_point deadline);
  // shutdown() with no grace.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Listens on addr (":" + port) and serves h until the listener fails.
core::Status listenAndServe(std::string addr, Handler h);

}  // namespace platform::http
