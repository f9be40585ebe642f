/*
 * Implements a tree of shared cancellation states. Each derived context registers a callback on
 * its parent's stop source, so a cancel travels down the tree but not up. Deadlines are copied at
 * derivation and merely compared with the clock in err().
 */
#include "platform/core/context.hpp"

#include <functional>

namespace platform::core {

struct Context::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;  // keeps the parent's source alive for the callback
  // Declared last so that it is destroyed first: the callback is unregistered before the parent is
  // released.
  std::optional<std::stop_callback<std::function<void()>>> link;
};

Context Context::background() { return Context(nullptr); }

Context Context::withCancel() const {
  auto s = std::make_shared<State>();
  if (state_) {
    s->deadline = state_->deadline;
    s->parent = state_;
    std::stop_source child = s->source;
    // The callback holds only the child's stop source, not its State, so no ownership cycle forms.
    // If the parent is already stopped, it runs during emplace and the child starts out cancelled.
    s->link.emplace(state_->source.get_token(), std::function<void()>([child]() mutable { child.request_stop(); }));
  }
  return Context(std::move(s));
}

Context Context::withDeadline(Clock::time_point d) const {
  Context c = withCancel();
  if (!c.state_->deadline || d < *c.state_->deadline) c.state_->deadline = d;
  return c;
}

void Context::cancel() const {
  if (state_) state_->source.request_stop();
}

std::stop_token Context::stopToken() const {
  if (!state_) return {};
  return state_->source.get_token();
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

std::optional<Error> Context::err() const {
  if (!state_) return std::nullopt;
  // Cancellation is tested first, so it is the reason reported even when the deadline has passed
  // too.
  if (state_->source.stop_requested()) return canceled();
  if (state_->deadline && Clock::now() >= *state_->deadline) return deadlineExceeded();
  return std::nullopt;
}

const Error& Context::canceled() {
  static const Error e("context canceled");
  return e;
}

const Error& Context::deadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

}  // namespace platform::core
