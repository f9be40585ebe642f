#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/core/error.hpp"

namespace platform::core {

// Cancellation and an optional deadline, passed first to every operation that
// does I/O on behalf of a caller. Copies share state: cancelling any copy of a
// context cancels it and every context derived from it.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never cancelled, no deadline.
  static Context background();

  // A child that can be cancelled on its own (cancel()) and is cancelled with
  // its parent.
  Context withCancel() const;
  // A cancellable child whose deadline is the earlier of the parent's and d.
  Context withDeadline(Clock::time_point d) const;
  Context withTimeout(Clock::duration t) const { return withDeadline(Clock::now() + t); }

  // Cancels this context and its children; a no-op on background().
  void cancel() const;

  // Fires on cancel() (not on the deadline: callers that block check
  // deadline() themselves).
  std::stop_token stopToken() const;
  std::optional<Clock::time_point> deadline() const;

  // The reason the context is done, or nothing while it is live.
  std::optional<Error> err() const;
  bool done() const { return err().has_value(); }

  // Sentinels for is(): "context canceled" and "context deadline exceeded".
  static const Error& canceled();
  static const Error& deadlineExceeded();

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;  // null for background
};

}  // namespace platform::core
