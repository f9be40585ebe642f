#include <cstddef>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mysql.h>

#include "internal/kel/db/db.hpp"
#include "platform/sql/markers.hpp"
#include "tests/support/test_database.hpp"

// Every statement of the layer, prepared (never run) against the real schema
// and held against the method that sends it: the method's signature says how
// many values it binds, which kind it is and which record the rows land in,
// so a typo, a miscounted bind or two same-kind columns swapped in the select
// list fails here and not in a caller.
namespace {

namespace db = kel::db;
using platform::core::Context;
using platform::core::Result;

// What a method's signature promises about its statement.
struct Operation {
  std::string_view statement;
  std::string kind;                                // the name line's tag
  std::size_t binds = 0;                           // `?` markers
  std::optional<std::vector<std::string>> columns;  // none: a lone value, one column of any name
};

template <class T>
struct ListOf : std::false_type {};
template <class T>
struct ListOf<std::vector<T>> : std::true_type {
  using type = T;
};

template <class T>
std::size_t bindsOf() {
  if constexpr (db::Record<T>) {
    return std::tuple_size_v<decltype(T::fields())>;
  } else {
    return 1;
  }
}

template <class T>
std::optional<std::vector<std::string>> columnsOf() {
  if constexpr (db::Record<T>) {
    std::vector<std::string> names;
    std::apply([&](const auto&... f) { (names.emplace_back(f.name), ...); }, T::fields());
    return names;
  } else {
    return std::nullopt;
  }
}

template <class R, class... A>
Operation op(R (db::Queries::*)(const Context&, A...) const, std::string_view statement) {
  Operation o{statement, "", (std::size_t{0} + ... + bindsOf<std::decay_t<A>>()), std::vector<std::string>{}};
  if constexpr (std::is_same_v<R, platform::core::Status>) {
    o.kind = "exec";
  } else if constexpr (std::is_same_v<R, Result<db::ExecResult>>) {
    o.kind = "execresult";
  } else if constexpr (ListOf<typename R::value_type>::value) {
    o.kind = "many";
    o.columns = columnsOf<typename ListOf<typename R::value_type>::type>();
  } else {
    o.kind = "one";
    o.columns = columnsOf<typename R::value_type>();
  }
  return o;
}

// One line per operation, under its family's heading, in the order of the
// methods in db.hpp. Each family adds its own lines here as it lands.
const std::vector<Operation>& operations() {
  using Q = db::Queries;
  static const std::vector<Operation> all = {
      // quotes_sql.cpp
      op(&Q::GetExpiringSoonQuotes, db::getExpiringSoonQuotes),
      op(&Q::GetExpiringSoonQuotesOnDay, db::getExpiringSoonQuotesOnDay),
      op(&Q::GetRecentlyExpiredQuotes, db::getRecentlyExpiredQuotes),
      op(&Q::GetRecentlyExpiredQuotesOnDay, db::getRecentlyExpiredQuotesOnDay),
      op(&Q::GetQuoteRemindersByType, db::getQuoteRemindersByType),
      op(&Q::InsertQuoteReminder, db::insertQuoteReminder),
      op(&Q::DeleteQuoteReminder, db::deleteQuoteReminder),

      // enquiries_sql.cpp
      op(&Q::ArchiveEnquiry, db::archiveEnquiry),
      op(&Q::CountEnquiries, db::countEnquiries),
      op(&Q::CountEnquiriesByPrinciple, db::countEnquiriesByPrinciple),
      op(&Q::CountEnquiriesByPrincipleAndState, db::countEnquiriesByPrincipleAndState),
      op(&Q::CountEnquiriesByStatus, db::countEnquiriesByStatus),
      op(&Q::CreateEnquiry, db::createEnquiry),
      op(&Q::GetAllCountries, db::getAllCountries),
      op(&Q::GetAllPrinciples, db::getAllPrinciples),
      op(&Q::GetAllStates, db::getAllStates),
      op(&Q::GetAllStatuses, db::getAllStatuses),
      op(&Q::GetEnquiriesByCustomer, db::getEnquiriesByCustomer),
      op(&Q::GetEnquiriesByUser, db::getEnquiriesByUser),
      op(&Q::GetEnquiry, db::getEnquiry),
      op(&Q::ListArchivedEnquiries, db::listArchivedEnquiries),
      op(&Q::ListEnquiries, db::listEnquiries),
      op(&Q::MarkEnquirySubmitted, db::markEnquirySubmitted),
      op(&Q::SearchEnquiries, db::searchEnquiries),
      op(&Q::UnarchiveEnquiry, db::unarchiveEnquiry),
      op(&Q::UpdateEnquiry, db::updateEnquiry),
      op(&Q::UpdateEnquiryStatus, db::updateEnquiryStatus),

      // documents_sql.cpp
      op(&Q::CountDocuments, db::countDocuments),
      op(&Q::CountDocumentsByType, db::countDocumentsByType),
      op(&Q::CreateDocument, db::createDocument),
      op(&Q::DeleteDocument, db::deleteDocument),
      op(&Q::GetDocument, db::getDocument),
      op(&Q::GetDocumentWithUser, db::getDocumentWithUser),
      op(&Q::GetRecentDocuments, db::getRecentDocuments),
      op(&Q::ListDocuments, db::listDocuments),
      op(&Q::ListDocumentsByType, db::listDocumentsByType),
      op(&Q::UpdateDocument, db::updateDocument),

      // line_items_sql.cpp
      op(&Q::CreateLineItem, db::createLineItem),
      op(&Q::DeleteLineItem, db::deleteLineItem),
      op(&Q::GetLineItem, db::getLineItem),
      op(&Q::GetLineItemsByProduct, db::getLineItemsByProduct),
      op(&Q::GetLineItemsTable, db::getLineItemsTable),
      op(&Q::GetMaxItemNumber, db::getMaxItemNumber),
      op(&Q::ListLineItems, db::listLineItems),
      op(&Q::ListLineItemsByDocument, db::listLineItemsByDocument),
      op(&Q::UpdateLineItem, db::updateLineItem),
      op(&Q::UpdateLineItemPrices, db::updateLineItemPrices),

      // customers_sql.cpp
      op(&Q::CreateCustomer, db::createCustomer),
      op(&Q::DeleteCustomer, db::deleteCustomer),
      op(&Q::GetCustomer, db::getCustomer),
      op(&Q::GetCustomerByABN, db::getCustomerByABN),
      op(&Q::ListCustomers, db::listCustomers),
      op(&Q::SearchCustomersByName, db::searchCustomersByName),
      op(&Q::UpdateCustomer, db::updateCustomer),

      // addresses_sql.cpp
      op(&Q::CreateAddress, db::createAddress),
      op(&Q::DeleteAddress, db::deleteAddress),
      op(&Q::GetAddress, db::getAddress),
      op(&Q::GetCustomerAddresses, db::getCustomerAddresses),
      op(&Q::ListAddresses, db::listAddresses),
      op(&Q::ListAddressesByCustomer, db::listAddressesByCustomer),
      op(&Q::UpdateAddress, db::updateAddress),

      // users_sql.cpp
      op(&Q::ArchiveUser, db::archiveUser),
      op(&Q::CreateUser, db::createUser),
      op(&Q::GetAllUsers, db::getAllUsers),
      op(&Q::GetUser, db::getUser),
      op(&Q::GetUserByUsername, db::getUserByUsername),
      op(&Q::UnarchiveUser, db::unarchiveUser),
      op(&Q::UpdateUser, db::updateUser),

      // principles_sql.cpp
      op(&Q::CreatePrinciple, db::createPrinciple),
      op(&Q::GetPrinciple, db::getPrinciple),
      op(&Q::GetPrincipleProducts, db::getPrincipleProducts),
      op(&Q::ListPrinciples, db::listPrinciples),
      op(&Q::UpdatePrinciple, db::updatePrinciple),

      // products_sql.cpp
      op(&Q::CreateProduct, db::createProduct),
      op(&Q::DeleteProduct, db::deleteProduct),
      op(&Q::GetProduct, db::getProduct),
      op(&Q::GetProductByItemCode, db::getProductByItemCode),
      op(&Q::GetProductsByCategory, db::getProductsByCategory),
      op(&Q::ListProducts, db::listProducts),
      op(&Q::SearchProductsByTitle, db::searchProductsByTitle),
      op(&Q::UpdateProduct, db::updateProduct),

      // purchase_orders_sql.cpp
      op(&Q::CreatePurchaseOrder, db::createPurchaseOrder),
      op(&Q::DeletePurchaseOrder, db::deletePurchaseOrder),
      op(&Q::GetPurchaseOrder, db::getPurchaseOrder),
      op(&Q::GetPurchaseOrderByDocumentID, db::getPurchaseOrderByDocumentID),
      op(&Q::GetPurchaseOrderRevisions, db::getPurchaseOrderRevisions),
      op(&Q::GetPurchaseOrdersByPrinciple, db::getPurchaseOrdersByPrinciple),
      op(&Q::ListPurchaseOrders, db::listPurchaseOrders),
      op(&Q::SearchPurchaseOrdersByTitle, db::searchPurchaseOrdersByTitle),
      op(&Q::UpdatePurchaseOrder, db::updatePurchaseOrder),

      // attachments_sql.cpp
      op(&Q::CreateAttachment, db::createAttachment),
      op(&Q::DeleteAttachment, db::deleteAttachment),
      op(&Q::GetAttachment, db::getAttachment),
      op(&Q::ListArchivedAttachments, db::listArchivedAttachments),
      op(&Q::ListAttachments, db::listAttachments),
      op(&Q::ListAttachmentsByPrinciple, db::listAttachmentsByPrinciple),
      op(&Q::UpdateAttachment, db::updateAttachment),

      // boxes_sql.cpp
      op(&Q::CreateBox, db::createBox),
      op(&Q::DeleteBox, db::deleteBox),
      op(&Q::GetBox, db::getBox),
      op(&Q::ListBoxes, db::listBoxes),
      op(&Q::ListBoxesByShipment, db::listBoxesByShipment),
      op(&Q::UpdateBox, db::updateBox),

      // countries_sql.cpp
      op(&Q::CreateCountry, db::createCountry),
      op(&Q::DeleteCountry, db::deleteCountry),
      op(&Q::GetCountry, db::getCountry),
      op(&Q::ListCountries, db::listCountries),
      op(&Q::SearchCountriesByName, db::searchCountriesByName),
      op(&Q::UpdateCountry, db::updateCountry),

      // states_sql.cpp
      op(&Q::CreateState, db::createState),
      op(&Q::DeleteState, db::deleteState),
      op(&Q::GetState, db::getState),
      op(&Q::ListStates, db::listStates),
      op(&Q::UpdateState, db::updateState),

      // statuses_sql.cpp
      op(&Q::CreateStatus, db::createStatus),
      op(&Q::DeleteStatus, db::deleteStatus),
      op(&Q::GetStatus, db::getStatus),
      op(&Q::ListStatuses, db::listStatuses),
      op(&Q::UpdateStatus, db::updateStatus),
  };
  return all;
}

struct MysqlCloser {
  void operator()(MYSQL* h) const { mysql_close(h); }
};
struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

class StatementsTest : public kel::testing::DatabaseTest {};

TEST_F(StatementsTest, EveryStatementFitsTheSchemaAndItsMethod) {
  const auto& c = db().config();
  std::unique_ptr<MYSQL, MysqlCloser> conn(mysql_init(nullptr));
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
  ASSERT_NE(mysql_real_connect(conn.get(), c.host.c_str(), c.user.c_str(), c.password.c_str(), c.schema.c_str(),
                               static_cast<unsigned>(std::stoul(c.port)), nullptr, 0),
            nullptr)
      << mysql_error(conn.get());

  const std::regex nameLine(R"(^-- name: ([A-Za-z]+) :(one|many|exec|execresult)\n)");
  std::vector<std::string> seen;
  for (const auto& o : operations()) {
    std::string text(o.statement);
    std::smatch m;
    const bool named = std::regex_search(text, m, nameLine);
    SCOPED_TRACE(named ? m[1].str() : text.substr(0, 60));
    ASSERT_TRUE(named) << "no name line";
    EXPECT_EQ(m[2].str(), o.kind) << "the name line's kind differs from the method's";
    for (const auto& name : seen) EXPECT_NE(name, m[1].str()) << "listed twice";
    seen.push_back(m[1].str());

    std::unique_ptr<MYSQL_STMT, StmtCloser> stmt(mysql_stmt_init(conn.get()));
    ASSERT_TRUE(stmt);
    if (mysql_stmt_prepare(stmt.get(), text.data(), text.size()) != 0) {
      ADD_FAILURE() << "prepare: " << mysql_stmt_error(stmt.get());
      continue;
    }
    EXPECT_EQ(mysql_stmt_param_count(stmt.get()), o.binds) << "bind markers";
    // The client reads the markers as the server does, so the call goes in
    // one round trip.
    EXPECT_EQ(platform::sql::detail::countMarkers(text), std::optional(o.binds)) << "markers as the client reads them";

    std::vector<std::string> columns;
    if (std::unique_ptr<MYSQL_RES, ResultFree> meta(mysql_stmt_result_metadata(stmt.get())); meta) {
      const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
      for (unsigned i = 0; i < mysql_num_fields(meta.get()); ++i) columns.emplace_back(fields[i].name);
    }
    if (o.columns) {
      EXPECT_EQ(columns, *o.columns) << "result columns";
    } else {
      EXPECT_EQ(columns.size(), 1u) << "a lone value is one column";
    }
  }
}

}  // namespace
