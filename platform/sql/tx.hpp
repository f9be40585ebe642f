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

}  // namespace platform::sql
