#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/core/value.hpp"
#include "platform/sql/rows.hpp"

namespace platform::sql {

class Stmt;

// What an exec gives back. Both numbers come from the server's OK packet; the
// Result shape lets a driver that cannot tell report it.
class ExecResult {
 public:
  ExecResult() = default;
  ExecResult(std::int64_t lastInsertId, std::int64_t rowsAffected)
      : lastInsertId_(lastInsertId), rowsAffected_(rowsAffected) {}
  core::Result<std::int64_t> LastInsertId() const { return lastInsertId_; }
  core::Result<std::int64_t> RowsAffected() const { return rowsAffected_; }

 private:
  std::int64_t lastInsertId_ = 0;
  std::int64_t rowsAffected_ = 0;
};

using Binds = std::span<const core::Value>;

// What a query object runs on: the pool or one transaction. A statement with
// binds runs server-side prepared with the values sent apart from the text,
// and stays prepared on its connection for the next call of the same text;
// one without binds goes as plain text. No result is kept between calls.
class DBTX {
 public:
  virtual ~DBTX() = default;
  virtual core::Result<ExecResult> ExecContext(const core::Context& ctx, std::string_view query, Binds binds) = 0;
  virtual core::Result<std::unique_ptr<Stmt>> PrepareContext(const core::Context& ctx, std::string_view query) = 0;
  virtual core::Result<Rows> QueryContext(const core::Context& ctx, std::string_view query, Binds binds) = 0;
  virtual Row QueryRowContext(const core::Context& ctx, std::string_view query, Binds binds) = 0;
};

namespace detail {

class Source;

// The four operations over whatever lends the connection; the pool and the
// transaction differ only in their source.
class SourceDBTX : public DBTX {
 public:
  core::Result<ExecResult> ExecContext(const core::Context& ctx, std::string_view query, Binds binds) final;
  core::Result<std::unique_ptr<Stmt>> PrepareContext(const core::Context& ctx, std::string_view query) final;
  core::Result<Rows> QueryContext(const core::Context& ctx, std::string_view query, Binds binds) final;
  Row QueryRowContext(const core::Context& ctx, std::string_view query, Binds binds) final;

 protected:
  virtual Source& source() = 0;
};

}  // namespace detail

}  // namespace platform::sql
