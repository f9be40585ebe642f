#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <mysql.h>

#include "platform/core/error.hpp"
#include "platform/core/value.hpp"
#include "platform/sql/dbtx.hpp"

namespace platform::sql::detail {

// A result set as the client delivers it, one row at a time.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual const std::vector<std::string>& columns() const = 0;
  // True when a row is current, false at the end.
  virtual core::Result<bool> fetch() = 0;
  // The current row's column i: integers as int64, floating point as double,
  // DATE/DATETIME/TIMESTAMP as UTC DateTime, everything else as its bytes,
  // NULL as absent.
  virtual Status column(std::size_t i, Cell& out) = 0;
  // The cursor that holds the row data, for reading columns without going
  // through wrappers on every value.
  virtual Cursor& cells() { return *this; }
  // Releases the result; a second call does nothing.
  virtual core::Status close() = 0;
};

}  // namespace platform::sql::detail
