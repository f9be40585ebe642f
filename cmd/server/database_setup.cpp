/*
 * Asks the database server how it is set up and puts the answers into lines for an operator.
 * readServerDurability fetches two global settings as text and durabilityWarnings judges them
 * without touching the database. missingPrivileges works separately: it explains each statement in
 * kNeeded on one connection and turns access-denied errors into lines. Failures to ask come back
 * as errors, apart from the findings themselves.
 */
#include "cmd/server/database_setup.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "internal/kel/db/statements.hpp"
#include "platform/sql/rows.hpp"
#include "platform/sql/server_error.hpp"

using platform::core::Context;
using platform::core::Result;
using platform::core::Value;

Result<ServerDurability> readServerDurability(const Context& ctx, platform::sql::DBTX& db) {
  Value autocommit, flush;
  auto st = db.QueryRowContext(ctx, "SELECT @@GLOBAL.autocommit, @@GLOBAL.innodb_flush_log_at_trx_commit", {})
                .scan(autocommit, flush);
  if (!st) return platform::core::fail(st.error());
  // Accepts an integer or a text value, so 1 and "1" both become "1". Anything else, such as NULL,
  // becomes "?", which then warns because it is not "1".
  auto text = [](const Value& v) {
    if (const auto* i = v.asInt()) return std::to_string(*i);
    if (const auto* t = v.asText()) return *t;
    return std::string("?");
  };
  return ServerDurability{text(autocommit), text(flush)};
}

// The comparison is on exact text: autocommit "1" with a flush setting of "2" gives one warning,
// the second.
std::vector<std::string> durabilityWarnings(const ServerDurability& d) {
  std::vector<std::string> out;
  if (d.autocommit != "1") {
    out.push_back(fmt::format(
        "the server's autocommit is {}: the service turns it on for each of its own sessions, so that a reminder's "
        "record is committed before its mail goes; other programs on this server do not get that",
        d.autocommit));
  }
  if (d.flushLogAtCommit != "1") {
    out.push_back(fmt::format(
        "innodb_flush_log_at_trx_commit is {}: a reminder's record committed in the last second before a server "
        "crash can be lost, and that reminder then goes out again; set it to 1 for at most once",
        d.flushLogAtCommit));
  }
  return out;
}

namespace {

// A statement to explain, the right it needs, and what stops working without that right.
struct Needed {
  std::string_view statement;
  const char* right;
  const char* otherwise;
};

// The two SELECT entries share the same wording on purpose for the duplicate test below; a
// statement added to the service needs an entry here to be checked.
constexpr Needed kNeeded[] = {
    {kel::db::sql<"GetExpiringSoonQuotes">, "SELECT on the page's tables (quotes, documents, enquiries, users, quote_reminders)",
     "the quotes page answers 500 and no reminder is sent"},
    {kel::db::sql<"GetRecentlyExpiredQuotes">, "SELECT on the page's tables (quotes, documents, enquiries, users, quote_reminders)",
     "the quotes page answers 500 and no reminder is sent"},
    {kel::db::sql<"InsertQuoteReminder">, "INSERT on quote_reminders", "no reminder is recorded, so none is sent"},
    {kel::db::sql<"DeleteQuoteReminder">, "DELETE on quote_reminders",
     "a refused mail's record cannot be withdrawn, so that customer never gets that reminder"},
};

}  // namespace

Result<std::vector<std::string>> missingPrivileges(const Context& ctx, platform::sql::Pool& pool) {
  auto conn = pool.conn(ctx);
  if (!conn) return platform::core::fail(conn.error());
  // Session state: the connection is closed afterwards, not handed back.
  struct Close {
    platform::sql::Conn& c;
    // Runs on every return path, and before conn itself goes, since it is declared after it.
    ~Close() { c.close(false); }
  } close{**conn};
  platform::sql::DBTX& db = **conn;
  // In seconds. Without it, an EXPLAIN could wait a long time on a table whose metadata another
  // session has locked.
  if (auto st = db.ExecContext(ctx, "SET SESSION lock_wait_timeout = 2", {}); !st) return platform::core::fail(st.error());
  std::vector<std::string> out;
  for (const Needed& n : kNeeded) {
    // One zero for each question mark, so a statement with three placeholders gets three binds.
    // This holds only while the statements use question marks for nothing else.
    std::vector<Value> binds(static_cast<std::size_t>(std::count(n.statement.begin(), n.statement.end(), '?')),
                             Value(std::int64_t{0}));
    auto rows = db.QueryContext(ctx, "EXPLAIN " + std::string(n.statement), binds);
    // An accepted EXPLAIN proves the rights are there. Its rows are not needed and are closed
    // before the connection takes the next statement.
    if (rows) {
      (void)rows->close();
      continue;
    }
    const auto number = platform::sql::errorNumber(rows.error());
    // Any other error, such as a lock wait that ran out, says nothing about rights, so the whole
    // question fails and the lines gathered so far are dropped.
    if (number != platform::sql::kTableAccessDenied && number != platform::sql::kColumnAccessDenied) {
      return platform::core::fail(rows.error());
    }
    std::string line = fmt::format("the database user lacks {} ({}): {}", n.right, rows.error().text(), n.otherwise);
    // Compares the whole line, the server's error text included, so two statements refused with
    // the same message are reported once.
    if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
  }
  return out;
}
