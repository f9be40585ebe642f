// Enquiries, documents, line items, customers, addresses and users: the
// behaviours their statements are there for, on a real server.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"
#include "tests/kel/db/list_helpers.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::core::Context;
using platform::core::DateTime;
using platform::core::Nullable;
using platform::core::Result;
using platform::core::Value;
namespace db = kel::db;

using kel::testing::created;
using kel::testing::ids;
using kel::testing::text;
using kel::testing::utc;

// A nullable text as the tests write expectations: nullopt for invalid.
std::optional<std::string> opt(const Nullable<std::string>& n) {
  // The value is read only when it is valid, so an empty text and a NULL stay different in the
  // expectations.
  return n.valid ? std::optional(n.value) : std::nullopt;
}

// The helpers insert one row each through the Queries methods and return its id. They go through
// created(), which records a test failure and returns 0 when an insert fails.
class SalesTest : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
    // The base SetUp has to come first, since the truncation below already runs on the database it
    // provides. Several tests write ids as plain numbers and depend on the counters starting again
    // at 1.
    DatabaseTest::SetUp();
    // Every test starts from empty tables with ids counted from 1.
    ASSERT_EQ(text(db().run("TRUNCATE enquiries; TRUNCATE documents; TRUNCATE line_items; TRUNCATE customers; "
                            "TRUNCATE addresses; TRUNCATE users; TRUNCATE products; TRUNCATE states; "
                            "TRUNCATE countries; TRUNCATE statuses; TRUNCATE principles")),
              "");
  }
  db::Queries q() { return db::New(pool()); }
  const Context ctx = Context::background();

  std::int32_t user(const std::string& first, const std::string& last) {
    return created(q().CreateUser(ctx, {first + last, first, last, first + "@example.com", db::UsersTypeContact, true}));
  }
  // Fields not set here keep the defaults of the params record. The update test counts on this
  // when it expects a new customer to have no valid Abn.
  std::int32_t customer(const std::string& name, const std::string& trading) {
    db::CreateCustomerParams p;
    p.Name = name;
    p.TradingName = trading;
    return created(q().CreateCustomer(ctx, p));
  }
  // A customer or contact of 0 matches no row, because ids start at 1. All enquiries made here
  // share one created date, so where a list is expected newest first, the ids come in descending
  // order.
  std::int32_t enquiry(const std::string& title, std::int32_t customerID = 0, std::int32_t contact = 0,
                       std::int8_t archived = 0) {
    db::CreateEnquiryParams p;
    p.Created = utc(2024, 3, 1);
    p.Title = title;
    p.CustomerID = customerID;
    p.ContactUserID = contact;
    p.Archived = archived;
    return created(q().CreateEnquiry(ctx, p));
  }
  // The caller chooses the date because the document lists are checked newest first. An owner or
  // PDF creator of 0 refers to no user.
  std::int32_t document(const db::DocumentsType& type, const std::string& ref, DateTime at,
                        std::int32_t owner = 0, std::int32_t pdfCreator = 0) {
    db::CreateDocumentParams p;
    p.Type = type;
    p.KelReference = ref;
    p.Created = at;
    p.UserID = owner;
    p.PdfCreatedByUserID = pdfCreator;
    return created(q().CreateDocument(ctx, p));
  }
  // The item number is text, as in the column. Without a product the line is stored with a NULL
  // product id, which is different from an id whose product was deleted.
  std::int32_t line(std::int32_t documentID, const std::string& number, Nullable<std::int32_t> product = {}) {
    db::CreateLineItemParams p;
    p.DocumentID = documentID;
    p.ItemNumber = number;
    p.ProductID = product;
    return created(q().CreateLineItem(ctx, p));
  }
  // Takes the time from the database server, so that comparing it with a column filled by NOW()
  // does not depend on the clock of the machine running the tests.
  DateTime serverNow() {
    DateTime now;
    EXPECT_EQ(text(pool().QueryRowContext(ctx, "SELECT NOW()", {}).scan(now)), "");
    return now;
  }
};

// The search texts go into LIKE patterns unescaped: % and _ keep their
// meaning, and NULL or a missing joined row makes that side match nothing.
TEST_F(SalesTest, SearchesMatchTheirTextsAsPatterns) {
  const auto acme = customer("Acme 50% Pty", "Acme Trading");  // 1
  const auto bolt = customer("Bolt_Works", "Bolts");           // 2
  const auto cogs = customer("Cogs", "Acme Cogs");             // 3
  const auto route = customer("Route 50 Freight", "R50");      // 4

  struct CustomerCase {
    std::string name;
    Value name1, name2;
    std::int32_t limit, offset;
    std::vector<std::int32_t> want;
  };
  // "l_s" finds Bolt_Works through its trading name Bolts, where the underscore stands for the t;
  // the underscore in the name itself plays no part. "50%" also finds "Route 50 Freight", which
  // has no percent sign, because the sign acts as a wildcard.
  const std::vector<CustomerCase> customerCases = {
      {"name or trading name, ignoring case", Value("acme"), Value("acme"), 10, 0, {acme, cogs}},
      {"% matches any run", Value("50%"), Value("50%"), 10, 0, {acme, route}},
      {"_ matches any one character", Value("l_s"), Value("l_s"), 10, 0, {bolt}},
      {"empty text lists all by name", Value(""), Value(""), 10, 0, {acme, bolt, cogs, route}},
      {"a page of them", Value(""), Value(""), 2, 1, {bolt, cogs}},
      {"NULL trading text searches the name only", Value("acme"), Value(), 10, 0, {acme}},
      {"NULL on both sides matches nothing", Value(), Value(), 10, 0, {}},
      {"a number is searched as its text", Value(50), Value(), 10, 0, {acme, route}},
  };
  for (const auto& c : customerCases) {
    SCOPED_TRACE(c.name);
    // ids() reports a failed query as a test failure, so a case that wants an empty list cannot
    // pass because of an error.
    EXPECT_EQ(ids(q().SearchCustomersByName(ctx, {c.name1, c.name2, c.limit, c.offset})), c.want);
  }

  const auto ann = user("Ann", "Lee");
  const auto bob = user("Bob", "Stone");
  // The archived enquiry created last in this group shares the title word, customer and contact of
  // this one, so only its archived value can keep it out of the results.
  const auto pump = enquiry("Pump quote", acme, ann);  // 1
  const auto valve = enquiry("Valve", bolt, bob);      // 2
  const auto orphan = enquiry("Other", 99, 99);        // 3: customer and contact missing
  enquiry("Pump archived", acme, ann, 1);

  struct EnquiryCase {
    std::string name;
    Value title, customerName, contactName;
    std::int32_t limit, offset;
    std::vector<std::int32_t> want;
  };
  // The three texts are alternatives: one match is enough. "n L" matches only if first and last
  // name are joined with a space, as in "Ann Lee". With a NULL title and empty names, valve and
  // pump match through their joined rows, while the orphan has no names to match and drops out.
  const std::vector<EnquiryCase> enquiryCases = {
      {"title, current enquiries only", Value("pump"), Value("pump"), Value("pump"), 10, 0, {pump}},
      {"empty text lists all current, newest first", Value(""), Value(""), Value(""), 10, 0, {orphan, valve, pump}},
      {"a page of them", Value(""), Value(""), Value(""), 1, 1, {valve}},
      {"contact's full name across the space", Value(), Value(), Value("n L"), 10, 0, {pump}},
      {"customer's name", Value(), Value("bolt"), Value(), 10, 0, {valve}},
      {"missing customer and contact match nothing", Value(), Value(""), Value(""), 10, 0, {valve, pump}},
      {"title still matches without them", Value("oth"), Value("oth"), Value("oth"), 10, 0, {orphan}},
      {"% in the title text", Value("p%q"), Value(), Value(), 10, 0, {pump}},
      {"_ in the contact text", Value(), Value(), Value("b_b"), 10, 0, {valve}},
      {"no match", Value("zzz"), Value("zzz"), Value("zzz"), 10, 0, {}},
  };
  for (const auto& c : enquiryCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(q().SearchEnquiries(ctx, {c.title, c.customerName, c.contactName, c.limit, c.offset})), c.want);
  }
}

// The database builds the display name; the client delivers it as bytes.
TEST_F(SalesTest, RecentDocumentsCarryTheirDisplayNamesNewestFirst) {
  const auto owner = user("Ann", "Lee");
  struct Case {
    db::DocumentsType type;
    std::string ref;
    std::int32_t owner;
    std::string wantName;
    std::optional<std::string> wantBy;
  };
  // Listed oldest first; each is created a day after the one before.
  const std::vector<Case> cases = {
      {db::DocumentsTypeQuote, "Q-1", owner, "Quote Q-1", "AnnLee"},
      {db::DocumentsTypeInvoice, "I-1", owner, "Invoice I-1", "AnnLee"},
      {db::DocumentsTypePurchaseOrder, "P-1", owner, "Purchase Order P-1", "AnnLee"},
      {db::DocumentsTypeOrderAck, "O-1", owner, "Order Ack O-1", "AnnLee"},
      {db::DocumentsTypePackingList, "L-1", 999, "Packing List L-1", std::nullopt},
      {{"memo"}, "M-1", owner, "memo M-1", "AnnLee"},
      {{""}, "E-1", owner, " E-1", "AnnLee"},
  };
  // Case i is dated March i + 1 and gets id i + 1, so the seven documents run from id 1 on 1 March
  // to id 7 on 7 March.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    document(cases[i].type, cases[i].ref, utc(2024, 3, static_cast<unsigned>(i + 1)), cases[i].owner);
  }
  auto recent = q().GetRecentDocuments(ctx, 100);
  ASSERT_TRUE(recent) << recent.error().text();
  ASSERT_EQ(recent->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The list is newest first and the cases oldest first, so the index is mirrored: row 0 belongs
    // to case 6 and row 6 to case 0.
    const auto& c = cases[cases.size() - 1 - i];
    const auto& row = (*recent)[i];
    SCOPED_TRACE(c.wantName);
    // The types "memo" and the empty text are not among the named kinds, yet they must come back
    // unchanged; the display name then uses the raw type in front of the reference.
    EXPECT_EQ(row.Type, c.type);
    EXPECT_EQ(row.DisplayName, Value(platform::core::Bytes{c.wantName}));
    // Owner 999 does not exist. The packing list must still appear, only without a username.
    EXPECT_EQ(opt(row.CreatedByUsername), c.wantBy);
  }
  EXPECT_EQ(ids(q().GetRecentDocuments(ctx, 2)), (std::vector<std::int32_t>{7, 6}));
  // A limit of 0 is valid and gives an empty list, not an error.
  EXPECT_EQ(ids(q().GetRecentDocuments(ctx, 0)), std::vector<std::int32_t>{});

  EXPECT_EQ(q().CountDocuments(ctx).value(), 7);
  EXPECT_EQ(q().CountDocumentsByType(ctx, db::DocumentsTypeInvoice).value(), 1);
  EXPECT_EQ(q().CountDocumentsByType(ctx, {"none"}).value(), 0);
  EXPECT_EQ(ids(q().ListDocumentsByType(ctx, {db::DocumentsTypeQuote, 10, 0})), std::vector<std::int32_t>{1});
  // The limit comes before the offset: of the ids 7 down to 1, two are skipped and the next three
  // are 5, 4 and 3.
  EXPECT_EQ(ids(q().ListDocuments(ctx, {3, 2})), (std::vector<std::int32_t>{5, 4, 3}));
}

// The highest item number is compared and delivered as the column's type:
// item_number is text, so "9" beats "10" and no lines give the text "0".
TEST_F(SalesTest, LineItemsNumbersProductsAndPrices) {
  // On an error this reports a failure and returns a null Value, so the comparison after it fails
  // too instead of reading a missing result.
  auto max = [&](std::int32_t doc) {
    auto v = q().GetMaxItemNumber(ctx, doc);
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : Value();
  };
  EXPECT_EQ(max(1), Value(platform::core::Bytes{"0"}));
  ASSERT_EQ(text(db().run("INSERT INTO products (id, principle_id, product_category_id, title, description, "
                          "model_number, stock, item_code, item_description) "
                          "VALUES (1, 1, 1, 'Pump', '', 'PX-1', 1, 'P1', ''), (2, 1, 1, 'Gone', '', NULL, 1, 'P2', '')")),
            "");
  // The three lines cover a product that exists, no product at all, and a product that is deleted
  // further down.
  const auto withProduct = line(1, "9", 1);
  const auto noProduct = line(1, "10");
  const auto goneProduct = line(1, "11", 2);
  // Belongs to another document and must not show up in the table of document 1.
  line(2, "1");
  // Deleted only after the line was written, so that line keeps a product id with no row behind
  // it. The table must still list it, with title and model number invalid, just like the line that
  // never had a product.
  ASSERT_EQ(text(db().run("DELETE FROM products WHERE id = 2")), "");
  EXPECT_EQ(max(1), Value(platform::core::Bytes{"9"}));

  auto table = q().GetLineItemsTable(ctx, 1);
  ASSERT_TRUE(table) << table.error().text();
  ASSERT_EQ(ids(table), (std::vector<std::int32_t>{noProduct, goneProduct, withProduct}));  // textual order
  EXPECT_EQ(opt((*table)[0].ProductTitle), std::nullopt);
  EXPECT_EQ(opt((*table)[1].ProductTitle), std::nullopt);
  EXPECT_EQ(opt((*table)[1].ModelNumber), std::nullopt);
  EXPECT_EQ(opt((*table)[2].ProductTitle), "Pump");
  EXPECT_EQ(opt((*table)[2].ModelNumber), "PX-1");
  // Both queries must give the same lines in the same order, though only one of them joins the
  // products.
  EXPECT_EQ(ids(q().ListLineItemsByDocument(ctx, 1)), ids(table));
  EXPECT_EQ(ids(q().GetLineItemsTable(ctx, 3)), std::vector<std::int32_t>{});

  // NULL equals nothing, not even the lines without a product.
  EXPECT_EQ(ids(q().GetLineItemsByProduct(ctx, Nullable<std::int32_t>::null())), std::vector<std::int32_t>{});
  EXPECT_EQ(ids(q().GetLineItemsByProduct(ctx, 1)), std::vector<std::int32_t>{withProduct});

  // Flags, markers, prices and discounts as they were written.
  db::UpdateLineItemParams full;
  full.ID = withProduct;
  full.DocumentID = 1;
  full.ItemNumber = "9";
  full.Option = true;
  // A 2 shows that HasPrice travels as a number; turned into a flag on the way, it would come back
  // as 1.
  full.HasPrice = 2;
  full.GrossUnitPrice = std::string("12.50");
  full.NetPrice = std::string("10.00");
  full.DiscountPercent = std::string("20.00");
  full.UnitPriceString = std::string("POA");
  ASSERT_EQ(text(q().UpdateLineItem(ctx, full)), "");
  // The four empty values stand before the id and write NULL. Afterwards the gross and net prices
  // are gone, while the discount percent and the price text keep what UpdateLineItem wrote, so
  // this call must leave those two alone.
  ASSERT_EQ(text(q().UpdateLineItemPrices(ctx, {{}, {}, {}, {}, withProduct})), "");
  auto got = q().GetLineItem(ctx, withProduct);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->Option);
  EXPECT_EQ(got->HasPrice, 2);
  EXPECT_EQ(opt(got->GrossUnitPrice), std::nullopt);
  EXPECT_EQ(opt(got->NetPrice), std::nullopt);
  EXPECT_EQ(opt(got->DiscountPercent), "20.00");
  EXPECT_EQ(opt(got->UnitPriceString), "POA");
}

// Outer joins keep the main row and leave the missing row's names invalid.
TEST_F(SalesTest, MissingJoinedRowsGiveInvalidNames) {
  ASSERT_EQ(text(db().run("INSERT INTO countries (id, name) VALUES (1, 'Australia'); "
                          "INSERT INTO states (id, name, shortform) VALUES (1, 'New South Wales', 'NSW'); "
                          "INSERT INTO statuses (id, name) VALUES (1, 'Open')")),
            "");
  const auto ann = user("Ann", "Lee");

  // One enquiry mixes both outcomes: country, status and contact exist, while state 42 and user 77
  // do not and the principle is not set. Each join has to fail on its own without dropping the row
  // or blanking the names that were found.
  db::CreateEnquiryParams e;
  e.Title = "No state";
  e.StateID = 42;
  e.CountryID = 1;
  e.StatusID = 1;
  e.ContactUserID = ann;
  e.UserID = 77;
  const auto id = created(q().CreateEnquiry(ctx, e));
  auto got = q().GetEnquiry(ctx, id);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Title, "No state");
  EXPECT_EQ(opt(got->StateName), std::nullopt);
  EXPECT_EQ(opt(got->StateShortform), std::nullopt);
  EXPECT_EQ(opt(got->CountryName), "Australia");
  EXPECT_EQ(opt(got->StatusName), "Open");
  EXPECT_EQ(opt(got->ContactLastName), "Lee");
  EXPECT_EQ(opt(got->ContactEmail), "Ann@example.com");
  EXPECT_EQ(opt(got->ContactPhone), "");  // the column's default, not NULL
  EXPECT_EQ(opt(got->UserFirstName), std::nullopt);
  // No principle is set on the enquiry, and SetUp leaves the principles table empty.
  EXPECT_EQ(opt(got->PrincipleName), std::nullopt);
  EXPECT_FALSE(got->Submitted.valid);
  EXPECT_EQ(got->EmailCount + got->InvoiceCount + got->JobCount + got->QuoteCount, 0);
  // Only one enquiry exists, so the next id is free. A missing main row is an error, unlike a
  // missing joined row.
  EXPECT_TRUE(platform::core::is(q().GetEnquiry(ctx, id + 1).error(), platform::sql::errNoRows()));

  // The record is reused for two addresses with opposite gaps: "B site" has a country but no
  // state, "A site" a state but no country.
  db::CreateAddressParams a;
  a.CustomerID = 5;
  a.Name = "B site";
  a.StateID = 42;
  a.CountryID = 1;
  const auto lost = created(q().CreateAddress(ctx, a));
  a.Name = "A site";
  a.StateID = 1;
  a.CountryID = 9;
  const auto home = created(q().CreateAddress(ctx, a));
  auto addresses = q().GetCustomerAddresses(ctx, 5);
  // "A site" was created second but comes first, so the order follows the name and not the id.
  ASSERT_EQ(ids(addresses), (std::vector<std::int32_t>{home, lost}));
  EXPECT_EQ(opt((*addresses)[0].StateShortform), "NSW");
  EXPECT_EQ(opt((*addresses)[0].CountryName), std::nullopt);
  EXPECT_EQ(opt((*addresses)[1].StateName), std::nullopt);
  EXPECT_EQ(opt((*addresses)[1].CountryName), "Australia");
  EXPECT_EQ(ids(q().ListAddressesByCustomer(ctx, 5)), ids(addresses));

  // Ann owns the document, but its PDF creator 999 does not exist. The two users are joined
  // separately, so the missing creator must not affect the owner's email.
  const auto doc = document(db::DocumentsTypeQuote, "Q-9", utc(2024, 1, 1), ann, 999);
  auto withUser = q().GetDocumentWithUser(ctx, doc);
  ASSERT_TRUE(withUser) << withUser.error().text();
  EXPECT_EQ(withUser->KelReference, "Q-9");
  EXPECT_EQ(opt(withUser->UserEmail), "Ann@example.com");
  EXPECT_EQ(opt(withUser->PdfCreatorUsername), std::nullopt);
  EXPECT_EQ(opt(withUser->PdfCreatorEmail), std::nullopt);
}

// archived is 0 for current rows and 1 for archived ones; any other value
// (for users, NULL too) is in neither group.
TEST_F(SalesTest, ArchiveAndUnarchive) {
  const auto current = enquiry("Current");
  const auto archived = enquiry("Archived", 0, 0, 1);
  const auto odd = enquiry("Odd", 0, 0, 2);
  // There is no WHERE, so all three enquiries get the code. The count by principle is then 3,
  // because it ignores the archived value, while CountEnquiries counts only the current one.
  ASSERT_EQ(text(db().run("UPDATE enquiries SET principle_code = 7")), "");
  EXPECT_EQ(ids(q().ListEnquiries(ctx, {10, 0})), std::vector<std::int32_t>{current});
  EXPECT_EQ(ids(q().ListArchivedEnquiries(ctx, {10, 0})), std::vector<std::int32_t>{archived});
  EXPECT_EQ(q().CountEnquiries(ctx).value(), 1);
  EXPECT_EQ(q().CountEnquiriesByPrinciple(ctx, 7).value(), 3);
  // Reading by id ignores the archived value, so even the row that is in neither list can be
  // fetched.
  EXPECT_EQ(q().GetEnquiry(ctx, odd).value().Archived, 2);
  // The two rows trade places, so each list must lose one id and gain the other.
  ASSERT_EQ(text(q().ArchiveEnquiry(ctx, current)), "");
  ASSERT_EQ(text(q().UnarchiveEnquiry(ctx, archived)), "");
  EXPECT_EQ(ids(q().ListEnquiries(ctx, {10, 0})), std::vector<std::int32_t>{archived});
  EXPECT_EQ(ids(q().ListArchivedEnquiries(ctx, {10, 0})), std::vector<std::int32_t>{current});
  // Archiving an id that does not exist changes nothing and is no error.
  EXPECT_EQ(text(q().ArchiveEnquiry(ctx, 999)), "");

  const auto ann = user("Ann", "Lee");
  // Sums up three reads in one text: how many users the list holds, whether the username is found,
  // and the archived value. "0 missing 1" means the user is hidden from the list and from the
  // lookup by name, while GetUser still finds the row.
  auto visible = [&] {
    auto all = ids(q().GetAllUsers(ctx));
    auto byName = q().GetUserByUsername(ctx, "AnnLee");
    auto one = q().GetUser(ctx, ann);
    EXPECT_TRUE(one) << one.error().text();
    // Validity is tested first, since the value says nothing when the column is NULL.
    std::string archivedFlag = !one->Archived.valid ? "NULL" : one->Archived.value ? "1" : "0";
    return std::to_string(all.size()) + (byName ? " found " : " missing ") + archivedFlag;
  };
  EXPECT_EQ(visible(), "1 found 0");
  ASSERT_EQ(text(q().ArchiveUser(ctx, ann)), "");
  EXPECT_EQ(visible(), "0 missing 1");
  ASSERT_EQ(text(q().UnarchiveUser(ctx, ann)), "");
  EXPECT_EQ(visible(), "1 found 0");
  ASSERT_EQ(text(db().run("UPDATE users SET archived = NULL")), "");
  EXPECT_EQ(visible(), "0 missing NULL");
}

TEST_F(SalesTest, ListsPageInTheirOrder) {
  // The tables start empty, so the ids are 1 to 12 and equal the numbers in the titles.
  for (int i = 1; i <= 12; ++i) enquiry("E" + std::to_string(i));
  EXPECT_EQ(ids(q().ListEnquiries(ctx, {10, 0})), (std::vector<std::int32_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
  // The second page skips ten rows and holds only the two that are left, although the limit is 10.
  EXPECT_EQ(ids(q().ListEnquiries(ctx, {10, 10})), (std::vector<std::int32_t>{2, 1}));
  ASSERT_EQ(text(db().run("UPDATE enquiries SET customer_id = 3, user_id = 4 WHERE id IN (2, 5, 9)")), "");
  // The values are customer, limit and offset. Of the matching ids 9, 5 and 2, the limit of 2
  // keeps the first two; in the next check the offset of 1 skips 9 instead.
  EXPECT_EQ(ids(q().GetEnquiriesByCustomer(ctx, {3, 2, 0})), (std::vector<std::int32_t>{9, 5}));
  EXPECT_EQ(ids(q().GetEnquiriesByUser(ctx, {4, 10, 1})), (std::vector<std::int32_t>{5, 2}));

  const auto zoeAdams = user("Zoe", "Adams");
  const auto annYoung = user("Ann", "Young");
  const auto annBrown = user("Ann", "Brown");
  // Sorted by first name and then by last name. Sorting by last name first would put Zoe Adams at
  // the top.
  EXPECT_EQ(ids(q().GetAllUsers(ctx)), (std::vector<std::int32_t>{annBrown, annYoung, zoeAdams}));
}

// created is set once, by the caller or by NOW(); updates leave it, and
// archived, as they were.
TEST_F(SalesTest, UpdatesLeaveCreatedAndArchived) {
  // The server's clock is read before and after the insert, and created must lie between the two.
  // The comparisons allow equality because all three times can fall within the same second.
  const auto before = serverNow();
  const auto id = customer("Acme", "Acme");
  const auto after = serverNow();
  auto c = q().GetCustomer(ctx, id);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_LE(before.instant(), c->Created.instant());
  EXPECT_LE(c->Created.instant(), after.instant());
  EXPECT_FALSE(c->Abn.valid);
  // The update params give no created date. The record read back by ABN below must still hold the
  // one set at the insert.
  db::UpdateCustomerParams cu;
  cu.ID = id;
  cu.Name = "Acme Two";
  cu.Abn = std::string("51 824 753 556");
  ASSERT_EQ(text(q().UpdateCustomer(ctx, cu)), "");
  auto byAbn = q().GetCustomerByABN(ctx, std::string("51 824 753 556"));
  ASSERT_TRUE(byAbn) << byAbn.error().text();
  EXPECT_EQ(byAbn->Name, "Acme Two");
  EXPECT_EQ(byAbn->Created, c->Created);
  // A comparison with NULL is not true for any row, so this lookup ends in errNoRows.
  EXPECT_TRUE(platform::core::is(q().GetCustomerByABN(ctx, Nullable<std::string>::null()).error(),
                                 platform::sql::errNoRows()));

  // Starts out archived and with a fixed created date, so an update that reset either of them
  // would show.
  const auto enq = enquiry("Old title", 0, 0, 1);
  db::UpdateEnquiryParams eu;
  eu.ID = enq;
  eu.Title = "New title";
  eu.Submitted = utc(2024, 4, 2, 9);
  ASSERT_EQ(text(q().UpdateEnquiry(ctx, eu)), "");
  auto e = q().GetEnquiry(ctx, enq);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->Title, "New title");
  EXPECT_EQ(e->Archived, 1);
  EXPECT_EQ(e->Created, utc(2024, 3, 1));
  EXPECT_EQ(e->Submitted.value, utc(2024, 4, 2, 9));
  // The new value comes before the id. NULL clears the submitted time that the update has just
  // set.
  ASSERT_EQ(text(q().MarkEnquirySubmitted(ctx, {Nullable<DateTime>::null(), enq})), "");
  EXPECT_FALSE(q().GetEnquiry(ctx, enq).value().Submitted.valid);

  const auto doc = document(db::DocumentsTypeQuote, "Q-1", utc(2024, 3, 1));
  // Created is left unset here; the document must keep 1 March while its type and reference
  // change.
  db::UpdateDocumentParams du;
  du.ID = doc;
  du.Type = db::DocumentsTypeInvoice;
  du.KelReference = "I-1";
  ASSERT_EQ(text(q().UpdateDocument(ctx, du)), "");
  auto d = q().GetDocument(ctx, doc);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->Type, db::DocumentsTypeInvoice);
  EXPECT_EQ(d->Created, utc(2024, 3, 1));

  const auto ann = user("Ann", "Lee");
  // Archived before the update, so the check at the end proves that UpdateUser leaves the value
  // alone.
  ASSERT_EQ(text(q().ArchiveUser(ctx, ann)), "");
  // The values are given by position, with the id last, after the same six fields that CreateUser
  // takes.
  ASSERT_EQ(text(q().UpdateUser(ctx, {"ann", "Ann", "Lee", "ann@example.com", db::UsersTypeUser, false, ann})), "");
  auto u = q().GetUser(ctx, ann);
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->Username, "ann");
  EXPECT_EQ(u->Type, db::UsersTypeUser);
  EXPECT_TRUE(u->Archived.valid && u->Archived.value);
}

// A call with one value too many is refused before the insert is sent.
TEST_F(SalesTest, SurplusValueWritesNothing) {
  db::CreateUserParams p{"ann", "Ann", "Lee", "ann@example.com", db::UsersTypeUser, true};
  // The record supplies six values and the extra 1 makes seven, which is the count the message
  // reports. The statement is picked by its name as a template argument.
  auto r = db::rules::execResult(pool(), ctx, db::sql<"CreateUser">, p, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sql: expected 6 arguments, got 7");
  // SetUp emptied the users table and this test adds none, so an empty list shows that the refused
  // call inserted nothing.
  EXPECT_EQ(ids(q().GetAllUsers(ctx)), std::vector<std::int32_t>{});
}

}  // namespace
