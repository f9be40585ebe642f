/*
 * Builds errors as shared immutable nodes linked to their causes, and searches such chains by node
 * address rather than by text.
 */
#include "platform/core/error.hpp"

namespace platform::core {

// Each call allocates a node, so two default errors are not the same error.
Error::Error() : node_(std::make_shared<Node>()) {}

Error::Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), nullptr})) {}

Error::Error(std::string message, Error cause)
    : node_(std::make_shared<Node>(Node{std::move(message), std::make_shared<const Error>(std::move(cause))})) {}

Error wrap(std::string_view step, Error cause) {
  Error e;
  std::string text;
  text.reserve(step.size() + 2 + cause.text().size());
  // The text must be assembled before cause is moved into the new node.
  text.append(step).append(": ").append(cause.text());
  e.node_ = std::make_shared<Error::Node>(Error::Node{std::move(text), std::make_shared<const Error>(std::move(cause))});
  return e;
}

bool is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->sameAs(target)) return true;
  }
  return false;
}

}  // namespace platform::core
