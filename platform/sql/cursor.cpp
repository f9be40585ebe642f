#include "platform/sql/cursor.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include <errmsg.h>
#include <fmt/format.h>
#include <mysqld_error.h>

#include "platform/sql/connection.hpp"
#include "platform/sql/markers.hpp"

namespace platform::sql::detail {

using core::Result;
using core::Status;

namespace {

Error invalidDate(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return Error(fmt::format("sql: invalid date-time value {:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s));
}

Result<DateTime> fromFields(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned long us) {
  if (y == 0 && mo == 0 && d == 0 && h == 0 && mi == 0 && s == 0 && us == 0) return DateTime();
  // A zero month or day (2026-01-00, which the server stores unless its mode
  // forbids it) names no instant either; read like the zero date, so that
  // one such row never fails a whole list.
  if (mo == 0 || d == 0) return DateTime();
  if (y < 1 || y > 9999) return core::fail(fmt::format("year is not in the range [1, 9999]: {}", y));
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || us > 999999) {
    return core::fail(invalidDate(y, mo, d, h, mi, s));
  }
  using namespace std::chrono;
  year_month_day date{year{y}, month{mo}, day{d}};
  // 31 April is no date; a stored value never should be either.
  if (!date.ok()) return core::fail(invalidDate(y, mo, d, h, mi, s));
  return DateTime(core::Micros{sys_days{date}.time_since_epoch()} + hours{h} + minutes{mi} + seconds{s} +
                  microseconds{us});
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or with ".ffffff", as the text protocol sends.
Result<DateTime> parseDateTime(std::string_view s) {
  auto num = [&](std::size_t pos, std::size_t len, unsigned& out) {
    if (pos + len > s.size()) return false;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, out);
    return ec == std::errc() && p == s.data() + pos + len;
  };
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, us = 0;
  bool ok = num(0, 4, y) && s.size() >= 10 && s[4] == '-' && num(5, 2, mo) && s[7] == '-' && num(8, 2, d);
  if (ok && s.size() > 10) {
    ok = s.size() >= 19 && s[10] == ' ' && num(11, 2, h) && s[13] == ':' && num(14, 2, mi) && s[16] == ':' &&
         num(17, 2, sec);
    if (ok && s.size() > 19) {
      std::size_t digits = s.size() - 20;
      ok = s[19] == '.' && digits >= 1 && digits <= 6 && num(20, digits, us);
      for (std::size_t i = digits; ok && i < 6; ++i) us *= 10;
    }
  }
  if (!ok) return core::fail(fmt::format("sql: invalid date-time text {}", quote(s)));
  return fromFields(static_cast<int>(y), mo, d, h, mi, sec, us);
}

bool isTemporal(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE || t == MYSQL_TYPE_DATETIME ||
         t == MYSQL_TYPE_TIMESTAMP;
}

bool isInteger(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

bool isFloat(enum_field_types t) { return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE; }

// An unsigned BIGINT beyond int64 stays decimal text rather than wrapping
// negative; text is storage that lives as long as the row.
Status unsignedCell(unsigned long long u, std::string& text, Cell& out) {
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

// Bind storage for one call, sized once so the pointers handed to the client
// never move.
class ParamBinds {
 public:
  Status build(Binds values) {
    std::size_t n = values.size();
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
        return core::fail(fmt::format("sql: converting argument ${} type: unsupported type {}", i + 1, v.typeName()));
      }
    }
    return {};
  }
  MYSQL_BIND* data() { return binds_.empty() ? nullptr : binds_.data(); }
  unsigned count() const { return static_cast<unsigned>(binds_.size()); }

 private:
  struct Slot {
    long long i = 0;
    double d = 0;
    MYSQL_TIME t{};
  };
  std::vector<MYSQL_BIND> binds_;
  std::vector<Slot> slots_;
};

// Frees a statement's result (which drains the rows still coming) and, for
// a statement kept on the connection, gives it back for its next call.
Status freeResult(Connection& conn, MYSQL_STMT* stmt, StatementCache* lender) {
  bool freed = mysql_stmt_field_count(stmt) == 0 || mysql_stmt_free_result(stmt) == 0;
  if (lender != nullptr) lender->giveBack(stmt);
  if (!freed) return core::fail(conn.stmtError(stmt));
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

  Status init() {
    // The statement's own field list: no copy, valid while the statement is.
    unsigned n = mysql_stmt_field_count(stmt_);
    MYSQL_FIELD* fields = mariadb_stmt_fetch_fields(stmt_);
    if (fields == nullptr) return core::fail(conn_.stmtError(stmt_));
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
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return core::fail(conn_.stmtError(stmt_));
    // Lengths tell truncation more reliably than the return code: re-read a
    // longer value into a grown buffer, and keep the buffer for later rows.
    bool rebind = false;
    for (std::size_t i : textCols_) {
      Col& c = cols_[i];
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
    if (rebind && mysql_stmt_bind_result(stmt_, binds_.data()) != 0) return core::fail(conn_.stmtError(stmt_));
    return true;
  }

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
        out.bytes = std::string_view(c.buf.data(), c.length);
        return {};
    }
    return {};
  }

  Status close() override {
    if (closed_) return {};
    closed_ = true;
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

Error countMismatch(MYSQL_STMT* stmt, const ParamBinds& params) {
  return Error(fmt::format("sql: expected {} arguments, got {}", mysql_stmt_param_count(stmt), params.count()));
}

Status executePrepared(Connection& conn, MYSQL_STMT* stmt, ParamBinds& params) {
  if (mysql_stmt_param_count(stmt) != params.count()) return core::fail(countMismatch(stmt, params));
  if (params.count() > 0 && mysql_stmt_bind_param(stmt, params.data()) != 0) return core::fail(conn.stmtError(stmt));
  if (mysql_stmt_execute(stmt) != 0) return core::fail(conn.stmtError(stmt));
  return {};
}

// Sends the statement and its values; MariaDB takes both in one round trip,
// which keeps the values apart from the text without a separate prepare.
// The server would run the statement and ignore surplus values, so the one
// round trip is taken only when the text's markers match the values; any
// doubt goes the two-step way, where the server's count is checked before
// the statement runs. A miscounted call never writes.
Result<StmtHandle> executeNew(Connection& conn, std::string_view query, ParamBinds& params) {
  StmtHandle stmt(mysql_stmt_init(conn.handle()));
  if (!stmt) return core::fail(conn.error());
  if (conn.executesDirect() && countMarkers(query) == params.count()) {
    unsigned n = params.count();
    if (mysql_stmt_attr_set(stmt.get(), STMT_ATTR_PREBIND_PARAMS, &n) != 0 ||
        mysql_stmt_bind_param(stmt.get(), params.data()) != 0 ||
        mariadb_stmt_execute_direct(stmt.get(), query.data(), query.size()) != 0) {
      return core::fail(conn.stmtError(stmt.get()));
    }
    // Should the server ever read the text otherwise, the call still fails.
    if (mysql_stmt_param_count(stmt.get()) != params.count()) return core::fail(countMismatch(stmt.get(), params));
    return stmt;
  }
  if (mysql_stmt_prepare(stmt.get(), query.data(), query.size()) != 0) return core::fail(conn.stmtError(stmt.get()));
  if (auto st = executePrepared(conn, stmt.get(), params); !st) return core::fail(st.error());
  return stmt;
}

// A statement run for one call: kept in the connection's cache and lent
// for the call (`lender` set), or the call's own when the cache had no room.
struct Ran {
  MYSQL_STMT* stmt = nullptr;
  StmtHandle owned;
  StatementCache* lender = nullptr;
};

// Runs the connection's kept statement for `query` if it has an idle one;
// otherwise prepares and runs it anew and keeps it for the next call.
Result<Ran> executeKept(Connection& conn, std::string_view query, ParamBinds& params) {
  StatementCache& cache = conn.statements();
  if (MYSQL_STMT* kept = cache.lend(query)) {
    auto st = executePrepared(conn, kept, params);
    if (st) return Ran{kept, nullptr, &cache};
    // Either the table under it changed its columns (the client will not
    // read the new result with the old description) or the server no longer
    // knows the statement (its session's statements were freed behind the
    // client's back). Neither ran anything, so the text is prepared anew.
    const unsigned code = mysql_stmt_errno(kept);
    if (code != CR_NEW_STMT_METADATA && code != ER_UNKNOWN_STMT_HANDLER) {
      cache.giveBack(kept);
      return core::fail(st.error());
    }
    cache.drop(kept);
  }
  const bool keep = cache.makeRoom();
  auto fresh = executeNew(conn, query, params);
  // The server's limit on prepared statements is shared by every session;
  // the ones this connection keeps for later are the ones it can give up.
  // The prepare failed, so nothing ran: once more with them freed.
  if (!fresh && conn.lastErrno() == ER_MAX_PREPARED_STMT_COUNT_REACHED && cache.clearIdle()) {
    fresh = executeNew(conn, query, params);
  }
  if (!fresh) return core::fail(fresh.error());
  MYSQL_STMT* raw = fresh->get();
  if (!keep) return Ran{raw, std::move(*fresh), nullptr};
  cache.keep(query, std::move(*fresh));
  return Ran{raw, nullptr, &cache};
}

ExecResult stmtExecResult(MYSQL_STMT* stmt) {
  return ExecResult(static_cast<std::int64_t>(mysql_stmt_insert_id(stmt)),
                    static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt)));
}

Result<std::unique_ptr<Cursor>> binaryCursor(Connection& conn, MYSQL_STMT* stmt, StmtHandle owned,
                                             StatementCache* lender = nullptr) {
  if (mysql_stmt_field_count(stmt) == 0) {
    if (lender != nullptr) lender->giveBack(stmt);
    return std::unique_ptr<Cursor>(new EmptyCursor());
  }
  auto cursor = std::make_unique<BinaryCursor>(conn, stmt, std::move(owned), lender);
  if (auto st = cursor->init(); !st) return core::fail(st.error());
  return std::unique_ptr<Cursor>(std::move(cursor));
}

}  // namespace

Result<DateTime> fromMysqlTime(const MYSQL_TIME& t) {
  if (t.neg) return core::fail("sql: negative date-time value");
  return fromFields(static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second, t.second_part);
}

Result<ExecResult> runExec(Connection& conn, std::string_view query, Binds binds) {
  if (binds.empty()) {
    MYSQL* h = conn.handle();
    if (mysql_real_query(h, query.data(), query.size()) != 0) return core::fail(conn.error());
    if (mysql_field_count(h) > 0) {
      MYSQL_RES* res = mysql_use_result(h);
      if (res == nullptr) return core::fail(conn.error());
      mysql_free_result(res);
    }
    return ExecResult(static_cast<std::int64_t>(mysql_insert_id(h)), static_cast<std::int64_t>(mysql_affected_rows(h)));
  }
  ParamBinds params;
  if (auto st = params.build(binds); !st) return core::fail(st.error());
  auto ran = executeKept(conn, query, params);
  if (!ran) return core::fail(ran.error());
  ExecResult r = stmtExecResult(ran->stmt);
  // A statement run for its effect may still return rows: they go.
  if (auto st = freeResult(conn, ran->stmt, ran->lender); !st) return core::fail(st.error());
  return r;
}

Result<std::unique_ptr<Cursor>> runQuery(Connection& conn, std::string_view query, Binds binds) {
  if (binds.empty()) {
    MYSQL* h = conn.handle();
    if (mysql_real_query(h, query.data(), query.size()) != 0) return core::fail(conn.error());
    if (mysql_field_count(h) == 0) return std::unique_ptr<Cursor>(new EmptyCursor());
    MYSQL_RES* res = mysql_use_result(h);
    if (res == nullptr) return core::fail(conn.error());
    return std::unique_ptr<Cursor>(new TextCursor(conn, res));
  }
  ParamBinds params;
  if (auto st = params.build(binds); !st) return core::fail(st.error());
  auto ran = executeKept(conn, query, params);
  if (!ran) return core::fail(ran.error());
  return binaryCursor(conn, ran->stmt, std::move(ran->owned), ran->lender);
}

Result<StmtHandle> prepare(Connection& conn, std::string_view query) {
  StmtHandle stmt(mysql_stmt_init(conn.handle()));
  if (!stmt) return core::fail(conn.error());
  if (mysql_stmt_prepare(stmt.get(), query.data(), query.size()) != 0) return core::fail(conn.stmtError(stmt.get()));
  return stmt;
}


Result<ExecResult> execPrepared(Connection& conn, MYSQL_STMT* stmt, Binds binds) {
  ParamBinds params;
  if (auto st = params.build(binds); !st) return core::fail(st.error());
  if (auto st = executePrepared(conn, stmt, params); !st) return core::fail(st.error());
  ExecResult r = stmtExecResult(stmt);
  if (auto st = freeResult(conn, stmt, nullptr); !st) return core::fail(st.error());
  return r;
}

Result<std::unique_ptr<Cursor>> queryPrepared(Connection& conn, MYSQL_STMT* stmt, Binds binds) {
  ParamBinds params;
  if (auto st = params.build(binds); !st) return core::fail(st.error());
  if (auto st = executePrepared(conn, stmt, params); !st) return core::fail(st.error());
  return binaryCursor(conn, stmt, nullptr);
}

}  // namespace platform::sql::detail
