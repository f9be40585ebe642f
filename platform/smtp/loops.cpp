#include "platform/smtp/loops.hpp"

#include <mutex>
#include <vector>

namespace platform::smtp::detail {

namespace {

// As many as sessions ever ran at once, up to a few; the rest go.
constexpr std::size_t kKept = 8;

std::mutex& mu() {
  static auto* m = new std::mutex;
  return *m;
}

std::vector<std::unique_ptr<boost::asio::io_context>>& idle() {
  // Never destroyed: sessions may end during the process's exit.
  static auto* loops = new std::vector<std::unique_ptr<boost::asio::io_context>>;
  return *loops;
}

}  // namespace

LoopLease::LoopLease() {
  {
    std::lock_guard lock(mu());
    if (!idle().empty()) {
      io = std::move(idle().back());
      idle().pop_back();
      return;
    }
  }
  io = std::make_unique<boost::asio::io_context>();
}

LoopLease::~LoopLease() {
  if (!io) return;
  std::lock_guard lock(mu());
  if (idle().size() < kKept) idle().push_back(std::move(io));
}

}  // namespace platform::smtp::detail
