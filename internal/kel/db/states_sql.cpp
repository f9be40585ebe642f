#include "internal/kel/db/states_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The state columns in table order, as every read of a whole state selects them.
constexpr SqlPiece stateColumns = "id, name, shortform, enqform";

}  // namespace

const std::string_view createState = R"(-- name: CreateState :execresult
INSERT INTO states (name, shortform, enqform)
VALUES (?, ?, ?))";

Result<ExecResult> Queries::CreateState(const Context& ctx, const CreateStateParams& arg) const {
  return rules::execResult(*db, ctx, createState, arg);
}

const std::string_view deleteState = R"(-- name: DeleteState :exec
DELETE FROM states
WHERE id = ?)";

platform::core::Status Queries::DeleteState(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteState, id);
}

const std::string_view getState = statement<"-- name: GetState :one\nSELECT " + stateColumns + R"(
FROM states
WHERE id = ?
LIMIT 1)">;

Result<State> Queries::GetState(const Context& ctx, std::int32_t id) const {
  return rules::one<State>(*db, ctx, getState, id);
}

// Ties on name fall back to id, so that consecutive pages neither repeat nor skip a row.
const std::string_view listStates = statement<"-- name: ListStates :many\nSELECT " + stateColumns + R"(
FROM states
ORDER BY name
LIMIT ? OFFSET ?)">;

Result<std::vector<State>> Queries::ListStates(const Context& ctx, const ListStatesParams& arg) const {
  return rules::many<State>(*db, ctx, listStates, arg);
}

const std::string_view updateState = R"(-- name: UpdateState :exec
UPDATE states
SET name = ?, shortform = ?, enqform = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateState(const Context& ctx, const UpdateStateParams& arg) const {
  return rules::exec(*db, ctx, updateState, arg);
}

}  // namespace kel::db
