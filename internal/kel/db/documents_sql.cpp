#include "internal/kel/db/documents_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The columns of documents in table order, read into a Document.
constexpr SqlPiece documentColumns = R"(d.id, d.type, d.created, d.user_id, d.doc_page_count, d.kel_reference,
  d.pdf_filename, d.pdf_created_at, d.pdf_created_by_user_id, d.shipping_details, d.revision,
  d.bill_to, d.ship_to, d.email_sent_at, d.email_sent_by_user_id)";

}  // namespace

const std::string_view countDocuments = R"(-- name: CountDocuments :one
SELECT COUNT(*) FROM documents)";

Result<std::int64_t> Queries::CountDocuments(const Context& ctx) const {
  return rules::one<std::int64_t>(*db, ctx, countDocuments);
}

const std::string_view countDocumentsByType = R"(-- name: CountDocumentsByType :one
SELECT COUNT(*) FROM documents WHERE type = ?)";

Result<std::int64_t> Queries::CountDocumentsByType(const Context& ctx, const DocumentsType& type_) const {
  return rules::one<std::int64_t>(*db, ctx, countDocumentsByType, type_);
}

const std::string_view createDocument = R"(-- name: CreateDocument :execresult
INSERT INTO documents (
  type, created, user_id, doc_page_count, kel_reference, pdf_filename, pdf_created_at,
  pdf_created_by_user_id, shipping_details, revision, bill_to, ship_to, email_sent_at,
  email_sent_by_user_id
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

Result<ExecResult> Queries::CreateDocument(const Context& ctx, const CreateDocumentParams& arg) const {
  return rules::execResult(*db, ctx, createDocument, arg);
}

const std::string_view deleteDocument = R"(-- name: DeleteDocument :exec
DELETE FROM documents WHERE id = ?)";

platform::core::Status Queries::DeleteDocument(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteDocument, id);
}

const std::string_view getDocument = statement<"-- name: GetDocument :one\nSELECT " + documentColumns + R"(
FROM documents d
WHERE d.id = ?)">;

Result<Document> Queries::GetDocument(const Context& ctx, std::int32_t id) const {
  return rules::one<Document>(*db, ctx, getDocument, id);
}

const std::string_view getDocumentWithUser = statement<"-- name: GetDocumentWithUser :one\nSELECT " +
                                                       documentColumns + R"(,
  u.username AS user_username, u.first_name AS user_first_name,
  u.last_name AS user_last_name, u.email AS user_email,
  pu.username AS pdf_creator_username, pu.first_name AS pdf_creator_first_name,
  pu.last_name AS pdf_creator_last_name, pu.email AS pdf_creator_email
FROM documents d
LEFT JOIN users u ON d.user_id = u.id
LEFT JOIN users pu ON d.pdf_created_by_user_id = pu.id
WHERE d.id = ?)">;

Result<GetDocumentWithUserRow> Queries::GetDocumentWithUser(const Context& ctx, std::int32_t id) const {
  return rules::one<GetDocumentWithUserRow>(*db, ctx, getDocumentWithUser, id);
}

// Each label ends in one space; a kind outside the five shows as itself.
const std::string_view getRecentDocuments = R"(-- name: GetRecentDocuments :many
SELECT d.id, d.type, d.created, d.kel_reference, d.pdf_filename, d.revision,
  u.username AS created_by_username,
  CASE
    WHEN d.type = 'quote' THEN CONCAT('Quote ', d.kel_reference)
    WHEN d.type = 'invoice' THEN CONCAT('Invoice ', d.kel_reference)
    WHEN d.type = 'purchaseOrder' THEN CONCAT('Purchase Order ', d.kel_reference)
    WHEN d.type = 'orderAck' THEN CONCAT('Order Ack ', d.kel_reference)
    WHEN d.type = 'packingList' THEN CONCAT('Packing List ', d.kel_reference)
    ELSE CONCAT(d.type, ' ', d.kel_reference)
  END AS display_name
FROM documents d
LEFT JOIN users u ON d.user_id = u.id
ORDER BY d.created DESC
LIMIT ?)";

Result<std::vector<GetRecentDocumentsRow>> Queries::GetRecentDocuments(const Context& ctx, std::int32_t limit) const {
  return rules::many<GetRecentDocumentsRow>(*db, ctx, getRecentDocuments, limit);
}

const std::string_view listDocuments = statement<"-- name: ListDocuments :many\nSELECT " + documentColumns + R"(
FROM documents d
ORDER BY d.created DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<Document>> Queries::ListDocuments(const Context& ctx, const ListDocumentsParams& arg) const {
  return rules::many<Document>(*db, ctx, listDocuments, arg);
}

const std::string_view listDocumentsByType = statement<"-- name: ListDocumentsByType :many\nSELECT " +
                                                       documentColumns + R"(
FROM documents d
WHERE d.type = ?
ORDER BY d.created DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<Document>> Queries::ListDocumentsByType(const Context& ctx,
                                                           const ListDocumentsByTypeParams& arg) const {
  return rules::many<Document>(*db, ctx, listDocumentsByType, arg);
}

const std::string_view updateDocument = R"(-- name: UpdateDocument :exec
UPDATE documents SET
  type = ?, user_id = ?, doc_page_count = ?, kel_reference = ?, pdf_filename = ?,
  pdf_created_at = ?, pdf_created_by_user_id = ?, shipping_details = ?, revision = ?,
  bill_to = ?, ship_to = ?, email_sent_at = ?, email_sent_by_user_id = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateDocument(const Context& ctx, const UpdateDocumentParams& arg) const {
  return rules::exec(*db, ctx, updateDocument, arg);
}

}  // namespace kel::db
