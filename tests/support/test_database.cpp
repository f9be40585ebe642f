#include "tests/support/test_database.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  const char* schema = c.schema.empty() ? nullptr : c.schema.c_str();
  if (mysql_real_connect(h, c.host.c_str(), c.user.c_str(), c.password.c_str(), schema,
                         static_cast<unsigned>(std::stoul(c.port)), nullptr, CLIENT_MULTI_STATEMENTS) == nullptr) {
    return platform::core::fail(fmt::format("cannot connect to {}:{}: {}", c.host, c.port, mysql_error(h)));
  }
  if (mysql_real_query(h, text.data(), text.size()) != 0) return platform::core::fail(mysql_error(h));
  for (;;) {
    if (MYSQL_RES* r = mysql_store_result(h)) mysql_free_result(r);
    int next = mysql_next_result(h);
    if (next > 0) return platform::core::fail(mysql_error(h));
    if (next < 0) break;
  }
  return {};
}

}  // namespace

Result<TestDatabase*> TestDatabase::get() {
  static Result<std::unique_ptr<TestDatabase>> instance = []() -> Result<std::unique_ptr<TestDatabase>> {
    std::unique_ptr<TestDatabase> db(new TestDatabase());
    auto host = env("TEST_DB_HOST");
    auto port = env("TEST_DB_PORT");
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
    std::string name = fmt::format("kel_test_{}_{:08x}", ::getpid(), rd());
    if (auto st = runScript(db->server_, fmt::format("CREATE DATABASE `{}`", name)); !st) return platform::core::fail(st.error());
    db->config_ = db->server_;
    db->config_.schema = name;
    if (auto st = runScript(db->config_, schema.str()); !st) return platform::core::fail(st.error());
    auto pool = platform::sql::Pool::open(db->config_);
    if (!pool) return platform::core::fail(pool.error());
    db->pool_ = std::move(*pool);
    return db;
  }();
  if (!instance) return platform::core::fail(instance.error());
  return instance->get();
}

Status TestDatabase::run(const std::string& statements) { return runScript(config_, statements); }

TestDatabase::~TestDatabase() {
  pool_.reset();
  if (!config_.schema.empty()) (void)runScript(server_, fmt::format("DROP DATABASE IF EXISTS `{}`", config_.schema));
}

}  // namespace kel::testing
