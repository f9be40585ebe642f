#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "platform/core/context.hpp"
#include "platform/sql/dbtx.hpp"
#include "platform/sql/tx.hpp"

namespace platform::sql::detail {

class Connection;
class Watchdog;
class Lease;

// Where a call gets its connection: the pool or a transaction.
class Source {
 public:
  virtual ~Source() = default;
  virtual core::Result<Lease> acquire(const core::Context& ctx) = 0;
  // Takes a connection back; a broken one is thrown away.
  virtual void giveBack(Connection* conn) = 0;
  virtual Watchdog& watchdog() = 0;
  // A call through this source failed.
  virtual void failed() {}
};

// A connection lent for one call (or for the life of a result set).
class Lease {
 public:
  Lease() = default;
  Lease(Connection* conn, std::shared_ptr<Source> owner) : conn_(conn), owner_(std::move(owner)) {}
  Lease(Lease&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), owner_(std::move(o.owner_)) {}
  Lease& operator=(Lease&& o) noexcept {
    if (this != &o) {
      release();
      conn_ = std::exchange(o.conn_, nullptr);
      owner_ = std::move(o.owner_);
    }
    return *this;
  }
  ~Lease() { release(); }

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_; }
  Connection* get() const { return conn_; }
  Source& owner() const { return *owner_; }
  void release() {
    if (conn_ != nullptr) std::exchange(owner_, nullptr)->giveBack(std::exchange(conn_, nullptr));
  }

 private:
  Connection* conn_ = nullptr;
  std::shared_ptr<Source> owner_;
};

// The DBTX operations over any source: the context is checked first, the
// call is watched for cancellation, and the connection goes back on every
// way out (with the result set's close for queries).
core::Result<ExecResult> execOn(Source& src, const core::Context& ctx, std::string_view query, Binds binds);
core::Result<Rows> queryOn(Source& src, const core::Context& ctx, std::string_view query, Binds binds);
core::Result<std::unique_ptr<Stmt>> prepareOn(Source& src, const core::Context& ctx, std::string_view query);
core::Result<std::unique_ptr<Tx>> beginOn(Source& pool, const core::Context& ctx);
core::Result<std::unique_ptr<Conn>> connOn(Source& pool, const core::Context& ctx);

}  // namespace platform::sql::detail
