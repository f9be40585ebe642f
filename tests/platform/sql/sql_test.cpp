#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/sql/markers.hpp"
#include "platform/sql/pool.hpp"
#include "platform/sql/stmt.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/tcp_proxy.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::core::Context;
using platform::core::DateTime;
using platform::core::Value;
using platform::sql::Pool;

class SqlTest : public kel::testing::DatabaseTest {};

std::string text(const platform::core::Status& st) { return st ? "" : st.error().text(); }

template <class T>
std::string show(const T& v) {
  if constexpr (std::is_same_v<T, DateTime>) {
    return v.toString();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else {
    return fmt::format("{}", v);
  }
}

// Scans the single column of a single row into a T and shows what it got, or
// the error.
template <class T>
std::function<std::string(platform::sql::Row&)> as() {
  return [](platform::sql::Row& row) {
    T v{};
    auto st = row.scan(v);
    return st ? show(v) : "error: " + st.error().text();
  };
}

// Every case runs twice: as plain text and as a prepared statement with a
// bind, because the two protocols deliver values differently.
TEST_F(SqlTest, ReadsEachKindByTheConversionRules) {
  struct Case {
    std::string select;
    std::function<std::string(platform::sql::Row&)> read;
    std::string want;
  };
  const std::string longText(2000, 'x');
  const std::vector<Case> cases = {
      {"SELECT 127 AS v", as<std::int8_t>(), "127"},
      {"SELECT 300 AS v", as<std::int8_t>(),
       "error: sql: Scan error on column index 0, name \"v\": converting int64 300 to int8: value out of range"},
      {"SELECT 2147483648 AS v", as<std::int32_t>(),
       "error: sql: Scan error on column index 0, name \"v\": converting int64 2147483648 to int32: value out of range"},
      {"SELECT CAST(18446744073709551615 AS UNSIGNED) AS v", as<std::int64_t>(),
       "error: sql: Scan error on column index 0, name \"v\": converting bytes \"18446744073709551615\" to int64: "
       "value out of range"},
      {"SELECT NULL AS v", as<std::int32_t>(),
       "error: sql: Scan error on column index 0, name \"v\": converting NULL to int32 is unsupported"},
      {"SELECT NULL AS `a\"b`", as<std::string>(),
       "error: sql: Scan error on column index 0, name \"a\\\"b\": converting NULL to string is unsupported"},
      {"SELECT 1 AS v", as<bool>(), "true"},
      {"SELECT 0 AS v", as<bool>(), "false"},
      {"SELECT 2 AS v", as<bool>(), "error: sql: Scan error on column index 0, name \"v\": converting int64 2 to bool: not 0 or 1"},
      {"SELECT CAST(12.5 AS DECIMAL(10,2)) AS v", as<std::string>(), "12.50"},
      {"SELECT REPEAT('x', 2000) AS v", as<std::string>(), longText},
      {"SELECT CAST('2024-03-05 10:11:12' AS DATETIME) AS v", as<DateTime>(), "2024-03-05T10:11:12Z"},
      {"SELECT CAST('2024-03-05 00:00:00' AS DATETIME) AS v", as<DateTime>(), "2024-03-05T00:00:00Z"},
      {"SELECT CAST('2024-03-05' AS DATE) AS v", as<DateTime>(), "2024-03-05T00:00:00Z"},
      {"SELECT CAST('2026-01-00' AS DATE) AS v", as<DateTime>(), "0001-01-01T00:00:00Z"},
      {"SELECT CAST('2026-00-14 10:11:12' AS DATETIME) AS v", as<DateTime>(), "0001-01-01T00:00:00Z"},
      {"SELECT 'abc' AS v", as<DateTime>(),
       "error: sql: Scan error on column index 0, name \"v\": unsupported scan, storing bytes into datetime"},
      {"SELECT 1 AS a, 2 AS b", as<std::int32_t>(), "error: sql: expected 2 destination arguments in Scan, not 1"},
      {"SELECT 1 AS v FROM DUAL WHERE 1 = 0", as<std::int32_t>(), "error: sql: no rows in result set"},
  };
  for (const auto& c : cases) {
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(c.select + (prepared ? " (prepared)" : " (text)"));
      std::vector<Value> binds;
      std::string query = c.select;
      if (prepared) {
        query = "SELECT * FROM (" + c.select + ") t WHERE ? = 1";
        binds.push_back(1);
      }
      auto row = pool().QueryRowContext(Context::background(), query, binds);
      EXPECT_EQ(c.read(row), c.want);
    }
  }
}

// Values longer than the first buffer, then shorter, then longer again: no
// truncation and no bytes left over from an earlier row.
TEST_F(SqlTest, TextOfAnyLengthReadsWhole) {
  auto rows = pool().QueryContext(Context::background(),
                                  "SELECT * FROM (SELECT 1 AS k, REPEAT('a', 10) AS v UNION ALL SELECT 2, REPEAT('b', 300) "
                                  "UNION ALL SELECT 3, 'c' UNION ALL SELECT 4, REPEAT('d', 7000)) t WHERE ? = 1 ORDER BY k",
                                  std::vector<Value>{Value(1)});
  ASSERT_TRUE(rows) << rows.error().text();
  std::vector<std::string> got;
  while (rows->next()) {
    std::int64_t k = 0;
    std::string v;
    ASSERT_EQ(text(rows->scan(k, v)), "");
    got.push_back(v);
  }
  EXPECT_FALSE(rows->err());
  EXPECT_EQ(got, (std::vector<std::string>{std::string(10, 'a'), std::string(300, 'b'), "c", std::string(7000, 'd')}));
}

TEST_F(SqlTest, UntypedValuesKeepTheirKinds) {
  auto row = pool().QueryRowContext(Context::background(),
                                    "SELECT ? AS i, CAST(? AS CHAR) AS t, CAST(? AS DATETIME) AS d, ? AS n, "
                                    "CAST(1.5 AS DECIMAL(4,2)) AS m",
                                    std::vector<Value>{Value(7), Value("héllo"), Value(DateTime()), Value()});
  Value i, t, d, n, m;
  ASSERT_EQ(text(row.scan(i, t, d, n, m)), "");
  EXPECT_EQ(i, Value(7));
  EXPECT_EQ(t, Value(platform::core::Bytes{"héllo"}));
  EXPECT_EQ(d, Value(DateTime()));
  EXPECT_TRUE(n.isNull());
  EXPECT_EQ(m, Value(platform::core::Bytes{"1.50"}));
}

TEST_F(SqlTest, BindsThatCannotBeSentFailTheCall) {
  auto far = DateTime::fromCivil({10000, 1, 1, 0, 0, 0, 0});
  auto r = pool().ExecContext(Context::background(), "SELECT ?", std::vector<Value>{Value(far)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "year is not in the range [1, 9999]: 10000");
  r = pool().ExecContext(Context::background(), "SELECT ?", std::vector<Value>{Value(platform::core::List{})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sql: converting argument $1 type: unsupported type list");
  // The server would ignore a surplus value; the call must not.
  r = pool().ExecContext(Context::background(), "DO 1", std::vector<Value>{Value(1)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sql: expected 0 arguments, got 1");
}

// The server runs a statement sent with surplus values and ignores them, so
// the count is checked before anything is sent: a retried insert must not
// find its row already written.
TEST_F(SqlTest, SurplusBindsAreRefusedBeforeTheStatementRuns) {
  ASSERT_EQ(text(db().run("CREATE TABLE surplus_probe (id INT)")), "");
  const auto ctx = Context::background();
  const std::string insert = "INSERT INTO surplus_probe VALUES (?)";
  const std::vector<Value> two{Value(1), Value(2)};
  const std::string want = "sql: expected 1 arguments, got 2";
  auto execText = [](const auto& r) { return r ? std::string("ran") : r.error().text(); };

  EXPECT_EQ(execText(pool().ExecContext(ctx, insert, two)), want);
  EXPECT_EQ(execText(pool().QueryContext(ctx, insert, two)), want);
  std::int64_t unused = 0;
  EXPECT_EQ(text(pool().QueryRowContext(ctx, insert, two).scan(unused)), want);
  auto tx = pool().begin(ctx);
  ASSERT_TRUE(tx) << tx.error().text();
  EXPECT_EQ(execText((*tx)->ExecContext(ctx, insert, two)), want);
  ASSERT_EQ(text((*tx)->commit()), "");
  auto stmt = pool().PrepareContext(ctx, insert);
  ASSERT_TRUE(stmt) << stmt.error().text();
  EXPECT_EQ(execText((*stmt)->ExecContext(ctx, two)), want);
  ASSERT_EQ(text((*stmt)->close()), "");

  std::int64_t n = -1;
  ASSERT_EQ(text(pool().QueryRowContext(ctx, "SELECT COUNT(*) FROM surplus_probe", {}).scan(n)), "");
  EXPECT_EQ(n, 0);
  // A marker inside quotes or a comment is no marker.
  std::string got;
  ASSERT_EQ(text(pool().QueryRowContext(ctx, "SELECT CONCAT('?', ?) /* ? */ -- ?\n", std::vector<Value>{Value("x")})
                     .scan(got)),
            "");
  EXPECT_EQ(got, "?x");
}

// Where the text alone cannot say, the count is left to the server.
TEST(Markers, CountedAsTheServerReadsThem) {
  struct Case {
    std::string_view query;
    std::optional<std::size_t> want;
  };
  const std::vector<Case> cases = {
      {"SELECT ? + ?", 2},
      {"SELECT '?', \"?\", `?`, 'it''s ?', `a``?`", 0},
      {"-- name: X :one\nSELECT ? # ?\n, ?", 2},
      {"SELECT 1--?", 1},  // minus minus one, then a marker
      {"SELECT /* ? */ ?", 1},
      {"SELECT --\t?\n?", 1},
      {"SELECT '\\' ?", std::nullopt},  // the backslash's meaning depends on sql_mode
      {"SELECT /*! ? */ 1", std::nullopt},
      {"SELECT /*M! ? */ 1", std::nullopt},
      {"SELECT 'open ?", std::nullopt},
      {"SELECT /* open ?", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::sql::detail::countMarkers(c.query), c.want) << c.query;
  }
}

TEST_F(SqlTest, ServerErrorsPassThroughAndKeepTheConnection) {
  auto rows = pool().QueryContext(Context::background(), "SELECT * FROM no_such_table WHERE id = ?",
                                  std::vector<Value>{Value(1)});
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().text().find("Error 1146 (42S02): Table"), std::string::npos) << rows.error().text();
  auto again = pool().ExecContext(Context::background(), "SELEC 1", {});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().text().find("Error 1064"), std::string::npos) << again.error().text();
  EXPECT_GE(pool().idleCount(), 1u);
}

TEST_F(SqlTest, OpenChecksSettingsAndConnectsToNothing) {
  struct Case {
    platform::sql::Config config;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"", "3306", "u", "p", "s"}, "invalid database setting: host is empty"},
      {{"h", "", "u", "p", "s"}, "invalid database setting: port \"\" is not a number from 1 to 65535"},
      {{"h", "33a", "u", "p", "s"}, "invalid database setting: port \"33a\" is not a number from 1 to 65535"},
      {{"h", "0", "u", "p", "s"}, "invalid database setting: port \"0\" is not a number from 1 to 65535"},
      {{"h", "65536", "u", "p", "s"}, "invalid database setting: port \"65536\" is not a number from 1 to 65535"},
      {{"no.such.host.invalid", "1", "u", "p", "s"}, ""},
  };
  for (const auto& c : cases) {
    auto pool = Pool::open(c.config);
    EXPECT_EQ(pool ? "" : pool.error().text(), c.want);
  }
}

TEST_F(SqlTest, PingGoesOverTcpForLocalhostAndNeverShowsThePassword) {
  auto config = db().config();
  config.host = "localhost";
  auto pool = Pool::open(config);
  ASSERT_TRUE(pool);
  EXPECT_EQ(text((*pool)->ping(Context::background())), "");

  config.password = "s3cret-Pa55";
  auto wrong = Pool::open(config);
  ASSERT_TRUE(wrong);
  auto st = (*wrong)->ping(Context::background());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("Access denied"), std::string::npos) << st.error().text();
  EXPECT_EQ(st.error().text().find("s3cret-Pa55"), std::string::npos);
}

std::int64_t connectionId(Pool& pool) {
  std::int64_t id = 0;
  EXPECT_EQ(text(pool.QueryRowContext(Context::background(), "SELECT CONNECTION_ID()", {}).scan(id)), "");
  return id;
}

void kill(platform::sql::Pool& killer, std::int64_t id) {
  auto r = killer.ExecContext(Context::background(), fmt::format("KILL CONNECTION {}", id), {});
  ASSERT_TRUE(r) << r.error().text();
}

TEST_F(SqlTest, KilledConnectionIsReplaced) {
  auto victim = Pool::open(db().config());
  ASSERT_TRUE(victim);
  Pool& pool = **victim;

  // Killed while idle: the pool notices before lending it and opens another.
  auto first = connectionId(pool);
  kill(this->pool(), first);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto second = connectionId(pool);
  EXPECT_NE(second, first);

  // Killed during a call: that call fails, the next one runs on a fresh one.
  std::thread killer([&] {
    kel::testing::eventually(
        [&] {
          std::int64_t n = 0;
          (void)this->pool()
              .QueryRowContext(Context::background(),
                               "SELECT COUNT(*) FROM information_schema.processlist WHERE id = ? AND info LIKE '%SLEEP%'",
                               std::vector<Value>{Value(second)})
              .scan(n);
          return n > 0;
        },
        std::chrono::seconds(5));
    kill(this->pool(), second);
  });
  std::int64_t slept = 0;
  auto st = pool.QueryRowContext(Context::background(), "SELECT SLEEP(20)", {}).scan(slept);
  killer.join();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("Lost connection"), std::string::npos) << st.error().text();
  EXPECT_EQ(pool.idleCount(), 0u);
  auto third = connectionId(pool);
  EXPECT_NE(third, second);
}

TEST_F(SqlTest, CancelledOrExpiredContextEndsTheCall) {
  auto before = std::chrono::steady_clock::now();
  auto ctx = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.cancel();
  });
  std::int64_t v = 0;
  auto st = pool().QueryRowContext(ctx, "SELECT SLEEP(20)", {}).scan(v);
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(platform::core::is(st.error(), Context::canceled())) << st.error().text();

  auto timed = Context::background().withTimeout(std::chrono::milliseconds(200));
  auto r = pool().ExecContext(timed, "DO SLEEP(?)", std::vector<Value>{Value(20)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::core::is(r.error(), Context::deadlineExceeded())) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));

  // Already cancelled: fails before taking a connection.
  auto done = Context::background().withCancel();
  done.cancel();
  EXPECT_FALSE(pool().ExecContext(done, "DO 1", {}));

  // The pool still serves.
  EXPECT_EQ(text(pool().ping(Context::background())), "");
}

// A server that takes the connection and then says nothing (a hung server,
// a stalled proxy): opening a connection ends at the pool's limit even for a
// context with no deadline, and soon after the context is cancelled.
TEST_F(SqlTest, OpeningAConnectionToAStalledServerEnds) {
  kel::testing::TcpProxy proxy(std::stoi(db().config().port));
  proxy.stall();
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool cancel;
    std::string want;
  } cases[] = {
      {"no deadline: the pool's limit", std::chrono::milliseconds(300), false,
       "sql: no connection to the database within 300 ms"},
      {"cancelled while waiting", std::chrono::minutes(10), true, "context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = db().config();
    config.port = std::to_string(proxy.port());
    config.connectLimit = c.limit;
    auto stalled = Pool::open(config);
    ASSERT_TRUE(stalled);
    auto ctx = c.cancel ? Context::background().withCancel() : Context::background();
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (c.cancel) ctx.cancel();
    });
    EXPECT_EQ(text((*stalled)->ping(ctx)), c.want);
    canceller.join();
  }
}

TEST_F(SqlTest, TransactionCommitKeepsRollbackDiscards) {
  ASSERT_EQ(text(db().run("CREATE TABLE tx_probe (id INT PRIMARY KEY)")), "");
  auto count = [&] {
    std::int64_t n = -1;
    EXPECT_EQ(text(pool().QueryRowContext(Context::background(), "SELECT COUNT(*) FROM tx_probe", {}).scan(n)), "");
    return n;
  };
  for (bool commit : {false, true}) {
    auto tx = pool().begin(Context::background());
    ASSERT_TRUE(tx) << tx.error().text();
    ASSERT_TRUE((*tx)->ExecContext(Context::background(), "INSERT INTO tx_probe VALUES (?)", std::vector<Value>{Value(1)}));
    // A result set still open keeps the connection busy.
    auto rows = (*tx)->QueryContext(Context::background(), "SELECT id FROM tx_probe", {});
    ASSERT_TRUE(rows);
    EXPECT_FALSE((*tx)->ExecContext(Context::background(), "DO 1", {}));
    ASSERT_EQ(text(rows->close()), "");
    EXPECT_EQ(count(), 0);  // not visible outside before the end
    EXPECT_EQ(text(commit ? (*tx)->commit() : (*tx)->rollback()), "");
    EXPECT_EQ(count(), commit ? 1 : 0);
    auto after = (*tx)->ExecContext(Context::background(), "DO 1", {});
    ASSERT_FALSE(after);
    EXPECT_TRUE(platform::core::is(after.error(), platform::sql::errTxDone()));
  }
}

// Each thread must get its own connection and its own answers.
TEST_F(SqlTest, PoolServesManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        std::int64_t got = -1;
        auto st = pool().QueryRowContext(Context::background(), "SELECT ? * 1000 + ?",
                                         std::vector<Value>{Value(t), Value(i)}).scan(got);
        if (!st || got != t * 1000 + i) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  // The burst's connections are closed as they come back, but for two.
  EXPECT_LE(pool().idleCount(), 2u);
}

TEST_F(SqlTest, PreparedStatementRunsManyTimes) {
  auto stmt = pool().PrepareContext(Context::background(), "SELECT ? + 1");
  ASSERT_TRUE(stmt) << stmt.error().text();
  for (int i = 0; i < 3; ++i) {
    std::int64_t v = 0;
    ASSERT_EQ(text((*stmt)->QueryRowContext(Context::background(), std::vector<Value>{Value(i)}).scan(v)), "");
    EXPECT_EQ(v, i + 1);
  }
  EXPECT_FALSE((*stmt)->ExecContext(Context::background(), {}));
}

// A pool keeps each statement prepared on its connection for the next call
// of the same text. Run in turn on one connection: more distinct texts than
// it keeps, twice over; a result left half read, then the same text again;
// a table changed under a kept statement.
TEST_F(SqlTest, KeptStatementsGiveWhatTheirTextSaysNow) {
  auto opened = Pool::open(db().config());
  ASSERT_TRUE(opened) << opened.error().text();
  Pool& one = **opened;
  const Context ctx = Context::background();
  const auto id = connectionId(one);

  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      std::int64_t v = 0;
      const std::string q = fmt::format("SELECT ? + {}", i);
      ASSERT_EQ(text(one.QueryRowContext(ctx, q, std::vector<Value>{Value(round * 100)}).scan(v)), "") << q;
      EXPECT_EQ(v, round * 100 + i) << q;
    }
  }

  for (int from : {10, 500}) {
    std::int64_t first = 0;
    ASSERT_EQ(text(one.QueryRowContext(ctx, "SELECT seq FROM seq_1_to_1000 WHERE seq > ? ORDER BY seq",
                                       std::vector<Value>{Value(from)})
                       .scan(first)),
              "");
    EXPECT_EQ(first, from + 1);
  }

  ASSERT_TRUE(one.ExecContext(ctx, "CREATE OR REPLACE TABLE kept_statements (id INT PRIMARY KEY, a INT)", {}));
  ASSERT_TRUE(one.ExecContext(ctx, "INSERT INTO kept_statements VALUES (?, ?)", std::vector<Value>{Value(1), Value(10)}));
  const std::string_view all = "SELECT * FROM kept_statements WHERE id = ?";
  auto rows = one.QueryContext(ctx, all, std::vector<Value>{Value(1)});
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(rows->columns().size(), 2u);
  ASSERT_TRUE(rows->close());
  ASSERT_TRUE(one.ExecContext(ctx, "ALTER TABLE kept_statements ADD COLUMN b VARCHAR(10) NOT NULL DEFAULT 'x'", {}));
  std::int64_t key = 0, a = 0;
  std::string b;
  ASSERT_EQ(text(one.QueryRowContext(ctx, all, std::vector<Value>{Value(1)}).scan(key, a, b)), "");
  EXPECT_EQ(std::tie(key, a, b), std::make_tuple(std::int64_t{1}, std::int64_t{10}, std::string("x")));
  ASSERT_TRUE(one.ExecContext(ctx, "DROP TABLE kept_statements", {}));

  // All of it on the one connection, which the statements were kept on.
  EXPECT_EQ(connectionId(one), id);
}

// Session state a caller sets on a connection it holds ends with that
// connection when it closes it as not reusable: the pool never hands the
// session out again.
TEST_F(SqlTest, SessionStateOfAConnectionClosedAsNotReusableEndsWithIt) {
  auto opened = Pool::open(db().config());
  ASSERT_TRUE(opened) << opened.error().text();
  Pool& pool = **opened;
  const Context ctx = Context::background();
  std::int64_t before = 0;
  ASSERT_EQ(text(pool.QueryRowContext(ctx, "SELECT @@SESSION.wait_timeout", {}).scan(before)), "");
  {
    auto held = pool.conn(ctx);
    ASSERT_TRUE(held) << held.error().text();
    ASSERT_TRUE((*held)->ExecContext(ctx, "SET SESSION wait_timeout = 900", {}));
    (*held)->close(false);
  }
  for (int i = 0; i < 3; ++i) {
    std::int64_t after = 0;
    ASSERT_EQ(text(pool.QueryRowContext(ctx, "SELECT @@SESSION.wait_timeout", {}).scan(after)), "");
    EXPECT_EQ(after, before);
  }
}

// A server whose sessions start with autocommit off (my.cnf, init_connect)
// would leave a call's write uncommitted, invisible to every other session
// and rolled back when the connection ends. TEST_DB_AUTOCOMMIT_OFF_PORT names
// a server started with --autocommit=0 beside the usual one.
TEST(SqlSessions, RunWithAutocommitOnWhateverTheServerSays) {
  const char* port = std::getenv("TEST_DB_AUTOCOMMIT_OFF_PORT");
  ASSERT_TRUE(port != nullptr && *port != '\0') << "TEST_DB_AUTOCOMMIT_OFF_PORT is unset: no server with autocommit off";
  auto db = kel::testing::TestDatabase::get();
  ASSERT_TRUE(db) << db.error().text();
  platform::sql::Config config = (*db)->config();
  config.port = port;
  config.schema.clear();
  const Context ctx = Context::background();
  auto writer = Pool::open(config);
  ASSERT_TRUE(writer) << writer.error().text();
  std::int64_t global = -1, session = -1;
  ASSERT_EQ(text((*writer)->QueryRowContext(ctx, "SELECT @@GLOBAL.autocommit, @@SESSION.autocommit", {})
                     .scan(global, session)),
            "");
  ASSERT_EQ(global, 0) << "the server does not start sessions with autocommit off";
  EXPECT_EQ(session, 1);

  const std::string schema = fmt::format("autocommit_{}", ::getpid());
  ASSERT_TRUE((*writer)->ExecContext(ctx, fmt::format("CREATE OR REPLACE DATABASE {}", schema), {}));
  ASSERT_TRUE((*writer)->ExecContext(ctx, fmt::format("CREATE TABLE {}.t (id INT PRIMARY KEY)", schema), {}));
  // One write, with binds and without, then the connection gone: a reader on
  // a session of its own sees both rows.
  ASSERT_TRUE((*writer)->ExecContext(ctx, fmt::format("INSERT INTO {}.t VALUES (1)", schema), {}));
  ASSERT_TRUE((*writer)->ExecContext(ctx, fmt::format("INSERT INTO {}.t VALUES (?)", schema),
                                     std::vector<Value>{Value(2)}));
  writer->reset();
  auto reader = Pool::open(config);
  ASSERT_TRUE(reader) << reader.error().text();
  std::int64_t rows = 0;
  EXPECT_EQ(text((*reader)->QueryRowContext(ctx, fmt::format("SELECT COUNT(*) FROM {}.t", schema), {}).scan(rows)), "");
  EXPECT_EQ(rows, 2);
  EXPECT_TRUE((*reader)->ExecContext(ctx, fmt::format("DROP DATABASE {}", schema), {}));
}

// Frees, on the server, every statement of the session behind the pool's one
// idle connection, without its client knowing: as a server does that lost
// them (a proxy that reconnected behind the client, a fail-over). Written as
// COM_STMT_CLOSE packets on the connection's own socket, which the server
// answers with nothing, so the client's dialogue stays in step.
void forgetStatementsBehindTheClient(Pool& pool) {
  std::string host;
  ASSERT_EQ(text(pool.QueryRowContext(Context::background(),
                                      "SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()", {})
                     .scan(host)),
            "");
  const int clientPort = std::stoi(host.substr(host.rfind(':') + 1));
  int fd = -1;
  for (int candidate = 0; candidate < 4096 && fd < 0; ++candidate) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == clientPort) {
      fd = candidate;
    }
  }
  ASSERT_GE(fd, 0) << "no socket of this process on port " << clientPort;
  std::string packets;
  for (std::uint32_t id = 1; id <= 256; ++id) {
    const unsigned char packet[] = {5, 0, 0, 0, 0x19, static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                    static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
    packets.append(reinterpret_cast<const char*>(packet), sizeof packet);
  }
  ASSERT_EQ(::write(fd, packets.data(), packets.size()), static_cast<ssize_t>(packets.size()));
}

// A kept statement the server no longer knows (error 1243) ran nothing: it
// is dropped and its text prepared anew, once, on the same connection.
TEST_F(SqlTest, KeptStatementTheServerForgotIsPreparedAnew) {
  auto opened = Pool::open(db().config());
  ASSERT_TRUE(opened) << opened.error().text();
  Pool& one = **opened;
  const Context ctx = Context::background();
  const auto id = connectionId(one);
  const std::string_view q = "SELECT ? + 1";
  std::int64_t v = 0;
  ASSERT_EQ(text(one.QueryRowContext(ctx, q, std::vector<Value>{Value(1)}).scan(v)), "");
  ASSERT_TRUE(one.ExecContext(ctx, "DO ?", std::vector<Value>{Value(1)}));
  forgetStatementsBehindTheClient(one);
  EXPECT_EQ(text(one.QueryRowContext(ctx, q, std::vector<Value>{Value(41)}).scan(v)), "");
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(one.ExecContext(ctx, "DO ?", std::vector<Value>{Value(1)}));
  EXPECT_EQ(connectionId(one), id);
}

// At the server's limit on prepared statements (error 1461, shared by every
// session) a connection frees the statements it keeps for later and runs the
// call once more. The limit is server-wide: this test runs alone (see
// CMakeLists.txt) and puts the old limit back on every way out.
TEST_F(SqlTest, ServerWideStatementLimitFreesKeptStatements) {
  auto opened = Pool::open(db().config());
  ASSERT_TRUE(opened) << opened.error().text();
  Pool& one = **opened;
  const Context ctx = Context::background();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(one.ExecContext(ctx, fmt::format("DO ? + {}", i), std::vector<Value>{Value(i)}));
  }
  std::int64_t limit = 0, prepared = 0;
  ASSERT_EQ(text(one.QueryRowContext(ctx, "SELECT @@GLOBAL.max_prepared_stmt_count", {}).scan(limit)), "");
  std::string name;
  ASSERT_EQ(text(one.QueryRowContext(ctx, "SHOW GLOBAL STATUS LIKE 'Prepared_stmt_count'", {}).scan(name, prepared)),
            "");
  ASSERT_GE(prepared, 8);
  struct Restore {
    Pool& pool;
    std::int64_t limit;
    ~Restore() {
      auto st = pool.ExecContext(Context::background(), fmt::format("SET GLOBAL max_prepared_stmt_count = {}", limit), {});
      EXPECT_TRUE(st) << st.error().text();
    }
  } restore{db().pool(), limit};
  ASSERT_TRUE(one.ExecContext(ctx, fmt::format("SET GLOBAL max_prepared_stmt_count = {}", prepared), {}));
  std::int64_t v = 0;
  EXPECT_EQ(text(one.QueryRowContext(ctx, "SELECT ? * 2", std::vector<Value>{Value(21)}).scan(v)), "");
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(one.ExecContext(ctx, "DO ? - 1", std::vector<Value>{Value(1)}));
}

}  // namespace
