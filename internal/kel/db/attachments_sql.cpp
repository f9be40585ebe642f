/*
 * Runs the attachment statements through the rules helpers, each chosen by its compile-time name.
 * Reads come back as whole Attachment rows, the insert as an ExecResult, and update and delete as
 * a Status alone, so a caller of those two gets no row back.
 */
#include "internal/kel/db/attachments_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

// Attachments are archived, never deleted: the lists of current attachments
// hide archived rows, and a single read finds either.

Result<ExecResult> Queries::CreateAttachment(const Context& ctx, const CreateAttachmentParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreateAttachment">, arg);
}

platform::core::Status Queries::DeleteAttachment(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeleteAttachment">, id);
}

Result<Attachment> Queries::GetAttachment(const Context& ctx, std::int32_t id) const {
  return rules::one<Attachment>(*db, ctx, sql<"GetAttachment">, id);
}

// This and ListAttachments take the same PageParams type, so the compiler can't catch a mix-up;
// only the statement name tells them apart.
Result<std::vector<Attachment>> Queries::ListArchivedAttachments(const Context& ctx,
                                                                 const ListArchivedAttachmentsParams& arg) const {
  return rules::many<Attachment>(*db, ctx, sql<"ListArchivedAttachments">, arg);
}

Result<std::vector<Attachment>> Queries::ListAttachments(const Context& ctx, const ListAttachmentsParams& arg) const {
  return rules::many<Attachment>(*db, ctx, sql<"ListAttachments">, arg);
}

// Takes no page, so the caller can't bound how many rows are loaded.
Result<std::vector<Attachment>> Queries::ListAttachmentsByPrinciple(const Context& ctx,
                                                                    std::int32_t principleID) const {
  return rules::many<Attachment>(*db, ctx, sql<"ListAttachmentsByPrinciple">, principleID);
}

// The argument holds just name, description and id, so the stored file and its owner can't be
// changed here.
platform::core::Status Queries::UpdateAttachment(const Context& ctx, const UpdateAttachmentParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateAttachment">, arg);
}

}  // namespace kel::db
