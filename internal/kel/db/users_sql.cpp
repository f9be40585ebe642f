/*
 * Runs the statements on users, where archiving and unarchiving are separate statements that take
 * only the id, apart from the general update.
 */
#include "internal/kel/db/users_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

platform::core::Status Queries::ArchiveUser(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"ArchiveUser">, id);
}

Result<ExecResult> Queries::CreateUser(const Context& ctx, const CreateUserParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreateUser">, arg);
}

// GetAllUsersRow has no fields() of its own; it inherits the list of UserColumns, whose member
// pointers also work on the derived row.
Result<std::vector<GetAllUsersRow>> Queries::GetAllUsers(const Context& ctx) const {
  return rules::many<GetAllUsersRow>(*db, ctx, sql<"GetAllUsers">);
}

Result<GetUserRow> Queries::GetUser(const Context& ctx, std::int32_t id) const {
  return rules::one<GetUserRow>(*db, ctx, sql<"GetUser">, id);
}

// Only the first row delivered is read, and a name without a row is errNoRows().
Result<GetUserByUsernameRow> Queries::GetUserByUsername(const Context& ctx, const std::string& username) const {
  return rules::one<GetUserByUsernameRow>(*db, ctx, sql<"GetUserByUsername">, username);
}

platform::core::Status Queries::UnarchiveUser(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"UnarchiveUser">, id);
}

// Sends seven binds: the six that CreateUser sends, then the id.
platform::core::Status Queries::UpdateUser(const Context& ctx, const UpdateUserParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateUser">, arg);
}

}  // namespace kel::db
