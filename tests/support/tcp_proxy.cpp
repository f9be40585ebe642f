/*
 * Relays TCP connections between clients and a server on the loopback interface, and can freeze or
 * break them on request. A single background thread owns all the connections; callers reach it
 * through two atomics, the mode and the stop flag, which it reads once per round. Each client is
 * paired with its own connection to the target.
 */
#include "tests/support/tcp_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace kel::testing {

namespace {

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TcpProxy::TcpProxy(int targetPort) : target_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  // Binding to port 0 let the kernel choose, so the real port is read back. The socket already
  // listens before the thread starts, so early clients queue.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

TcpProxy::~TcpProxy() {
  // The thread sees the flag at its next round; the listener is closed after the join because the
  // thread still polls it.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

// One thread, one poll over every pair: the proxy is for a handful of
// connections of one test.
void TcpProxy::run() {
  std::vector<std::pair<int, int>> pairs;  // client, server
  // These clients stay unanswered even after a return to forward; a cut or the end closes them.
  std::vector<int> held;                   // accepted while stalled, never answered
  auto closeAll = [&] {
    for (auto [c, s] : pairs) ::close(c), ::close(s);
    for (int c : held) ::close(c);
    pairs.clear();
    held.clear();
  };
  while (!stop_) {
    // One copy per round keeps the poll set and the forwarding below in agreement when the mode
    // changes midway.
    Mode mode = mode_;
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    if (mode == Mode::forward) {
      for (auto [c, s] : pairs) fds.push_back({c, POLLIN, 0}), fds.push_back({s, POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), 20);
    if (mode == Mode::cut) closeAll();
    // Pair i sits at fds[1 + 2i] and fds[2 + 2i]: five entries mean two pairs.
    std::size_t polled = (fds.size() - 1) / 2;  // pairs accepted below wait for the next round
    if (fds[0].revents & POLLIN) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        if (mode == Mode::cut) {
          ::close(c);
        } else if (mode == Mode::stall) {
          held.push_back(c);
        } else if (int s = connectTo(target_); s >= 0) {
          pairs.emplace_back(c, s);
        } else {
          ::close(c);
        }
      }
    }
    if (mode != Mode::forward) continue;
    char buf[16384];
    for (std::size_t i = 0; i < polled;) {
      auto [c, s] = pairs[i];
      bool closed = false;
      for (int k = 0; k < 2 && !closed; ++k) {
        const pollfd& p = fds[1 + 2 * i + k];
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(p.fd, buf, sizeof buf);
        // End of file on either side closes both. MSG_NOSIGNAL turns a vanished peer into an error
        // instead of a SIGPIPE.
        if (n <= 0 || ::send(k == 0 ? s : c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) closed = true;
      }
      if (closed) {
        ::close(c), ::close(s);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
        --polled;
        // Both lists shrink together so that index i still names the same pair in each.
        fds.erase(fds.begin() + 1 + 2 * static_cast<std::ptrdiff_t>(i), fds.begin() + 3 + 2 * static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  closeAll();
}

}  // namespace kel::testing
