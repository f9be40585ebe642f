#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace platform::http {

// Reply bytes held for clients that have not read them yet, across the
// whole server.
class OutputBudget {
 public:
  explicit OutputBudget(size_t limit) : limit_(limit) {}
  bool spent() const { return used_.load(std::memory_order_relaxed) >= limit_; }
  // Less than a quarter of it is free: too little to be sure of a page.
  bool crowded() const { return used_.load(std::memory_order_relaxed) >= limit_ - limit_ / 4; }
  size_t used() const { return used_.load(std::memory_order_relaxed); }
  void take(size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
  void give(size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

// What a connection has still to send, in order: bytes, counted in the
// budget until they are sent, and ranges of files, sent by the kernel from
// a descriptor the queue holds. It writes to the socket only when asked and
// tells its owner what happened; it never calls back.
class OutputQueue {
 public:
  enum class Flushed {
    All,      // nothing is left
    Blocked,  // the socket takes no more for now; wait until it is writable
    Broken,   // the client is gone (or a file shrank): nothing more will go
  };

  OutputQueue(int socket, OutputBudget& budget) : fd_(socket), budget_(budget) {}
  ~OutputQueue() { drop(); }
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Sends what the socket takes at once when nothing waits before it, and
  // queues the rest; more: output follows at once. Fails once broken.
  core::Status send(std::span<const std::string_view> parts, bool more);
  // The same for length bytes of the open file fd from offset; the queue
  // keeps a descriptor of its own for what waits.
  core::Status sendFile(int fd, int64_t offset, int64_t length);
  // Bytes a worker made, already counted in the budget, queued behind the
  // rest without a write.
  void append(std::string bytes);
  // Writes what the socket takes; moved is set when any of it went.
  Flushed flush(bool& moved);
  // Forgets what waits and gives its bytes back to the budget.
  void drop();
  // The exchange is over: a later reply's file is not the one held.
  void releaseFile();

  bool empty() const { return segments_.empty(); }
  bool broken() const { return broken_; }
  // Whether bytes counted in the budget wait here.
  bool holdsBudget() const;

 private:
  // A file held for a reply that is still queued: one descriptor however
  // many parts of it are waiting.
  using HeldFile = std::shared_ptr<const int>;
  struct Segment {
    std::string bytes;  // or, when file is set, a range of it
    size_t sent = 0;
    bool more = false;
    HeldFile file;
    int64_t offset = 0, length = 0;
  };

  const int fd_;
  OutputBudget& budget_;
  std::deque<Segment> segments_;
  HeldFile held_;
  int heldFrom_ = -1;  // the handler's descriptor that held_ duplicates
  bool broken_ = false;
};

}  // namespace platform::http
