#pragma once

#include <memory>
#include <string>

#include <mysql.h>

#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/sql/config.hpp"
#include "platform/sql/statement_cache.hpp"

namespace platform::sql::detail {

// One client connection. Automatic reconnect stays off: it would silently
// drop prepared statements and session state, so a lost connection is marked
// broken and thrown away by its owner instead.
class Connection {
 public:
  // Connects over TCP even for "localhost". Ends at the context's deadline or
  // the config's connectLimit, whichever comes first, and soon after a
  // cancellation.
  static core::Result<std::unique_ptr<Connection>> open(const Config& config, unsigned port,
                                                       const core::Context& ctx);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  MYSQL* handle() { return handle_; }
  unsigned long threadId() const { return threadId_; }
  int socket() const { return socket_; }
  // MariaDB 10.2 and later take a statement's prepare and execute in one
  // round trip; other servers get the two steps.
  bool executesDirect() const { return direct_; }

  StatementCache& statements() { return statements_; }

  bool broken() const { return broken_; }
  void markBroken() { broken_ = true; }
  // An idle connection that the server closed (killed, timed out, restarted)
  // shows as a readable or hung-up socket; checking costs no round trip.
  bool looksAlive() const;

  // The connection's last error; marks the connection broken when the error
  // says it is lost.
  core::Error error();
  core::Error stmtError(MYSQL_STMT* stmt);
  // The code of the last error error() or stmtError() turned into an Error,
  // for a decision taken after its statement is gone.
  unsigned lastErrno() const { return lastErrno_; }

 private:
  explicit Connection(MYSQL* h);
  core::Error classify(unsigned code, const char* state, const char* message);

  MYSQL* handle_;
  unsigned long threadId_ = 0;
  int socket_ = -1;
  bool direct_ = false;
  bool broken_ = false;
  unsigned lastErrno_ = 0;
  StatementCache statements_;
};

}  // namespace platform::sql::detail
