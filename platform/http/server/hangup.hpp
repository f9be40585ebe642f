#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/core/context.hpp"

namespace platform::http {

// Notices a peer's hang-up while a handler runs, without reading the socket
// (pipelined requests stay where they are), and cancels that request's
// context. One thread for the whole server, whatever the number of
// connections.
class HangupWatcher {
 public:
  HangupWatcher();
  ~HangupWatcher();  // joins the thread
  HangupWatcher(const HangupWatcher&) = delete;
  HangupWatcher& operator=(const HangupWatcher&) = delete;

  // Cancels ctx once the peer of fd has gone (at once if it already has),
  // until unwatch. The ticket is 0 when fd could not be watched.
  uint64_t watch(int fd, const core::Context& ctx);
  // Must come before fd is closed.
  void unwatch(uint64_t ticket, int fd);

 private:
  void run();

  int epfd_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  uint64_t next_ = 0;
  std::unordered_map<uint64_t, core::Context> watched_;
  std::thread thread_;
};

}  // namespace platform::http
