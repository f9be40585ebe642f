/*
 * Marks a handler by wrapping it in a private type, which std::function's target() can recognise
 * later without calling it.
 */
#include "platform/http/handler.hpp"

namespace platform::http {

namespace {

struct NonBlocking {
  Handler h;
  void operator()(ResponseWriter& w, const Request& r) const { h(w, r); }
};

}  // namespace

Handler nonBlocking(Handler h) {
  if (isNonBlocking(h)) return h;
  return NonBlocking{std::move(h)};
}

bool isNonBlocking(const Handler& h) { return h.target<NonBlocking>() != nullptr; }

}  // namespace platform::http
