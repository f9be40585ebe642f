/*
 * One thread waits in epoll for sockets whose peer has hung up and cancels the context registered
 * with each. watch() files the context under a ticket, run() takes it out when that ticket's event
 * arrives, and unwatch() withdraws it; the mutex guards the map they share.
 */
#include "platform/http/server/hangup.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform::http {

HangupWatcher::HangupWatcher() : epfd_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (epfd_ >= 0 && ::pipe2(wake_, O_CLOEXEC) == 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wake_[0], &ev);
    thread_ = std::thread([this] { run(); });
  }
}

HangupWatcher::~HangupWatcher() {
  // Without a thread, setup failed and watch() returns 0. Otherwise the byte must precede the
  // join, since run() waits with no time-out.
  if (thread_.joinable()) {
    char b = 0;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
  }
  for (int fd : {wake_[0], wake_[1], epfd_})
    if (fd >= 0) ::close(fd);
}

uint64_t HangupWatcher::watch(int fd, const core::Context& ctx) {
  if (!thread_.joinable()) return 0;
  std::lock_guard lock(mu_);
  uint64_t id = ++next_;
  epoll_event ev{};
  // One-shot: a half-closed peer would otherwise report without end.
  ev.events = EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = id;
  // The lock is still held, so an event that fires at once finds its entry in run().
  if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  watched_.emplace(id, ctx);
  return id;
}

void HangupWatcher::unwatch(uint64_t ticket, int fd) {
  if (ticket == 0) return;
  std::lock_guard lock(mu_);
  watched_.erase(ticket);
  ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
}

void HangupWatcher::run() {
  epoll_event events[64];
  while (true) {
    int n = ::epoll_wait(epfd_, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Cancelling runs the request's stop callbacks (a query being killed,
    // say); they run outside the lock so no connection waits on them.
    std::vector<core::Context> doomed;
    {
      std::lock_guard lock(mu_);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == 0) return;
        auto it = watched_.find(events[i].data.u64);
        // unwatch() may have run after epoll_wait returned; a ticket, unlike a descriptor number,
        // cannot then match a newer request.
        if (it == watched_.end()) continue;
        doomed.push_back(std::move(it->second));
        watched_.erase(it);
      }
    }
    for (const auto& ctx : doomed) ctx.cancel();
  }
}

}  // namespace platform::http
