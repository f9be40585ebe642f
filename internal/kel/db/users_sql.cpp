#include "internal/kel/db/users_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The columns of users that every user read returns, in the row records' order.
constexpr SqlPiece userColumns = "id, username, first_name, last_name, email, type, enabled, archived";

}  // namespace

const std::string_view archiveUser = R"(-- name: ArchiveUser :exec
UPDATE users SET archived = 1 WHERE id = ?)";

platform::core::Status Queries::ArchiveUser(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, archiveUser, id);
}

const std::string_view createUser = R"(-- name: CreateUser :execresult
INSERT INTO users (username, first_name, last_name, email, type, enabled, archived)
VALUES (?, ?, ?, ?, ?, ?, 0))";

Result<ExecResult> Queries::CreateUser(const Context& ctx, const CreateUserParams& arg) const {
  return rules::execResult(*db, ctx, createUser, arg);
}

const std::string_view getAllUsers = statement<"-- name: GetAllUsers :many\nSELECT " + userColumns + R"(
FROM users
WHERE archived = 0
ORDER BY first_name, last_name)">;

Result<std::vector<GetAllUsersRow>> Queries::GetAllUsers(const Context& ctx) const {
  return rules::many<GetAllUsersRow>(*db, ctx, getAllUsers);
}

// Archived users are found too.
const std::string_view getUser = statement<"-- name: GetUser :one\nSELECT " + userColumns + R"(
FROM users
WHERE id = ?)">;

Result<GetUserRow> Queries::GetUser(const Context& ctx, std::int32_t id) const {
  return rules::one<GetUserRow>(*db, ctx, getUser, id);
}

const std::string_view getUserByUsername = statement<"-- name: GetUserByUsername :one\nSELECT " + userColumns + R"(
FROM users
WHERE username = ? AND archived = 0)">;

Result<GetUserByUsernameRow> Queries::GetUserByUsername(const Context& ctx, const std::string& username) const {
  return rules::one<GetUserByUsernameRow>(*db, ctx, getUserByUsername, username);
}

const std::string_view unarchiveUser = R"(-- name: UnarchiveUser :exec
UPDATE users SET archived = 0 WHERE id = ?)";

platform::core::Status Queries::UnarchiveUser(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, unarchiveUser, id);
}

const std::string_view updateUser = R"(-- name: UpdateUser :exec
UPDATE users SET username = ?, first_name = ?, last_name = ?, email = ?, type = ?, enabled = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateUser(const Context& ctx, const UpdateUserParams& arg) const {
  return rules::exec(*db, ctx, updateUser, arg);
}

}  // namespace kel::db
