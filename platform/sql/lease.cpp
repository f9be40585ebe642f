/*
 * Runs statements on a connection lent by a Source while a Watchdog watch follows the context.
 * execOn, queryOn and prepareOn refuse a finished context, acquire a lease, run, then let
 * interrupted() decide whether the context's reason replaces the result. An exec gives its lease
 * back on return, a query moves it into a CallCursor until the rows are closed, and a prepare
 * moves it into StmtState, whose Stmt then reuses it for each call.
 */
#include "platform/sql/lease.hpp"

#include <optional>

#include "platform/sql/connection.hpp"
#include "platform/sql/execute.hpp"
#include "platform/sql/stmt.hpp"
#include "platform/sql/watchdog.hpp"

namespace platform::sql::detail {

using core::Result;
using core::Status;

namespace {

// After an interrupted or failed call under a finished context, the context's
// reason is the error; the connection is in an unknown state and goes.
std::optional<Error> interrupted(const Watchdog::Watch& watch, const core::Context& ctx, bool failed,
                                 Connection& conn) {
  // A fired watch overrides even a successful result. A finished context counts only together with
  // a failure, so a call that succeeded without the watch firing keeps its result and its
  // connection.
  if (!watch.fired() && !(failed && ctx.done())) return std::nullopt;
  conn.markBroken();
  if (auto e = ctx.err()) return e;
  return Error("sql: call interrupted");
}

// A result set that owns its call: the watch and the lease end with close().
class CallCursor final : public Cursor {
 public:
  CallCursor(Lease lease, const core::Context& ctx) : lease_(std::move(lease)), ctx_(ctx) {
    watch_.emplace(lease_.owner().watchdog(), ctx_, *lease_);
  }
  ~CallCursor() override { (void)close(); }

  Status start(Result<std::unique_ptr<Cursor>> inner) {
    if (auto e = interrupted(*watch_, ctx_, !inner, *lease_)) return core::fail(*e);
    if (!inner) return core::fail(inner.error());
    inner_ = std::move(*inner);
    return {};
  }

  const std::vector<std::string>& columns() const override { return inner_->columns(); }

  // After close() inner_ is empty, which reads as the end of the rows rather than as an error.
  Result<bool> fetch() override {
    if (!inner_) return false;
    auto r = inner_->fetch();
    if (auto e = interrupted(*watch_, ctx_, !r, *lease_)) return core::fail(*e);
    return r;
  }

  Status column(std::size_t i, Cell& out) override { return inner_->column(i, out); }
  // Lets cell reads skip this wrapper. Rows asks for it once, in its constructor, so start() must
  // have set inner_ by then.
  Cursor& cells() override { return inner_ ? inner_->cells() : *this; }

  // The order matters: the inner cursor closes while the connection is still leased and watched,
  // then the watch ends, and only then does the connection go back, where another call may get it.
  // An empty lease means this has already run.
  Status close() override {
    if (!lease_.get()) return {};
    Status st;
    if (inner_) st = inner_->close();
    inner_.reset();
    if (auto e = interrupted(*watch_, ctx_, !st, *lease_)) st = core::fail(*e);
    watch_.reset();
    lease_.release();
    return st;
  }

 private:
  Lease lease_;
  core::Context ctx_;
  std::optional<Watchdog::Watch> watch_;
  std::unique_ptr<Cursor> inner_;
};

}  // namespace

Result<ExecResult> execOn(Source& src, const core::Context& ctx, std::string_view query, Binds binds) {
  if (auto e = ctx.err()) return core::fail(*e);
  auto lease = src.acquire(ctx);
  if (!lease) return core::fail(lease.error());
  // Declared after the lease and so destroyed before it: the watch is over when the connection
  // goes back.
  Watchdog::Watch watch(src.watchdog(), ctx, **lease);
  auto r = runExec(**lease, query, binds);
  if (auto e = interrupted(watch, ctx, !r, **lease)) return core::fail(*e);
  return r;
}

Result<Rows> queryOn(Source& src, const core::Context& ctx, std::string_view query, Binds binds) {
  if (auto e = ctx.err()) return core::fail(*e);
  auto lease = src.acquire(ctx);
  if (!lease) return core::fail(lease.error());
  // Taken before the lease moves into the cursor; the move passes on a pointer, so the reference
  // stays good. The cursor exists before runQuery is called, so its watch covers the query too.
  Connection& conn = **lease;
  auto cursor = std::make_unique<CallCursor>(std::move(*lease), ctx);
  if (auto st = cursor->start(runQuery(conn, query, binds)); !st) return core::fail(st.error());
  return Rows(std::move(cursor));
}

namespace {

// Lends a connection that someone else keeps: giving it back does nothing.
class Borrowed final : public Source {
 public:
  explicit Borrowed(Source& real) : real_(real) {}
  Result<Lease> acquire(const core::Context&) override { return core::fail("sql: connection is borrowed"); }
  void giveBack(Connection*) override {}
  Watchdog& watchdog() override { return real_.watchdog(); }

 private:
  Source& real_;
};

}  // namespace

// What an open Stmt holds. Members are destroyed in reverse, so with lease first the handle is
// freed before the connection goes back.
struct StmtState {
  Lease lease;
  StmtHandle handle;
  std::shared_ptr<Borrowed> borrowed;
};

Result<std::unique_ptr<Stmt>> prepareOn(Source& src, const core::Context& ctx, std::string_view query) {
  if (auto e = ctx.err()) return core::fail(*e);
  auto lease = src.acquire(ctx);
  if (!lease) return core::fail(lease.error());
  // Outlives the block below, which ends the watch: this ctx governs only the preparing, and later
  // calls bring their own.
  Result<StmtHandle> handle;
  {
    Watchdog::Watch watch(src.watchdog(), ctx, **lease);
    handle = prepare(**lease, query);
    if (auto e = interrupted(watch, ctx, !handle, **lease)) return core::fail(*e);
  }
  if (!handle) return core::fail(handle.error());
  auto borrowed = std::make_shared<Borrowed>(src);
  return std::make_unique<Stmt>(
      std::make_unique<StmtState>(StmtState{std::move(*lease), std::move(*handle), std::move(borrowed)}));
}

}  // namespace platform::sql::detail

namespace platform::sql {

using core::Result;

namespace detail {

namespace {

// Every call's failure reaches the pool's one observer.
template <class R>
R noted(Source& src, R result) {
  // Looks only at what the call returns, so a query is judged by its start; an error met while
  // fetching rows does not pass here.
  if (!result) src.failed();
  return result;
}

}  // namespace

Result<ExecResult> SourceDBTX::ExecContext(const core::Context& ctx, std::string_view query, Binds binds) {
  return noted(source(), execOn(source(), ctx, query, binds));
}

Result<std::unique_ptr<Stmt>> SourceDBTX::PrepareContext(const core::Context& ctx, std::string_view query) {
  return noted(source(), prepareOn(source(), ctx, query));
}

Result<Rows> SourceDBTX::QueryContext(const core::Context& ctx, std::string_view query, Binds binds) {
  return noted(source(), queryOn(source(), ctx, query, binds));
}

Row SourceDBTX::QueryRowContext(const core::Context& ctx, std::string_view query, Binds binds) {
  return Row(noted(source(), queryOn(source(), ctx, query, binds)));
}

}  // namespace detail

Stmt::Stmt(std::unique_ptr<detail::StmtState> state) : state_(std::move(state)) {}
Stmt::~Stmt() { (void)close(); }

Status Stmt::close() {
  if (!state_) return {};
  // The handle goes before the connection it lives on.
  state_->handle.reset();
  state_.reset();
  return {};
}

Result<ExecResult> Stmt::ExecContext(const core::Context& ctx, Binds binds) {
  if (!state_) return core::fail("sql: statement is closed");
  if (auto e = ctx.err()) return core::fail(*e);
  // No acquire: the Stmt keeps one connection until close(). If the call marks it broken, it is
  // thrown away when the lease ends.
  detail::Connection& conn = *state_->lease;
  detail::Watchdog::Watch watch(state_->lease.owner().watchdog(), ctx, conn);
  auto r = detail::execPrepared(conn, state_->handle.get(), binds);
  if (auto e = detail::interrupted(watch, ctx, !r, conn)) return core::fail(*e);
  return r;
}

Result<Rows> Stmt::QueryContext(const core::Context& ctx, Binds binds) {
  if (!state_) return core::fail("sql: statement is closed");
  if (auto e = ctx.err()) return core::fail(*e);
  detail::Connection& conn = *state_->lease;
  // The result set borrows the statement's connection: a lease that gives
  // nothing back.
  auto cursor = std::make_unique<detail::CallCursor>(detail::Lease(&conn, state_->borrowed), ctx);
  // The cursor uses the Stmt's handle without owning it, so the rows must be closed before the
  // Stmt.
  if (auto st = cursor->start(detail::queryPrepared(conn, state_->handle.get(), binds)); !st) {
    return core::fail(st.error());
  }
  return Rows(std::move(cursor));
}

Row Stmt::QueryRowContext(const core::Context& ctx, Binds binds) { return Row(QueryContext(ctx, binds)); }

}  // namespace platform::sql
