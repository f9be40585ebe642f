#include "platform/sql/tx.hpp"

#include <mutex>
#include <utility>

#include "platform/sql/connection.hpp"
#include "platform/sql/execute.hpp"
#include "platform/sql/lease.hpp"
#include "platform/sql/stmt.hpp"
#include "platform/sql/watchdog.hpp"

namespace platform::sql {

using core::Result;

namespace detail {

class TxState final : public Source, public std::enable_shared_from_this<TxState> {
 public:
  TxState(Lease conn, bool transaction) : conn_(std::move(conn)), transaction_(transaction) {}
  // Reached unfinished only when a statement or result set of the transaction
  // outlived it; its connection must not go back to the pool mid-transaction.
  ~TxState() override {
    if (transaction_ && !done_ && conn_.get() != nullptr && !runExec(*conn_, "ROLLBACK", {})) conn_->markBroken();
  }

  Result<Lease> acquire(const core::Context&) override {
    std::lock_guard lock(mu_);
    if (done_) return core::fail(errTxDone());
    if (busy_) return core::fail("sql: transaction is busy: a result set of it is still open");
    busy_ = true;
    return Lease(conn_.get(), shared_from_this());
  }

  void giveBack(Connection*) override {
    std::lock_guard lock(mu_);
    busy_ = false;
  }

  Watchdog& watchdog() override { return conn_.owner().watchdog(); }
  void failed() override {
    // A call after the end (its connection given back) failed on the
    // caller's side, not the database's.
    if (conn_.get() != nullptr) conn_.owner().failed();
  }

  // Ends the transaction with COMMIT or ROLLBACK and returns the connection
  // to the pool; the transaction is over whatever the outcome.
  Status finish(const core::Context& ctx, std::string_view statement) {
    auto lease = acquire(ctx);
    if (!lease) return core::fail(lease.error());
    Result<ExecResult> r = core::fail(core::Error());
    if (auto e = ctx.err()) {
      r = core::fail(*e);
    } else {
      Watchdog::Watch watch(watchdog(), ctx, **lease);
      r = runExec(**lease, statement, {});
      if (watch.fired()) (*lease)->markBroken();
      if (!r && ctx.err()) r = core::fail(*ctx.err());
    }
    // A connection whose transaction did not end cleanly must not be reused.
    if (!r) (*lease)->markBroken();
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    lease->release();
    conn_.release();
    if (!r) return core::fail(r.error());
    return {};
  }

  bool done() {
    std::lock_guard lock(mu_);
    return done_;
  }

  // Ends a held connection: back to the pool, or closed when `reusable` is
  // false. With a result set still open, the state's end gives it back.
  void close(bool reusable) {
    std::lock_guard lock(mu_);
    if (std::exchange(done_, true) || conn_.get() == nullptr) return;
    if (!reusable) conn_->markBroken();
    if (!busy_) conn_.release();
  }

 private:
  std::mutex mu_;
  Lease conn_;
  bool transaction_;
  bool busy_ = false;
  bool done_ = false;
};

Result<std::unique_ptr<Tx>> beginOn(Source& pool, const core::Context& ctx) {
  if (auto e = ctx.err()) return core::fail(*e);
  auto lease = pool.acquire(ctx);
  if (!lease) return core::fail(lease.error());
  auto state = std::make_shared<TxState>(std::move(*lease), true);
  auto tx = std::make_unique<Tx>(state);
  if (auto r = execOn(*state, ctx, "START TRANSACTION", {}); !r) {
    (void)tx->rollback();
    return core::fail(r.error());
  }
  return tx;
}

Result<std::unique_ptr<Conn>> connOn(Source& pool, const core::Context& ctx) {
  if (auto e = ctx.err()) return core::fail(*e);
  auto lease = pool.acquire(ctx);
  if (!lease) return core::fail(lease.error());
  return std::make_unique<Conn>(std::make_shared<TxState>(std::move(*lease), false));
}

}  // namespace detail

Tx::Tx(std::shared_ptr<detail::TxState> state) : state_(std::move(state)) {}

Tx::~Tx() {
  if (!state_->done()) (void)rollback();
}

Status Tx::commit() { return state_->finish(core::Context::background(), "COMMIT"); }
Status Tx::rollback() { return state_->finish(core::Context::background(), "ROLLBACK"); }
Status Tx::commit(const core::Context& ctx) { return state_->finish(ctx, "COMMIT"); }
Status Tx::rollback(const core::Context& ctx) { return state_->finish(ctx, "ROLLBACK"); }

detail::Source& Tx::source() { return *state_; }

Conn::Conn(std::shared_ptr<detail::TxState> state) : state_(std::move(state)) {}
Conn::~Conn() { state_->close(true); }
void Conn::close(bool reusable) { state_->close(reusable); }
detail::Source& Conn::source() { return *state_; }

}  // namespace platform::sql
