#pragma once

#include <utility>

namespace platform::core {

// A value with a valid flag; invalid means SQL NULL. An invalid Nullable holds
// the empty or zero value of T.
template <class T>
struct Nullable {
  T value{};
  bool valid = false;

  Nullable() = default;
  Nullable(T v) : value(std::move(v)), valid(true) {}  // NOLINT: implicit on purpose
  static Nullable null() { return Nullable(); }

  bool operator==(const Nullable&) const = default;
};

}  // namespace platform::core
