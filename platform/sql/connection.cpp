#include "platform/sql/connection.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include <errmsg.h>
#include <fmt/format.h>
#include <mysqld_error.h>

namespace platform::sql::detail {

namespace {

// Errors after which the connection cannot carry another command.
bool lost(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_COMMANDS_OUT_OF_SYNC:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case 4031:  // MySQL 8: disconnected by the server for inactivity
      return true;
    default:
      return false;
  }
}

core::Error clientError(unsigned code, const char* state, const char* message) {
  if (state != nullptr && state[0] != '\0' && std::string_view(state) != "00000") {
    return core::Error(fmt::format("Error {} ({}): {}", code, state, message));
  }
  return core::Error(fmt::format("Error {}: {}", code, message));
}

}  // namespace

Connection::Connection(MYSQL* h) : handle_(h) {}

Connection::~Connection() {
  // The server frees a session's statements when it ends, and closing the
  // handle detaches them from it, so freeing them after says nothing more
  // to a server that may be gone.
  mysql_close(handle_);
  statements_.clear();
}

core::Result<std::unique_ptr<Connection>> Connection::open(const Config& config, unsigned port,
                                                          const core::Context& ctx) {
  if (auto e = ctx.err()) return core::fail(*e);
  MYSQL* h = mysql_init(nullptr);
  if (h == nullptr) return core::fail("sql: out of memory for a connection handle");
  std::unique_ptr<Connection> conn(new Connection(h));
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  my_bool reconnect = 0;
  unsigned localInfile = 0;
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(h, MYSQL_OPT_RECONNECT, &reconnect);
  mysql_optionsv(h, MYSQL_OPT_LOCAL_INFILE, &localInfile);
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A server whose default (or init_connect) turns autocommit off would leave
  // every write of a call outside a transaction uncommitted, and rolled back
  // when the connection ends. The client's own command runs after the
  // server's, inside the log-in, so no call ever sees the session otherwise.
  mysql_optionsv(h, MYSQL_INIT_COMMAND, "SET autocommit = 1");
  // The client's own connect timeout covers only the TCP connect and the
  // server's greeting, and nothing can cancel it; a server that stalls in
  // the middle of the log-in would hold the caller for good. So the log-in
  // runs step by step here, each wait bounded by the context and the limit.
  // Once connected, the blocking calls work as usual on the same handle.
  mysql_optionsv(h, MYSQL_OPT_NONBLOCK, 0);
  auto deadline = core::Context::Clock::now() + config.connectLimit;
  bool ownLimit = true;
  if (auto d = ctx.deadline(); d && *d < deadline) {
    deadline = *d;
    ownLimit = false;
  }
  const char* schema = config.schema.empty() ? nullptr : config.schema.c_str();
  MYSQL* ret = nullptr;
  int status = mysql_real_connect_start(&ret, h, config.host.c_str(), config.user.c_str(), config.password.c_str(),
                                        schema, port, nullptr, 0);
  auto libraryWait = core::Context::Clock::time_point::max();
  while (status != 0) {
    if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
      libraryWait = core::Context::Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(h));
    }
    int ready = 0;
    while (ready == 0) {
      if (auto e = ctx.err()) return core::fail(*e);
      auto now = core::Context::Clock::now();
      if (now >= deadline) {
        if (!ownLimit) return core::fail(core::Context::deadlineExceeded());
        return core::fail(
            fmt::format("sql: no connection to the database within {} ms", config.connectLimit.count()));
      }
      if ((status & MYSQL_WAIT_TIMEOUT) != 0 && now >= libraryWait) {
        ready = MYSQL_WAIT_TIMEOUT;
        break;
      }
      pollfd p{static_cast<int>(mysql_get_socket(h)), 0, 0};
      if ((status & MYSQL_WAIT_READ) != 0) p.events |= POLLIN;
      if ((status & MYSQL_WAIT_WRITE) != 0) p.events |= POLLOUT;
      if ((status & MYSQL_WAIT_EXCEPT) != 0) p.events |= POLLPRI;
      // Short slices, so that a cancellation is seen soon without a wake-up
      // channel of its own.
      auto slice = std::min<std::chrono::milliseconds>(
          std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, libraryWait) - now),
          std::chrono::milliseconds(50));
      int n = ::poll(&p, p.fd >= 0 ? 1 : 0, static_cast<int>(slice.count()));
      if (n < 0 && errno != EINTR) return core::fail(fmt::format("sql: waiting for the database: errno {}", errno));
      if (n <= 0) continue;
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) ready |= MYSQL_WAIT_READ;
      if ((p.revents & (POLLOUT | POLLHUP | POLLERR)) != 0) ready |= MYSQL_WAIT_WRITE;
      if ((p.revents & POLLPRI) != 0) ready |= MYSQL_WAIT_EXCEPT;
    }
    status = mysql_real_connect_cont(&ret, h, ready);
  }
  if (ret == nullptr) return core::fail(clientError(mysql_errno(h), mysql_sqlstate(h), mysql_error(h)));
  conn->threadId_ = mysql_thread_id(h);
  conn->socket_ = static_cast<int>(mysql_get_socket(h));
  conn->direct_ = mariadb_connection(h) && mysql_get_server_version(h) >= 100200;
  return conn;
}

bool Connection::looksAlive() const {
  if (broken_ || socket_ < 0) return false;
  pollfd p{socket_, POLLIN, 0};
  // An idle connection has nothing to read; data or EOF means the server
  // spoke first, which it only does to say goodbye.
  return ::poll(&p, 1, 0) == 0;
}

core::Error Connection::classify(unsigned code, const char* state, const char* message) {
  if (lost(code)) broken_ = true;
  lastErrno_ = code;
  return clientError(code, state, message);
}

core::Error Connection::error() { return classify(mysql_errno(handle_), mysql_sqlstate(handle_), mysql_error(handle_)); }

core::Error Connection::stmtError(MYSQL_STMT* stmt) {
  // A KILL QUERY during fetch leaves the statement's error empty and puts the
  // reason on the connection.
  if (mysql_stmt_errno(stmt) == 0) return error();
  return classify(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

}  // namespace platform::sql::detail
