/*
 * Creates a throw-away database schema on a real server, opens a pool on it, and drops it when the
 * object goes. Set-up and clean-up run as multi-statement scripts on separate short-lived
 * connections, so they do not touch the pool. A less privileged user can be added on request, and
 * failures come back as results carrying the reason.
 */
#include "tests/support/test_database.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <mysql.h>

namespace kel::testing {

using platform::core::Result;
using platform::core::Status;

namespace {

Result<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return platform::core::fail(fmt::format("{} is not set", name));
  return std::string(v);
}

// Runs a script of several statements on a short-lived admin connection.
Status runScript(const platform::sql::Config& c, const std::string& text) {
  MYSQL* h = mysql_init(nullptr);
  std::unique_ptr<MYSQL, void (*)(MYSQL*)> guard(h, mysql_close);
  // Without this the client library would take the host "localhost" to mean the Unix socket and
  // ignore the port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  const char* schema = c.schema.empty() ? nullptr : c.schema.c_str();
  if (mysql_real_connect(h, c.host.c_str(), c.user.c_str(), c.password.c_str(), schema,
                         static_cast<unsigned>(std::stoul(c.port)), nullptr, CLIENT_MULTI_STATEMENTS) == nullptr) {
    return platform::core::fail(fmt::format("cannot connect to {}:{}: {}", c.host, c.port, mysql_error(h)));
  }
  if (mysql_real_query(h, text.data(), text.size()) != 0) return platform::core::fail(mysql_error(h));
  // Every statement's result has to be fetched: an error in a later statement shows up here and
  // not in mysql_real_query. Zero means another result follows, a negative value that there are
  // none left.
  for (;;) {
    if (MYSQL_RES* r = mysql_store_result(h)) mysql_free_result(r);
    int next = mysql_next_result(h);
    if (next > 0) return platform::core::fail(mysql_error(h));
    if (next < 0) break;
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<TestDatabase>> TestDatabase::on(const std::string& portVariable) {
  std::unique_ptr<TestDatabase> db(new TestDatabase());
  auto host = env("TEST_DB_HOST");
  auto port = env(portVariable.c_str());
  auto user = env("TEST_DB_USER");
  auto password = env("TEST_DB_PASSWORD");
  for (auto* r : {&host, &port, &user, &password}) {
    if (!*r) return platform::core::fail(r->error());
  }
  db->server_ = {*host, *port, *user, *password, ""};
  std::ifstream in(std::string(KEL_SOURCE_DIR) + "/db/schema.sql");
  if (!in) return platform::core::fail("cannot read db/schema.sql");
  std::stringstream schema;
  schema << in.rdbuf();
  std::random_device rd;
  // The process id and a random number keep the names of test binaries running at once apart, as
  // in kel_test_4242_0000beef.
  std::string name = fmt::format("kel_test_{}_{:08x}", ::getpid(), rd());
  // This goes through server_, which names no schema, because the new one does not exist yet.
  if (auto st = runScript(db->server_, fmt::format("CREATE DATABASE `{}`", name)); !st) return platform::core::fail(st.error());
  db->config_ = db->server_;
  // From here on the destructor drops the schema, so a failure in the steps below still cleans up
  // when db goes out of scope.
  db->config_.schema = name;
  if (auto st = runScript(db->config_, schema.str()); !st) return platform::core::fail(st.error());
  auto pool = platform::sql::Pool::open(db->config_);
  if (!pool) return platform::core::fail(pool.error());
  db->pool_ = std::move(*pool);
  return db;
}

Result<TestDatabase*> TestDatabase::get() {
  // The static keeps a failure as well as a success: the set-up runs once per process, and later
  // callers get the same error without another attempt.
  static Result<std::unique_ptr<TestDatabase>> instance = on("TEST_DB_PORT");
  if (!instance) return platform::core::fail(instance.error());
  return instance->get();
}

Status TestDatabase::run(const std::string& statements) { return runScript(config_, statements); }

Result<platform::sql::Config> TestDatabase::serviceConfig() {
  // The lock covers the whole set-up, so a second caller waits and then gets the finished settings
  // instead of creating the same user again.
  std::lock_guard lock(serviceMu_);
  if (!service_.schema.empty()) return service_;
  std::ifstream in(std::string(KEL_SOURCE_DIR) + "/db/grant.sql");
  if (!in) return platform::core::fail("cannot read db/grant.sql");
  std::stringstream grant;
  grant << in.rdbuf();
  // Roles are server-wide: each schema gets a role and a user of its own, so
  // that test binaries running at once never share privileges.
  std::string role = config_.schema + "_role";
  std::string text = grant.str();
  // The search resumes after the inserted name, so replaced text is not scanned again.
  for (std::size_t at = 0; (at = text.find("kel_backoffice", at)) != std::string::npos; at += role.size()) {
    text.replace(at, std::string_view("kel_backoffice").size(), role);
  }
  platform::sql::Config service = config_;
  // MySQL limits user names to 32 characters.
  service.user = config_.schema.substr(0, 32);
  service.password = "service-" + config_.schema;
  if (auto st = runScript(config_, text); !st) return platform::core::fail(st.error());
  if (auto st = runScript(config_, fmt::format("CREATE USER '{0}'@'%' IDENTIFIED BY '{1}'; GRANT `{2}` TO '{0}'@'%'; "
                                               "SET DEFAULT ROLE `{2}` FOR '{0}'@'%'",
                                               service.user, service.password, role));
      !st) {
    return platform::core::fail(st.error());
  }
  // Stored last, since a schema set in service_ marks the user as made, both for the next call and
  // for the destructor.
  service_ = service;
  return service_;
}

TestDatabase::~TestDatabase() {
  // The pooled connections are closed before the schema they use is dropped. The scripts below
  // connect through server_, and their errors are ignored because a destructor has nobody to
  // report them to.
  pool_.reset();
  if (!service_.schema.empty()) {
    (void)runScript(server_, fmt::format("DROP USER IF EXISTS '{}'@'%'; DROP ROLE IF EXISTS `{}_role`", service_.user,
                                         config_.schema));
  }
  if (!config_.schema.empty()) (void)runScript(server_, fmt::format("DROP DATABASE IF EXISTS `{}`", config_.schema));
}

}  // namespace kel::testing
