#pragma once

#include <vector>

#include <mysql.h>

#include "platform/core/error.hpp"
#include "platform/sql/dbtx.hpp"

namespace platform::sql::detail {

// Bind storage for one call, sized once so the pointers handed to the client
// never move.
class ParamBinds {
 public:
  core::Status build(Binds values);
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


}  // namespace platform::sql::detail
