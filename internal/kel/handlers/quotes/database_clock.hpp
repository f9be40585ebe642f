#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/context.hpp"
#include "platform/core/datetime.hpp"
#include "platform/core/error.hpp"
#include "platform/sql/dbtx.hpp"

namespace handlers {

// The database's wall clock. Its date is the CURRENT_DATE that chooses the
// quote lists, so the wording of a row must count from it, not from ours:
// the two zones may differ by up to a day.
class DatabaseClock {
 public:
  virtual ~DatabaseClock() = default;
  // The database's local date and time as fields, labelled UTC (the way
  // DATETIME columns read).
  virtual platform::core::Result<platform::core::DateTime> Now(const platform::core::Context& ctx) const = 0;
};

// Asks the database's session clock; over a transaction, that session's zone.
class SQLDatabaseClock final : public DatabaseClock {
 public:
  explicit SQLDatabaseClock(platform::sql::DBTX& db) : db_(db) {}
  platform::core::Result<platform::core::DateTime> Now(const platform::core::Context& ctx) const override;

 private:
  platform::sql::DBTX& db_;
};

// The database's clock as an offset from ours, asked again once it is older
// than `refresh`: a page costs no extra round trip, and a change of the
// database's zone or clock shows within that time. Shared by every request.
class DatabaseToday {
 public:
  explicit DatabaseToday(const DatabaseClock& clock, std::chrono::seconds refresh = std::chrono::minutes(1))
      : clock_(clock), refresh_(refresh) {}

  // Now on the database's wall clock (fields labelled UTC): its civil date is
  // the database's current date.
  platform::core::Result<platform::core::DateTime> now(const platform::core::Context& ctx) const;

 private:
  const DatabaseClock& clock_;
  const std::chrono::seconds refresh_;
  mutable std::mutex mu_;
  mutable std::optional<std::chrono::microseconds> offset_;
  mutable std::chrono::steady_clock::time_point askedAt_;
  mutable bool asking_ = false;
};

}  // namespace handlers
