/*
 * Holds one connection's prepared statements in a small vector searched linearly. When lend finds
 * nothing, makeRoom must succeed before a new statement goes to keep; giveBack or drop then ends
 * the loan.
 */
#include "platform/sql/statement_cache.hpp"

namespace platform::sql::detail {

MYSQL_STMT* StatementCache::lend(std::string_view query) {
  for (Entry& e : entries_) {
    // A text run again while its statement is lent has a second one.
    if (!e.lent && e.query == query) {
      e.lent = true;
      e.used = ++clock_;
      return e.stmt.get();
    }
  }
  return nullptr;
}

bool StatementCache::makeRoom() {
  if (entries_.size() < kKept) return true;
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // Lent entries are passed over whatever their age: with stamps 5, 3 (lent) and 7, the one
    // stamped 5 is closed.
    if (!it->lent && (oldest == entries_.end() || it->used < oldest->used)) oldest = it;
  }
  if (oldest == entries_.end()) return false;
  entries_.erase(oldest);
  return true;
}

void StatementCache::keep(std::string_view query, StmtHandle stmt) {
  entries_.push_back(Entry{std::string(query), std::move(stmt), true, ++clock_});
}

void StatementCache::giveBack(MYSQL_STMT* stmt) {
  for (Entry& e : entries_) {
    if (e.stmt.get() == stmt) {
      e.lent = false;
      return;
    }
  }
}

bool StatementCache::clearIdle() {
  return std::erase_if(entries_, [](const Entry& e) { return !e.lent; }) > 0;
}

void StatementCache::drop(MYSQL_STMT* stmt) {
  // Erasing the entry closes the statement, so the caller's pointer is dead afterwards.
  std::erase_if(entries_, [&](const Entry& e) { return e.stmt.get() == stmt; });
}

}  // namespace platform::sql::detail
