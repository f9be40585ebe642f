/*
 * Steps through a cursor and guards access to its cells. next() must return true before a column
 * can be read, and onRow_ records that. A fetch failure stays in err_ and a close failure in
 * closeErr_, both readable after the cursor is gone.
 */
#include "platform/sql/rows.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/sql/cursor.hpp"

namespace platform::sql {

Rows::Rows() = default;
Rows::Rows(std::unique_ptr<detail::Cursor> cursor) : cursor_(std::move(cursor)) {
  if (cursor_) cells_ = &cursor_->cells();
}
Rows::Rows(Rows&& o) noexcept
    : cursor_(std::move(o.cursor_)),
      cells_(std::exchange(o.cells_, nullptr)),
      err_(std::move(o.err_)),
      closeErr_(std::move(o.closeErr_)),
      onRow_(o.onRow_),
      closed_(o.closed_) {}
Rows& Rows::operator=(Rows&& o) noexcept {
  // Without this check, self-assignment would close the result set being kept.
  if (this != &o) {
    (void)close();
    cursor_ = std::move(o.cursor_);
    cells_ = std::exchange(o.cells_, nullptr);
    err_ = std::move(o.err_);
    closeErr_ = std::move(o.closeErr_);
    onRow_ = o.onRow_;
    closed_ = o.closed_;
  }
  return *this;
}
Rows::~Rows() { (void)close(); }

bool Rows::next() {
  onRow_ = false;
  // A failed fetch is final: once err_ is set, the cursor is not asked again.
  if (closed_ || !cursor_ || err_) return false;
  auto r = cursor_->fetch();
  if (!r) {
    err_ = r.error();
    return false;
  }
  onRow_ = *r;
  return onRow_;
}

const std::vector<std::string>& Rows::columns() const {
  static const std::vector<std::string> none;
  return cursor_ ? cursor_->columns() : none;
}

core::Result<Cell> Rows::column(std::size_t i) {
  Cell cell;
  if (auto st = column(i, cell); !st) return core::fail(st.error());
  return cell;
}

Status Rows::column(std::size_t i, Cell& out) {
  // onRow_ is set only after a successful fetch and cleared by close(), so past this check cells_
  // is valid.
  if (!onRow_) return core::fail("sql: Scan called without calling Next");
  if (i >= columns().size()) return core::fail(fmt::format("sql: column index {} out of range", i));
  return cells_->column(i, out);
}

Status Rows::readCell(std::size_t i, Cell& cell) { return cells_->column(i, cell); }

Status Rows::checkScan(std::size_t count) const {
  if (!onRow_) return core::fail("sql: Scan called without calling Next");
  if (count != columns().size()) {
    return core::fail(fmt::format("sql: expected {} destination arguments in Scan, not {}", columns().size(), count));
  }
  return {};
}

Status Rows::close() {
  if (!closed_) {
    closed_ = true;
    onRow_ = false;
    if (cursor_) {
      if (auto st = cursor_->close(); !st) closeErr_ = st.error();
      cursor_.reset();
      cells_ = nullptr;
    }
  }
  // Closing again repeats the first close's failure instead of reporting success.
  if (closeErr_) return core::fail(*closeErr_);
  return {};
}

}  // namespace platform::sql
