#pragma once

#include <memory>

#include "platform/core/context.hpp"
#include "platform/sql/config.hpp"
#include "platform/sql/dbtx.hpp"
#include "platform/sql/tx.hpp"

namespace platform::sql {

namespace detail {
class PoolState;
}

// A thread-safe pool of connections: opened on demand, a few idle ones
// (Config::maxIdle) reused and the rest closed, a broken one discarded and
// never handed out again. The callers bound how many are open at once. DATE and
// DATETIME columns read as UTC DateTime; the session time zone is left as
// the server's. Every session runs with autocommit on, whatever the server's
// default or init_connect says.
class Pool final : public detail::SourceDBTX {
 public:
  // Checks the settings and opens nothing; errors never show the password.
  static core::Result<std::unique_ptr<Pool>> open(Config config);
  ~Pool() override;

  Status ping(const core::Context& ctx);
  // Starts a transaction on a connection of its own.
  core::Result<std::unique_ptr<Tx>> begin(const core::Context& ctx);
  // Holds one connection for a series of calls, without a transaction.
  core::Result<std::unique_ptr<Conn>> conn(const core::Context& ctx);


  // Idle connections kept for reuse.
  std::size_t idleCount() const;

 private:
  detail::Source& source() override;
  explicit Pool(std::shared_ptr<detail::PoolState> state);
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace platform::sql
