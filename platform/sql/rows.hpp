#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/core/value.hpp"
#include "platform/sql/scan.hpp"

namespace platform::sql {

namespace detail {
class Cursor;
}

// A result set being stepped through. It holds its connection (and the
// statement) until close(), which every way out reaches: the destructor
// closes too, and closing twice does no harm.
class Rows {
 public:
  Rows();
  explicit Rows(std::unique_ptr<detail::Cursor> cursor);
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  // Steps to the next row; false at the end or on a failure (see err()).
  bool next();
  const std::vector<std::string>& columns() const;
  // The current row's column i, as the server delivered it; a view valid
  // until the next step.
  core::Result<Cell> column(std::size_t i);
  Status column(std::size_t i, Cell& out);

  // Reads the current row into dest, column i into the i-th destination.
  template <class... D>
  Status scan(D&... dest) {
    if (auto st = checkScan(sizeof...(D)); !st) return st;
    std::size_t i = 0;
    Status st;
    Cell cell;
    (void)((st = scanColumn(i++, cell, dest), st.has_value()) && ...);
    return st;
  }

  Status close();
  // The failure that ended stepping early, if any.
  const std::optional<Error>& err() const { return err_; }

 private:
  template <class D>
  Status scanColumn(std::size_t i, Cell& cell, D& dest) {
    Status st = readCell(i, cell);
    if (st) st = scanValue(cell, dest);
    if (!st) return core::fail(scanError(i, columns()[i], st.error()));
    return {};
  }
  Status checkScan(std::size_t count) const;
  // Column i of the current row, unchecked: scan() has checked already.
  Status readCell(std::size_t i, Cell& cell);

  std::unique_ptr<detail::Cursor> cursor_;
  detail::Cursor* cells_ = nullptr;  // valid while cursor_ is
  std::optional<Error> err_;
  std::optional<Error> closeErr_;
  bool onRow_ = false;
  bool closed_ = false;
};

// The result of a single-row query; a failure of the query shows on scan().
class Row {
 public:
  explicit Row(core::Result<Rows> rows) : rows_(std::move(rows)) {}

  // Reads the first row into dest and releases the rest; errNoRows() when
  // there is no row.
  template <class... D>
  Status scan(D&... dest) {
    if (!rows_) return core::fail(rows_.error());
    if (!rows_->next()) {
      auto err = rows_->err();
      auto st = rows_->close();
      if (err) return core::fail(*err);
      if (!st) return st;
      return core::fail(errNoRows());
    }
    auto st = rows_->scan(dest...);
    auto closed = rows_->close();
    if (!st) return st;
    return closed;
  }
  const core::Result<Rows>& rows() const { return rows_; }

 private:
  core::Result<Rows> rows_;
};

}  // namespace platform::sql
