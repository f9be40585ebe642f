#pragma once

#include <chrono>
#include <thread>

namespace kel::testing {

// Asks `done` until it holds or `limit` has passed, and says whether it held.
// The one way tests wait for something another thread or process does:
// nothing is timed, the limit only keeps a broken run from hanging.
template <class Predicate>
bool eventually(Predicate&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kel::testing
