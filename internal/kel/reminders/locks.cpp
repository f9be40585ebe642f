#include "internal/kel/reminders/locks.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace kel::reminders {

using platform::core::Context;
using platform::core::Result;
using platform::core::Value;

namespace {

// Lock names are server-wide, so they carry the schema (hashed, to stay
// within the 64 characters a name may have). Every value in them is a number
// of this program's own, written into the text: sent as plain text, each is
// one round trip where a prepared statement would take a prepare, an execute
// and a close, on the way of every reminder.
std::string lockName(std::int32_t quoteID, std::int64_t kind) {
  return fmt::format("CONCAT('kel-reminder:', LEFT(MD5(DATABASE()), 16), ':', {}, ':', {})", quoteID, kind);
}
std::string getReminderLock(std::int32_t quoteID, std::int64_t kind, int waitSeconds) {
  return fmt::format("SELECT GET_LOCK({}, {})", lockName(quoteID, kind), waitSeconds);
}
std::string releaseReminderLock(std::int32_t quoteID, std::int64_t kind) {
  return fmt::format("SELECT RELEASE_LOCK({})", lockName(quoteID, kind));
}

std::string busy(std::int32_t quoteID) {
  return fmt::format("another run is sending this reminder for quote {}", quoteID);
}

// The lock lives on the held connection, outside any transaction.
struct SQLHeld final : ReminderLocks::Held {
  SQLHeld(std::unique_ptr<platform::sql::Conn> conn, std::int32_t quoteID, std::int64_t kind,
          std::chrono::milliseconds releaseLimit)
      : conn(std::move(conn)), quoteID(quoteID), kind(kind), releaseLimit(releaseLimit) {}
  ~SQLHeld() override {
    // A server that stopped answering must not hold the run here: the lock
    // then goes with the connection, which the limit throws away.
    if (!released) (void)release(Context::background().withTimeout(releaseLimit));
    // A connection that may still hold the lock is closed, not reused.
    conn->close(releasedClean);
  }
  platform::core::Status release(const Context& ctx) override {
    // RELEASE_LOCK says 1 only to the connection that holds the lock, so one
    // round trip both frees it and tells whether it was still this holder's:
    // a lock that went with its connection never comes back to it.
    released = true;
    Value ours;
    if (auto st = conn->QueryRowContext(ctx, releaseReminderLock(quoteID, kind), {}).scan(ours); !st) return st;
    if (ours.asInt() == nullptr || *ours.asInt() != 1) return platform::core::fail("the reminder lock was lost");
    releasedClean = true;
    return {};
  }
  std::unique_ptr<platform::sql::Conn> conn;
  std::int32_t quoteID;
  std::int64_t kind;
  std::chrono::milliseconds releaseLimit;
  bool released = false;
  bool releasedClean = false;
};

}  // namespace

Result<std::unique_ptr<ReminderLocks::Held>> SQLReminderLocks::acquire(const Context& ctx, std::int32_t quoteID,
                                                                      std::int64_t kind) const {
  auto conn = pool_.conn(ctx);
  if (!conn) return platform::core::fail(conn.error());
  Value got;
  if (auto st = (*conn)->QueryRowContext(ctx, getReminderLock(quoteID, kind, wait_), {}).scan(got); !st) {
    // Whether the server took the lock is unknown: the connection goes.
    (*conn)->close(false);
    return platform::core::fail(st.error());
  }
  if (got.asInt() == nullptr || *got.asInt() != 1) {
    return platform::core::fail(got.isNull() ? std::string("the database refused the reminder lock") : busy(quoteID));
  }
  return std::unique_ptr<Held>(std::make_unique<SQLHeld>(std::move(*conn), quoteID, kind, releaseLimit_));
}

struct LocalReminderLocks::State {
  std::mutex mu;
  // _any: it can wait on the context's stop token as well.
  std::condition_variable_any freed;
  std::set<std::pair<std::int32_t, std::int64_t>> held;
};

std::shared_ptr<LocalReminderLocks::State> LocalReminderLocks::makeState() { return std::make_shared<State>(); }

Result<std::unique_ptr<ReminderLocks::Held>> LocalReminderLocks::acquire(const Context& ctx, std::int32_t quoteID,
                                                                        std::int64_t kind) const {
  struct LocalHeld final : Held {
    LocalHeld(std::shared_ptr<State> s, std::pair<std::int32_t, std::int64_t> k) : state(std::move(s)), key(k) {}
    platform::core::Status release(const Context&) override {
      if (std::exchange(released, true)) return {};
      {
        std::lock_guard lock(state->mu);
        state->held.erase(key);
      }
      state->freed.notify_all();
      return {};
    }
    ~LocalHeld() override { (void)release(Context::background()); }
    bool released = false;
    std::shared_ptr<State> state;
    std::pair<std::int32_t, std::int64_t> key;
  };
  auto key = std::pair{quoteID, kind};
  // The same short wait as the database's lock, cut short by the caller's
  // deadline or cancellation.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  if (auto d = ctx.deadline(); d && *d < until) until = *d;
  std::unique_lock lock(state_->mu);
  if (!state_->freed.wait_until(lock, ctx.stopToken(), until, [&] { return !state_->held.contains(key); })) {
    if (auto e = ctx.err()) return platform::core::fail(*e);
    return platform::core::fail(busy(quoteID));
  }
  state_->held.insert(key);
  return std::unique_ptr<Held>(std::make_unique<LocalHeld>(state_, key));
}

}  // namespace kel::reminders
