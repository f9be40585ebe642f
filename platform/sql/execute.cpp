#include "platform/sql/execute.hpp"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysqld_error.h>

#include "platform/sql/binds.hpp"
#include "platform/sql/connection.hpp"
#include "platform/sql/cursors.hpp"
#include "platform/sql/markers.hpp"

namespace platform::sql::detail {

using core::Error;
using core::Result;
using core::Status;

namespace {

Error countMismatch(MYSQL_STMT* stmt, const ParamBinds& params) {
  return Error(fmt::format("sql: expected {} arguments, got {}", mysql_stmt_param_count(stmt), params.count()));
}

Status executePrepared(Connection& conn, MYSQL_STMT* stmt, ParamBinds& params) {
  if (mysql_stmt_param_count(stmt) != params.count()) return core::fail(countMismatch(stmt, params));
  if (params.count() > 0 && mysql_stmt_bind_param(stmt, params.data()) != 0) return core::fail(conn.stmtError(stmt));
  if (mysql_stmt_execute(stmt) != 0) return core::fail(conn.stmtError(stmt));
  return {};
}

// Sends the statement and its values; MariaDB takes both in one round trip,
// which keeps the values apart from the text without a separate prepare.
// The server would run the statement and ignore surplus values, so the one
// round trip is taken only when the text's markers match the values; any
// doubt goes the two-step way, where the server's count is checked before
// the statement runs. A miscounted call never writes.
Result<StmtHandle> executeNew(Connection& conn, std::string_view query, ParamBinds& params) {
  StmtHandle stmt(mysql_stmt_init(conn.handle()));
  if (!stmt) return core::fail(conn.error());
  if (conn.executesDirect() && countMarkers(query) == params.count()) {
    unsigned n = params.count();
    if (mysql_stmt_attr_set(stmt.get(), STMT_ATTR_PREBIND_PARAMS, &n) != 0 ||
        mysql_stmt_bind_param(stmt.get(), params.data()) != 0 ||
        mariadb_stmt_execute_direct(stmt.get(), query.data(), query.size()) != 0) {
      return core::fail(conn.stmtError(stmt.get()));
    }
    // Should the server ever read the text otherwise, the call still fails.
    if (mysql_stmt_param_count(stmt.get()) != params.count()) return core::fail(countMismatch(stmt.get(), params));
    return stmt;
  }
  if (mysql_stmt_prepare(stmt.get(), query.data(), query.size()) != 0) return core::fail(conn.stmtError(stmt.get()));
  if (auto st = executePrepared(conn, stmt.get(), params); !st) return core::fail(st.error());
  return stmt;
}

// A statement run for one call: kept in the connection's cache and lent
// for the call (`lender` set), or the call's own when the cache had no room.
struct Ran {
  MYSQL_STMT* stmt = nullptr;
  StmtHandle owned;
  StatementCache* lender = nullptr;
};

// Runs the connection's kept statement for `query` if it has an idle one;
// otherwise prepares and runs it anew and keeps it for the next call.
Result<Ran> executeKept(Connection& conn, std::string_view query, ParamBinds& params) {
  StatementCache& cache = conn.statements();
  if (MYSQL_STMT* kept = cache.lend(query)) {
    auto st = executePrepared(conn, kept, params);
    if (st) return Ran{kept, nullptr, &cache};
    // Either the table under it changed its columns (the client will not
    // read the new result with the old description) or the server no longer
    // knows the statement (its session's statements were freed behind the
    // client's back). Neither ran anything, so the text is prepared anew.
    const unsigned code = mysql_stmt_errno(kept);
    if (code != CR_NEW_STMT_METADATA && code != ER_UNKNOWN_STMT_HANDLER) {
      cache.giveBack(kept);
      return core::fail(st.error());
    }
    cache.drop(kept);
  }
  const bool keep = cache.makeRoom();
  auto fresh = executeNew(conn, query, params);
  // The server's limit on prepared statements is shared by every session;
  // the ones this connection keeps for later are the ones it can give up.
  // The prepare failed, so nothing ran: once more with them freed.
  if (!fresh && conn.lastErrno() == ER_MAX_PREPARED_STMT_COUNT_REACHED && cache.clearIdle()) {
    fresh = executeNew(conn, query, params);
  }
  if (!fresh) return core::fail(fresh.error());
  MYSQL_STMT* raw = fresh->get();
  if (!keep) return Ran{raw, std::move(*fresh), nullptr};
  cache.keep(query, std::move(*fresh));
  return Ran{raw, nullptr, &cache};
}

ExecResult stmtExecResult(MYSQL_STMT* stmt) {
  return ExecResult(static_cast<std::int64_t>(mysql_stmt_insert_id(stmt)),
                    static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt)));
}

}  // namespace

Result<ExecResult> runExec(Connection& conn, std::string_view query, Binds binds) {
  if (binds.empty()) {
    MYSQL* h = conn.handle();
    if (mysql_real_query(h, query.data(), query.size()) != 0) return core::fail(conn.error());
    if (mysql_field_count(h) > 0) {
      MYSQL_RES* res = mysql_use_result(h);
      if (res == nullptr) return core::fail(conn.error());
      mysql_free_result(res);
    }
    return ExecResult(static_cast<std::int64_t>(mysql_insert_id(h)), static_cast<std::int64_t>(mysql_affected_rows(h)));
  }
  ParamBinds params;
  if (auto st = params.build(binds); !st) return core::fail(st.error());
  auto ran = executeKept(conn, query, params);
  if (!ran) return core::fail(ran.error());
  ExecResult r = stmtExecResult(ran->stmt);
  // A statement run for its effect may still return rows: they go.
  if (auto st = freeResult(conn, ran->stmt, ran->lender); !st) return core::fail(st.error());
  return r;
}

Result<std::unique_ptr<Cursor>> runQuery(Connection& conn, std::string_view query, Binds binds) {
  if (binds.empty()) {
    MYSQL* h = conn.handle();
    if (mysql_real_query(h, query.data(), query.size()) != 0) return core::fail(conn.error());
    if (mysql_field_count(h) == 0) return emptyCursor();
    MYSQL_RES* res = mysql_use_result(h);
    if (res == nullptr) return core::fail(conn.error());
    return textCursor(conn, res);
  }
  ParamBinds params;
  if (auto st = params.build(binds); !st) return core::fail(st.error());
  auto ran = executeKept(conn, query, params);
  if (!ran) return core::fail(ran.error());
  return binaryCursor(conn, ran->stmt, std::move(ran->owned), ran->lender);
}

Result<StmtHandle> prepare(Connection& conn, std::string_view query) {
  StmtHandle stmt(mysql_stmt_init(conn.handle()));
  if (!stmt) return core::fail(conn.error());
  if (mysql_stmt_prepare(stmt.get(), query.data(), query.size()) != 0) return core::fail(conn.stmtError(stmt.get()));
  return stmt;
}


Result<ExecResult> execPrepared(Connection& conn, MYSQL_STMT* stmt, Binds binds) {
  ParamBinds params;
  if (auto st = params.build(binds); !st) return core::fail(st.error());
  if (auto st = executePrepared(conn, stmt, params); !st) return core::fail(st.error());
  ExecResult r = stmtExecResult(stmt);
  if (auto st = freeResult(conn, stmt, nullptr); !st) return core::fail(st.error());
  return r;
}

Result<std::unique_ptr<Cursor>> queryPrepared(Connection& conn, MYSQL_STMT* stmt, Binds binds) {
  ParamBinds params;
  if (auto st = params.build(binds); !st) return core::fail(st.error());
  if (auto st = executePrepared(conn, stmt, params); !st) return core::fail(st.error());
  return binaryCursor(conn, stmt, nullptr);
}

}  // namespace platform::sql::detail
