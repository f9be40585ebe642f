#include "internal/kel/db/attachments_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The attachment columns in table order, as every read of a whole attachment selects them.
constexpr SqlPiece attachmentColumns =
    "id, principle_id, created, modified, name, filename, file, type, size, description, archived";

}  // namespace

// Attachments are archived, never deleted: the lists of current attachments
// hide archived rows, and a single read finds either.

const std::string_view createAttachment = R"(-- name: CreateAttachment :execresult
INSERT INTO attachments (
  principle_id, created, modified, name, filename, file, type, size, description, archived
) VALUES (?, NOW(), NOW(), ?, ?, ?, ?, ?, ?, 0))";

Result<ExecResult> Queries::CreateAttachment(const Context& ctx, const CreateAttachmentParams& arg) const {
  return rules::execResult(*db, ctx, createAttachment, arg);
}

const std::string_view deleteAttachment = R"(-- name: DeleteAttachment :exec
UPDATE attachments
SET archived = 1, modified = NOW()
WHERE id = ?)";

platform::core::Status Queries::DeleteAttachment(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteAttachment, id);
}

const std::string_view getAttachment = statement<"-- name: GetAttachment :one\nSELECT " + attachmentColumns + R"(
FROM attachments
WHERE id = ?
LIMIT 1)">;

Result<Attachment> Queries::GetAttachment(const Context& ctx, std::int32_t id) const {
  return rules::one<Attachment>(*db, ctx, getAttachment, id);
}

const std::string_view listArchivedAttachments =
    statement<"-- name: ListArchivedAttachments :many\nSELECT " + attachmentColumns + R"(
FROM attachments
WHERE archived = 1
ORDER BY created DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<Attachment>> Queries::ListArchivedAttachments(const Context& ctx,
                                                                 const ListArchivedAttachmentsParams& arg) const {
  return rules::many<Attachment>(*db, ctx, listArchivedAttachments, arg);
}

const std::string_view listAttachments = statement<"-- name: ListAttachments :many\nSELECT " + attachmentColumns + R"(
FROM attachments
WHERE archived = 0
ORDER BY created DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<Attachment>> Queries::ListAttachments(const Context& ctx, const ListAttachmentsParams& arg) const {
  return rules::many<Attachment>(*db, ctx, listAttachments, arg);
}

const std::string_view listAttachmentsByPrinciple =
    statement<"-- name: ListAttachmentsByPrinciple :many\nSELECT " + attachmentColumns + R"(
FROM attachments
WHERE principle_id = ? AND archived = 0
ORDER BY created DESC)">;

Result<std::vector<Attachment>> Queries::ListAttachmentsByPrinciple(const Context& ctx,
                                                                    std::int32_t principleID) const {
  return rules::many<Attachment>(*db, ctx, listAttachmentsByPrinciple, principleID);
}

const std::string_view updateAttachment = R"(-- name: UpdateAttachment :exec
UPDATE attachments
SET modified = NOW(), name = ?, description = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateAttachment(const Context& ctx, const UpdateAttachmentParams& arg) const {
  return rules::exec(*db, ctx, updateAttachment, arg);
}

}  // namespace kel::db
