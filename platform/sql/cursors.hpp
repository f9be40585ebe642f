#pragma once

#include <memory>

#include <mysql.h>

#include "platform/core/error.hpp"
#include "platform/sql/cursor.hpp"
#include "platform/sql/statement_cache.hpp"

namespace platform::sql::detail {

class Connection;

// A cursor over no rows (a statement that returns none).
std::unique_ptr<Cursor> emptyCursor();
// The rows of a prepared statement, fetched into bound buffers. The statement
// is the cursor's own (`owned`), lent by the connection's cache (`lender`,
// given back when the cursor closes) or the caller's.
core::Result<std::unique_ptr<Cursor>> binaryCursor(Connection& conn, MYSQL_STMT* stmt, StmtHandle owned,
                                                   StatementCache* lender = nullptr);
// The rows of a plain text query, streamed from the server.
std::unique_ptr<Cursor> textCursor(Connection& conn, MYSQL_RES* res);

// Frees a statement's result (which drains the rows still coming) and, for
// a statement kept on the connection, gives it back for its next call.
core::Status freeResult(Connection& conn, MYSQL_STMT* stmt, StatementCache* lender);

}  // namespace platform::sql::detail
