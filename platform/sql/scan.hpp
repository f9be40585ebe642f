#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/core/datetime.hpp"
#include "platform/core/error.hpp"
#include "platform/core/nullable.hpp"
#include "platform/core/value.hpp"

// Conversions at the boundary with the database: typed values to untyped
// binds, and delivered column values into typed fields.
namespace platform::sql {

using core::DateTime;
using core::Error;
using core::Nullable;
using core::Status;
using core::Value;

// Sentinels for is().
const Error& errNoRows();   // "sql: no rows in result set"
const Error& errTxDone();   // the transaction was committed or rolled back

// A type that fills itself from a delivered value (the text enumerations).
template <class T>
concept Scanner = requires(T& t, const Value& v) {
  { t.Scan(v) } -> std::same_as<Status>;
};

// A type that binds as a value of its own choosing.
template <class T>
concept Valuer = requires(const T& t) {
  { t.toValue() } -> std::convertible_to<Value>;
};

// A column value of the current row as the client delivered it, viewed in
// place: text stays in the client's buffer until a field takes its copy.
struct Cell {
  enum class Kind { Null, Int, Double, Bytes, DateTime };
  Kind kind = Kind::Null;
  std::int64_t i = 0;
  double d = 0;
  std::string_view bytes;
  DateTime time;

  bool isNull() const { return kind == Kind::Null; }
  // The untyped value: int64, float64, a copy of the bytes, DateTime or absent.
  Value toValue() const;
  // Named as Value::typeName() names the same kind.
  const char* typeName() const;
};

Status scanValue(const Cell& src, std::string& dest);
Status scanValue(const Cell& src, std::int64_t& dest);
Status scanValue(const Cell& src, std::int32_t& dest);
Status scanValue(const Cell& src, std::int8_t& dest);
Status scanValue(const Cell& src, bool& dest);
Status scanValue(const Cell& src, double& dest);
Status scanValue(const Cell& src, DateTime& dest);
Status scanValue(const Cell& src, Value& dest);

template <Scanner T>
Status scanValue(const Cell& src, T& dest) {
  return dest.Scan(src.toValue());
}

template <class T>
Status scanValue(const Cell& src, Nullable<T>& dest) {
  if (src.isNull()) {
    dest = Nullable<T>();
    return {};
  }
  if (auto st = scanValue(src, dest.value); !st) return st;
  dest.valid = true;
  return {};
}

// "sql: Scan error on column index %d, name %q: cause".
Error scanError(std::size_t index, std::string_view name, const Error& cause);

// Go-style %q: double quotes, with backslash escapes for quotes, backslashes
// and control bytes.
std::string quote(std::string_view s);

inline Value toValue(const Value& v) { return v; }
// Flags travel as 0 or 1, which every integer or flag column accepts.
inline Value toValue(bool b) { return Value(static_cast<std::int64_t>(b ? 1 : 0)); }
template <std::integral T>
  requires(!std::same_as<T, bool>)
Value toValue(T i) {
  static_assert(sizeof(T) < 8 || std::is_signed_v<T>, "unsigned 64-bit binds do not fit the untyped integer");
  return Value(static_cast<std::int64_t>(i));
}
inline Value toValue(double d) { return Value(d); }
inline Value toValue(const std::string& s) { return Value(s); }
inline Value toValue(std::string_view s) { return Value(s); }
inline Value toValue(const char* s) { return Value(s); }
inline Value toValue(const DateTime& t) { return Value(t); }
template <Valuer T>
Value toValue(const T& t) {
  return t.toValue();
}
template <class T>
Value toValue(const Nullable<T>& n) {
  return n.valid ? toValue(n.value) : Value();
}

}  // namespace platform::sql
