/*
 * Gathers the statement headers of each table family and declares the class through which callers
 * run the data layer's SQL. A caller makes a Queries with New over a database handle, then calls a
 * method with a Context and the binds; the rows or the outcome come back in a Result or a Status.
 * For work inside a transaction, WithTx gives a second object bound to that transaction, and the
 * calls that belong to it must go through that second object. The methods share only the handle
 * pointer, so an order between calls comes from the data and not from the class.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "internal/kel/db/addresses_sql.hpp"
#include "internal/kel/db/attachments_sql.hpp"
#include "internal/kel/db/boxes_sql.hpp"
#include "internal/kel/db/countries_sql.hpp"
#include "internal/kel/db/customers_sql.hpp"
#include "internal/kel/db/documents_sql.hpp"
#include "internal/kel/db/enquiries_sql.hpp"
#include "internal/kel/db/line_items_sql.hpp"
#include "internal/kel/db/models.hpp"
#include "internal/kel/db/principles_sql.hpp"
#include "internal/kel/db/products_sql.hpp"
#include "internal/kel/db/purchase_orders_sql.hpp"
#include "internal/kel/db/quotes_sql.hpp"
#include "internal/kel/db/states_sql.hpp"
#include "internal/kel/db/statuses_sql.hpp"
#include "internal/kel/db/users_sql.hpp"
#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/sql/dbtx.hpp"
#include "platform/sql/tx.hpp"

namespace kel::db {

using DBTX = platform::sql::DBTX;
using platform::core::Context;
using platform::core::Result;
using platform::core::Value;
using platform::sql::ExecResult;

// The typed entry point of the data layer: one method per statement. It runs
// on the pool or on one transaction, owns neither, and never changes after it
// is made, so one object serves every thread.
//
// An operation is its statement, its binds and its record: the statement is
// written whole in its family's queries/*.sql under its "-- name:" line and
// reaches the method by that name (statements.hpp); a Params record (two or
// more binds) and a Row record (unless the result is a model record or a
// single value) list their fields once in fields(), in bind or select-list
// order; the method body is one call of the rule for its kind (rules::one,
// many, exec, execResult).
class Queries {
 public:
  // A query object over tx; this one is neither changed nor used.
  Queries WithTx(platform::sql::Tx& tx) const { return Queries(tx); }

  // quotes_sql.cpp
  Result<std::vector<GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(const Context& ctx, const Value& dateADD) const;
  // The bind is a bare Value, so the compiler does not check which kind of value the caller puts
  // in. The same holds for the other quote reads that take dateADD or dateSUB.
  Result<std::vector<GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(const Context& ctx,
                                                                               const Value& dateADD) const;
  Result<std::vector<GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(const Context& ctx,
                                                                           const Value& dateSUB) const;
  Result<std::vector<GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(const Context& ctx,
                                                                                     const Value& dateSUB) const;
  // Takes both ends of the range in one record because the statement has more than one bind. Fill
  // the record by field name, since the compiler cannot notice two ends that have been swapped.
  Result<std::vector<GetDueQuotesBetweenRow>> GetDueQuotesBetween(const Context& ctx,
                                                                 const GetDueQuotesBetweenParams& arg) const;
  // This read and the next both return the model record QuoteReminder, so their select lists must
  // keep to that record's fields and order. A column added to the model has to be added to both
  // statements.
  Result<std::vector<QuoteReminder>> GetQuoteRemindersByType(const Context& ctx,
                                                             const GetQuoteRemindersByTypeParams& arg) const;
  Result<std::vector<QuoteReminder>> GetQuoteRemindersFromType(const Context& ctx,
                                                               const GetQuoteRemindersFromTypeParams& arg) const;
  Result<ExecResult> InsertQuoteReminder(const Context& ctx, const InsertQuoteReminderParams& arg) const;
  // Returns the ExecResult, unlike the Delete methods of the other families here, which give back
  // only a Status. A caller that needs more than success or failure can look at it.
  Result<ExecResult> DeleteQuoteReminder(const Context& ctx, std::int32_t id) const;

  // enquiries_sql.cpp
  platform::core::Status ArchiveEnquiry(const Context& ctx, std::int32_t id) const;
  // The counts come back as 64-bit integers while ids and page limits are 32-bit, so narrow a
  // count with care when it feeds page arithmetic.
  Result<std::int64_t> CountEnquiries(const Context& ctx) const;
  Result<std::int64_t> CountEnquiriesByPrinciple(const Context& ctx, std::int32_t principleCode) const;
  // Two binds call for a record here, where the counts by principle and by status pass their
  // single bind directly.
  Result<std::int64_t> CountEnquiriesByPrincipleAndState(const Context& ctx,
                                                         const CountEnquiriesByPrincipleAndStateParams& arg) const;
  Result<std::int64_t> CountEnquiriesByStatus(const Context& ctx, std::int32_t statusID) const;
  Result<ExecResult> CreateEnquiry(const Context& ctx, const CreateEnquiryParams& arg) const;
  // The customer, user, archived and search lists have rows of the same shape, based on
  // EnquiryListRow. ListEnquiries has a wider row of its own, so code written for one of the four
  // does not simply take its rows.
  Result<std::vector<GetEnquiriesByCustomerRow>> GetEnquiriesByCustomer(const Context& ctx,
                                                                        const GetEnquiriesByCustomerParams& arg) const;
  Result<std::vector<GetEnquiriesByUserRow>> GetEnquiriesByUser(const Context& ctx,
                                                                const GetEnquiriesByUserParams& arg) const;
  // Returns the widest enquiry row, which extends the row of ListEnquiries. Code that reads a
  // ListEnquiriesRow by reference can therefore take this result too.
  Result<GetEnquiryRow> GetEnquiry(const Context& ctx, std::int32_t id) const;
  Result<std::vector<ListArchivedEnquiriesRow>> ListArchivedEnquiries(const Context& ctx,
                                                                      const ListArchivedEnquiriesParams& arg) const;
  Result<std::vector<ListEnquiriesRow>> ListEnquiries(const Context& ctx, const ListEnquiriesParams& arg) const;
  // The submitted time is part of the record and nullable, so the caller supplies the time;
  // nothing here reads a clock.
  platform::core::Status MarkEnquirySubmitted(const Context& ctx, const MarkEnquirySubmittedParams& arg) const;
  Result<std::vector<SearchEnquiriesRow>> SearchEnquiries(const Context& ctx, const SearchEnquiriesParams& arg) const;
  platform::core::Status UnarchiveEnquiry(const Context& ctx, std::int32_t id) const;
  // Sends a value for each field of its record, so load the enquiry first and change only what
  // should differ. To move an enquiry to another status alone, UpdateEnquiryStatus needs just the
  // status and the id.
  platform::core::Status UpdateEnquiry(const Context& ctx, const UpdateEnquiryParams& arg) const;
  platform::core::Status UpdateEnquiryStatus(const Context& ctx, const UpdateEnquiryStatusParams& arg) const;

  // documents_sql.cpp
  Result<std::int64_t> CountDocuments(const Context& ctx) const;
  Result<std::int64_t> CountDocumentsByType(const Context& ctx, const DocumentsType& type_) const;
  Result<ExecResult> CreateDocument(const Context& ctx, const CreateDocumentParams& arg) const;
  platform::core::Status DeleteDocument(const Context& ctx, std::int32_t id) const;
  Result<Document> GetDocument(const Context& ctx, std::int32_t id) const;
  Result<GetDocumentWithUserRow> GetDocumentWithUser(const Context& ctx, std::int32_t id) const;
  // Accepts a limit but no offset, so it serves a short list and cannot be used to page through
  // older documents. ListDocuments is the paged read.
  Result<std::vector<GetRecentDocumentsRow>> GetRecentDocuments(const Context& ctx, std::int32_t limit) const;
  Result<std::vector<Document>> ListDocuments(const Context& ctx, const ListDocumentsParams& arg) const;
  Result<std::vector<Document>> ListDocumentsByType(const Context& ctx, const ListDocumentsByTypeParams& arg) const;
  platform::core::Status UpdateDocument(const Context& ctx, const UpdateDocumentParams& arg) const;

  // line_items_sql.cpp
  Result<ExecResult> CreateLineItem(const Context& ctx, const CreateLineItemParams& arg) const;
  platform::core::Status DeleteLineItem(const Context& ctx, std::int32_t id) const;
  Result<LineItem> GetLineItem(const Context& ctx, std::int32_t id) const;
  // The product id is nullable. In SQL a plain = comparison with NULL matches no row, so do not
  // count on an invalid value to find lines without a product unless the statement compares in a
  // null-aware way.
  Result<std::vector<LineItem>> GetLineItemsByProduct(const Context& ctx,
                                                      const Nullable<std::int32_t>& productID) const;
  Result<std::vector<GetLineItemsTableRow>> GetLineItemsTable(const Context& ctx, std::int32_t documentID) const;
  // Gives a raw Value and not an integer. In SQL a MAX over no rows is NULL, which a plain
  // std::int32_t could not carry, so look at what the Value holds before adding to it to number
  // the next line of a document.
  Result<platform::core::Value> GetMaxItemNumber(const Context& ctx, std::int32_t documentID) const;
  Result<std::vector<LineItem>> ListLineItems(const Context& ctx, const ListLineItemsParams& arg) const;
  Result<std::vector<LineItem>> ListLineItemsByDocument(const Context& ctx, std::int32_t documentID) const;
  platform::core::Status UpdateLineItem(const Context& ctx, const UpdateLineItemParams& arg) const;
  // A separate statement with its own record, so prices can be written without supplying all that
  // UpdateLineItem asks for.
  platform::core::Status UpdateLineItemPrices(const Context& ctx, const UpdateLineItemPricesParams& arg) const;

  // customers_sql.cpp
  Result<ExecResult> CreateCustomer(const Context& ctx, const CreateCustomerParams& arg) const;
  platform::core::Status DeleteCustomer(const Context& ctx, std::int32_t id) const;
  Result<Customer> GetCustomer(const Context& ctx, std::int32_t id) const;
  // Returns at most one customer, whatever the number of rows with the same abn. The parameter is
  // nullable, and the caution about comparing with NULL in GetLineItemsByProduct holds here too.
  Result<Customer> GetCustomerByABN(const Context& ctx, const Nullable<std::string>& abn) const;
  Result<std::vector<Customer>> ListCustomers(const Context& ctx, const ListCustomersParams& arg) const;
  Result<std::vector<Customer>> SearchCustomersByName(const Context& ctx, const SearchCustomersByNameParams& arg) const;
  platform::core::Status UpdateCustomer(const Context& ctx, const UpdateCustomerParams& arg) const;

  // addresses_sql.cpp
  Result<ExecResult> CreateAddress(const Context& ctx, const CreateAddressParams& arg) const;
  platform::core::Status DeleteAddress(const Context& ctx, std::int32_t id) const;
  Result<Address> GetAddress(const Context& ctx, std::int32_t id) const;
  // Has a row record of its own, while ListAddressesByCustomer takes the same customer id and
  // returns the plain Address model. Choose by the columns needed, and keep both in mind when the
  // addresses table changes.
  Result<std::vector<GetCustomerAddressesRow>> GetCustomerAddresses(const Context& ctx, std::int32_t customerID) const;
  Result<std::vector<Address>> ListAddresses(const Context& ctx, const ListAddressesParams& arg) const;
  Result<std::vector<Address>> ListAddressesByCustomer(const Context& ctx, std::int32_t customerID) const;
  platform::core::Status UpdateAddress(const Context& ctx, const UpdateAddressParams& arg) const;

  // users_sql.cpp
  platform::core::Status ArchiveUser(const Context& ctx, std::int32_t id) const;
  Result<ExecResult> CreateUser(const Context& ctx, const CreateUserParams& arg) const;
  // Takes no limit or offset, so the whole result is held in one vector. That suits small tables;
  // GetAllPrinciples, GetAllCountries, GetAllStates and GetAllStatuses work the same way.
  Result<std::vector<GetAllUsersRow>> GetAllUsers(const Context& ctx) const;
  Result<GetUserRow> GetUser(const Context& ctx, std::int32_t id) const;
  Result<GetUserByUsernameRow> GetUserByUsername(const Context& ctx, const std::string& username) const;
  // Users, like enquiries and principles, have no Delete method in this class. Archiving is undone
  // with this call, so the id stays usable by the rows that refer to it.
  platform::core::Status UnarchiveUser(const Context& ctx, std::int32_t id) const;
  platform::core::Status UpdateUser(const Context& ctx, const UpdateUserParams& arg) const;

  // principles_sql.cpp
  Result<ExecResult> CreatePrinciple(const Context& ctx, const CreatePrincipleParams& arg) const;
  Result<std::vector<Principle>> GetAllPrinciples(const Context& ctx) const;
  Result<Principle> GetPrinciple(const Context& ctx, std::int32_t id) const;
  // Belongs to the principles family but returns the Product model. A change to Product's fields
  // therefore reaches this statement as well as those of the products family.
  Result<std::vector<Product>> GetPrincipleProducts(const Context& ctx, std::int32_t principleID) const;
  Result<std::vector<Principle>> ListPrinciples(const Context& ctx, const ListPrinciplesParams& arg) const;
  platform::core::Status UpdatePrinciple(const Context& ctx, const UpdatePrincipleParams& arg) const;

  // products_sql.cpp
  Result<ExecResult> CreateProduct(const Context& ctx, const CreateProductParams& arg) const;
  platform::core::Status DeleteProduct(const Context& ctx, std::int32_t id) const;
  Result<Product> GetProduct(const Context& ctx, std::int32_t id) const;
  Result<Product> GetProductByItemCode(const Context& ctx, const std::string& itemCode) const;
  Result<std::vector<Product>> GetProductsByCategory(const Context& ctx, const GetProductsByCategoryParams& arg) const;
  Result<std::vector<Product>> ListProducts(const Context& ctx, const ListProductsParams& arg) const;
  Result<std::vector<Product>> SearchProductsByTitle(const Context& ctx, const SearchProductsByTitleParams& arg) const;
  platform::core::Status UpdateProduct(const Context& ctx, const UpdateProductParams& arg) const;

  // purchase_orders_sql.cpp
  Result<ExecResult> CreatePurchaseOrder(const Context& ctx, const CreatePurchaseOrderParams& arg) const;
  platform::core::Status DeletePurchaseOrder(const Context& ctx, std::int32_t id) const;
  Result<PurchaseOrder> GetPurchaseOrder(const Context& ctx, std::int32_t id) const;
  // The result holds a single order, so if several orders named the same document, the caller
  // would see no more than one of them. GetPurchaseOrderRevisions is the read that returns a list,
  // keyed by the parent order's id.
  Result<PurchaseOrder> GetPurchaseOrderByDocumentID(const Context& ctx, std::int32_t documentID) const;
  Result<std::vector<PurchaseOrder>> GetPurchaseOrderRevisions(const Context& ctx,
                                                               std::int32_t parentPurchaseOrderID) const;
  Result<std::vector<PurchaseOrder>> GetPurchaseOrdersByPrinciple(const Context& ctx,
                                                                  const GetPurchaseOrdersByPrincipleParams& arg) const;
  Result<std::vector<PurchaseOrder>> ListPurchaseOrders(const Context& ctx, const ListPurchaseOrdersParams& arg) const;
  Result<std::vector<PurchaseOrder>> SearchPurchaseOrdersByTitle(const Context& ctx,
                                                                 const SearchPurchaseOrdersByTitleParams& arg) const;
  platform::core::Status UpdatePurchaseOrder(const Context& ctx, const UpdatePurchaseOrderParams& arg) const;

  // attachments_sql.cpp
  Result<ExecResult> CreateAttachment(const Context& ctx, const CreateAttachmentParams& arg) const;
  platform::core::Status DeleteAttachment(const Context& ctx, std::int32_t id) const;
  Result<Attachment> GetAttachment(const Context& ctx, std::int32_t id) const;
  Result<std::vector<Attachment>> ListArchivedAttachments(const Context& ctx,
                                                          const ListArchivedAttachmentsParams& arg) const;
  Result<std::vector<Attachment>> ListAttachments(const Context& ctx, const ListAttachmentsParams& arg) const;
  // Offers no paging, unlike ListAttachments and ListArchivedAttachments, so the caller receives
  // the result for the principle in one vector.
  Result<std::vector<Attachment>> ListAttachmentsByPrinciple(const Context& ctx, std::int32_t principleID) const;
  platform::core::Status UpdateAttachment(const Context& ctx, const UpdateAttachmentParams& arg) const;

  // boxes_sql.cpp
  Result<ExecResult> CreateBox(const Context& ctx, const CreateBoxParams& arg) const;
  platform::core::Status DeleteBox(const Context& ctx, std::int32_t id) const;
  Result<Box> GetBox(const Context& ctx, std::int32_t id) const;
  Result<std::vector<Box>> ListBoxes(const Context& ctx, const ListBoxesParams& arg) const;
  Result<std::vector<Box>> ListBoxesByShipment(const Context& ctx, std::int32_t shipmentID) const;
  platform::core::Status UpdateBox(const Context& ctx, const UpdateBoxParams& arg) const;

  // countries_sql.cpp
  Result<ExecResult> CreateCountry(const Context& ctx, const std::string& name) const;
  platform::core::Status DeleteCountry(const Context& ctx, std::int32_t id) const;
  Result<std::vector<Country>> GetAllCountries(const Context& ctx) const;
  Result<Country> GetCountry(const Context& ctx, std::int32_t id) const;
  Result<std::vector<Country>> ListCountries(const Context& ctx, const ListCountriesParams& arg) const;
  // The single bind is a Value passed without a page, so the caller has no way to limit how many
  // matches come back.
  Result<std::vector<Country>> SearchCountriesByName(const Context& ctx, const Value& concat) const;
  platform::core::Status UpdateCountry(const Context& ctx, const UpdateCountryParams& arg) const;

  // states_sql.cpp
  Result<ExecResult> CreateState(const Context& ctx, const CreateStateParams& arg) const;
  platform::core::Status DeleteState(const Context& ctx, std::int32_t id) const;
  Result<std::vector<State>> GetAllStates(const Context& ctx) const;
  Result<State> GetState(const Context& ctx, std::int32_t id) const;
  Result<std::vector<State>> ListStates(const Context& ctx, const ListStatesParams& arg) const;
  platform::core::Status UpdateState(const Context& ctx, const UpdateStateParams& arg) const;

  // statuses_sql.cpp
  Result<ExecResult> CreateStatus(const Context& ctx, const CreateStatusParams& arg) const;
  platform::core::Status DeleteStatus(const Context& ctx, std::int32_t id) const;
  Result<std::vector<GetAllStatusesRow>> GetAllStatuses(const Context& ctx) const;
  // The word struct names the Status record of this namespace, the row of the statuses table. It
  // is a different type from platform::core::Status, which the updates and deletes return as their
  // outcome; that one is written with its full namespace throughout the class to keep the two
  // apart.
  Result<struct Status> GetStatus(const Context& ctx, std::int32_t id) const;
  Result<std::vector<struct Status>> ListStatuses(const Context& ctx, const ListStatusesParams& arg) const;
  platform::core::Status UpdateStatus(const Context& ctx, const UpdateStatusParams& arg) const;

 private:
  // Lets New reach the private constructor. The friend declaration alone does not make the name
  // visible to ordinary lookup; the definition after the class does that.
  friend Queries New(DBTX& db);
  // Private and explicit, so a handle never turns into a Queries by an implicit conversion:
  // outside code goes through New or WithTx. Only the address is kept, so the handle must outlive
  // this object and each copy of it. An object from WithTx, for example, must not be used once its
  // Tx is gone.
  explicit Queries(DBTX& db) : db(&db) {}
  // Never null, since the constructor sets it from a reference. Const methods can still run
  // statements through it, because their constness covers the pointer and not the handle it points
  // to. Copying a Queries copies just this pointer, so both copies use the same handle.
  DBTX* db;
};

// Inline because the header is included by several source files, each of which would otherwise
// define the function again and break the link.
inline Queries New(DBTX& db) { return Queries(db); }

}  // namespace kel::db
