#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "internal/kel/reminders/reminder_queries.hpp"
#include "platform/sql/pool.hpp"

namespace kel::reminders {

// What keeps each reminder at most once on this database, read from the
// server at start-up.
struct AtMostOnce {
  // A Galera cluster node: its named locks are its own (or refused), so they
  // keep nothing from a run on another node.
  bool clusterNode = false;
  // quote_reminders has a unique key on (quote_id, reminder_type): a second
  // record of a kind is refused, whichever node or process writes it.
  bool uniqueKey = false;

  bool namedLocks() const { return !clusterNode; }
  // Why reminders cannot run here, or none.
  std::optional<std::string> off() const;
  // One line for the log and --check: "At most once: ...".
  std::string describe() const;
};

// Asks the server (wsrep_on, and the keys of quote_reminders).
Result<AtMostOnce> readAtMostOnce(const Context& ctx, platform::sql::DBTX& db);

struct SQLReminderOptions {
  // How long a run waits for a quote's lock that another run holds.
  int lockWaitSeconds = 5;
  // Bound on releasing it; past it the connection goes, and the lock with it.
  std::chrono::milliseconds releaseLimit = std::chrono::seconds(10);
  // The lock's connection ends this long after its host stops talking, so a
  // lock never outlives a vanished holder by more (the server's own idle
  // limit is often eight hours).
  int idleLimitSeconds = 900;
};

// The reminder run on the service's database: lists through the pool, and
// one connection of its own per session, closed afterwards (it carries the
// idle limit and perhaps a lock, which must not pass to another caller).
class SQLReminderDatabase final : public ReminderDatabase {
 public:
  SQLReminderDatabase(platform::sql::Pool& pool, AtMostOnce guard, SQLReminderOptions options = {})
      : pool_(pool), guard_(guard), options_(options) {}

  Result<std::vector<DueQuote>> dueQuotes(const Context& ctx, const quoteReminderJob& rule,
                                          int catchupDays) const override;
  Result<std::unique_ptr<ReminderSession>> session(const Context& ctx) const override;
  std::optional<std::string> off() const override { return guard_.off(); }

 private:
  platform::sql::Pool& pool_;
  AtMostOnce guard_;
  SQLReminderOptions options_;
};

}  // namespace kel::reminders
