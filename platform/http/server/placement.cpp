#include "platform/http/server/placement.hpp"

#include <algorithm>

namespace platform::http {

namespace {

// How far a loop may run ahead of the least loaded one before it is passed
// over: half as many again, plus a few so that the first connections of a
// client are not split up.
bool tooFarAhead(size_t count, size_t least) { return count > least + least / 2 + 16; }

}  // namespace

size_t placeConnection(int incomingCpu, std::span<const size_t> live, size_t& next) {
  if (live.size() <= 1) return 0;
  size_t choice = incomingCpu >= 0 ? static_cast<size_t>(incomingCpu) % live.size() : next++ % live.size();
  size_t least = static_cast<size_t>(std::min_element(live.begin(), live.end()) - live.begin());
  return tooFarAhead(live[choice], live[least]) ? least : choice;
}

}  // namespace platform::http
