/*
 * Implements the document methods of Queries. Each body picks a statement by name, a rule by the
 * kind of result and, where rows are read, the record type to fill; the binds follow as the last
 * argument. The statement name is a template argument, so it is fixed at compile time and must
 * match the name in the SQL.
 */
#include "internal/kel/db/documents_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<std::int64_t> Queries::CountDocuments(const Context& ctx) const {
  return rules::one<std::int64_t>(*db, ctx, sql<"CountDocuments">);
}

Result<std::int64_t> Queries::CountDocumentsByType(const Context& ctx, const DocumentsType& type_) const {
  return rules::one<std::int64_t>(*db, ctx, sql<"CountDocumentsByType">, type_);
}

Result<ExecResult> Queries::CreateDocument(const Context& ctx, const CreateDocumentParams& arg) const {
  // The whole record goes in as one argument, and its fields() gives the binds their order.
  return rules::execResult(*db, ctx, sql<"CreateDocument">, arg);
}

platform::core::Status Queries::DeleteDocument(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeleteDocument">, id);
}

Result<Document> Queries::GetDocument(const Context& ctx, std::int32_t id) const {
  return rules::one<Document>(*db, ctx, sql<"GetDocument">, id);
}

Result<GetDocumentWithUserRow> Queries::GetDocumentWithUser(const Context& ctx, std::int32_t id) const {
  return rules::one<GetDocumentWithUserRow>(*db, ctx, sql<"GetDocumentWithUser">, id);
}

Result<std::vector<GetRecentDocumentsRow>> Queries::GetRecentDocuments(const Context& ctx, std::int32_t limit) const {
  // The row type is named explicitly because it appears in no argument from which it could be
  // deduced. It must list the same columns as this statement.
  return rules::many<GetRecentDocumentsRow>(*db, ctx, sql<"GetRecentDocuments">, limit);
}

Result<std::vector<Document>> Queries::ListDocuments(const Context& ctx, const ListDocumentsParams& arg) const {
  return rules::many<Document>(*db, ctx, sql<"ListDocuments">, arg);
}

Result<std::vector<Document>> Queries::ListDocumentsByType(const Context& ctx,
                                                           const ListDocumentsByTypeParams& arg) const {
  return rules::many<Document>(*db, ctx, sql<"ListDocumentsByType">, arg);
}

platform::core::Status Queries::UpdateDocument(const Context& ctx, const UpdateDocumentParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateDocument">, arg);
}

}  // namespace kel::db
