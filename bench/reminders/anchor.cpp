// The database half of the reminder benchmark's limit: for each due quote,
// the bare sequence a run needs to send a reminder at most once, each step
// one round trip over Connector/C on one connection opened before the clock
// starts: take the quote's named lock, look up its earlier reminders of the
// kind, record this one (committed on its own), release the lock. The
// look-up and the record are the data layer's own statements, executed
// directly with their binds.
//
//   reminder_db_anchor FIRST_QUOTE COUNT
// prints "seconds <n> reminders <n> cpu-s <n>" on one line, the last being
// this process's own processor time over the whole run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include <mysql.h>
#include <sys/resource.h>

#include "bench/common.hpp"
#include "internal/kel/db/statements.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using bench::die;
using bench::env;

// A one-value text query (the lock statements); returns the value's text.
std::string scalar(MYSQL* h, const std::string& sql) {
  if (mysql_real_query(h, sql.data(), sql.size()) != 0) die(mysql_error(h));
  MYSQL_RES* res = mysql_store_result(h);
  if (res == nullptr) die(mysql_error(h));
  MYSQL_ROW row = mysql_fetch_row(res);
  std::string v = row != nullptr && row[0] != nullptr ? row[0] : "NULL";
  mysql_free_result(res);
  return v;
}

// A statement executed directly with its binds; returns the rows fetched
// (their values are not kept: the look-up only asks whether there are any).
std::size_t execute(MYSQL* h, std::string_view sql, MYSQL_BIND* params, unsigned count) {
  MYSQL_STMT* s = mysql_stmt_init(h);
  if (s == nullptr) die(mysql_error(h));
  // The direct execution learns the binds' number from here.
  if (mysql_stmt_attr_set(s, STMT_ATTR_PREBIND_PARAMS, &count) != 0 || mysql_stmt_bind_param(s, params) != 0 ||
      mariadb_stmt_execute_direct(s, sql.data(), sql.size()) != 0) {
    die(mysql_stmt_error(s));
  }
  std::size_t rows = 0;
  if (mysql_stmt_field_count(s) > 0) {
    int rc;
    while ((rc = mysql_stmt_fetch(s)) == 0 || rc == MYSQL_DATA_TRUNCATED) ++rows;
    if (rc != MYSQL_NO_DATA) die(mysql_stmt_error(s));
  }
  mysql_stmt_close(s);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: reminder_db_anchor FIRST_QUOTE COUNT");
  const int first = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  if (count <= 0) die("COUNT must be positive");
  mysql_library_init(0, nullptr, nullptr);
  MYSQL* h = mysql_init(nullptr);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const std::string schema = env("BENCH_DB_NAME", "kel_bench");
  if (mysql_real_connect(h, env("BENCH_DB_HOST", "127.0.0.1").c_str(), env("BENCH_DB_USER", "root").c_str(),
                         env("BENCH_DB_PASSWORD", "").c_str(), schema.c_str(),
                         static_cast<unsigned>(std::stoul(env("BENCH_DB_PORT", "3306"))), nullptr, 0) == nullptr) {
    die(mysql_error(h));
  }

  auto start = Clock::now();
  for (int q = first; q < first + count; ++q) {
    const std::string name = "'kel-reminder:" + schema + ":" + std::to_string(q) + ":1'";
    if (scalar(h, "SELECT GET_LOCK(" + name + ", 5)") != "1") die("the lock was refused");

    std::int32_t quote = q, kind = 1;
    MYSQL_BIND look[2]{};
    look[0].buffer_type = MYSQL_TYPE_LONG;
    look[0].buffer = &quote;
    look[1].buffer_type = MYSQL_TYPE_LONG;
    look[1].buffer = &kind;
    if (execute(h, kel::db::sql<"GetQuoteRemindersByType">, look, 2) != 0) die("the reminder is recorded already");

    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    MYSQL_TIME sent{};
    sent.year = static_cast<unsigned>(utc.tm_year + 1900);
    sent.month = static_cast<unsigned>(utc.tm_mon + 1);
    sent.day = static_cast<unsigned>(utc.tm_mday);
    sent.hour = static_cast<unsigned>(utc.tm_hour);
    sent.minute = static_cast<unsigned>(utc.tm_min);
    sent.second = static_cast<unsigned>(utc.tm_sec);
    sent.time_type = MYSQL_TIMESTAMP_DATETIME;
    MYSQL_BIND record[4]{};
    record[0] = look[0];
    record[1] = look[1];
    record[2].buffer_type = MYSQL_TYPE_DATETIME;
    record[2].buffer = &sent;
    record[3].buffer_type = MYSQL_TYPE_NULL;
    (void)execute(h, kel::db::sql<"InsertQuoteReminder">, record, 4);

    if (scalar(h, "SELECT RELEASE_LOCK(" + name + ")") != "1") die("the lock was not held");
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  mysql_close(h);
  mysql_library_end();
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  double cpu = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
               static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  std::printf("seconds %.6f reminders %d cpu-s %.3f\n", elapsed, count, cpu);
  return 0;
}
