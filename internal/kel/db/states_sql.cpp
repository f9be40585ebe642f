/*
 * Runs the statements on states, handing each text and its binds to the rules helper that fits the
 * result the caller needs.
 */
#include "internal/kel/db/states_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<ExecResult> Queries::CreateState(const Context& ctx, const CreateStateParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreateState">, arg);
}

platform::core::Status Queries::DeleteState(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeleteState">, id);
}

// Passes no arguments, so the bind list is empty and every row the statement delivers is held in
// memory at once.
Result<std::vector<State>> Queries::GetAllStates(const Context& ctx) const {
  return rules::many<State>(*db, ctx, sql<"GetAllStates">);
}

Result<State> Queries::GetState(const Context& ctx, std::int32_t id) const {
  return rules::one<State>(*db, ctx, sql<"GetState">, id);
}

Result<std::vector<State>> Queries::ListStates(const Context& ctx, const ListStatesParams& arg) const {
  return rules::many<State>(*db, ctx, sql<"ListStates">, arg);
}

// Binds name, shortform, enqform and then the id as the fourth value. An id that matches no row
// still returns success.
platform::core::Status Queries::UpdateState(const Context& ctx, const UpdateStateParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateState">, arg);
}

}  // namespace kel::db
