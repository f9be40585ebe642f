#pragma once

#include <optional>

#include "platform/core/error.hpp"

namespace platform::sql {

// The server's or the client library's error number ("Error 1062 (23000): ...")
// of the first error in the chain that carries one, or none. Callers that
// must tell a refusal from a lost reply ask this instead of reading texts.
std::optional<unsigned> errorNumber(const core::Error& err);

// Numbers callers act on.
inline constexpr unsigned kDuplicateKey = 1062;     // ER_DUP_ENTRY
inline constexpr unsigned kDeadlock = 1213;         // ER_LOCK_DEADLOCK; Galera's certification conflict too
inline constexpr unsigned kTableAccessDenied = 1142;   // ER_TABLEACCESS_DENIED_ERROR
inline constexpr unsigned kColumnAccessDenied = 1143;  // ER_COLUMNACCESS_DENIED_ERROR
inline constexpr unsigned kUnknownSystemVariable = 1193;  // ER_UNKNOWN_SYSTEM_VARIABLE

// True when the error is the server's own answer to the statement, so the
// statement certainly did not take effect; false for a lost connection, a
// time-out or a cancellation, after which nobody knows.
bool refusedByServer(const core::Error& err);

}  // namespace platform::sql
