#pragma once

#include <memory>

#include "platform/core/context.hpp"
#include "platform/sql/dbtx.hpp"

namespace platform::sql {

namespace detail {
class TxState;
}

// One transaction on one connection of the pool. Its calls run one after the
// other; a call while a result set of the transaction is still open fails
// rather than mixing two replies on one connection. Destroying an unfinished
// transaction rolls it back.
class Tx final : public detail::SourceDBTX {
 public:
  explicit Tx(std::shared_ptr<detail::TxState> state);
  ~Tx() override;

  Status commit();
  Status rollback();
  // The same within the context's deadline: a server that stops answering
  // ends the call and the connection rather than holding the caller.
  Status commit(const core::Context& ctx);
  Status rollback(const core::Context& ctx);

 private:
  detail::Source& source() override;
  std::shared_ptr<detail::TxState> state_;
};

// One connection of the pool held for a series of calls outside any
// transaction, for what lives on a connection rather than in a transaction
// (a named lock). Its calls run one after the other, as a transaction's do.
class Conn final : public detail::SourceDBTX {
 public:
  explicit Conn(std::shared_ptr<detail::TxState> state);
  // Gives the connection back to the pool.
  ~Conn() override;
  // Gives the connection back now; with `reusable` false it is closed
  // instead, which ends whatever the server still keeps for it.
  void close(bool reusable);

 private:
  detail::Source& source() override;
  std::shared_ptr<detail::TxState> state_;
};

}  // namespace platform::sql
