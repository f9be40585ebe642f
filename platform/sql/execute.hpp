#pragma once

#include <memory>
#include <string_view>

#include <mysql.h>

#include "platform/core/error.hpp"
#include "platform/sql/cursor.hpp"
#include "platform/sql/dbtx.hpp"
#include "platform/sql/statement_cache.hpp"

namespace platform::sql::detail {

class Connection;

// Runs a statement with the binds as a server-side prepared statement, kept
// on the connection for the next call of the same text (the first call
// prepares and runs it in one round trip where the server supports it), or,
// without binds, as plain text. A kept statement the server no longer knows
// is prepared anew, and at the server's limit on prepared statements the
// connection's idle kept ones are freed; either way the call runs once more.
core::Result<ExecResult> runExec(Connection& conn, std::string_view query, Binds binds);
core::Result<std::unique_ptr<Cursor>> runQuery(Connection& conn, std::string_view query, Binds binds);

// For prepared statements that outlive one call.
core::Result<StmtHandle> prepare(Connection& conn, std::string_view query);
core::Result<ExecResult> execPrepared(Connection& conn, MYSQL_STMT* stmt, Binds binds);
core::Result<std::unique_ptr<Cursor>> queryPrepared(Connection& conn, MYSQL_STMT* stmt, Binds binds);

}  // namespace platform::sql::detail
