// The data layer against bare Connector/C loops doing the same statements,
// measured in one process, alternating, so that machine noise hits all alike.
//
// Anchor (a) does what the layer's rules demand of every call (prepare,
// execute, fetch, close); anchor (b) prepares once and re-executes, which the
// rules forbid (nothing is cached between calls) and so bounds what is
// reachable. Goals: layer/(a) <= 1.1, layer/(b) <= 1.3.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <mysql.h>

#include "bench/common.hpp"
#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "platform/sql/pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using platform::core::Context;

const std::string_view oneReminder = R"(-- name: BenchOneReminder :one
SELECT id, quote_id, reminder_type, date_sent, username FROM quote_reminders WHERE id = ?)";

const std::string_view remindersOfQuote = R"(-- name: BenchRemindersOfQuote :many
SELECT id, quote_id, reminder_type, date_sent, username FROM quote_reminders WHERE quote_id = ? ORDER BY id)";

using bench::die;
using bench::env;

// What a careful hand-written loop keeps of a row: the same record the layer
// fills, so both sides copy the same bytes.
struct BareRow {
  std::int32_t id = 0, quoteId = 0, type = 0;
  MYSQL_TIME sent{};
  std::string username;
  bool usernameNull = false;
};

class Bare {
 public:
  explicit Bare(const platform::sql::Config& c) : h_(mysql_init(nullptr)) {
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(h_, MYSQL_OPT_PROTOCOL, &protocol);
    if (mysql_real_connect(h_, c.host.c_str(), c.user.c_str(), c.password.c_str(), c.schema.c_str(),
                           static_cast<unsigned>(std::stoul(c.port)), nullptr, 0) == nullptr) {
      die(mysql_error(h_));
    }
  }
  ~Bare() { mysql_close(h_); }

  MYSQL_STMT* prepare(std::string_view sql) {
    MYSQL_STMT* s = mysql_stmt_init(h_);
    if (mysql_stmt_prepare(s, sql.data(), sql.size()) != 0) die(mysql_stmt_error(s));
    return s;
  }

  // Executes with one integer bind and reads every row; direct sends the
  // text along with the values (MariaDB's one-round-trip execution).
  std::size_t run(MYSQL_STMT* s, long long key, std::vector<BareRow>& out, std::string_view direct = {}) {
    MYSQL_BIND param{};
    param.buffer_type = MYSQL_TYPE_LONGLONG;
    param.buffer = &key;
    if (direct.empty()) {
      if (mysql_stmt_bind_param(s, &param) != 0 || mysql_stmt_execute(s) != 0) die(mysql_stmt_error(s));
    } else {
      unsigned one = 1;
      if (mysql_stmt_attr_set(s, STMT_ATTR_PREBIND_PARAMS, &one) != 0 || mysql_stmt_bind_param(s, &param) != 0 ||
          mariadb_stmt_execute_direct(s, direct.data(), direct.size()) != 0) {
        die(mysql_stmt_error(s));
      }
    }
    BareRow r;
    char name[256];
    unsigned long nameLen = 0;
    my_bool isNull[5] = {};
    MYSQL_BIND res[5]{};
    res[0].buffer_type = res[1].buffer_type = res[2].buffer_type = MYSQL_TYPE_LONG;
    res[0].buffer = &r.id;
    res[1].buffer = &r.quoteId;
    res[2].buffer = &r.type;
    res[3].buffer_type = MYSQL_TYPE_DATETIME;
    res[3].buffer = &r.sent;
    res[4].buffer_type = MYSQL_TYPE_STRING;
    res[4].buffer = name;
    res[4].buffer_length = sizeof name;
    res[4].length = &nameLen;
    for (int i = 0; i < 5; ++i) res[i].is_null = &isNull[i];
    if (mysql_stmt_bind_result(s, res) != 0) die(mysql_stmt_error(s));
    out.clear();
    int rc;
    while ((rc = mysql_stmt_fetch(s)) == 0) {
      r.usernameNull = isNull[4];
      r.username.assign(name, isNull[4] ? 0 : nameLen);
      out.push_back(r);
    }
    if (rc != MYSQL_NO_DATA) die(mysql_stmt_error(s));
    return out.size();
  }

  MYSQL* h() { return h_; }

 private:
  MYSQL* h_;
};

// Per-batch times; the median shrugs off batches that other processes on the
// machine slowed down.
struct Timing {
  std::vector<double> perCall;
  double median() {
    std::sort(perCall.begin(), perCall.end());
    return perCall.empty() ? 0 : perCall[perCall.size() / 2];
  }
};

template <class F>
void timed(Timing* t, int calls, F&& f) {
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) f();
  if (t != nullptr) t->perCall.push_back(std::chrono::duration<double>(Clock::now() - start).count() / calls);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  platform::sql::Config config{env("BENCH_DB_HOST", "127.0.0.1"), env("BENCH_DB_PORT", "3306"),
                               env("BENCH_DB_USER", "root"), env("BENCH_DB_PASSWORD", ""),
                               env("BENCH_DB_NAME", "kel_bench")};
  auto setupPool = platform::sql::Pool::open(config);
  if (!setupPool) die(setupPool.error().text());
  platform::sql::Pool& setup = **setupPool;
  auto ctx = Context::background();

  // 50 reminders of quote 1, and a single row of quote 2 to look up by id.
  if (!setup.ExecContext(ctx, "DELETE FROM quote_reminders", {})) die("cannot clear quote_reminders");
  auto q = kel::db::New(setup);
  std::int64_t singleId = 0;
  for (int i = 0; i < 51; ++i) {
    auto r = q.InsertQuoteReminder(ctx, {i < 50 ? 1 : 2, 1 + i % 3, platform::core::DateTime::now(),
                                         i % 2 ? platform::core::Nullable<std::string>("someone")
                                               : platform::core::Nullable<std::string>()});
    if (!r) die(r.error().text());
    singleId = r->LastInsertId().value();
  }

  std::vector<BareRow> bareRows;

  struct Shape {
    const char* name;
    std::string_view sql;
    long long key;
    std::size_t rows;
    Timing layer, a, b, direct;
  };
  Shape shapes[] = {{"1-row select", oneReminder, singleId, 1, {}, {}, {}, {}},
                    {"50-row select", remindersOfQuote, 1, 50, {}, {}, {}, {}}};

  for (int round = 0; round < rounds + 1; ++round) {
    bool warmUp = round == 0;
    // Fresh connections every round: on a busy machine the server thread of
    // one connection can be stuck on a crowded core for a while, and that
    // must not decide a whole run.
    auto roundPool = platform::sql::Pool::open(config);
    if (!roundPool || !(*roundPool)->ping(ctx)) die("cannot reach the server");
    platform::sql::Pool& p = **roundPool;
    Bare perCall(config), once(config);
    MYSQL_STMT* prepared[] = {once.prepare(oneReminder), once.prepare(remindersOfQuote)};
    for (auto& s : shapes) {
      MYSQL_STMT* preparedOnce = prepared[&s - shapes];
      auto layer = [&] {
        timed(warmUp ? nullptr : &s.layer, calls, [&] {
          if (s.rows == 1) {
            auto r = kel::db::rules::one<kel::db::QuoteReminder>(p, ctx, s.sql, s.key);
            if (!r) die(r.error().text());
          } else {
            auto r = kel::db::rules::many<kel::db::QuoteReminder>(p, ctx, s.sql, s.key);
            if (!r || r->size() != s.rows) die(r ? "wrong row count" : r.error().text());
          }
        });
      };
      auto a = [&] {
        timed(warmUp ? nullptr : &s.a, calls, [&] {
          MYSQL_STMT* st = perCall.prepare(s.sql);
          if (perCall.run(st, s.key, bareRows) != s.rows) die("wrong row count");
          mysql_stmt_close(st);
        });
      };
      auto b = [&] {
        timed(warmUp ? nullptr : &s.b, calls, [&] {
          if (once.run(preparedOnce, s.key, bareRows) != s.rows) die("wrong row count");
          mysql_stmt_free_result(preparedOnce);
        });
      };
      auto direct = [&] {
        timed(warmUp ? nullptr : &s.direct, calls, [&] {
          MYSQL_STMT* st = mysql_stmt_init(perCall.h());
          if (perCall.run(st, s.key, bareRows, s.sql) != s.rows) die("wrong row count");
          mysql_stmt_close(st);
        });
      };
      // Rotate the order so that no variant always runs first or last.
      std::function<void()> order[] = {layer, a, b, direct};
      for (int k = 0; k < 4; ++k) order[(k + round) % 4]();
    }
    for (MYSQL_STMT* st : prepared) mysql_stmt_close(st);
  }

  std::printf("median of %d batches of %d calls per variant, microseconds per call\n", rounds, calls);
  for (auto& s : shapes) {
    double layer = s.layer.median() * 1e6, a = s.a.median() * 1e6, b = s.b.median() * 1e6;
    double direct = s.direct.median() * 1e6;
    std::printf("%-14s layer %7.1f | (a) prepare+execute+fetch+close %7.1f | (b) prepared once %7.1f | "
                "bare execute_direct %7.1f\n",
                s.name, layer, a, b, direct);
    std::printf("%-14s ratio layer/(a) %.2f (goal <= 1.10)   layer/(b) %.2f (goal <= 1.30)   "
                "layer/bare execute_direct %.2f\n",
                s.name, layer / a, layer / b, layer / direct);
  }
  return 0;
}
