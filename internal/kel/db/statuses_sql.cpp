/*
 * Runs the statements on statuses through the shared rules helpers; reads return records, while
 * update and delete report only success or an error.
 */
#include "internal/kel/db/statuses_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<ExecResult> Queries::CreateStatus(const Context& ctx, const CreateStatusParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreateStatus">, arg);
}

platform::core::Status Queries::DeleteStatus(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeleteStatus">, id);
}

// Scans into a record of just id and name, so the statement must select exactly those two columns
// in that order.
Result<std::vector<GetAllStatusesRow>> Queries::GetAllStatuses(const Context& ctx) const {
  return rules::many<GetAllStatusesRow>(*db, ctx, sql<"GetAllStatuses">);
}

// Here struct Status is the record being read, not the platform::core::Status that DeleteStatus
// and UpdateStatus return.
Result<struct Status> Queries::GetStatus(const Context& ctx, std::int32_t id) const {
  return rules::one<struct Status>(*db, ctx, sql<"GetStatus">, id);
}

Result<std::vector<struct Status>> Queries::ListStatuses(const Context& ctx, const ListStatusesParams& arg) const {
  return rules::many<struct Status>(*db, ctx, sql<"ListStatuses">, arg);
}

platform::core::Status Queries::UpdateStatus(const Context& ctx, const UpdateStatusParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateStatus">, arg);
}

}  // namespace kel::db
