#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>

namespace platform::smtp::detail {

// An event loop costs an epoll set, an eventfd and a timerfd to build and to
// tear down, as much as a mail's whole dialogue on loopback. A session borrows
// one for its lifetime (each stays with one session at a time, so nothing of
// another session ever runs in it) and hands it back for the next.
struct LoopLease {
  std::unique_ptr<boost::asio::io_context> io;
  LoopLease();
  LoopLease(const LoopLease&) = delete;
  LoopLease& operator=(const LoopLease&) = delete;
  ~LoopLease();
};

}  // namespace platform::smtp::detail
