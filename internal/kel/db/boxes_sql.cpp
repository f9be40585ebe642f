/*
 * Runs the box statements through the rules helpers, each picked by its compile-time name: reads
 * return Box rows, the insert an ExecResult, and update and delete only a Status.
 */
#include "internal/kel/db/boxes_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<ExecResult> Queries::CreateBox(const Context& ctx, const CreateBoxParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreateBox">, arg);
}

platform::core::Status Queries::DeleteBox(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeleteBox">, id);
}

Result<Box> Queries::GetBox(const Context& ctx, std::int32_t id) const { return rules::one<Box>(*db, ctx, sql<"GetBox">, id); }

Result<std::vector<Box>> Queries::ListBoxes(const Context& ctx, const ListBoxesParams& arg) const {
  return rules::many<Box>(*db, ctx, sql<"ListBoxes">, arg);
}

// Filters by shipment but takes no page, so the vector holds every row the statement yields,
// unlike ListBoxes.
Result<std::vector<Box>> Queries::ListBoxesByShipment(const Context& ctx, std::int32_t shipmentID) const {
  return rules::many<Box>(*db, ctx, sql<"ListBoxesByShipment">, shipmentID);
}

platform::core::Status Queries::UpdateBox(const Context& ctx, const UpdateBoxParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateBox">, arg);
}

}  // namespace kel::db
