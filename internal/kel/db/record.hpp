#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

namespace kel::db {

// One field of a record: its external name (the column or alias it reads)
// and where it lives. A record lists its fields once, in select-list or bind
// order, as `static constexpr auto fields()`; scanning and binding walk that
// list, so no operation spells out its columns a second time.
template <class R, class T>
struct Field {
  std::string_view name;
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member) {
  return {name, member};
}

template <class T>
concept Record = requires { T::fields(); };

// A statement text joined at compile time from literal pieces, so that a
// select list or a join that several statements share is written once and
// each statement is still one constant sent unchanged.
template <std::size_t... N>
struct StatementText {
  std::array<char, (N + ...) - sizeof...(N) + 1> chars{};

  constexpr explicit StatementText(const char (&... parts)[N]) {
    std::size_t at = 0;
    ((copy(parts, N - 1, at)), ...);
  }
  constexpr operator std::string_view() const { return {chars.data(), chars.size() - 1}; }

 private:
  constexpr void copy(const char* p, std::size_t n, std::size_t& at) {
    for (std::size_t i = 0; i < n; ++i) chars[at++] = p[i];
  }
};

}  // namespace kel::db
