#include "internal/kel/db/enquiries_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The enquiry columns every enquiry row opens with, in the row records' order.
constexpr SqlPiece enquiryColumns = R"(e.id, e.created, e.submitted, e.title, e.user_id, e.customer_id, e.contact_id,
  e.contact_user_id, e.state_id, e.country_id, e.principle_id, e.status_id, e.comments, e.principle_code,
  e.gst, e.billing_address_id, e.shipping_address_id, e.posted, e.email_count, e.invoice_count,
  e.job_count, e.quote_count, e.archived)";

// The names the short lists show beside each enquiry.
constexpr SqlPiece listNames = R"(u.first_name AS user_first_name, u.last_name AS user_last_name,
  c.name AS customer_name,
  contact.first_name AS contact_first_name, contact.last_name AS contact_last_name,
  s.name AS status_name,
  p.name AS principle_name, p.short_name AS principle_short_name)";

// The same, with the contact person's details.
constexpr SqlPiece detailNames = R"(u.first_name AS user_first_name, u.last_name AS user_last_name,
  c.name AS customer_name,
  contact.first_name AS contact_first_name, contact.last_name AS contact_last_name,
  contact.email AS contact_email, contact.mobile AS contact_mobile,
  contact.direct_phone AS contact_direct_phone, contact.phone AS contact_phone,
  contact.phone_extension AS contact_phone_extension,
  s.name AS status_name,
  p.name AS principle_name, p.short_name AS principle_short_name)";

// Outer joins throughout: an enquiry whose user, customer, contact, status or
// principle is missing is still listed, with that name invalid.
constexpr SqlPiece listJoins = R"(
FROM enquiries e
LEFT JOIN users u ON e.user_id = u.id
LEFT JOIN customers c ON e.customer_id = c.id
LEFT JOIN users contact ON e.contact_user_id = contact.id
LEFT JOIN statuses s ON e.status_id = s.id
LEFT JOIN principles p ON e.principle_id = p.id)";

}  // namespace

const std::string_view archiveEnquiry = R"(-- name: ArchiveEnquiry :exec
UPDATE enquiries SET archived = 1 WHERE id = ?)";

platform::core::Status Queries::ArchiveEnquiry(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, archiveEnquiry, id);
}

const std::string_view countEnquiries = R"(-- name: CountEnquiries :one
SELECT COUNT(*) FROM enquiries WHERE archived = 0)";

Result<std::int64_t> Queries::CountEnquiries(const Context& ctx) const {
  return rules::one<std::int64_t>(*db, ctx, countEnquiries);
}

const std::string_view countEnquiriesByPrinciple = R"(-- name: CountEnquiriesByPrinciple :one
SELECT COUNT(*) FROM enquiries WHERE principle_code = ?)";

Result<std::int64_t> Queries::CountEnquiriesByPrinciple(const Context& ctx, std::int32_t principleCode) const {
  return rules::one<std::int64_t>(*db, ctx, countEnquiriesByPrinciple, principleCode);
}

const std::string_view countEnquiriesByPrincipleAndState = R"(-- name: CountEnquiriesByPrincipleAndState :one
SELECT COUNT(*) FROM enquiries WHERE principle_code = ? AND state_id = ?)";

Result<std::int64_t> Queries::CountEnquiriesByPrincipleAndState(
    const Context& ctx, const CountEnquiriesByPrincipleAndStateParams& arg) const {
  return rules::one<std::int64_t>(*db, ctx, countEnquiriesByPrincipleAndState, arg);
}

const std::string_view countEnquiriesByStatus = R"(-- name: CountEnquiriesByStatus :one
SELECT COUNT(*) FROM enquiries WHERE status_id = ? AND archived = 0)";

Result<std::int64_t> Queries::CountEnquiriesByStatus(const Context& ctx, std::int32_t statusID) const {
  return rules::one<std::int64_t>(*db, ctx, countEnquiriesByStatus, statusID);
}

const std::string_view createEnquiry = R"(-- name: CreateEnquiry :execresult
INSERT INTO enquiries (
  created, title, user_id, customer_id, contact_id, contact_user_id, state_id, country_id,
  principle_id, status_id, comments, principle_code, gst, billing_address_id,
  shipping_address_id, posted, archived
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

Result<ExecResult> Queries::CreateEnquiry(const Context& ctx, const CreateEnquiryParams& arg) const {
  return rules::execResult(*db, ctx, createEnquiry, arg);
}

const std::string_view getAllCountries = R"(-- name: GetAllCountries :many
SELECT id, name FROM countries ORDER BY name)";

Result<std::vector<Country>> Queries::GetAllCountries(const Context& ctx) const {
  return rules::many<Country>(*db, ctx, getAllCountries);
}

const std::string_view getAllPrinciples = R"(-- name: GetAllPrinciples :many
SELECT id, name, short_name, code FROM principles ORDER BY name)";

Result<std::vector<Principle>> Queries::GetAllPrinciples(const Context& ctx) const {
  return rules::many<Principle>(*db, ctx, getAllPrinciples);
}

const std::string_view getAllStates = R"(-- name: GetAllStates :many
SELECT id, name, shortform, enqform FROM states ORDER BY name)";

Result<std::vector<State>> Queries::GetAllStates(const Context& ctx) const {
  return rules::many<State>(*db, ctx, getAllStates);
}

const std::string_view getAllStatuses = R"(-- name: GetAllStatuses :many
SELECT id, name FROM statuses ORDER BY name)";

Result<std::vector<GetAllStatusesRow>> Queries::GetAllStatuses(const Context& ctx) const {
  return rules::many<GetAllStatusesRow>(*db, ctx, getAllStatuses);
}

const std::string_view getEnquiriesByCustomer = statement<"-- name: GetEnquiriesByCustomer :many\nSELECT " +
                                                          enquiryColumns + ",\n  " + listNames + listJoins + R"(
WHERE e.customer_id = ? AND e.archived = 0
ORDER BY e.id DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<GetEnquiriesByCustomerRow>> Queries::GetEnquiriesByCustomer(
    const Context& ctx, const GetEnquiriesByCustomerParams& arg) const {
  return rules::many<GetEnquiriesByCustomerRow>(*db, ctx, getEnquiriesByCustomer, arg);
}

const std::string_view getEnquiriesByUser = statement<"-- name: GetEnquiriesByUser :many\nSELECT " + enquiryColumns +
                                                      ",\n  " + listNames + listJoins + R"(
WHERE e.user_id = ? AND e.archived = 0
ORDER BY e.id DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<GetEnquiriesByUserRow>> Queries::GetEnquiriesByUser(const Context& ctx,
                                                                       const GetEnquiriesByUserParams& arg) const {
  return rules::many<GetEnquiriesByUserRow>(*db, ctx, getEnquiriesByUser, arg);
}

const std::string_view getEnquiry = statement<"-- name: GetEnquiry :one\nSELECT " + enquiryColumns + ",\n  " +
                                              detailNames + R"(,
  st.name AS state_name, st.shortform AS state_shortform,
  co.name AS country_name)" + listJoins + R"(
LEFT JOIN states st ON e.state_id = st.id
LEFT JOIN countries co ON e.country_id = co.id
WHERE e.id = ?)">;

Result<GetEnquiryRow> Queries::GetEnquiry(const Context& ctx, std::int32_t id) const {
  return rules::one<GetEnquiryRow>(*db, ctx, getEnquiry, id);
}

const std::string_view listArchivedEnquiries = statement<"-- name: ListArchivedEnquiries :many\nSELECT " +
                                                         enquiryColumns + ",\n  " + listNames + listJoins + R"(
WHERE e.archived = 1
ORDER BY e.id DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<ListArchivedEnquiriesRow>> Queries::ListArchivedEnquiries(
    const Context& ctx, const ListArchivedEnquiriesParams& arg) const {
  return rules::many<ListArchivedEnquiriesRow>(*db, ctx, listArchivedEnquiries, arg);
}

const std::string_view listEnquiries = statement<"-- name: ListEnquiries :many\nSELECT " + enquiryColumns + ",\n  " +
                                                 detailNames + listJoins + R"(
WHERE e.archived = 0
ORDER BY e.id DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<ListEnquiriesRow>> Queries::ListEnquiries(const Context& ctx, const ListEnquiriesParams& arg) const {
  return rules::many<ListEnquiriesRow>(*db, ctx, listEnquiries, arg);
}

const std::string_view markEnquirySubmitted = R"(-- name: MarkEnquirySubmitted :exec
UPDATE enquiries SET submitted = ? WHERE id = ?)";

platform::core::Status Queries::MarkEnquirySubmitted(const Context& ctx, const MarkEnquirySubmittedParams& arg) const {
  return rules::exec(*db, ctx, markEnquirySubmitted, arg);
}

// A missing customer or contact, or a NULL part of the contact's name, makes
// that alternative NULL rather than true: CONCAT with a NULL part is NULL.
const std::string_view searchEnquiries = statement<"-- name: SearchEnquiries :many\nSELECT " + enquiryColumns +
                                                   ",\n  " + listNames + listJoins + R"(
WHERE e.archived = 0
  AND (e.title LIKE CONCAT('%', ?, '%')
    OR c.name LIKE CONCAT('%', ?, '%')
    OR CONCAT(contact.first_name, ' ', contact.last_name) LIKE CONCAT('%', ?, '%'))
ORDER BY e.id DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<SearchEnquiriesRow>> Queries::SearchEnquiries(const Context& ctx,
                                                                 const SearchEnquiriesParams& arg) const {
  return rules::many<SearchEnquiriesRow>(*db, ctx, searchEnquiries, arg);
}

const std::string_view unarchiveEnquiry = R"(-- name: UnarchiveEnquiry :exec
UPDATE enquiries SET archived = 0 WHERE id = ?)";

platform::core::Status Queries::UnarchiveEnquiry(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, unarchiveEnquiry, id);
}

const std::string_view updateEnquiry = R"(-- name: UpdateEnquiry :exec
UPDATE enquiries SET
  title = ?, user_id = ?, customer_id = ?, contact_id = ?, contact_user_id = ?, state_id = ?,
  country_id = ?, principle_id = ?, status_id = ?, comments = ?, principle_code = ?, gst = ?,
  billing_address_id = ?, shipping_address_id = ?, posted = ?, submitted = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateEnquiry(const Context& ctx, const UpdateEnquiryParams& arg) const {
  return rules::exec(*db, ctx, updateEnquiry, arg);
}

const std::string_view updateEnquiryStatus = R"(-- name: UpdateEnquiryStatus :exec
UPDATE enquiries SET status_id = ? WHERE id = ?)";

platform::core::Status Queries::UpdateEnquiryStatus(const Context& ctx, const UpdateEnquiryStatusParams& arg) const {
  return rules::exec(*db, ctx, updateEnquiryStatus, arg);
}

}  // namespace kel::db
