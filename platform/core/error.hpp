#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform::core {

// An error value with a message and an optional cause. Copies share identity,
// so a sentinel (a static Error) can be recognised anywhere in a cause chain.
class Error {
 public:
  Error();
  explicit Error(std::string message);
  // An error of its own text that keeps `cause` for is(): for an error that
  // says more than its sentinel (which quote, which step) and must still be
  // recognised as that sentinel.
  Error(std::string message, Error cause);

  // The full text: for a wrapped error "step: cause text".
  const std::string& text() const { return node_->text; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause.get(); }

  // Same identity (the very error, or a copy of it).
  bool sameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<const Node> node_;
  friend Error wrap(std::string_view step, Error cause);
};

// "step: cause" with the cause kept for is().
Error wrap(std::string_view step, Error cause);

// True when err or any error in its cause chain is target (by identity).
bool is(const Error& err, const Error& target);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace platform::core
