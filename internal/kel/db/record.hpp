#pragma once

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

}  // namespace kel::db
