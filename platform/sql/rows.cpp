#include "platform/sql/rows.hpp"

#include <fmt/format.h>

#include "platform/sql/cursor.hpp"

namespace platform::sql {

Rows::Rows() = default;
Rows::Rows(std::unique_ptr<detail::Cursor> cursor) : cursor_(std::move(cursor)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&& o) noexcept {
  if (this != &o) {
    (void)close();
    cursor_ = std::move(o.cursor_);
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
  if (closed_ || !cursor_) return false;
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

core::Result<Value> Rows::column(std::size_t i) {
  if (!onRow_) return core::fail("sql: Scan called without calling Next");
  if (i >= columns().size()) return core::fail(fmt::format("sql: column index {} out of range", i));
  return cursor_->column(i);
}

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
    }
  }
  if (closeErr_) return core::fail(*closeErr_);
  return {};
}

}  // namespace platform::sql
