#pragma once

#include <memory>
#include <string_view>

#include "platform/core/context.hpp"
#include "platform/sql/dbtx.hpp"

namespace platform::sql {

namespace detail {
struct StmtState;
}

// A statement prepared once on one connection and run many times. It keeps
// that connection until close() or destruction; result sets it returns must
// be closed before the next call and before the statement itself.
class Stmt {
 public:
  explicit Stmt(std::unique_ptr<detail::StmtState> state);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  core::Result<ExecResult> ExecContext(const core::Context& ctx, Binds binds);
  core::Result<Rows> QueryContext(const core::Context& ctx, Binds binds);
  Row QueryRowContext(const core::Context& ctx, Binds binds);
  Status close();

 private:
  std::unique_ptr<detail::StmtState> state_;
};

}  // namespace platform::sql
