/*
 * Keeps idle connections in a mutex-guarded list and lends them out as leases. PoolState is the
 * Source: acquire() reuses an idle connection or opens one, and giveBack() keeps or closes it.
 * Each lease shares ownership of PoolState, so a result set or statement that outlives the Pool
 * still has somewhere to return its connection.
 */
#include "platform/sql/pool.hpp"

#include <charconv>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/sql/connection.hpp"
#include "platform/sql/lease.hpp"
#include "platform/sql/stmt.hpp"
#include "platform/sql/watchdog.hpp"

namespace platform::sql {

using core::Result;

namespace detail {

class PoolState final : public Source, public std::enable_shared_from_this<PoolState> {
 public:
  PoolState(Config config, unsigned port) : config_(std::move(config)), port_(port), dog_(config_, port_) {}

  Result<Lease> acquire(const core::Context& ctx) override {
    // Takes the most recently returned connection first. The liveness check and the opening run
    // outside the lock, so a slow one does not hold up other callers; a connection that fails the
    // check is destroyed and the next one tried.
    for (;;) {
      std::unique_ptr<Connection> conn;
      {
        std::lock_guard lock(mu_);
        if (idle_.empty()) break;
        conn = std::move(idle_.back());
        idle_.pop_back();
      }
      if (conn->looksAlive()) return Lease(conn.release(), shared_from_this());
    }
    auto conn = Connection::open(config_, port_, ctx);
    if (!conn) return core::fail(conn.error());
    return Lease(conn->release(), shared_from_this());
  }

  void giveBack(Connection* c) override {
    // Declared before the lock, so on an early return the mutex is released first and the
    // connection closed after.
    std::unique_ptr<Connection> conn(c);
    if (conn->broken()) return;
    std::lock_guard lock(mu_);
    // The database's connection limit is shared with other applications: a
    // burst's connections are closed, not kept (outside the lock).
    if (idle_.size() >= config_.maxIdle) return;
    idle_.push_back(std::move(conn));
  }

  Watchdog& watchdog() override { return dog_; }
  void failed() override {
    if (config_.onFailure) config_.onFailure();
  }

  std::size_t idleCount() const {
    std::lock_guard lock(mu_);
    return idle_.size();
  }

 private:
  // dog_ is built from config_ and port_, so both must stay declared before it.
  Config config_;
  unsigned port_;
  Watchdog dog_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace detail

Pool::Pool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
Pool::~Pool() = default;

Result<std::unique_ptr<Pool>> Pool::open(Config config) {
  if (config.host.empty()) return core::fail("invalid database setting: host is empty");
  unsigned port = 0;
  auto [p, ec] = std::from_chars(config.port.data(), config.port.data() + config.port.size(), port);
  // The whole text must be the number: "3306x" stops short of the end, "70000" parses but is too
  // large, and an empty port fails in from_chars.
  if (ec != std::errc() || p != config.port.data() + config.port.size() || port == 0 || port > 65535) {
    return core::fail(fmt::format("invalid database setting: port {} is not a number from 1 to 65535",
                                  quote(config.port)));
  }
  // The library's global set-up is not thread-safe; do it once, here.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<Pool>(new Pool(std::make_shared<detail::PoolState>(std::move(config), port)));
}

// Tests an idle connection if one looks alive, otherwise opens one, so a failure to connect is
// reported too.
Status Pool::ping(const core::Context& ctx) {
  if (auto e = ctx.err()) return core::fail(*e);
  auto lease = state_->acquire(ctx);
  if (!lease) return core::fail(lease.error());
  detail::Watchdog::Watch watch(state_->watchdog(), ctx, **lease);
  if (mysql_ping((*lease)->handle()) != 0) {
    auto err = (*lease)->error();
    if (watch.fired() || ctx.done()) {
      (*lease)->markBroken();
      if (auto e = ctx.err()) return core::fail(*e);
    }
    return core::fail(err);
  }
  return {};
}

Result<std::unique_ptr<Tx>> Pool::begin(const core::Context& ctx) { return detail::beginOn(*state_, ctx); }
Result<std::unique_ptr<Conn>> Pool::conn(const core::Context& ctx) { return detail::connOn(*state_, ctx); }

detail::Source& Pool::source() { return *state_; }

std::size_t Pool::idleCount() const { return state_->idleCount(); }

}  // namespace platform::sql
