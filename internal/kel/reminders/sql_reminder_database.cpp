#include "internal/kel/reminders/sql_reminder_database.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/sql/server_error.hpp"

namespace kel::reminders {

using platform::core::fail;

std::optional<std::string> AtMostOnce::off() const {
  if (clusterNode && !uniqueKey) {
    return std::string(
        "Reminders are off: this database is a Galera cluster node, where named locks keep nothing at most once, "
        "and quote_reminders has no unique key on (quote_id, reminder_type); apply "
        "db/migrations/001_quote_reminders_unique.sql");
  }
  return std::nullopt;
}

std::string AtMostOnce::describe() const {
  if (off()) {
    return "At most once: nothing keeps it on this Galera cluster node (quote_reminders has no unique key on "
           "(quote_id, reminder_type)), so reminders are off";
  }
  if (clusterNode) return "At most once: the unique key on quote_reminders (quote_id, reminder_type) (Galera cluster node)";
  if (uniqueKey) return "At most once: named locks and the unique key on quote_reminders (quote_id, reminder_type)";
  return "At most once: named locks (a single server; quote_reminders has no unique key on (quote_id, reminder_type))";
}

Result<AtMostOnce> readAtMostOnce(const Context& ctx, platform::sql::DBTX& db) {
  AtMostOnce g;
  // MySQL has no wsrep_on (1193, unknown variable): a server without it is
  // no Galera node.
  Value on;
  if (auto st = db.QueryRowContext(ctx, "SELECT @@GLOBAL.wsrep_on", {}).scan(on); !st) {
    if (platform::sql::errorNumber(st.error()) != platform::sql::kUnknownSystemVariable) return fail(st.error());
  }
  if (const auto* n = on.asInt()) g.clusterNode = *n == 1;
  if (const auto* t = on.asText()) g.clusterNode = *t == "1" || *t == "ON";
  // A unique key whose columns are exactly these two, in either order.
  Value keys;
  auto st = db.QueryRowContext(ctx,
                               "SELECT COUNT(*) FROM (SELECT index_name FROM information_schema.statistics "
                               "WHERE table_schema = DATABASE() AND table_name = 'quote_reminders' AND non_unique = 0 "
                               "GROUP BY index_name HAVING COUNT(*) = 2 "
                               "AND SUM(column_name IN ('quote_id', 'reminder_type')) = 2) k",
                               {})
                .scan(keys);
  if (!st) return fail(st.error());
  g.uniqueKey = keys.asInt() != nullptr && *keys.asInt() > 0;
  return g;
}

namespace {

std::string lockName(std::int32_t quoteID, std::int64_t kind) {
  // Lock names are server-wide, so they carry the schema (hashed, to stay
  // within the 64 characters a name may have). The values are numbers of
  // this program's own, written into the text: one round trip each.
  return fmt::format("CONCAT('kel-reminder:', LEFT(MD5(DATABASE()), 16), ':', {}, ':', {})", quoteID, kind);
}

class SQLSession final : public ReminderSession {
 public:
  SQLSession(std::unique_ptr<platform::sql::Conn> conn, const AtMostOnce& guard, const SQLReminderOptions& options)
      : conn_(std::move(conn)), queries_(kel::db::New(*conn_)), guard_(guard), options_(options) {}
  // Its session variables, and a lock it may still hold, end with it.
  ~SQLSession() override { conn_->close(false); }

  const ReminderQueries& queries() const override { return queries_; }
  bool broken() const override { return broken_; }
  bool exclusive() const override { return guard_.namedLocks(); }

  Result<std::unique_ptr<ReminderLock>> lock(const Context& ctx, std::int32_t quoteID, std::int64_t kind) override {
    if (!guard_.namedLocks()) return std::unique_ptr<ReminderLock>(std::make_unique<NoReminderLock>());
    Value got;
    auto ask = fmt::format("SELECT GET_LOCK({}, {})", lockName(quoteID, kind), options_.lockWaitSeconds);
    if (auto st = conn_->QueryRowContext(ctx, ask, {}).scan(got); !st) {
      // Whether the server took the lock is unknown.
      broken_ = true;
      return fail(st.error());
    }
    if (got.asInt() == nullptr || *got.asInt() != 1) {
      return fail(got.isNull() ? std::string("the database refused the reminder lock")
                               : fmt::format("another run is sending this reminder for quote {}", quoteID));
    }
    return std::unique_ptr<ReminderLock>(std::make_unique<Held>(*this, quoteID, kind));
  }

 private:
  struct Held final : ReminderLock {
    Held(SQLSession& s, std::int32_t quoteID, std::int64_t kind) : s(s), quoteID(quoteID), kind(kind) {}
    ~Held() override {
      // A server that stopped answering must not hold the run: past the
      // limit the connection goes, and the lock with it.
      if (!released) (void)release(Context::background().withTimeout(s.options_.releaseLimit));
    }
    Status release(const Context& ctx) override {
      // RELEASE_LOCK says 1 only to the connection that holds the lock: one
      // round trip frees it and tells whether it was still this holder's.
      released = true;
      Value ours;
      auto st = s.conn_->QueryRowContext(ctx, fmt::format("SELECT RELEASE_LOCK({})", lockName(quoteID, kind)), {})
                    .scan(ours);
      if (!st) {
        s.broken_ = true;
        return st;
      }
      if (ours.asInt() == nullptr || *ours.asInt() != 1) {
        s.broken_ = true;
        return fail("the reminder lock was lost");
      }
      return {};
    }
    SQLSession& s;
    std::int32_t quoteID;
    std::int64_t kind;
    bool released = false;
  };

  std::unique_ptr<platform::sql::Conn> conn_;
  ReminderQueriesOver<kel::db::Queries> queries_;
  const AtMostOnce& guard_;
  const SQLReminderOptions& options_;
  bool broken_ = false;
};

template <class Rows>
std::vector<DueQuote> onDay(Rows rows, std::int64_t offset) {
  std::vector<DueQuote> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    DueQuote due;
    static_cast<kel::db::QuoteListRow<kel::db::GetDueQuotesBetweenTag>&>(due) = {
        r.DocumentID,   std::move(r.Username), r.EnquiryID,  std::move(r.EnquiryRef),        std::move(r.CustomerName),
        std::move(r.CustomerEmail), r.DateIssued, r.ValidUntil, r.LatestReminderType, r.LatestReminderSentTime};
    due.DaysAhead = offset;
    out.push_back(std::move(due));
  }
  return out;
}

}  // namespace

Result<std::vector<DueQuote>> SQLReminderDatabase::dueQuotes(const Context& ctx, const quoteReminderJob& rule,
                                                             int catchupDays) const {
  const kel::db::Queries q = kel::db::New(pool_);
  const std::int64_t offset = rule.DayOffset;
  if (catchupDays <= 0) {
    // Only the rule's own day: the statements the run has always sent.
    if (offset < 0) {
      auto rows = q.GetRecentlyExpiredQuotesOnDay(ctx, Value(-offset));
      if (!rows) return fail(rows.error());
      return onDay(std::move(*rows), offset);
    }
    auto rows = q.GetExpiringSoonQuotesOnDay(ctx, Value(offset));
    if (!rows) return fail(rows.error());
    return onDay(std::move(*rows), offset);
  }
  const auto [from, to] = catchupWindow(rule, catchupDays);
  return q.GetDueQuotesBetween(ctx, {from, to});
}

Result<std::unique_ptr<ReminderSession>> SQLReminderDatabase::session(const Context& ctx) const {
  auto conn = pool_.conn(ctx);
  if (!conn) return fail(conn.error());
  // Session state: the connection is closed after the session, never reused.
  if (auto st = (*conn)->ExecContext(ctx, fmt::format("SET SESSION wait_timeout = {}", options_.idleLimitSeconds), {});
      !st) {
    (*conn)->close(false);
    return fail(st.error());
  }
  return std::unique_ptr<ReminderSession>(std::make_unique<SQLSession>(std::move(*conn), guard_, options_));
}

}  // namespace kel::reminders
