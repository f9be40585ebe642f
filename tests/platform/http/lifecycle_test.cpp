// The server's connection lifecycle over real sockets: idle connections,
// slow readers, shutdown and running out of descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/http/files/file_server.hpp"
#include "platform/http/router.hpp"
#include "platform/http/server/server.hpp"
#include "tests/platform/http/test_client.hpp"
#include "tests/support/eventually.hpp"

using namespace platform::http;
using testhttp::Conn;
using testhttp::TestServer;

namespace {

// A plain connected socket: thousands of these cost no event loop each.
class RawConn {
 public:
  explicit RawConn(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }
  }
  RawConn(RawConn&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool sendGet(std::string_view target) {
    std::string req = "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    return ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
  }
  // Reads until the body "hello" is in (or the end, or half a minute).
  std::string readReply() {
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    while (got.find("hello") == std::string::npos) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  std::string ask(std::string_view target) { return sendGet(target) ? readReply() : ""; }

 private:
  int fd_;
};

// A field of /proc/<pid>/status ("Threads", "VmRSS"), as a number.
long procStatus(const std::string& pid, const std::string& field) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

void raiseOpenFileLimit(rlim_t want) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur >= want) return;
  lim.rlim_cur = want;
  if (lim.rlim_max < want) lim.rlim_max = want;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0) << "this test needs " << want << " open files";
}

void hello(ResponseWriter& w, const Request&) { (void)w.write("hello"); }

TEST(Lifecycle, IdleConnectionsHoldNoThread) {
  constexpr int kIdle = 5000;
  raiseOpenFileLimit(2 * kIdle + 200);
  if (HasFatalFailure()) return;
  // Not marked non-blocking: each request runs on a worker thread.
  TestServer srv(hello);
  EXPECT_EQ(testhttp::get(srv.port(), "/").body, "hello");
  long before = procStatus("self", "Threads");

  std::vector<RawConn> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(srv.port());
    ASSERT_TRUE(idle.back().ok()) << "connection " << i;
  }
  // Accepted in order, so once this one is served every idle one is held.
  EXPECT_EQ(testhttp::get(srv.port(), "/").body, "hello");
  EXPECT_LE(procStatus("self", "Threads"), before);
  // The idle ones were held, not dropped.
  EXPECT_THAT(idle.front().ask("/"), testing::HasSubstr("hello"));
  EXPECT_THAT(idle.back().ask("/"), testing::HasSubstr("hello"));
}

TEST(Lifecycle, ASlowReaderGetsTheWholeFile) {
  namespace fs = std::filesystem;
  constexpr size_t kSize = 64 << 20;
  fs::path dir = fs::temp_directory_path() / ("lifecycle_test." + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Cleanup {
    fs::path d;
    ~Cleanup() { fs::remove_all(d); }
  } cleanup{dir};
  std::string piece(1 << 20, '\0');
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);
  {
    std::ofstream out(dir / "big.bin", std::ios::binary);
    for (size_t i = 0; i < kSize / piece.size(); ++i) out << piece;
  }
  Router router;
  // On the I/O threads, from the file.
  router.prefix("/file/", stripPrefix("/file/", fileServer(dir.string())));
  TestServer srv(std::move(router));

  // What the server holds meanwhile is measured by bench/idle.
  Conn c(srv.port());
  c.send("GET /file/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  char some[1024];
  size_t total = c.socket().read_some(boost::asio::buffer(some));
  char buf[1 << 16];
  boost::system::error_code ec;
  // Read the rest: the reply, header and all, is longer than the body.
  while (total <= kSize) {
    size_t n = c.socket().read_some(boost::asio::buffer(buf), ec);
    if (ec) break;
    total += n;
  }
  EXPECT_GT(total, kSize);
}

// A handler's reply goes to the connection's buffer, so its worker is free
// again however slowly the client reads; what is held for such clients has a
// budget, past which a reply is cut short and new pages wait their turn.
TEST(Lifecycle, AWorkerNeverWaitsForAClientAndHeldRepliesAreBounded) {
  constexpr size_t kPieces = 64;
  const std::string piece(1 << 20, 'x');
  std::promise<size_t> wrote;
  Router router;
  router.exact("/made", [&](ResponseWriter& w, const Request&) {
    size_t n = 0;
    while (n < kPieces && w.write(piece)) ++n;
    wrote.set_value(n);
  });
  router.exact("/hello", hello);
  ServerLimits limits;
  limits.outputBudget = 8 << 20;
  TestServer srv(std::move(router), limits);

  Conn slow(srv.port());
  slow.send("GET /made HTTP/1.1\r\nHost: x\r\n\r\n");
  auto written = wrote.get_future();
  // A guard against a hang, not a timing check.
  ASSERT_EQ(written.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the worker waits for the client";
  size_t pieces = written.get();
  // Cut short at the budget; what that holds in memory is bench/idle's.
  EXPECT_LT(pieces, kPieces);
  // While the budget is spent, a page would only add to it; files still go.
  EXPECT_EQ(testhttp::get(srv.port(), "/hello").status, 503);

  // The slow client gets what was held, then the end of the connection.
  size_t total = 0;
  char buf[1 << 16];
  boost::system::error_code ec;
  while (true) {
    size_t n = slow.socket().read_some(boost::asio::buffer(buf), ec);
    if (ec) break;
    total += n;
  }
  EXPECT_EQ(ec, boost::asio::error::eof);
  EXPECT_GE(total, pieces * piece.size());
  EXPECT_LT(total, kPieces * piece.size());
  // Drained: pages are served again.
  EXPECT_EQ(testhttp::get(srv.port(), "/hello").body, "hello");
}

// Clients that ask for pages and never read them spend the budget; those
// whose output has stood still longest are then closed to make room, so a
// client that reads still gets its page.
TEST(Lifecycle, ReadersThatStallCannotHoldPagesAway) {
  // Each far more than the kernel holds for a client that does not read.
  const std::string page(1 << 20, 'p');
  Router router;
  router.exact("/page", [&page](ResponseWriter& w, const Request&) { (void)w.write(page); });
  ServerLimits limits;
  limits.outputBudget = 16 << 20;
  TestServer srv(std::move(router), limits);
  std::vector<RawConn> stalled;
  for (int i = 0; i < 300; ++i) {
    stalled.emplace_back(srv.port());
    ASSERT_TRUE(stalled.back().sendGet("/page")) << "client " << i;
  }
  // A page cut short, as one may be while the budget runs out, counts as none.
  auto status = [&] {
    try {
      return testhttp::get(srv.port(), "/page").status;
    } catch (const std::exception&) {
      return 0;
    }
  };
  // Together they hold far more than the budget: without room made, every
  // page would be refused (503) or cut short (0) for as long as they stay.
  EXPECT_TRUE(kel::testing::eventually([&] { return status() == 200; }, std::chrono::seconds(30)));
}

TEST(Lifecycle, ShutdownLetsTheRequestUnderWayFinish) {
  std::promise<void> started, release;
  auto released = release.get_future().share();
  Server server([&](ResponseWriter& w, const Request& r) {
    if (r.path == "/slow") {
      started.set_value();
      released.wait();
    }
    (void)w.write("done");
  });
  ASSERT_TRUE(server.listen("127.0.0.1:0"));
  uint16_t port = server.port();
  std::promise<platform::core::Status> served;
  std::thread serving([&] { served.set_value(server.serve()); });

  Conn idle(port);
  idle.send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.read().body, "done");
  Conn busy(port);
  busy.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  started.get_future().wait();

  auto stopping = std::async(std::launch::async, [&] { server.shutdown(Server::Clock::now() + std::chrono::minutes(5)); });
  EXPECT_TRUE(idle.closedByPeer());
  // A newcomer is refused or closed unanswered.
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket late(io);
    boost::system::error_code ec;
    late.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) {
      boost::asio::write(late, boost::asio::buffer(std::string_view("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n")), ec);
      char b[64];
      size_t n = late.read_some(boost::asio::buffer(b), ec);
      EXPECT_EQ(n, 0u);
    }
  }
  EXPECT_NE(stopping.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  release.set_value();
  EXPECT_EQ(busy.read().body, "done");
  EXPECT_TRUE(busy.closedByPeer());
  stopping.get();
  serving.join();
  EXPECT_TRUE(served.get_future().get());
}

TEST(Lifecycle, ShutdownCancelsWhatOutlivesTheDeadline) {
  std::promise<void> started;
  std::atomic<bool> cancelled{false};
  Server server([&](ResponseWriter& w, const Request& r) {
    started.set_value();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    std::stop_token tok = r.context.stopToken();
    cv.wait(lock, tok, [] { return false; });
    cancelled = tok.stop_requested();
    (void)w.write("late");
  });
  ASSERT_TRUE(server.listen("127.0.0.1:0"));
  std::thread serving([&] { (void)server.serve(); });
  Conn c(server.port());
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  started.get_future().wait();
  server.shutdown(Server::Clock::now());
  // Returned only once the handler had, and it was told to stop.
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(c.readAll(), "");
  serving.join();
}

// The serve_child program under an open-file limit (soft and hard), killed
// when this goes.
class ServeChild {
 public:
  ServeChild(const char* limit, const char* mode) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execl(HTTP_SERVE_CHILD, HTTP_SERVE_CHILD, limit, mode, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    if (std::fscanf(f, "%hu", &port_) != 1) port_ = 0;
    std::fclose(f);
  }
  ~ServeChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

TEST(Lifecycle, RunningOutOfDescriptorsPausesAcceptingUntilSomeAreFree) {
  ServeChild child("64", nullptr);
  ASSERT_NE(child.port(), 0);
  unsigned port = child.port();

  // More connections than the child has descriptors: the rest wait in the
  // listen queue.
  std::vector<RawConn> hogs;
  for (int i = 0; i < 100; ++i) hogs.emplace_back(static_cast<uint16_t>(port));
  EXPECT_THAT(hogs.front().ask("/"), testing::HasSubstr("hello"));
  RawConn waiting(static_cast<uint16_t>(port));
  ASSERT_TRUE(waiting.ok());
  ASSERT_TRUE(waiting.sendGet("/"));

  // That it waits without spinning is measured by bench/idle.
  hogs.clear();
  EXPECT_THAT(waiting.readReply(), testing::HasSubstr("hello"));
  EXPECT_THAT(RawConn(static_cast<uint16_t>(port)).ask("/"), testing::HasSubstr("hello"));
}

// At the descriptor limit of a systemd service, idle connections cannot shut
// anyone out: the server keeps its connections below the limit and closes
// the longest idle to make room.
TEST(Lifecycle, IdleConnectionsAtTheCapMakeRoomForNewOnes) {
  raiseOpenFileLimit(1500);
  if (HasFatalFailure()) return;
  ServeChild child("1024", "shed");
  ASSERT_NE(child.port(), 0);
  std::vector<RawConn> idle;
  for (int i = 0; i < 1100; ++i) {
    idle.emplace_back(child.port());
    ASSERT_TRUE(idle.back().ok()) << "connection " << i;
  }
  EXPECT_THAT(RawConn(child.port()).ask("/health"), testing::HasSubstr("hello"));
  EXPECT_THAT(RawConn(child.port()).ask("/page"), testing::HasSubstr("hello"));
  // The oldest made room; the newest is still held.
  EXPECT_EQ(idle.front().ask("/health"), "");
  EXPECT_THAT(idle.back().ask("/health"), testing::HasSubstr("hello"));
}

}  // namespace
