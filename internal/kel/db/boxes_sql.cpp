#include "internal/kel/db/boxes_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The box columns in table order, as every read of a whole box selects them.
constexpr SqlPiece boxColumns = "id, shipment_id, length, width, height, weight";

}  // namespace

const std::string_view createBox = R"(-- name: CreateBox :execresult
INSERT INTO boxes (shipment_id, length, width, height, weight)
VALUES (?, ?, ?, ?, ?))";

Result<ExecResult> Queries::CreateBox(const Context& ctx, const CreateBoxParams& arg) const {
  return rules::execResult(*db, ctx, createBox, arg);
}

const std::string_view deleteBox = R"(-- name: DeleteBox :exec
DELETE FROM boxes
WHERE id = ?)";

platform::core::Status Queries::DeleteBox(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteBox, id);
}

const std::string_view getBox = statement<"-- name: GetBox :one\nSELECT " + boxColumns + R"(
FROM boxes
WHERE id = ?
LIMIT 1)">;

Result<Box> Queries::GetBox(const Context& ctx, std::int32_t id) const { return rules::one<Box>(*db, ctx, getBox, id); }

// Newest box first over all shipments, while one shipment's boxes come in the
// order they were packed.
const std::string_view listBoxes = statement<"-- name: ListBoxes :many\nSELECT " + boxColumns + R"(
FROM boxes
ORDER BY id DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<Box>> Queries::ListBoxes(const Context& ctx, const ListBoxesParams& arg) const {
  return rules::many<Box>(*db, ctx, listBoxes, arg);
}

const std::string_view listBoxesByShipment = statement<"-- name: ListBoxesByShipment :many\nSELECT " + boxColumns + R"(
FROM boxes
WHERE shipment_id = ?
ORDER BY id)">;

Result<std::vector<Box>> Queries::ListBoxesByShipment(const Context& ctx, std::int32_t shipmentID) const {
  return rules::many<Box>(*db, ctx, listBoxesByShipment, shipmentID);
}

const std::string_view updateBox = R"(-- name: UpdateBox :exec
UPDATE boxes
SET length = ?, width = ?, height = ?, weight = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateBox(const Context& ctx, const UpdateBoxParams& arg) const {
  return rules::exec(*db, ctx, updateBox, arg);
}

}  // namespace kel::db
