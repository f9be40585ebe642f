// What clients that hold on without reading cost the HTTP engine, each
// against its anchor: the memory a slow reader of a file adds, against the
// file's size; the memory a handler's reply held for a slow reader adds,
// against the output budget that bounds it; and the processor time a server
// out of descriptors spends while accepting waits, against one core.
#include <arpa/inet.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/files/file_server.hpp"
#include "platform/http/router.hpp"
#include "platform/http/server/server.hpp"

using namespace platform::http;
namespace fs = std::filesystem;

namespace {

long rssKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return ticks;
}

int connectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void ask(int fd, const std::string& target) {
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
}

// A server on a loopback port, served from a thread of this process.
struct Running {
  explicit Running(Router r, ServerLimits limits = {}) : server(std::move(r), limits) {
    if (!server.listen("127.0.0.1:0")) std::abort();
    thread = std::thread([this] { (void)server.serve(); });
  }
  ~Running() {
    server.stop();
    thread.join();
  }
  Server server;
  std::thread thread;
};

void report(const char* what, double figure, double anchor, const char* unit, double goal) {
  double ratio = figure / anchor;
  std::printf("%-46s %10.0f %s against %10.0f %s: ratio %.3f (goal below %.2f)%s\n", what, figure, unit, anchor, unit,
              ratio, goal, ratio < goal ? "" : "  MISSED");
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path dir = fs::temp_directory_path() / ("bench_idle." + std::to_string(::getpid()));
  fs::create_directories(dir);
  constexpr size_t kFile = 64 << 20;
  {
    std::ofstream out(dir / "big.bin", std::ios::binary);
    std::string piece(1 << 20, 'x');
    for (size_t i = 0; i < kFile / piece.size(); ++i) out << piece;
  }

  // A slow reader of a file: the kernel sends it from the file; nothing is
  // copied into the process.
  {
    Router r;
    r.prefix("/file/", stripPrefix("/file/", fileServer(dir.string())));
    Running s(std::move(r));
    long before = rssKiB();
    int fd = connectTo(s.server.port());
    ask(fd, "/file/big.bin");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    report("slow reader of a file: RSS added", static_cast<double>(rssKiB() - before), kFile / 1024.0, "KiB", 0.25);
    ::close(fd);
  }

  // A handler writing 64 MiB for a slow reader: held up to the budget.
  {
    constexpr size_t kBudget = 8 << 20;
    const std::string piece(1 << 20, 'x');
    Router r;
    r.exact("/made", [&piece](ResponseWriter& w, const Request&) {
      for (int i = 0; i < 64 && w.write(piece); ++i) {
      }
    });
    ServerLimits limits;
    limits.outputBudget = kBudget;
    Running s(std::move(r), limits);
    long before = rssKiB();
    int fd = connectTo(s.server.port());
    ask(fd, "/made");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    report("reply held for a slow reader: RSS added", static_cast<double>(rssKiB() - before), kBudget / 1024.0, "KiB",
           4.0);
    ::close(fd);
  }

  // Out of descriptors: a child under a limit of 64 with 100 clients; its
  // processor time over a second while accepting waits.
  {
    int ready[2];
    if (::pipe(ready) != 0) return 1;
    pid_t child = ::fork();
    if (child == 0) {
      rlimit lim{64, 64};
      ::setrlimit(RLIMIT_NOFILE, &lim);
      Router r;
      r.prefix("/", nonBlocking([](ResponseWriter& w, const Request&) { (void)w.write("hello"); }));
      ServerLimits limits;
      limits.connections = SIZE_MAX;  // no cap: the limit itself is met
      Server server(std::move(r), limits, 1);
      if (!server.listen("127.0.0.1:0")) ::_exit(1);
      uint16_t port = server.port();
      (void)!::write(ready[1], &port, sizeof port);
      (void)server.serve();
      ::_exit(0);
    }
    uint16_t port = 0;
    if (::read(ready[0], &port, sizeof port) != sizeof port) return 1;
    std::vector<int> hogs;
    for (int i = 0; i < 100; ++i) hogs.push_back(connectTo(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long ticks = cpuTicks(child);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    report("out of descriptors, accepting paused: CPU", static_cast<double>(cpuTicks(child) - ticks),
           static_cast<double>(::sysconf(_SC_CLK_TCK)), "ticks", 0.2);
    for (int fd : hogs)
      if (fd >= 0) ::close(fd);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  fs::remove_all(dir);
  return 0;
}
