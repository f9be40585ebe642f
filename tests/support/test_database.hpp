#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform/sql/config.hpp"
#include "platform/sql/pool.hpp"

namespace kel::testing {

// A fresh schema made from db/schema.sql for this test binary, on the server
// that TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER and TEST_DB_PASSWORD name. It
// is created on first use and dropped when the process ends. When a variable
// is unset or the server cannot be reached, every test that asks fails with
// the reason: nothing is skipped.
class TestDatabase {
 public:
  // The shared instance, or the reason there is none.
  static platform::core::Result<TestDatabase*> get();
  // A schema of its own on another test server, the one whose port the
  // given variable names (host, user and password as for the shared one);
  // dropped when the result goes.
  static platform::core::Result<std::unique_ptr<TestDatabase>> on(const std::string& portVariable);

  // Settings for the test schema (a new pool may be opened with them).
  const platform::sql::Config& config() const { return config_; }
  platform::sql::Pool& pool() { return *pool_; }
  // Runs statements without binds on a connection of the fixture's own, for
  // set-up and clean-up (several statements separated by ';' are fine).
  platform::core::Status run(const std::string& statements);
  // Settings for a user of the test schema that holds exactly the role of
  // db/grant.sql, as the service's user in production: what the service
  // does through it, it can do with the least privilege. Made on first use.
  platform::core::Result<platform::sql::Config> serviceConfig();

  ~TestDatabase();

 private:
  TestDatabase() = default;
  platform::sql::Config server_;  // without a schema
  platform::sql::Config config_;
  std::unique_ptr<platform::sql::Pool> pool_;
  std::mutex serviceMu_;
  platform::sql::Config service_;  // schema empty until made
};

// Base for tests on the database: fails the test when there is none.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = TestDatabase::get();
    ASSERT_TRUE(db.has_value()) << "test database unavailable: " << db.error().text();
    db_ = *db;
  }
  TestDatabase& db() { return *db_; }
  platform::sql::Pool& pool() { return db_->pool(); }

 private:
  TestDatabase* db_ = nullptr;
};

}  // namespace kel::testing
