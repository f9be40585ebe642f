#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <mysql.h>

namespace platform::sql::detail {

// Closes the statement on every way out.
struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StmtHandle = std::unique_ptr<MYSQL_STMT, StmtCloser>;

// The statements one connection has prepared, kept by their text for the
// next call of the same text: the server then runs them without parsing and
// planning them again, which for the quote lists and the reminder's look-up
// and record is most of its work. A statement is lent out while its result
// is being read; the same text run meanwhile gets a statement of its own.
// Not safe for concurrent use: it belongs to its connection.
class StatementCache {
 public:
  // Enough for every statement one request or run uses, and few enough
  // that a full pool stays far below the server's limit on prepared
  // statements (16,382 by default), which other applications share.
  static constexpr std::size_t kKept = 32;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The kept statement for `query`, now lent; null when none is idle.
  MYSQL_STMT* lend(std::string_view query);
  // Makes a place for one more statement, closing the least recently used
  // idle one if need be; false when every place holds a lent statement.
  // Called while the connection is idle: closing a statement resets the
  // connection's state, which must not happen while a result is pending.
  bool makeRoom();
  // Keeps a statement just prepared for `query` in the place made for it,
  // lent to the caller.
  void keep(std::string_view query, StmtHandle stmt);
  void giveBack(MYSQL_STMT* stmt);
  // Closes a lent statement that can no longer serve its text.
  void drop(MYSQL_STMT* stmt);
  // Frees every kept statement.
  void clear() { entries_.clear(); }
  // Frees every kept statement not lent out; false when there was none.
  bool clearIdle();

 private:
  struct Entry {
    std::string query;
    StmtHandle stmt;
    bool lent = false;
    std::uint64_t used = 0;
  };
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
};

}  // namespace platform::sql::detail
