#include "platform/sql/scan.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace platform::sql {

const Error& errNoRows() {
  static const Error e("sql: no rows in result set");
  return e;
}

const Error& errTxDone() {
  static const Error e("sql: transaction has already been committed or rolled back");
  return e;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Error scanError(std::size_t index, std::string_view name, const Error& cause) {
  return core::wrap(fmt::format("sql: Scan error on column index {}, name {}", index, quote(name)), cause);
}

namespace {

Error nullError(std::string_view kind) { return Error(fmt::format("converting NULL to {} is unsupported", kind)); }

Error unsupported(const Value& src, std::string_view kind) {
  return Error(fmt::format("unsupported scan, storing {} into {}", src.typeName(), kind));
}

// The text of a delivered value, for the kinds that have one.
const std::string* textOf(const Value& src) {
  if (auto t = src.asText()) return t;
  if (auto b = src.asBytes()) return &b->data;
  return nullptr;
}

template <class T>
Status scanInteger(const Value& src, T& dest, std::string_view kind) {
  if (src.isNull()) return core::fail(nullError(kind));
  std::int64_t v = 0;
  if (auto i = src.asInt()) {
    v = *i;
  } else if (auto b = src.asBool()) {
    v = *b ? 1 : 0;
  } else if (auto t = textOf(src)) {
    auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
    if (ec == std::errc::result_out_of_range) {
      return core::fail(fmt::format("converting {} {} to {}: value out of range", src.typeName(), quote(*t), kind));
    }
    if (ec != std::errc() || p != t->data() + t->size()) {
      return core::fail(fmt::format("converting {} {} to {}: invalid syntax", src.typeName(), quote(*t), kind));
    }
  } else {
    return core::fail(unsupported(src, kind));
  }
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
    return core::fail(fmt::format("converting {} {} to {}: value out of range", src.typeName(), v, kind));
  }
  dest = static_cast<T>(v);
  return {};
}

}  // namespace

Status scanValue(const Value& src, std::string& dest) {
  if (auto t = textOf(src)) {
    dest = *t;
  } else if (auto i = src.asInt()) {
    dest = fmt::format("{}", *i);
  } else if (auto d = src.asDouble()) {
    dest = fmt::format("{}", *d);
  } else if (auto b = src.asBool()) {
    dest = *b ? "1" : "0";
  } else if (auto t = src.asDateTime()) {
    dest = t->toString();
  } else if (src.isNull()) {
    return core::fail(nullError("string"));
  } else {
    return core::fail(unsupported(src, "string"));
  }
  return {};
}

Status scanValue(const Value& src, std::int64_t& dest) { return scanInteger(src, dest, "int64"); }
Status scanValue(const Value& src, std::int32_t& dest) { return scanInteger(src, dest, "int32"); }
Status scanValue(const Value& src, std::int8_t& dest) { return scanInteger(src, dest, "int8"); }

Status scanValue(const Value& src, bool& dest) {
  if (auto b = src.asBool()) {
    dest = *b;
    return {};
  }
  std::int64_t v = 0;
  if (auto i = src.asInt()) {
    v = *i;
  } else if (auto t = textOf(src); t && (*t == "0" || *t == "1")) {
    v = *t == "1";
  } else if (src.isNull()) {
    return core::fail(nullError("bool"));
  } else if (t) {
    return core::fail(fmt::format("converting {} {} to bool: not 0 or 1", src.typeName(), quote(*t)));
  } else {
    return core::fail(unsupported(src, "bool"));
  }
  if (v != 0 && v != 1) return core::fail(fmt::format("converting {} {} to bool: not 0 or 1", src.typeName(), v));
  dest = v == 1;
  return {};
}

Status scanValue(const Value& src, double& dest) {
  if (auto d = src.asDouble()) {
    dest = *d;
  } else if (auto i = src.asInt()) {
    dest = static_cast<double>(*i);
  } else if (auto t = textOf(src)) {
    auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), dest);
    if (ec != std::errc() || p != t->data() + t->size()) {
      return core::fail(fmt::format("converting {} {} to float64: invalid syntax", src.typeName(), quote(*t)));
    }
  } else if (src.isNull()) {
    return core::fail(nullError("float64"));
  } else {
    return core::fail(unsupported(src, "float64"));
  }
  return {};
}

Status scanValue(const Value& src, DateTime& dest) {
  if (auto t = src.asDateTime()) {
    dest = *t;
    return {};
  }
  if (src.isNull()) return core::fail(nullError("datetime"));
  return core::fail(unsupported(src, "datetime"));
}

Status scanValue(const Value& src, Value& dest) {
  dest = src;
  return {};
}

}  // namespace platform::sql
