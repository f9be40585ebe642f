#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/core/context.hpp"
#include "platform/sql/config.hpp"

namespace platform::sql::detail {

class Connection;

// Ends calls whose context is cancelled or past its deadline. A blocked
// client call cannot be interrupted from its own thread, so one thread per
// pool asks the server to stop the query (KILL QUERY on a fresh connection)
// and then shuts the socket down, which ends the call even if the server is
// unreachable. The connection is thrown away afterwards.
class Watchdog {
 public:
  Watchdog(Config config, unsigned port) : config_(std::move(config)), port_(port) {}
  ~Watchdog();

  struct Entry {
    unsigned long threadId = 0;
    int socket = -1;
    std::optional<core::Context::Clock::time_point> deadline;
    bool requested = false;
    bool killing = false;
    bool fired = false;
  };

  // Watches one call on conn for as long as it lives. Free for a context that
  // can be neither cancelled nor expire.
  class Watch {
   public:
    Watch() = default;
    Watch(Watchdog& dog, const core::Context& ctx, const Connection& conn);
    Watch(Watch&&) = delete;
    ~Watch();
    // True once the call was interrupted; the connection is then unusable.
    bool fired() const { return dog_ != nullptr && firedLocked(); }

   private:
    bool firedLocked() const;
    Watchdog* dog_ = nullptr;
    std::list<Entry>::iterator entry_;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
  };

 private:
  void run(std::stop_token stop);
  void kill(const Entry& e);

  Config config_;
  unsigned port_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::list<Entry> entries_;
  std::uint64_t generation_ = 0;  // bumped by every request and every deadline earlier than wakeAt_
  // When the thread wakes next on its own; min() while it is not waiting.
  core::Context::Clock::time_point wakeAt_ = core::Context::Clock::time_point::min();
  std::jthread thread_;
};

}  // namespace platform::sql::detail
