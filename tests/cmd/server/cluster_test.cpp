// Several instances over a MariaDB Galera cluster: the unique key added by
// db/migrations/001 keeps each reminder at most once where named locks do
// not reach across nodes, through a node killed mid-run; without the key the
// run says why it stays off. The cluster is the one scripts/test starts
// (TEST_GALERA_PORTS, TEST_GALERA_DIR); the migration is also run on the
// plain test server, as an operator would run it, through the mariadb client.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/support/quote_fixture.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/smtp/smtp_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::testing::eventually;
using kel::testing::FixtureQuote;
using kel::testing::ServerProcess;
using kel::testing::WorkDir;

struct Shell {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs a command through the shell; what it prints is kept.
Shell shell(const std::string& command) {
  Shell r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The mariadb client as root on a loopback server, with `input` (statements
// or a file's path after '<') in batch mode.
Shell client(const std::string& port, const std::string& schema, const std::string& input) {
  return shell(fmt::format("mariadb --no-defaults -h127.0.0.1 -P{} -uroot -N -B {} {}", port, schema, input));
}

Shell sql(const std::string& port, const std::string& schema, const std::string& statements) {
  fs::path file = fs::temp_directory_path() / fmt::format("kel-cluster-{}.sql", ::getpid());
  std::ofstream(file, std::ios::trunc) << statements;
  Shell r = client(port, schema, "< " + shellQuoted(file.string()));
  fs::remove(file);
  return r;
}

std::string migration() { return std::string(KEL_SOURCE_DIR) + "/db/migrations/001_quote_reminders_unique.sql"; }

std::int64_t count(const std::string& port, const std::string& schema, const std::string& query) {
  Shell r = sql(port, schema, query);
  if (r.status != 0) {
    ADD_FAILURE() << query << ": " << r.output;
    return -1;
  }
  return std::stoll(r.output);
}

std::string uniqueKeys(const std::string& port, const std::string& schema) {
  return sql(port, schema,
             "SELECT GROUP_CONCAT(DISTINCT index_name ORDER BY index_name) FROM information_schema.statistics "
             "WHERE table_schema = DATABASE() AND table_name = 'quote_reminders' AND non_unique = 0")
      .output;
}

// The migration on the plain test server: it refuses while a pair is there
// twice and then changes nothing; without duplicates it adds the key, and a
// second run leaves everything as it is.
TEST(Migration001, RefusesOnDuplicatesAndAddsTheKeyOtherwise) {
  auto db = kel::testing::TestDatabase::get();
  ASSERT_TRUE(db.has_value()) << db.error().text();
  const std::string port = (*db)->config().port, schema = (*db)->config().schema;
  ASSERT_EQ(uniqueKeys(port, schema), "PRIMARY\n");
  ASSERT_EQ(sql(port, schema,
                "INSERT INTO quote_reminders (id, quote_id, reminder_type, date_sent) VALUES "
                "(1, 10, 1, NOW()), (2, 10, 1, NOW()), (3, 10, 2, NOW()), (4, 11, 3, NOW()), (5, 11, 3, NOW()), "
                "(6, 11, 3, NOW())")
                .status,
            0);

  Shell refused = client(port, schema, "< " + shellQuoted(migration()));
  EXPECT_NE(refused.status, 0) << refused.output;
  EXPECT_NE(refused.output.find("10\t1\t2\t"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("11\t3\t3\t"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("10\t2\t"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("quote_reminders holds the (quote_id, reminder_type) pairs listed above more than "
                                "once; nothing was changed"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(uniqueKeys(port, schema), "PRIMARY\n");
  EXPECT_EQ(count(port, schema, "SELECT COUNT(*) FROM quote_reminders"), 6);

  ASSERT_EQ(sql(port, schema, "DELETE FROM quote_reminders WHERE id IN (2, 5, 6)").status, 0);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "adds the key" : "run again");
    Shell added = client(port, schema, "< " + shellQuoted(migration()));
    EXPECT_EQ(added.status, 0) << added.output;
    EXPECT_EQ(uniqueKeys(port, schema), "PRIMARY,quote_reminders_quote_kind\n");
    EXPECT_EQ(count(port, schema, "SELECT COUNT(*) FROM information_schema.routines WHERE routine_schema = DATABASE()"),
              0);
  }
  EXPECT_EQ(count(port, schema, "SELECT COUNT(*) FROM quote_reminders"), 3);
  Shell twice = sql(port, schema, "INSERT INTO quote_reminders (quote_id, reminder_type, date_sent) VALUES (10, 1, NOW())");
  EXPECT_NE(twice.output.find("Duplicate entry"), std::string::npos) << twice.output;
  // Later tests of this binary see the reference schema again.
  ASSERT_EQ(sql(port, schema, "ALTER TABLE quote_reminders DROP KEY quote_reminders_quote_kind; "
                              "DELETE FROM quote_reminders")
                .status,
            0);
}

std::size_t linesStartingWith(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(what, 0) == 0) ++n;
  }
  return n;
}

int httpStatus(int port, const std::string& path) {
  auto reply = kel::testing::httpGet(port, path);
  if (!reply || reply->size() < 12 || reply->rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(reply->substr(9, 3));
}

// A schema of its own on the cluster for each test, made from db/schema.sql
// on node 1 (Galera replicates the DDL to the others) and dropped after.
class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ports = std::getenv("TEST_GALERA_PORTS");
    const char* dir = std::getenv("TEST_GALERA_DIR");
    ASSERT_TRUE(ports != nullptr && dir != nullptr) << "TEST_GALERA_PORTS and TEST_GALERA_DIR are not set: "
                                                    << "run the test through scripts/test";
    std::stringstream in(ports);
    for (std::string p; std::getline(in, p, ',');) nodes_.push_back(p);
    ASSERT_EQ(nodes_.size(), 3u) << ports;
    galeraDir_ = dir;
    schema_ = fmt::format("kel_cluster_{}_{}", ::getpid(), ::testing::UnitTest::GetInstance()->random_seed() + seq_++);
    Shell made = client(nodes_[0], "", "-e " + shellQuoted(fmt::format("CREATE DATABASE `{}`", schema_)));
    ASSERT_EQ(made.status, 0) << made.output;
    Shell loaded = client(nodes_[0], schema_, "< " + shellQuoted(std::string(KEL_SOURCE_DIR) + "/db/schema.sql"));
    ASSERT_EQ(loaded.status, 0) << loaded.output;
  }
  void TearDown() override {
    if (!schema_.empty()) (void)client(nodes_[0], "", "-e " + shellQuoted(fmt::format("DROP DATABASE IF EXISTS `{}`", schema_)));
  }

  Shell galera(const std::string& command, int node) {
    return shell(fmt::format("GALERA_DIR={} {}/scripts/lib/galera.sh {} {}", shellQuoted(galeraDir_), KEL_SOURCE_DIR,
                             command, node));
  }
  // A service instance on cluster node `node` (1 to 3).
  std::map<std::string, std::string> env(int node, int smtpPort, int httpPort) {
    return {{"DB_HOST", "127.0.0.1"},   {"DB_PORT", nodes_.at(node - 1)},
            {"DB_USER", "root"},        {"DB_PASSWORD", ""},
            {"DB_NAME", schema_},       {"PORT", std::to_string(httpPort)},
            {"SMTP_HOST", "127.0.0.1"}, {"SMTP_PORT", std::to_string(smtpPort)},
            {"SMTP_FROM", "quotes@kel.test"}};
  }
  void insert(const std::vector<FixtureQuote>& quotes) {
    Shell r = sql(nodes_[0], schema_, "START TRANSACTION;\n" + kel::testing::insertQuotes(quotes) + "COMMIT;\n");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  std::int64_t count(const std::string& query) { return ::count(nodes_[0], schema_, query); }

  std::vector<std::string> nodes_;
  std::string galeraDir_;
  std::string schema_;
  static inline int seq_ = 0;
};

// Two instances on two nodes over 200 due quotes, with the key: each quote's
// reminder is mailed once and recorded once. The second instance's node is
// killed with SIGKILL while the runs are going and brought back as the
// packaged service would (--wsrep-recover, then IST): still no reminder
// twice, and that instance's health follows its node.
TEST_F(ClusterTest, TheKeyKeepsEachReminderOnceThroughANodeKill) {
  std::vector<FixtureQuote> quotes;
  for (int i = 1; i <= 200; ++i) {
    quotes.push_back({.id = 5000 + i, .validInDays = 7, .email = fmt::format("c{}@cust.test", i)});
  }
  insert(quotes);
  Shell migrated = client(nodes_[0], schema_, "< " + shellQuoted(migration()));
  ASSERT_EQ(migrated.status, 0) << migrated.output;

  kel::testing::SmtpServer smtp;
  WorkDir a, b;
  const int portA = kel::testing::freePort(), portB = kel::testing::freePort();
  ServerProcess first(a.dir, env(1, smtp.port(), portA));
  ServerProcess second(b.dir, env(2, smtp.port(), portB));
  ASSERT_TRUE(eventually([&] { return httpStatus(portA, "/go/health") == 200; }, 60s)) << first.log();
  ASSERT_TRUE(eventually([&] { return httpStatus(portB, "/go/health") == 200; }, 60s)) << second.log();
  // Start-up says which guard is in place before it serves.
  EXPECT_NE(first.log().find("At most once: "), std::string::npos) << first.log();
  EXPECT_NE(second.log().find("At most once: "), std::string::npos) << second.log();
  EXPECT_EQ(linesStartingWith(first.output() + second.output(), "Reminders are off:"), 0u);

  // Mid-run: some reminders are out, most are not.
  ASSERT_TRUE(eventually([&] { return smtp.messages().size() >= 20; }, 120s)) << first.output() << second.output();
  Shell killed = galera("kill", 2);
  ASSERT_EQ(killed.status, 0) << killed.output;
  EXPECT_TRUE(eventually([&] { return httpStatus(portB, "/go/health") == 503; }, 30s)) << second.log();
  EXPECT_EQ(httpStatus(portA, "/go/health"), 200);
  Shell restarted = galera("restart", 2);
  ASSERT_EQ(restarted.status, 0) << restarted.output;
  EXPECT_TRUE(eventually([&] { return httpStatus(portB, "/go/health") == 200; }, 30s)) << second.log();

  // Every quote has its record; the runs of the next minutes find them all.
  EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM quote_reminders") >= 200; }, 180s))
      << first.output() << second.output();
  first.signal(SIGTERM);
  second.signal(SIGTERM);
  EXPECT_EQ(first.waitExit(), 0) << first.log();
  EXPECT_EQ(second.waitExit(), 0) << second.log();

  std::multiset<std::string> to;
  for (const auto& m : smtp.messages()) to.insert(m.recipients.at(0));
  for (const auto& r : std::set<std::string>(to.begin(), to.end())) EXPECT_EQ(to.count(r), 1u) << r;
  EXPECT_EQ(count("SELECT COUNT(*) FROM quote_reminders"), 200);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT quote_id) FROM quote_reminders WHERE reminder_type = 1"), 200);
  // At most once, not at least once: a reservation whose commit the killed
  // node may or may not have made stays without its mail.
  EXPECT_GE(to.size(), 199u);
  // The restarted node holds the same rows as the others.
  EXPECT_EQ(::count(nodes_[1], schema_, "SELECT COUNT(*) FROM quote_reminders"), 200);
}

// Without the key, named locks on a cluster guard nothing: the run sends
// nothing and says why in one line, and the page still answers.
TEST_F(ClusterTest, WithoutTheKeyRemindersAreOffAndThePageWorks) {
  insert({{.id = 61, .validInDays = 7, .email = "ann@cust.test"}, {.id = 62, .validInDays = -7, .email = "bo@cust.test"}});
  kel::testing::SmtpServer smtp;
  WorkDir wd;
  const int port = kel::testing::freePort();
  ServerProcess p(wd.dir, env(3, smtp.port(), port));
  ASSERT_TRUE(eventually([&] { return httpStatus(port, "/go/health") == 200; }, 60s)) << p.log();
  EXPECT_NE(p.log().find("At most once: "), std::string::npos) << p.log();
  ASSERT_TRUE(p.waitForOutput("Reminders are off:")) << p.output() << p.log();
  EXPECT_EQ(httpStatus(port, "/go/quotes"), 200);
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0) << p.log();
  // One line per run, and no reminder tried.
  const std::string out = p.output();
  const std::size_t runs = linesStartingWith(out, "Running DailyQuoteExpirationCheck");
  EXPECT_EQ(linesStartingWith(out, "Reminders are off:"), std::max<std::size_t>(runs, 1)) << out;
  EXPECT_EQ(out.find("sent and recorded"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error sending"), std::string::npos) << out;
  EXPECT_TRUE(smtp.messages().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM quote_reminders"), 0);

  // The pre-flight check names the guard too.
  WorkDir checkDir;
  ServerProcess check(checkDir.dir, env(3, smtp.port(), kel::testing::freePort()), {"--check"});
  EXPECT_TRUE(check.waitExit().has_value());
  EXPECT_NE((check.output() + check.log()).find("At most once"), std::string::npos) << check.output() << check.log();
}

}  // namespace
