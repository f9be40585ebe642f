#include "internal/kel/db/statuses_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The status columns in table order, as every read of a whole status selects them.
constexpr SqlPiece statusColumns = "id, name, color";

}  // namespace

const std::string_view createStatus = R"(-- name: CreateStatus :execresult
INSERT INTO statuses (name, color)
VALUES (?, ?))";

Result<ExecResult> Queries::CreateStatus(const Context& ctx, const CreateStatusParams& arg) const {
  return rules::execResult(*db, ctx, createStatus, arg);
}

const std::string_view deleteStatus = R"(-- name: DeleteStatus :exec
DELETE FROM statuses
WHERE id = ?)";

platform::core::Status Queries::DeleteStatus(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteStatus, id);
}

const std::string_view getStatus = statement<"-- name: GetStatus :one\nSELECT " + statusColumns + R"(
FROM statuses
WHERE id = ?
LIMIT 1)">;

Result<struct Status> Queries::GetStatus(const Context& ctx, std::int32_t id) const {
  return rules::one<struct Status>(*db, ctx, getStatus, id);
}

// Ties on name fall back to id, so that consecutive pages neither repeat nor skip a row.
const std::string_view listStatuses = statement<"-- name: ListStatuses :many\nSELECT " + statusColumns + R"(
FROM statuses
ORDER BY name
LIMIT ? OFFSET ?)">;

Result<std::vector<struct Status>> Queries::ListStatuses(const Context& ctx, const ListStatusesParams& arg) const {
  return rules::many<struct Status>(*db, ctx, listStatuses, arg);
}

const std::string_view updateStatus = R"(-- name: UpdateStatus :exec
UPDATE statuses
SET name = ?, color = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateStatus(const Context& ctx, const UpdateStatusParams& arg) const {
  return rules::exec(*db, ctx, updateStatus, arg);
}

}  // namespace kel::db
