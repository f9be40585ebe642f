// The anchor of the page benchmark: the page's two statements, as the data
// layer holds them, over bare Connector/C with one-round-trip execution, from
// as many threads as the page gets connections. Every thread has a
// connection of its own, opened before the clock starts, and runs pairs
// (expiring soon with 7, recently expired with 60), each statement a fresh
// handle executed directly, every row fetched into a record, handle closed.
//
//   page_anchor THREADS SECONDS
// prints "pairs/s <n> rows/pair <n> pairs <n> cpu-s <n>" on one line, the last
// being this process's own processor time over the whole run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <mysql.h>
#include <sys/resource.h>

#include "bench/common.hpp"
#include "internal/kel/db/statements.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using bench::die;
using bench::env;

// What a careful hand-written loop keeps of a row: the same columns the
// layer's record holds, text copied out of the fetch buffers.
struct Row {
  std::int32_t documentId = 0, enquiryId = 0, reminderType = 0;
  std::string username, enquiryRef, customerName, customerEmail;
  MYSQL_TIME dateIssued{}, validUntil{}, reminderSent{};
};

class Connection {
 public:
  Connection() : h_(mysql_init(nullptr)) {
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(h_, MYSQL_OPT_PROTOCOL, &protocol);
    // The service's connections speak utf8mb4; so must the anchor's, or the
    // server would convert every text column for one side only.
    mysql_optionsv(h_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(h_, env("BENCH_DB_HOST", "127.0.0.1").c_str(), env("BENCH_DB_USER", "root").c_str(),
                           env("BENCH_DB_PASSWORD", "").c_str(), env("BENCH_DB_NAME", "kel_bench").c_str(),
                           static_cast<unsigned>(std::stoul(env("BENCH_DB_PORT", "3306"))), nullptr, 0) == nullptr) {
      die(mysql_error(h_));
    }
  }
  ~Connection() { mysql_close(h_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One statement with one integer bind; returns the rows fetched.
  std::size_t run(std::string_view sql, long long days, std::vector<Row>& out) {
    MYSQL_STMT* s = mysql_stmt_init(h_);
    if (s == nullptr) die(mysql_error(h_));
    MYSQL_BIND param{};
    param.buffer_type = MYSQL_TYPE_LONGLONG;
    param.buffer = &days;
    unsigned one = 1;
    if (mysql_stmt_attr_set(s, STMT_ATTR_PREBIND_PARAMS, &one) != 0 || mysql_stmt_bind_param(s, &param) != 0 ||
        mariadb_stmt_execute_direct(s, sql.data(), sql.size()) != 0) {
      die(mysql_stmt_error(s));
    }

    Row r;
    constexpr int kColumns = 10;
    char text[4][512];
    unsigned long length[kColumns] = {};
    my_bool isNull[kColumns] = {};
    MYSQL_BIND res[kColumns]{};
    auto integer = [&](int i, std::int32_t* p) {
      res[i].buffer_type = MYSQL_TYPE_LONG;
      res[i].buffer = p;
    };
    auto string = [&](int i, char* buf) {
      res[i].buffer_type = MYSQL_TYPE_STRING;
      res[i].buffer = buf;
      res[i].buffer_length = sizeof text[0];
    };
    auto time = [&](int i, MYSQL_TIME* p) {
      res[i].buffer_type = MYSQL_TYPE_DATETIME;
      res[i].buffer = p;
    };
    integer(0, &r.documentId);
    string(1, text[0]);
    integer(2, &r.enquiryId);
    string(3, text[1]);
    string(4, text[2]);
    string(5, text[3]);
    time(6, &r.dateIssued);
    time(7, &r.validUntil);
    integer(8, &r.reminderType);
    time(9, &r.reminderSent);
    for (int i = 0; i < kColumns; ++i) {
      res[i].length = &length[i];
      res[i].is_null = &isNull[i];
    }
    if (mysql_stmt_bind_result(s, res) != 0) die(mysql_stmt_error(s));

    out.clear();
    int rc;
    while ((rc = mysql_stmt_fetch(s)) == 0) {
      r.username.assign(text[0], isNull[1] ? 0 : length[1]);
      r.enquiryRef.assign(text[1], isNull[3] ? 0 : length[3]);
      r.customerName.assign(text[2], isNull[4] ? 0 : length[4]);
      r.customerEmail.assign(text[3], isNull[5] ? 0 : length[5]);
      out.push_back(r);
    }
    if (rc == MYSQL_DATA_TRUNCATED) die("a text column outgrew the anchor's buffers");
    if (rc != MYSQL_NO_DATA) die(mysql_stmt_error(s));
    mysql_stmt_close(s);
    return out.size();
  }

 private:
  MYSQL* h_;
};

}  // namespace

int main(int argc, char** argv) {
  int threads = argc > 1 ? std::atoi(argv[1]) : 32;
  double seconds = argc > 2 ? std::atof(argv[2]) : 5;
  if (threads <= 0 || seconds <= 0) die("usage: page_anchor THREADS SECONDS");
  mysql_library_init(0, nullptr, nullptr);

  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < threads; ++i) connections.push_back(std::make_unique<Connection>());

  std::atomic<bool> go{false}, stop{false};
  std::atomic<std::int64_t> pairs{0};
  std::atomic<std::size_t> rowsPerPair{0};
  std::vector<std::thread> workers;
  for (auto& c : connections) {
    workers.emplace_back([&, conn = c.get()] {
      mysql_thread_init();
      std::vector<Row> rows;
      std::int64_t done = 0;
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      while (!stop.load(std::memory_order_relaxed)) {
        std::size_t n = conn->run(kel::db::sql<"GetExpiringSoonQuotes">, 7, rows);
        n += conn->run(kel::db::sql<"GetRecentlyExpiredQuotes">, 60, rows);
        rowsPerPair.store(n, std::memory_order_relaxed);
        ++done;
      }
      pairs += done;
      mysql_thread_end();
    });
  }
  auto start = Clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  // Pairs still running when the clock stopped finish and count; the time
  // they took counts too.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  connections.clear();
  mysql_library_end();
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  double cpu = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
               static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  std::printf("pairs/s %.0f rows/pair %zu pairs %lld cpu-s %.3f\n", static_cast<double>(pairs.load()) / elapsed,
              rowsPerPair.load(), static_cast<long long>(pairs.load()), cpu);
  return 0;
}
