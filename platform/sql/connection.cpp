#include "platform/sql/connection.hpp"

#include <poll.h>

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

Connection::~Connection() { mysql_close(handle_); }

core::Result<std::unique_ptr<Connection>> Connection::open(const Config& config, unsigned port,
                                                          const core::Context& ctx) {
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
  if (auto deadline = ctx.deadline()) {
    auto left = std::chrono::ceil<std::chrono::seconds>(*deadline - core::Context::Clock::now()).count();
    unsigned timeout = static_cast<unsigned>(left < 1 ? 1 : left);
    mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  }
  const char* schema = config.schema.empty() ? nullptr : config.schema.c_str();
  if (mysql_real_connect(h, config.host.c_str(), config.user.c_str(), config.password.c_str(), schema, port,
                         nullptr, 0) == nullptr) {
    return core::fail(clientError(mysql_errno(h), mysql_sqlstate(h), mysql_error(h)));
  }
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
