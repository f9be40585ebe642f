#pragma once

#include <string>
#include <vector>

#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/sql/dbtx.hpp"
#include "platform/sql/pool.hpp"

// What the reminders' promise rests on in the server's own settings, read
// by start-up and --check alike.
struct ServerDurability {
  std::string autocommit;   // the server's default; the service sets it on for its own sessions
  std::string flushLogAtCommit;  // innodb_flush_log_at_trx_commit
};
platform::core::Result<ServerDurability> readServerDurability(const platform::core::Context& ctx,
                                                              platform::sql::DBTX& db);
// The warnings they call for, each one line; none when all is well.
std::vector<std::string> durabilityWarnings(const ServerDurability& d);

// Each privilege the service's statements need and the user lacks, as a
// line saying what then fails. Asked with EXPLAIN, which checks the rights of
// the statement it explains and runs nothing, on a connection of its own
// that waits at most a moment for a table another session has locked.
platform::core::Result<std::vector<std::string>> missingPrivileges(const platform::core::Context& ctx,
                                                                   platform::sql::Pool& pool);
