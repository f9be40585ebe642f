/*
 * Turns a call's argument values into the MYSQL_BIND array the client library reads on execution.
 * Numbers and date-times are copied into one slot per argument, while text and bytes stay where
 * they are. A failed build leaves the arrays half filled, so use them only after success.
 */
#include "platform/sql/binds.hpp"

#include <fmt/format.h>

namespace platform::sql::detail {

using core::Status;
using core::Value;

Status ParamBinds::build(Binds values) {
  std::size_t n = values.size();
  // Assigning anew also clears what an earlier build left behind.
  binds_.assign(n, MYSQL_BIND{});
  slots_.assign(n, Slot{});
  for (std::size_t i = 0; i < n; ++i) {
    MYSQL_BIND& b = binds_[i];
    Slot& slot = slots_[i];
    const Value& v = values[i];
    if (v.isNull()) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (auto p = v.asBool()) {
      slot.i = *p ? 1 : 0;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &slot.i;
    } else if (auto p = v.asInt()) {
      slot.i = *p;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &slot.i;
    } else if (auto p = v.asDouble()) {
      slot.d = *p;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &slot.d;
    } else if (auto p = v.asText()) {
      b.buffer_type = MYSQL_TYPE_STRING;
      // Only the address is stored, so the caller's value must outlive the statement's execution.
      b.buffer = const_cast<char*>(p->data());
      b.buffer_length = p->size();
    } else if (auto p = v.asBytes()) {
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = const_cast<char*>(p->data.data());
      b.buffer_length = p->data.size();
    } else if (auto p = v.asDateTime()) {
      MYSQL_TIME& t = slot.t;
      t.time_type = MYSQL_TIMESTAMP_DATETIME;
      // The zero DateTime goes as the all-zero value, which stores the zero date.
      if (!p->isZero()) {
        core::Civil c = p->utc().civil();
        // Checked before the cast below, which would turn year -1 into a huge unsigned number.
        if (c.year < 1 || c.year > 9999) return core::fail(fmt::format("year is not in the range [1, 9999]: {}", c.year));
        t.year = static_cast<unsigned>(c.year);
        t.month = c.month;
        t.day = c.day;
        t.hour = c.hour;
        t.minute = c.minute;
        t.second = c.second;
        t.second_part = c.micro;
      }
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &t;
    } else {
      // Arguments are numbered from 1 in the message: index 2 is reported as $3.
      return core::fail(fmt::format("sql: converting argument ${} type: unsupported type {}", i + 1, v.typeName()));
    }
  }
  return {};
}

}  // namespace platform::sql::detail
