/*
 * Implements the enquiry methods of Queries as thin calls into the shared rules. Reads name the
 * record they fill, writes return either a Status or, for a create, an ExecResult, and the binds
 * pass through unchanged. Nothing is checked or computed here, so a caller must supply sound
 * values, and a change of behaviour belongs in the SQL or in the records.
 */
#include "internal/kel/db/enquiries_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

platform::core::Status Queries::ArchiveEnquiry(const Context& ctx, std::int32_t id) const {
  // Binds the id alone, so no archived value is passed in from the caller. UnarchiveEnquiry is its
  // counterpart and has the same shape.
  return rules::exec(*db, ctx, sql<"ArchiveEnquiry">, id);
}

Result<std::int64_t> Queries::CountEnquiries(const Context& ctx) const {
  return rules::one<std::int64_t>(*db, ctx, sql<"CountEnquiries">);
}

Result<std::int64_t> Queries::CountEnquiriesByPrinciple(const Context& ctx, std::int32_t principleCode) const {
  // Binds the principle's code, which an enquiry stores apart from its principle_id. Passing the
  // id would compile just as well and count the wrong enquiries.
  return rules::one<std::int64_t>(*db, ctx, sql<"CountEnquiriesByPrinciple">, principleCode);
}

Result<std::int64_t> Queries::CountEnquiriesByPrincipleAndState(
    const Context& ctx, const CountEnquiriesByPrincipleAndStateParams& arg) const {
  return rules::one<std::int64_t>(*db, ctx, sql<"CountEnquiriesByPrincipleAndState">, arg);
}

Result<std::int64_t> Queries::CountEnquiriesByStatus(const Context& ctx, std::int32_t statusID) const {
  return rules::one<std::int64_t>(*db, ctx, sql<"CountEnquiriesByStatus">, statusID);
}

Result<ExecResult> Queries::CreateEnquiry(const Context& ctx, const CreateEnquiryParams& arg) const {
  // The one write of this family that uses execResult, so the caller gets the ExecResult of the
  // insert.
  return rules::execResult(*db, ctx, sql<"CreateEnquiry">, arg);
}

Result<std::vector<GetEnquiriesByCustomerRow>> Queries::GetEnquiriesByCustomer(
    const Context& ctx, const GetEnquiriesByCustomerParams& arg) const {
  return rules::many<GetEnquiriesByCustomerRow>(*db, ctx, sql<"GetEnquiriesByCustomer">, arg);
}

Result<std::vector<GetEnquiriesByUserRow>> Queries::GetEnquiriesByUser(const Context& ctx,
                                                                       const GetEnquiriesByUserParams& arg) const {
  return rules::many<GetEnquiriesByUserRow>(*db, ctx, sql<"GetEnquiriesByUser">, arg);
}

Result<GetEnquiryRow> Queries::GetEnquiry(const Context& ctx, std::int32_t id) const {
  // GetEnquiryRow extends ListEnquiriesRow, so the statement must select the list's columns first
  // and the state and country names after them.
  return rules::one<GetEnquiryRow>(*db, ctx, sql<"GetEnquiry">, id);
}

Result<std::vector<ListArchivedEnquiriesRow>> Queries::ListArchivedEnquiries(
    const Context& ctx, const ListArchivedEnquiriesParams& arg) const {
  return rules::many<ListArchivedEnquiriesRow>(*db, ctx, sql<"ListArchivedEnquiries">, arg);
}

Result<std::vector<ListEnquiriesRow>> Queries::ListEnquiries(const Context& ctx, const ListEnquiriesParams& arg) const {
  return rules::many<ListEnquiriesRow>(*db, ctx, sql<"ListEnquiries">, arg);
}

platform::core::Status Queries::MarkEnquirySubmitted(const Context& ctx, const MarkEnquirySubmittedParams& arg) const {
  return rules::exec(*db, ctx, sql<"MarkEnquirySubmitted">, arg);
}

Result<std::vector<SearchEnquiriesRow>> Queries::SearchEnquiries(const Context& ctx,
                                                                 const SearchEnquiriesParams& arg) const {
  // The three search texts arrive already filled in the record; this method does not copy one into
  // the others.
  return rules::many<SearchEnquiriesRow>(*db, ctx, sql<"SearchEnquiries">, arg);
}

platform::core::Status Queries::UnarchiveEnquiry(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"UnarchiveEnquiry">, id);
}

platform::core::Status Queries::UpdateEnquiry(const Context& ctx, const UpdateEnquiryParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateEnquiry">, arg);
}

platform::core::Status Queries::UpdateEnquiryStatus(const Context& ctx, const UpdateEnquiryStatusParams& arg) const {
  // Binds the status first and the id second, as UpdateEnquiryStatusParams lists them. Both are
  // 32-bit integers, so a swap there would go unnoticed by the compiler.
  return rules::exec(*db, ctx, sql<"UpdateEnquiryStatus">, arg);
}

}  // namespace kel::db
