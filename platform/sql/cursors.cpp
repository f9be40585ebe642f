/*
 * Reads MySQL results row by row behind the Cursor interface and turns each value into a typed
 * Cell. Prepared statements are fetched into buffers that init() binds and column() then reads,
 * while plain text queries have their strings parsed on each column() call. A statement without
 * result fields gets a cursor that ends at once. Callers read a row's columns before the next
 * fetch(), which reuses the storage behind them. Closing frees the result, and a statement lent by
 * the cache goes back at that point, or at once when it has no fields.
 */
#include "platform/sql/cursors.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "platform/sql/connection.hpp"
#include "platform/sql/datetime.hpp"

namespace platform::sql::detail {

using core::Result;
using core::Status;

namespace {

bool isTemporal(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE || t == MYSQL_TYPE_DATETIME ||
         t == MYSQL_TYPE_TIMESTAMP;
}

// DECIMAL is in neither this list nor isFloat(), so it reaches the caller as its digits in a Bytes
// cell.
bool isInteger(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

bool isFloat(enum_field_types t) { return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE; }

// An unsigned BIGINT beyond int64 stays decimal text rather than wrapping
// negative; text is storage that lives as long as the row.
Status unsignedCell(unsigned long long u, std::string& text, Cell& out) {
  // 9223372036854775807 still becomes an Int cell, while 9223372036854775808 becomes the text of
  // its digits.
  if (u <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    out.kind = Cell::Kind::Int;
    out.i = static_cast<std::int64_t>(u);
  } else {
    text = fmt::format("{}", u);
    out.kind = Cell::Kind::Bytes;
    out.bytes = text;
  }
  return {};
}

Status timeCell(Result<DateTime> t, Cell& out) {
  if (!t) return core::fail(t.error());
  out.kind = Cell::Kind::DateTime;
  out.time = *t;
  return {};
}

class EmptyCursor final : public Cursor {
 public:
  const std::vector<std::string>& columns() const override { return names_; }
  Result<bool> fetch() override { return false; }
  Status column(std::size_t, Cell&) override { return core::fail("sql: no current row"); }
  Status close() override { return {}; }

 private:
  std::vector<std::string> names_;
};

// Rows of a prepared statement, fetched one by one into bound buffers.
class BinaryCursor final : public Cursor {
 public:
  // A statement is either the cursor's own (`owned`), lent by the
  // connection's cache (`lender`) or the caller's.
  BinaryCursor(Connection& conn, MYSQL_STMT* stmt, StmtHandle owned, StatementCache* lender = nullptr)
      : conn_(conn), stmt_(stmt), owned_(std::move(owned)), lender_(lender) {}
  ~BinaryCursor() override { (void)close(); }

  // Must succeed once before the first fetch(): it chooses a buffer type per column and hands the
  // client the addresses to write to.
  Status init() {
    // The statement's own field list: no copy, valid while the statement is.
    unsigned n = mysql_stmt_field_count(stmt_);
    MYSQL_FIELD* fields = mariadb_stmt_fetch_fields(stmt_);
    if (fields == nullptr) return core::fail(conn_.stmtError(stmt_));
    // Sized once, before any address is taken: binds_ points into these elements, so growing cols_
    // later would leave the client writing to freed memory.
    cols_.resize(n);
    binds_.assign(n, MYSQL_BIND{});
    names_.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      const MYSQL_FIELD& f = fields[i];
      names_.emplace_back(f.name, f.name_length);
      Col& c = cols_[i];
      MYSQL_BIND& b = binds_[i];
      b.is_null = &c.isNull;
      b.length = &c.length;
      b.error = &c.error;
      if (isInteger(f.type)) {
        c.kind = Col::Int;
        c.isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
        // The client widens the shorter integer types to 64 bits, so one buffer type serves them
        // all. An unsigned value shares the signed field c.i as raw bits, and column() casts it
        // back.
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.i;
        b.is_unsigned = c.isUnsigned;
      } else if (isFloat(f.type)) {
        c.kind = Col::Double;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.d;
      } else if (isTemporal(f.type)) {
        c.kind = Col::Time;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &c.time;
      } else {
        c.kind = Col::Bytes;
        textCols_.push_back(i);
        // Only a starting size, since fetch() grows it on demand: a declared length of 5 gives 16
        // bytes, 100 gives 100 and 65535 gives 256.
        c.buf.resize(std::clamp<unsigned long>(f.length, 16, 256));
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.buf.data();
        b.buffer_length = c.buf.size();
      }
    }
    if (mysql_stmt_bind_result(stmt_, binds_.data()) != 0) return core::fail(conn_.stmtError(stmt_));
    return {};
  }

  const std::vector<std::string>& columns() const override { return names_; }

  Result<bool> fetch() override {
    if (closed_) return false;
    int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) return false;
    // Truncation still leaves a current row, which the loop below completes.
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return core::fail(conn_.stmtError(stmt_));
    // Lengths tell truncation more reliably than the return code: re-read a
    // longer value into a grown buffer, and keep the buffer for later rows.
    bool rebind = false;
    for (std::size_t i : textCols_) {
      Col& c = cols_[i];
      // length is the value's full length even when the buffer took less of it: 300 bytes against
      // a 256-byte buffer lead to a resize to 300 and a second read from offset 0. A NULL has
      // nothing to re-read.
      if (c.isNull || c.length <= c.buf.size()) continue;
      c.buf.resize(c.length);
      MYSQL_BIND b = binds_[i];
      unsigned long len = 0;
      b.buffer = c.buf.data();
      b.buffer_length = c.buf.size();
      b.length = &len;
      if (mysql_stmt_fetch_column(stmt_, &b, static_cast<unsigned>(i), 0) != 0) {
        return core::fail(conn_.stmtError(stmt_));
      }
      binds_[i].buffer = c.buf.data();
      binds_[i].buffer_length = c.buf.size();
      rebind = true;
    }
    // resize() may have moved a buffer, and the client keeps using the binds it was last given, so
    // the new addresses must reach it before the next row. One call covers all the columns grown
    // in this row.
    if (rebind && mysql_stmt_bind_result(stmt_, binds_.data()) != 0) return core::fail(conn_.stmtError(stmt_));
    return true;
  }

  // Needs a fetch() that returned true and i below columns().size().
  Status column(std::size_t i, Cell& out) override {
    Col& c = cols_[i];
    if (c.isNull) {
      out.kind = Cell::Kind::Null;
      return {};
    }
    switch (c.kind) {
      case Col::Int:
        if (c.isUnsigned) return unsignedCell(static_cast<unsigned long long>(c.i), c.text, out);
        out.kind = Cell::Kind::Int;
        out.i = c.i;
        return {};
      case Col::Double:
        out.kind = Cell::Kind::Double;
        out.d = c.d;
        return {};
      case Col::Time: return timeCell(fromMysqlTime(c.time), out);
      case Col::Bytes:
        out.kind = Cell::Kind::Bytes;
        // The buffer may be longer than this value, from its starting size or an earlier row, so
        // c.length sets the end.
        out.bytes = std::string_view(c.buf.data(), c.length);
        return {};
    }
    return {};
  }

  Status close() override {
    if (closed_) return {};
    // Set before the work, so a close that fails is not tried again by the destructor.
    closed_ = true;
    // mysql_stmt_close() frees the statement, so release() keeps the handle from closing it a
    // second time, and the error is read from the connection.
    if (owned_) {
      // Closing drains whatever rows the server still sends.
      if (mysql_stmt_close(owned_.release()) != 0) return core::fail(conn_.error());
      return {};
    }
    return freeResult(conn_, stmt_, lender_);
  }

 private:
  struct Col {
    enum Kind { Int, Double, Time, Bytes } kind = Bytes;
    bool isUnsigned = false;
    my_bool isNull = 0;
    my_bool error = 0;
    unsigned long length = 0;
    long long i = 0;
    double d = 0;
    MYSQL_TIME time{};
    std::vector<char> buf;
    std::string text;  // an unsigned value beyond int64, as decimal text
  };

  Connection& conn_;
  MYSQL_STMT* stmt_;
  StmtHandle owned_;
  StatementCache* lender_;
  std::vector<std::string> names_;
  std::vector<Col> cols_;
  std::vector<std::size_t> textCols_;  // the columns whose length can outgrow their buffer
  std::vector<MYSQL_BIND> binds_;
  bool closed_ = false;
};

// Rows of a plain text query, streamed from the server.
class TextCursor final : public Cursor {
 public:
  TextCursor(Connection& conn, MYSQL_RES* res) : conn_(conn), res_(res) {
    unsigned n = mysql_num_fields(res);
    fields_ = mysql_fetch_fields(res);
    names_.reserve(n);
    for (unsigned i = 0; i < n; ++i) names_.emplace_back(fields_[i].name, fields_[i].name_length);
  }
  ~TextCursor() override { (void)close(); }

  const std::vector<std::string>& columns() const override { return names_; }

  Result<bool> fetch() override {
    if (res_ == nullptr) return false;
    row_ = mysql_fetch_row(res_);
    // A null row means either the end or a failure while streaming, and the error number tells
    // them apart.
    if (row_ == nullptr) {
      if (mysql_errno(conn_.handle()) != 0) return core::fail(conn_.error());
      return false;
    }
    lengths_ = mysql_fetch_lengths(res_);
    return true;
  }

  Status column(std::size_t i, Cell& out) override {
    if (row_ == nullptr) return core::fail("sql: no current row");
    if (row_[i] == nullptr) {
      out.kind = Cell::Kind::Null;
      return {};
    }
    std::string_view text(row_[i], lengths_[i]);
    const MYSQL_FIELD& f = fields_[i];
    if (isInteger(f.type)) {
      if ((f.flags & UNSIGNED_FLAG) != 0) {
        unsigned long long u = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
        // The whole text must parse; otherwise control falls through to the end and the value goes
        // out as Bytes.
        if (ec == std::errc() && p == text.data() + text.size()) return unsignedCell(u, scratch_, out);
      } else {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc() && p == text.data() + text.size()) {
          out.kind = Cell::Kind::Int;
          out.i = v;
          return {};
        }
      }
    } else if (isFloat(f.type)) {
      double d = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
      if (ec == std::errc() && p == text.data() + text.size()) {
        out.kind = Cell::Kind::Double;
        out.d = d;
        return {};
      }
    } else if (isTemporal(f.type)) {
      // No fallback to Bytes here: text that is no date-time fails the call.
      return timeCell(parseDateTime(text), out);
    }
    out.kind = Cell::Kind::Bytes;
    out.bytes = text;
    return {};
  }

  Status close() override {
    if (res_ == nullptr) return {};
    // Freeing reads and drops the rows not yet fetched.
    mysql_free_result(res_);
    // Null marks the cursor closed: fetch() then reports the end, and column() fails on the null
    // row_.
    res_ = nullptr;
    row_ = nullptr;
    return {};
  }

 private:
  Connection& conn_;
  MYSQL_RES* res_;
  MYSQL_FIELD* fields_ = nullptr;
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
  std::vector<std::string> names_;
  std::string scratch_;
};

}  // namespace

std::unique_ptr<Cursor> emptyCursor() { return std::make_unique<EmptyCursor>(); }

std::unique_ptr<Cursor> textCursor(Connection& conn, MYSQL_RES* res) { return std::make_unique<TextCursor>(conn, res); }

Status freeResult(Connection& conn, MYSQL_STMT* stmt, StatementCache* lender) {
  bool freed = mysql_stmt_field_count(stmt) == 0 || mysql_stmt_free_result(stmt) == 0;
  if (lender != nullptr) lender->giveBack(stmt);
  if (!freed) return core::fail(conn.stmtError(stmt));
  return {};
}

Result<std::unique_ptr<Cursor>> binaryCursor(Connection& conn, MYSQL_STMT* stmt, StmtHandle owned,
                                             StatementCache* lender) {
  if (mysql_stmt_field_count(stmt) == 0) {
    if (lender != nullptr) lender->giveBack(stmt);
    return std::unique_ptr<Cursor>(new EmptyCursor());
  }
  auto cursor = std::make_unique<BinaryCursor>(conn, stmt, std::move(owned), lender);
  // On failure the cursor is destroyed here, and its close() closes an owned statement or gives a
  // lent one back.
  if (auto st = cursor->init(); !st) return core::fail(st.error());
  return std::unique_ptr<Cursor>(std::move(cursor));
}

}  // namespace platform::sql::detail
