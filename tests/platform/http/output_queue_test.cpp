// What a connection's output queue says after a flush, over a real socket
// pair whose sending side is small and non-blocking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/server/output_queue.hpp"

using platform::http::OutputBudget;
using platform::http::OutputQueue;

namespace {

constexpr size_t kBig = 1 << 20;  // far more than the socket takes at once

struct Pair {
  Pair() {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd);
    int small = 16 * 1024;
    ::setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::fcntl(fd[0], F_SETFL, ::fcntl(fd[0], F_GETFL) | O_NONBLOCK);
  }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void closeClient() { ::close(std::exchange(fd[1], -1)); }
  int fd[2];  // the server's end, the client's
};

// A temporary file of n bytes.
struct TempFile {
  explicit TempFile(size_t n) {
    FILE* f = std::tmpfile();
    fd = ::dup(::fileno(f));
    std::fclose(f);
    std::string bytes(n, 'f');
    (void)!::write(fd, bytes.data(), bytes.size());
  }
  ~TempFile() { ::close(fd); }
  int fd;
};

}  // namespace

TEST(OutputQueue, FlushOutcomes) {
  TempFile file(kBig);
  const std::string big(kBig, 'b');
  const std::string_view bigPart = big;
  std::unique_ptr<OutputBudget> budget;
  struct Case {
    const char* name;
    std::function<void(OutputQueue&, Pair&)> before;
    bool clientReads;  // reads all until the queue is empty or stuck
    OutputQueue::Flushed want;
    bool holds;       // bytes counted in the budget still wait
    size_t received;  // by a client that reads
  } cases[] = {
      {"nothing queued", [](OutputQueue&, Pair&) {}, false, OutputQueue::Flushed::All, false, 0},
      {"more bytes than the socket takes", [&](OutputQueue& q, Pair&) { (void)q.send(std::span(&bigPart, 1), false); },
       false, OutputQueue::Flushed::Blocked, true, 0},
      {"bytes, read by the client", [&](OutputQueue& q, Pair&) { (void)q.send(std::span(&bigPart, 1), false); },
       true, OutputQueue::Flushed::All, false, kBig},
      {"a worker's bytes behind a file range",
       [&](OutputQueue& q, Pair&) {
         (void)q.send(std::span(&bigPart, 1), false);
         (void)q.sendFile(file.fd, 0, kBig);
         budget->take(4);  // as the worker that made them does
         q.append("tail");
       },
       true, OutputQueue::Flushed::All, false, 2 * kBig + 4},
      {"the client gone",
       [&](OutputQueue& q, Pair& p) {
         (void)q.send(std::span(&bigPart, 1), false);
         p.closeClient();
       },
       false, OutputQueue::Flushed::Broken, true, 0},
      {"a file shorter than its queued range",
       [&](OutputQueue& q, Pair&) {
         (void)q.send(std::span(&bigPart, 1), false);
         (void)q.sendFile(file.fd, kBig / 2, kBig);
       },
       true, OutputQueue::Flushed::Broken, false, kBig + kBig / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    budget = std::make_unique<OutputBudget>(64 << 20);
    OutputQueue q(pair.fd[0], *budget);
    c.before(q, pair);
    bool moved = false;
    OutputQueue::Flushed got = q.flush(moved);
    size_t received = 0;
    char buf[64 * 1024];
    while (c.clientReads && got == OutputQueue::Flushed::Blocked) {
      ssize_t n = ::read(pair.fd[1], buf, sizeof buf);
      if (n <= 0) break;
      received += static_cast<size_t>(n);
      got = q.flush(moved);
    }
    // What the last flush left is still in the socket.
    if (c.clientReads) {
      pair.fd[0] = (::close(pair.fd[0]), -1);
      for (ssize_t n; (n = ::read(pair.fd[1], buf, sizeof buf)) > 0;) received += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, c.want);
    if (c.clientReads) {
      EXPECT_EQ(received, c.received);
    }
    // Bytes waiting are counted in the budget, and only they.
    EXPECT_EQ(q.holdsBudget(), c.holds);
    EXPECT_EQ(budget->used() > 0, c.holds);
    q.drop();
    EXPECT_EQ(budget->used(), 0u);
    EXPECT_TRUE(q.empty());
  }
}
