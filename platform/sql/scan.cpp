/*
 * Converts delivered column cells into typed fields, reporting failure through the returned
 * Status. The scanValue overloads choose by the cell's kind, and the integer ones share
 * scanInteger. The header's templates for Nullable and Scanner types build on these overloads and
 * on Cell::toValue. Conversion messages name the source and target types but not the column;
 * scanError wraps them with its index and quoted name.
 */
#include "platform/sql/scan.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace platform::sql {

// The function-local static is built on the first call and shared by every later one, so the
// returned reference stays valid between calls.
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
  // Unsigned, because with a signed char the bytes from 0x80 up would be negative, pass the test
  // below 0x20 and be escaped; as it is, UTF-8 text goes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Two hex digits, zero-padded: byte 1 becomes \x01.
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

Value Cell::toValue() const {
  switch (kind) {
    case Kind::Null: return Value();
    case Kind::Int: return Value(i);
    case Kind::Double: return Value(d);
    case Kind::Bytes: return Value(core::Bytes{std::string(bytes)});
    case Kind::DateTime: return Value(time);
  }
  return Value();
}

const char* Cell::typeName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Int: return "int64";
    case Kind::Double: return "float64";
    case Kind::Bytes: return "bytes";
    case Kind::DateTime: return "datetime";
  }
  return "unknown";
}

namespace {

using Kind = Cell::Kind;

// Nullable destinations deal with NULL before calling a scanValue overload, so this error arises
// for plain fields.
Error nullError(std::string_view kind) { return Error(fmt::format("converting NULL to {} is unsupported", kind)); }

Error unsupported(const Cell& src, std::string_view kind) {
  return Error(fmt::format("unsupported scan, storing {} into {}", src.typeName(), kind));
}

// Works in 64 bits whatever T is and narrows last, so dest keeps its old value on every failure. A
// Double cell is refused as unsupported rather than rounded.
template <class T>
Status scanInteger(const Cell& src, T& dest, std::string_view kind) {
  std::int64_t v = 0;
  switch (src.kind) {
    case Kind::Int: v = src.i; break;
    case Kind::Bytes: {
      auto [p, ec] = std::from_chars(src.bytes.data(), src.bytes.data() + src.bytes.size(), v);
      if (ec == std::errc::result_out_of_range) {
        return core::fail(fmt::format("converting {} {} to {}: value out of range", src.typeName(), quote(src.bytes), kind));
      }
      // The parse must use up the whole text: "12ab" stops at the a and fails, as do empty text
      // and a leading space or plus sign.
      if (ec != std::errc() || p != src.bytes.data() + src.bytes.size()) {
        return core::fail(fmt::format("converting {} {} to {}: invalid syntax", src.typeName(), quote(src.bytes), kind));
      }
      break;
    }
    case Kind::Null: return core::fail(nullError(kind));
    default: return core::fail(unsupported(src, kind));
  }
  // Catches what fits 64 bits but not T: "300" parses as 300, then fails for int8, whose maximum
  // is 127. For int64 it can't trigger.
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
    return core::fail(fmt::format("converting {} {} to {}: value out of range", src.typeName(), v, kind));
  }
  dest = static_cast<T>(v);
  return {};
}

}  // namespace

Status scanValue(const Cell& src, std::string& dest) {
  switch (src.kind) {
    case Kind::Bytes: dest.assign(src.bytes); return {};
    case Kind::Int: dest = fmt::format("{}", src.i); return {};
    case Kind::Double: dest = fmt::format("{}", src.d); return {};
    case Kind::DateTime: dest = src.time.toString(); return {};
    case Kind::Null: break;
  }
  return core::fail(nullError("string"));
}

Status scanValue(const Cell& src, std::int64_t& dest) { return scanInteger(src, dest, "int64"); }
Status scanValue(const Cell& src, std::int32_t& dest) { return scanInteger(src, dest, "int32"); }
Status scanValue(const Cell& src, std::int8_t& dest) { return scanInteger(src, dest, "int8"); }

// Accepts exactly 0 or 1, as an integer or as one-character text, so "01", "true" and the integer
// 2 are all errors.
Status scanValue(const Cell& src, bool& dest) {
  std::int64_t v = 0;
  if (src.kind == Kind::Int) {
    v = src.i;
  } else if (src.kind == Kind::Bytes && (src.bytes == "0" || src.bytes == "1")) {
    v = src.bytes == "1";
  } else if (src.kind == Kind::Null) {
    return core::fail(nullError("bool"));
  } else if (src.kind == Kind::Bytes) {
    return core::fail(fmt::format("converting {} {} to bool: not 0 or 1", src.typeName(), quote(src.bytes)));
  } else {
    return core::fail(unsupported(src, "bool"));
  }
  if (v != 0 && v != 1) return core::fail(fmt::format("converting {} {} to bool: not 0 or 1", src.typeName(), v));
  dest = v == 1;
  return {};
}

Status scanValue(const Cell& src, double& dest) {
  switch (src.kind) {
    case Kind::Double: dest = src.d; return {};
    // Integers beyond 2^53 in magnitude may be rounded here, without an error.
    case Kind::Int: dest = static_cast<double>(src.i); return {};
    case Kind::Bytes: {
      auto [p, ec] = std::from_chars(src.bytes.data(), src.bytes.data() + src.bytes.size(), dest);
      if (ec != std::errc() || p != src.bytes.data() + src.bytes.size()) {
        return core::fail(fmt::format("converting {} {} to float64: invalid syntax", src.typeName(), quote(src.bytes)));
      }
      return {};
    }
    case Kind::Null: return core::fail(nullError("float64"));
    default: return core::fail(unsupported(src, "float64"));
  }
}

// Text is not parsed as a date; a Bytes cell is refused as unsupported.
Status scanValue(const Cell& src, DateTime& dest) {
  if (src.kind == Kind::DateTime) {
    dest = src.time;
    return {};
  }
  if (src.isNull()) return core::fail(nullError("datetime"));
  return core::fail(unsupported(src, "datetime"));
}

// Cannot report a conversion error: NULL becomes an absent Value instead of failing.
Status scanValue(const Cell& src, Value& dest) {
  dest = src.toValue();
  return {};
}

}  // namespace platform::sql
