#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/sql/pool.hpp"

namespace kel::reminders {

// Keeps the look-up and the reservation of one reminder kind for one quote
// from interleaving with the same sequence of another run, in this process
// or in another one on the same database.
class ReminderLocks {
 public:
  // Released when the holder goes.
  struct Held {
    virtual ~Held() = default;
    // Releases the lock now (the holder's end does it otherwise); no error
    // when it was still this holder's up to here: a lock that went with its
    // connection may since have been taken by another run.
    virtual platform::core::Status release(const platform::core::Context& ctx) = 0;
  };
  virtual ~ReminderLocks() = default;
  // The lock for this quote and kind, or an error when another run holds it
  // beyond a short wait (the caller skips the reminder; a later run tries
  // again) or the lock could not be asked for.
  virtual platform::core::Result<std::unique_ptr<Held>> acquire(const platform::core::Context& ctx,
                                                                std::int32_t quoteID, std::int64_t kind) const = 0;
};

// The database's named locks (GET_LOCK), held on a connection of their own
// for as long as the holder lives; the server frees them if that connection
// or the whole process dies. Needs no privilege.
class SQLReminderLocks final : public ReminderLocks {
 public:
  explicit SQLReminderLocks(platform::sql::Pool& pool, int waitSeconds = 5,
                            std::chrono::milliseconds releaseLimit = std::chrono::seconds(10))
      : pool_(pool), wait_(waitSeconds), releaseLimit_(releaseLimit) {}
  platform::core::Result<std::unique_ptr<Held>> acquire(const platform::core::Context& ctx, std::int32_t quoteID,
                                                        std::int64_t kind) const override;

 private:
  platform::sql::Pool& pool_;
  int wait_;
  std::chrono::milliseconds releaseLimit_;
};

// Locks of this process only, for runs that share no database connection.
class LocalReminderLocks final : public ReminderLocks {
 public:
  platform::core::Result<std::unique_ptr<Held>> acquire(const platform::core::Context& ctx, std::int32_t quoteID,
                                                        std::int64_t kind) const override;

 private:
  struct State;
  std::shared_ptr<State> state_ = makeState();
  static std::shared_ptr<State> makeState();
};

}  // namespace kel::reminders
