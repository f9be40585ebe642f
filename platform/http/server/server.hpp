#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/http/server/admission.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/router.hpp"

namespace platform::http {

// An HTTP/1.0 and 1.1 server with keep-alive and pipelining, on a few event
// loops (one I/O thread per core by default). An idle connection costs its
// socket, no thread and no buffer. Each request is routed once, on its I/O
// thread. Handlers marked nonBlocking run right there; any other runs on one
// of a capped number of worker threads, its context cancelled when the client
// hangs up, and its reply goes to the connection's buffer, so no thread ever
// waits for a client. There are no time-outs: a connection lives until the
// client or shutdown() ends it, and ServerLimits bounds what it can hold.
//
// The threads start in serve() and take that thread's signal mask.
class Server {
 public:
  using Clock = std::chrono::steady_clock;

  // Every request to one handler.
  explicit Server(Handler handler, ServerLimits limits = {}, unsigned ioThreads = 0);
  // Each request to the handler the router resolves for it.
  explicit Server(Router router, ServerLimits limits = {}, unsigned ioThreads = 0);
  ~Server();  // shutdown(now)
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // addr is "host:port"; an empty host means every interface (IPv6 and IPv4
  // where the machine has both), port 0 an ephemeral port. The host is an
  // IPv4 address, an IPv6 address (in brackets), or a name whose first
  // address that can be bound is taken.
  core::Status listen(std::string_view addr);
  uint16_t port() const;
  // Serves until shutdown(), then returns no error; an error when accepting
  // fails for good (the server is then shut down at once). Running out of
  // descriptors only pauses accepting until some are free again. It first
  // raises the process's soft open-file limit to the hard one, and keeps
  // its connections below it (ServerLimits::connections).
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
  Server(std::shared_ptr<const void> owner, Resolver resolve, ServerLimits limits, unsigned ioThreads);
  std::unique_ptr<Impl> impl_;
};

// "host:port" for listen(), with an IPv6 address put in brackets.
std::string joinHostPort(std::string_view host, std::string_view port);

// Listens on addr (":" + port) and serves h until the listener fails.
core::Status listenAndServe(std::string addr, Handler h);

}  // namespace platform::http
