// The service under clients that misbehave on purpose, over real sockets and
// the real database. For each kind of attack, a few hundred clients at once:
// the service's threads, memory, address space, descriptors and database
// connections, read from /proc while the attack runs and after it, stay
// bounded, and a well-behaved client is served meanwhile. Then the attackers
// leave and the figures must come back to near where they started.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/support/quote_fixture.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/test_database.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWorkers = 8;
constexpr int kAttackers = 200;
constexpr size_t kBigFile = 8 << 20;

// What the service holds, as /proc shows it.
struct Figures {
  long threads = 0;
  long rssKiB = 0;
  long vmKiB = 0;
  long fds = 0;
  long dbConnections = 0;  // its TCP connections to the database's port

  Figures peak(const Figures& o) const {
    return {std::max(threads, o.threads), std::max(rssKiB, o.rssKiB), std::max(vmKiB, o.vmKiB),
            std::max(fds, o.fds), std::max(dbConnections, o.dbConnections)};
  }
};

std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << "threads " << f.threads << ", RSS " << f.rssKiB << " KiB, address space " << f.vmKiB
             << " KiB, descriptors " << f.fds << ", database connections " << f.dbConnections;
}

long statusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// The socket inodes of established TCP connections to port, from the
// machine's tables.
std::set<std::string> connectionsTo(unsigned port) {
  std::set<std::string> inodes;
  char hexPort[8];
  std::snprintf(hexPort, sizeof hexPort, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state == "01" && remote.ends_with(std::string(":") + hexPort)) inodes.insert(inode);
    }
  }
  return inodes;
}

Figures figures(pid_t pid, unsigned dbPort) {
  Figures f;
  f.threads = statusField(pid, "Threads");
  f.rssKiB = statusField(pid, "VmRSS");
  f.vmKiB = statusField(pid, "VmSize");
  std::set<std::string> db = connectionsTo(dbPort);
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      ++f.fds;
      char target[64];
      ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string t(target, static_cast<size_t>(n));
      if (t.starts_with("socket:[") && db.count(t.substr(8, t.size() - 9)) != 0) ++f.dbConnections;
    }
    ::closedir(d);
  }
  return f;
}

// A client socket; a small receive window makes a non-reader's replies back
// up in the service instead of in the kernel.
class Client {
 public:
  Client(int port, bool smallWindow) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (smallWindow) {
      int size = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{30, 0};  // a guard against a hang, not a timing check
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  Client(Client&& o) noexcept : fd_(std::exchange(o.fd_, -1)), connected_(o.connected_) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  // Without wait: sends what the socket takes now, as a hostile client that
  // does not care whether the service keeps up.
  void send(const std::string& bytes, bool wait) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  std::string readAll() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

std::string hundredRanges() {
  std::string r = "bytes=";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) r += ",";
    r += std::to_string(i * 65536) + "-" + std::to_string(i * 65536 + 65535);
  }
  return r;
}

// Pages the service has answered so far, by its own count.
long pagesAnswered(int port) {
  std::string m = kel::testing::httpGet(port, "/go/metrics").value_or("");
  static const std::regex line(R"(kel_http_requests_total\{route="quotes",status="\d+"\} (\d+))");
  long n = 0;
  for (std::sregex_iterator it(m.begin(), m.end(), line), end; it != end; ++it) n += std::stol((*it)[1]);
  return n;
}

class HostileClients : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
    ASSERT_TRUE(db().run(kel::testing::insertQuotes({
        {.id = 101, .validInDays = 1, .title = "ENQ-101 Flow meter"},
        {.id = 203, .validInDays = -3, .title = "ENQ-203 Seals"},
    })));
  }
};

TEST_F(HostileClients, EachAttackCostsBoundedResourcesAndAGoodClientIsServed) {
  kel::testing::WorkDir work;
  // A served directory of its own, with a file large enough that a reply
  // to a client that does not read stays queued in the service.
  fs::remove(work.dir / "static");
  fs::create_directories(work.dir / "static");
  {
    std::ofstream big(work.dir / "static" / "big.bin", std::ios::binary);
    big << std::string(kBigFile, 'b');
  }
  const auto& cfg = db().config();
  const unsigned dbPort = static_cast<unsigned>(std::stoul(cfg.port));
  const int port = kel::testing::freePort();
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  kel::testing::ServerProcess server(
      work.dir, {{"DB_HOST", cfg.host},
                 {"DB_PORT", cfg.port},
                 {"DB_USER", cfg.user},
                 {"DB_PASSWORD", cfg.password},
                 {"DB_NAME", cfg.schema},
                 {"PORT", std::to_string(port)},
                 {"SMTP_HOST", "127.0.0.1"},
                 {"SMTP_PORT", std::to_string(kel::testing::freePort())},
                 {"HTTP_WORKERS", std::to_string(kWorkers)},
                 // Freed memory back at once, so that RSS shows what is held.
                 {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=1"}});
  ASSERT_TRUE(server.waitForLog("Starting server on port " + std::to_string(port) + "\n")) << server.log();
  auto page = [&] { return kel::testing::httpGet(port, "/go/quotes").value_or(""); };
  kel::testing::eventually([&] { return !page().empty(); });
  ASSERT_TRUE(page().starts_with("HTTP/1.1 200 ")) << server.log();

  // The work done for a client that does not read is bounded too: the
  // pages it pipelines are not answered one after another into the kernel's
  // buffers (which grow to megabytes on their own), only while a little of
  // its output waits there.
  {
    const long pageBytes = static_cast<long>(page().size());
    const long before = pagesAnswered(port);
    Client reader(port, true);
    reader.send(repeat("GET /go/quotes HTTP/1.1\r\nHost: x\r\n\r\n", 500), false);
    long pages = 0;
    for (int i = 0; i < 300; ++i) {
      std::this_thread::sleep_for(200ms);
      long now = pagesAnswered(port) - before;
      if (now == pages && now > 0) break;
      pages = now;
    }
    std::cout << "one pipelining non-reader: " << pages << " pages of " << pageBytes << " bytes answered\n";
    EXPECT_LE(pages * pageBytes, 512 * 1024 + pageBytes) << pages << " pages answered for a client that does not read";
  }

  const Figures start = figures(server.pid(), dbPort);
  struct Row {
    const char* name;
    bool smallWindow;
    std::string request;
    std::string reply;  // what each attacker gets first, when it reads; empty: not read
  } rows[] = {
      {"pipelining non-reader", true, repeat("GET /go/quotes HTTP/1.1\r\nHost: x\r\n\r\n", 500), ""},
      {"body hoarder", false,
       "POST /go/quotes HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + std::string(1000, 'x'), ""},
      {"multi-range non-reader", true,
       "GET /go/static/big.bin HTTP/1.1\r\nHost: x\r\nRange: " + hundredRanges() + "\r\n\r\n", ""},
      {"header-field flood", false, "GET /go/quotes HTTP/1.1\r\nHost: x\r\n" + repeat("a:\r\n", 16000) + "\r\n",
       "HTTP/1.1 431 "},
      {"obs-fold", false,
       "POST /go/quotes HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 "},
  };
  std::vector<Client> all;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Figures before = figures(server.pid(), dbPort);
    std::vector<Client> attackers;
    for (int i = 0; i < kAttackers; ++i) {
      attackers.emplace_back(port, row.smallWindow);
      ASSERT_TRUE(attackers.back().connected());
      attackers.back().send(row.request, !row.reply.empty());
    }
    // The good client, while the attack runs: a page may be turned away
    // with 503 while the attackers' own requests fill the workers' queue,
    // but it is served.
    std::string reply;
    kel::testing::eventually([&] {
      reply = page();
      return !reply.starts_with("HTTP/1.1 503 ");
    });
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 200);
    Figures peak = figures(server.pid(), dbPort);
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(100ms);
      peak = peak.peak(figures(server.pid(), dbPort));
    }
    std::cout << row.name << ": " << peak << " (before: " << before << ")\n";
    // Threads: the I/O threads and the service's own were there before;
    // at most the workers are added.
    EXPECT_LE(peak.threads, before.threads + kWorkers + 2) << peak;
    // Each busy worker and each reminder run may hold a connection, and two
    // are kept idle.
    EXPECT_LE(peak.dbConnections, kWorkers + 2 + 2) << peak;
    // A socket and at most one file for each attacker.
    EXPECT_LE(peak.fds, before.fds + 2 * kAttackers + 16) << peak;
    // A reply held for each non-reader and a read buffer each; no body (a
    // reserved one shows in the address space before it is touched), no
    // thread stack per client.
    EXPECT_LE(peak.rssKiB - before.rssKiB, 96 * 1024) << peak;
    EXPECT_LE(peak.vmKiB - before.vmKiB, 256 * 1024) << peak;
    if (!row.reply.empty()) {
      for (int i = 0; i < kAttackers; i += 50) EXPECT_TRUE(attackers[i].readAll().starts_with(row.reply));
    }
    for (auto& a : attackers) all.push_back(std::move(a));
  }

  // Recovery: once the attackers leave, the figures come back to near their
  // start (idle workers linger a while, so they may stay).
  all.clear();
  Figures now;
  auto settled = [&] {
    now = figures(server.pid(), dbPort);
    return now.fds <= start.fds + 4 && now.dbConnections <= 2;
  };
  kel::testing::eventually(settled, 60s);
  std::cout << "after: " << now << " (start: " << start << ")\n";
  EXPECT_LE(now.fds, start.fds + 4) << now;
  EXPECT_LE(now.dbConnections, 2) << now;
  EXPECT_LE(now.threads, start.threads + kWorkers) << now;
  EXPECT_LE(now.rssKiB - start.rssKiB, 48 * 1024) << now;
  EXPECT_TRUE(page().starts_with("HTTP/1.1 200 "));
}

}  // namespace
