#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <mysql.h>

#include "platform/core/error.hpp"
#include "platform/core/value.hpp"
#include "platform/sql/dbtx.hpp"
#include "platform/sql/statement_cache.hpp"

namespace platform::sql::detail {

class Connection;

// A result set as the client delivers it, one row at a time.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual const std::vector<std::string>& columns() const = 0;
  // True when a row is current, false at the end.
  virtual core::Result<bool> fetch() = 0;
  // The current row's column i: integers as int64, floating point as double,
  // DATE/DATETIME/TIMESTAMP as UTC DateTime, everything else as its bytes,
  // NULL as absent.
  virtual Status column(std::size_t i, Cell& out) = 0;
  // The cursor that holds the row data, for reading columns without going
  // through wrappers on every value.
  virtual Cursor& cells() { return *this; }
  // Releases the result; a second call does nothing.
  virtual core::Status close() = 0;
};

// Runs a statement with the binds as a server-side prepared statement, kept
// on the connection for the next call of the same text (the first call
// prepares and runs it in one round trip where the server supports it), or,
// without binds, as plain text.
core::Result<ExecResult> runExec(Connection& conn, std::string_view query, Binds binds);
core::Result<std::unique_ptr<Cursor>> runQuery(Connection& conn, std::string_view query, Binds binds);

// For prepared statements that outlive one call.
core::Result<StmtHandle> prepare(Connection& conn, std::string_view query);
core::Result<ExecResult> execPrepared(Connection& conn, MYSQL_STMT* stmt, Binds binds);
core::Result<std::unique_ptr<Cursor>> queryPrepared(Connection& conn, MYSQL_STMT* stmt, Binds binds);

// Calendar fields taken as UTC; the all-zero date is the zero DateTime.
core::Result<core::DateTime> fromMysqlTime(const MYSQL_TIME& t);

}  // namespace platform::sql::detail
