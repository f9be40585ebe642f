// Principles, products, purchase orders, attachments, boxes and the reference
// tables: the behaviours their statements are there for, on a real server.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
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
using kel::testing::failure;
using kel::testing::ids;
using kel::testing::text;
using kel::testing::utc;

// One paged search: the text, the page, and the ids expected in order.
struct SearchCase {
  std::string name;
  // A Value and not a string, so that a case can also search for a number or for an absent text.
  Value text;
  std::int32_t limit, offset;
  // Compared as a whole vector, so the order counts as much as the ids.
  std::vector<std::int32_t> want;
};

// Gives each test empty tables and short helpers that insert one row and return its id. Since ids
// start from 1 in every test, expected results can be written as insert positions.
class CatalogueTest : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
    // The base class goes first, ahead of the use of db() below. text() is empty when a statement
    // succeeds, so comparing it with "" also prints the error when one fails.
    DatabaseTest::SetUp();
    // Every test starts from empty tables with ids counted from 1.
    ASSERT_EQ(text(db().run("TRUNCATE principles; TRUNCATE products; TRUNCATE purchase_orders; "
                            "TRUNCATE attachments; TRUNCATE boxes; TRUNCATE countries; TRUNCATE states; "
                            "TRUNCATE statuses")),
              "");
  }
  db::Queries q() { return db::New(pool()); }
  const Context ctx = Context::background();

  // An order of principle 1 issued on the given day of March 2024.
  std::int32_t order(const std::string& title, std::int32_t parent, unsigned day = 1, std::int32_t document = 0) {
    // Fields not set here keep the defaults of the struct. A parent of 0 names no order, as ids
    // start from 1, and orders left at the default day share one issue date.
    db::CreatePurchaseOrderParams p;
    p.IssueDate = utc(2024, 3, day);
    p.Title = title;
    p.PrincipleID = 1;
    p.DocumentID = document;
    p.ParentPurchaseOrderID = parent;
    return created(q().CreatePurchaseOrder(ctx, p));
  }

  std::int32_t product(const std::string& title, std::int32_t category = 1) {
    // The three empty braces leave the model number, its format and the notes NULL. The item code
    // is built from the title, so products with different titles get different codes.
    return created(q().CreateProduct(ctx, {1, category, title, "", {}, {}, {}, true, "code " + title, ""}));
  }

  std::int32_t attachment(std::int32_t principle, const std::string& name) {
    // All texts derive from the name: "a" gives the file name "a.pdf", the path "files/a" and the
    // description "about a".
    return created(q().CreateAttachment(ctx, {principle, name, name + ".pdf", "files/" + name, "application/pdf", 1234,
                                              "about " + name}));
  }

  // The database's clock, which the attachment statements write.
  DateTime serverNow() {
    // Binding 0 to the placeholder gives plain NOW(). Stamps are compared with this clock and not
    // the test's own, so a difference between the two machines does not matter. NOW() counts whole
    // seconds, which is why the comparisons allow equality.
    auto now = db::rules::one<DateTime>(pool(), ctx, "SELECT NOW() + INTERVAL ? SECOND", 0);
    EXPECT_TRUE(now) << now.error().text();
    // A failed read is already recorded above; the zero time just lets the test run on.
    return now ? *now : DateTime();
  }
};

// The search text goes between two wildcards unescaped: '%' and '_' in it are
// wildcards too, matching follows the column's case-insensitive collation,
// and an absent text matches nothing.
TEST_F(CatalogueTest, ProductTitleSearch) {
  // Inserted out of order; the ids below are the insert positions.
  for (auto t : {"Pump11", "Gauge 100", "Pump_1", "Pump 21", "PumpX1", "Gauge 10%"}) product(t);
  // By title the six rows come as 6, 2, 4, 3, 1, 5, so skipping one and taking three gives 2, 4,
  // 3. For "Pump_1" one character must stand between "Pump" and "1": ids 3, 1 and 5 have that,
  // while "Pump 21" has two. The number 100 becomes the text "100" and finds id 2 alone.
  const std::vector<SearchCase> cases = {
      {"empty text lists all, paged", Value(""), 3, 1, {2, 4, 3}},
      {"% matches any run", Value("10%"), 10, 0, {6, 2}},
      {"_ matches any one character", Value("Pump_1"), 10, 0, {3, 1, 5}},
      {"case is ignored", Value("gauge"), 10, 0, {6, 2}},
      {"a number is searched as its text", Value(100), 10, 0, {2}},
      {"no title contains it", Value("zzz"), 10, 0, {}},
      {"absent text matches nothing", Value(), 10, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(q().SearchProductsByTitle(ctx, {c.text, c.limit, c.offset})), c.want);
  }
}

// A revision names the order it revises; an order's revisions come newest
// first, and an update can move a revision to another order.
TEST_F(CatalogueTest, PurchaseOrderRevisions) {
  // The declarators are initialised from left to right, so b and c can already name a as their
  // parent. All four share an issue date, and the one inserted later comes first.
  const auto a = order("A", 0), b = order("B", a), c = order("C", a), d = order("D", b);
  // Direct revisions alone are listed: d revises b, so it does not appear under a.
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, a)), (std::vector{c, b}));
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, b)), (std::vector{d}));
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, d)), (std::vector<std::int32_t>{}));

  // The ID picks the row and the parent is the change under test; fields not set here go in with
  // the struct's defaults.
  db::UpdatePurchaseOrderParams u;
  u.Title = "D";
  u.ParentPurchaseOrderID = a;
  u.ID = d;
  ASSERT_EQ(text(q().UpdatePurchaseOrder(ctx, u)), "");
  // d now heads the list of a, being the latest inserted, and the list of b is left empty.
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, a)), (std::vector{d, c, b}));
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, b)), (std::vector<std::int32_t>{}));

  ASSERT_EQ(text(q().DeletePurchaseOrder(ctx, c)), "");
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, a)), (std::vector{d, b}));
}

TEST_F(CatalogueTest, PurchaseOrderTitleSearchNewestFirst) {
  // The ids are 1, 2 and 3 but the days are 3, 5 and 4. Newest first is therefore 2, 3, 1, an
  // order that sorting by id in either direction would not give.
  const auto early = order("PO 1_a", 0, 3), late = order("PO 1xa", 0, 5), other = order("PO 2", 0, 4);
  const std::vector<SearchCase> cases = {
      {"_ matches any one character; newest issue first", Value("1_a"), 10, 0, {late, early}},
      {"newest issue first, paged", Value(""), 2, 0, {late, other}},
      {"the last page", Value(""), 2, 2, {early}},
      {"absent text matches nothing", Value(), 10, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(q().SearchPurchaseOrdersByTitle(ctx, {c.text, c.limit, c.offset})), c.want);
  }
}

// Deleting an attachment archives it: the current lists hide it, the archive
// lists it, a single read still finds it, and the database clock stamps it.
TEST_F(CatalogueTest, AttachmentsAreArchivedNotDeleted) {
  // Taken before the inserts, so it is a lower bound for every stamp the statements write from
  // here on.
  const DateTime before = serverNow();
  // These get ids 1, 2 and 3, which the plain UPDATE statements below rely on.
  const auto a = attachment(1, "a"), b = attachment(1, "b"), c = attachment(2, "c");
  auto fresh = q().GetAttachment(ctx, a);
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_FALSE(fresh->Archived);
  // One insert writes both stamps, so they have to be equal and not merely close.
  EXPECT_EQ(fresh->Created, fresh->Modified);
  EXPECT_GE(fresh->Created.instant(), before.instant());
  // The clock is read again after the insert, which closes the interval from above.
  EXPECT_LE(fresh->Created.instant(), serverNow().instant());

  // Newest created first, whatever the order of the ids.
  ASSERT_EQ(text(db().run("UPDATE attachments SET created = '2024-01-03', modified = '2024-01-03' WHERE id = 1; "
                          "UPDATE attachments SET created = '2024-01-01', modified = '2024-01-01' WHERE id = 2; "
                          "UPDATE attachments SET created = '2024-01-02', modified = '2024-01-02' WHERE id = 3")),
            "");
  // By date a is from the 3rd, c from the 2nd and b from the 1st of January, so the ids come as 1,
  // 3, 2.
  EXPECT_EQ(ids(q().ListAttachments(ctx, {10, 0})), (std::vector{a, c, b}));

  ASSERT_EQ(text(q().DeleteAttachment(ctx, b)), "");
  EXPECT_EQ(ids(q().ListAttachments(ctx, {10, 0})), (std::vector{a, c}));
  EXPECT_EQ(ids(q().ListAttachments(ctx, {1, 1})), (std::vector{c}));
  // Principle 1 owns a and b; the archived b is left out here as well.
  EXPECT_EQ(ids(q().ListAttachmentsByPrinciple(ctx, 1)), (std::vector{a}));
  EXPECT_EQ(ids(q().ListArchivedAttachments(ctx, {10, 0})), (std::vector{b}));
  auto archived = q().GetAttachment(ctx, b);
  ASSERT_TRUE(archived) << archived.error().text();
  EXPECT_TRUE(archived->Archived);
  // The stamp had been set back to January 2024, so a value from after the test began can have
  // come from the archiving alone. The creation date stays as it was.
  EXPECT_GE(archived->Modified.instant(), before.instant());
  EXPECT_EQ(archived->Created, utc(2024, 1, 1));

  // An update changes the name, the description and the stamp, nothing else,
  // and an archived attachment stays archived.
  ASSERT_EQ(text(db().run("UPDATE attachments SET modified = '2024-01-01' WHERE id = 2")), "");
  // The stamp was set back once more just above; otherwise the one left by the archiving would
  // pass for the one this update has to write.
  ASSERT_EQ(text(q().UpdateAttachment(ctx, {"b2", "renamed", b})), "");
  auto updated = q().GetAttachment(ctx, b);
  ASSERT_TRUE(updated) << updated.error().text();
  // Starts from the row as it was read after archiving and changes what the update may change, so
  // any other column that moved shows up as a difference.
  db::Attachment want = *archived;
  want.Name = "b2";
  want.Description = "renamed";
  want.Modified = updated->Modified;
  // The exact second cannot be known in advance, so the stamp is bounded from below here and left
  // out of the tuples that follow.
  EXPECT_GE(updated->Modified.instant(), before.instant());
  EXPECT_EQ(std::tie(updated->ID, updated->PrincipleID, updated->Created, updated->Name, updated->Filename,
                     updated->File, updated->Type, updated->Size, updated->Description, updated->Archived),
            std::tie(want.ID, want.PrincipleID, want.Created, want.Name, want.Filename, want.File, want.Type,
                     want.Size, want.Description, want.Archived));
  EXPECT_EQ(ids(q().ListArchivedAttachments(ctx, {10, 0})), (std::vector{b}));
}

// The reference lists come by name in the column's case-insensitive order,
// and paging one row at a time visits every row once.
TEST_F(CatalogueTest, ReferenceListsComeByName) {
  const std::vector<std::string> names = {"Chile", "australia", "Brazil", "Denmark"};
  // Each table counts its ids from 1, so a name gets the same id in all four and one expected list
  // serves them all.
  for (const auto& n : names) {
    created(q().CreateCountry(ctx, n));
    created(q().CreateState(ctx, {n, {}, {}}));
    created(q().CreateStatus(ctx, {n, {}}));
    created(q().CreatePrinciple(ctx, {n, {}, 1}));
  }
  // Ignoring case, the names sort as australia, Brazil, Chile, Denmark. Sorting by byte value
  // would put the lowercase name last and give 3, 1, 4, 2.
  const std::vector<std::int32_t> byName = {2, 3, 1, 4};
  struct List {
    std::string name;
    // The four list calls return different row types; reducing each to its ids gives them one
    // signature, so a single loop can check them.
    std::function<std::vector<std::int32_t>(db::PageParams)> page;
  };
  const std::vector<List> lists = {
      {"countries", [&](db::PageParams p) { return ids(q().ListCountries(ctx, p)); }},
      {"states", [&](db::PageParams p) { return ids(q().ListStates(ctx, p)); }},
      {"statuses", [&](db::PageParams p) { return ids(q().ListStatuses(ctx, p)); }},
      {"principles", [&](db::PageParams p) { return ids(q().ListPrinciples(ctx, p)); }},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.page({10, 0}), byName);
    std::vector<std::int32_t> paged;
    // Four rows are read at five offsets. The last offset is past the end and must add nothing,
    // and a row skipped or repeated between pages would change the collected list.
    for (std::int32_t offset = 0; offset < 5; ++offset) {
      for (auto id : l.page({1, offset})) paged.push_back(id);
    }
    EXPECT_EQ(paged, byName);
  }
}

// At most the first ten names come back; the text is a pattern like the
// title searches'.
TEST_F(CatalogueTest, CountrySearchGivesTheFirstTenByName) {
  // The names go in from last to first in the alphabet, so Cuba has id 12 and Niue id 1, and a
  // list by name shows falling ids.
  for (auto n : {"Niue", "Mali", "Laos", "Kenya", "Japan", "Iran", "Haiti", "Gabon", "Fiji", "Egypt", "Denmark",
                 "Cuba"}) {
    created(q().CreateCountry(ctx, n));
  }
  // There is no limit or offset here, because the call takes none: the cap of ten belongs to the
  // statement.
  struct Case {
    std::string name;
    Value text;
    std::vector<std::int32_t> want;
  };
  // The empty text matches all twelve, and the cap drops Mali and Niue, ids 2 and 1. "i_i" is
  // found in Fiji and Haiti; "n%a" is found in Denmark and Kenya, while in Iran, Japan and Gabon
  // no "a" follows the "n".
  const std::vector<Case> cases = {
      {"empty text: the first ten", Value(""), {12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
      {"_ is any one character", Value("i_i"), {9, 7}},
      {"% is any run", Value("n%a"), {11, 4}},
      {"no name contains it", Value("zzz"), {}},
      {"absent text matches nothing", Value(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(q().SearchCountriesByName(ctx, c.text)), c.want);
  }
}

// All boxes newest first, a shipment's boxes in packing order, and an update
// cannot move a box to another shipment.
TEST_F(CatalogueTest, BoxLists) {
  // The values are the shipment and then length, width, height and weight, given as text. Boxes a
  // and c share shipment 7 with b inserted between them, so the shipment's list has a row to leave
  // out.
  const auto a = created(q().CreateBox(ctx, {7, "1.00", "2.00", "3.00", "4.50"}));
  const auto b = created(q().CreateBox(ctx, {8, "1", "1", "1", "1"}));
  const auto c = created(q().CreateBox(ctx, {7, "5", "5", "5", "5"}));
  EXPECT_EQ(ids(q().ListBoxes(ctx, {10, 0})), (std::vector{c, b, a}));
  EXPECT_EQ(ids(q().ListBoxes(ctx, {1, 1})), (std::vector{b}));
  // Packing order is the order of insertion, the reverse of the full list above.
  EXPECT_EQ(ids(q().ListBoxesByShipment(ctx, 7)), (std::vector{a, c}));

  // The parameters hold four measures and the id but no shipment, so the box has to stay with
  // shipment 7.
  ASSERT_EQ(text(q().UpdateBox(ctx, {"10", "20", "30", "40.25", a})), "");
  auto box = q().GetBox(ctx, a);
  ASSERT_TRUE(box) << box.error().text();
  EXPECT_EQ(box->ShipmentID, 7);
  // The columns keep two decimals: "10" is stored as a number and reads back as "10.00".
  EXPECT_EQ((std::vector{box->Length, box->Width, box->Height, box->Weight}),
            (std::vector<std::string>{"10.00", "20.00", "30.00", "40.25"}));

  ASSERT_EQ(text(q().DeleteBox(ctx, c)), "");
  EXPECT_EQ(ids(q().ListBoxesByShipment(ctx, 7)), (std::vector{a}));
}

// An invalid nullable stores NULL and reads back invalid; an empty text is
// not NULL.
TEST_F(CatalogueTest, NullableColumnsRoundTrip) {
  // The explicit empty string makes a valid value; empty braces in its place would make NULL.
  const auto p = created(q().CreatePrinciple(ctx, {"Acme", std::string(""), 7}));
  auto principle = q().GetPrinciple(ctx, p);
  ASSERT_TRUE(principle) << principle.error().text();
  EXPECT_EQ(principle->ShortName, Nullable<std::string>(""));
  // The inner braces hold the same fields as a create and the id follows them. The short name goes
  // from empty text to NULL, so an update that skipped absent values would fail below.
  ASSERT_EQ(text(q().UpdatePrinciple(ctx, {{"Acme Ltd", {}, 8}, p})), "");
  principle = q().GetPrinciple(ctx, p);
  ASSERT_TRUE(principle) << principle.error().text();
  EXPECT_EQ(std::tie(principle->Name, principle->ShortName, principle->Code),
            std::make_tuple(std::string("Acme Ltd"), Nullable<std::string>::null(), 8));

  // The opposite direction to the principle above: the colour begins as NULL and the update gives
  // it a value.
  const auto s = created(q().CreateStatus(ctx, {"Open", {}}));
  auto status = q().GetStatus(ctx, s);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_FALSE(status->Color.valid);
  ASSERT_EQ(text(q().UpdateStatus(ctx, {{"Open", std::string("red")}, s})), "");
  EXPECT_EQ(q().GetStatus(ctx, s)->Color, Nullable<std::string>("red"));

  // One of the two nullable texts is set and the other is not, so columns swapped on the way in or
  // out would be noticed.
  const auto st = created(q().CreateState(ctx, {"New South Wales", {}, std::string("NSW")}));
  auto state = q().GetState(ctx, st);
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(std::tie(state->Shortform, state->Enqform),
            std::make_tuple(Nullable<std::string>::null(), Nullable<std::string>("NSW")));

  const auto pr = created(q().CreateProduct(ctx, {1, 2, "Valve", "", {}, std::string("AB-##"), {}, false, "V1", ""}));
  // Read back by item code and not by id; comparing the id afterwards shows that the code led to
  // the same row.
  auto product = q().GetProductByItemCode(ctx, "V1");
  ASSERT_TRUE(product) << product.error().text();
  EXPECT_EQ(product->ID, pr);
  EXPECT_EQ(std::tie(product->ModelNumber, product->ModelNumberFormat, product->Notes, product->Stock),
            std::make_tuple(Nullable<std::string>::null(), Nullable<std::string>("AB-##"),
                            Nullable<std::string>::null(), false));

  // No currency, and dates that are zero or given in another zone.
  db::CreatePurchaseOrderParams po;
  // Ten in the morning in a zone ten hours ahead of UTC is midnight UTC on the same day, which is
  // why the date reads back as utc(2024, 3, 5).
  po.IssueDate = DateTime::fromCivil({2024, 3, 5, 10, 0, 0, 0}, platform::core::Zone::fixed(std::chrono::hours(10)));
  po.DocumentID = 42;
  const auto o = created(q().CreatePurchaseOrder(ctx, po));
  auto order = q().GetPurchaseOrderByDocumentID(ctx, 42);
  ASSERT_TRUE(order) << order.error().text();
  EXPECT_EQ(order->ID, o);
  // The currency was never set, and it comes back as NULL and not as a currency with id 0.
  EXPECT_FALSE(order->CurrencyID.valid);
  EXPECT_EQ(order->IssueDate, utc(2024, 3, 5));
  // Dates left unset come back as the zero time and not as an error.
  EXPECT_TRUE(order->DispatchDate.isZero());
  EXPECT_TRUE(order->DateArrived.isZero());
}

// A key that names no row: reads give the no-rows error, writes change
// nothing and report nothing.
TEST_F(CatalogueTest, MissingRows) {
  // SetUp emptied the tables, so 99 names no row in any of them. The calls all run while the list
  // is being built, and the loop then names each one whose error text differs.
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"GetPrinciple", failure(q().GetPrinciple(ctx, 99))},
      {"GetProduct", failure(q().GetProduct(ctx, 99))},
      {"GetProductByItemCode", failure(q().GetProductByItemCode(ctx, "none"))},
      {"GetPurchaseOrder", failure(q().GetPurchaseOrder(ctx, 99))},
      {"GetPurchaseOrderByDocumentID", failure(q().GetPurchaseOrderByDocumentID(ctx, 99))},
      {"GetAttachment", failure(q().GetAttachment(ctx, 99))},
      {"GetBox", failure(q().GetBox(ctx, 99))},
      {"GetCountry", failure(q().GetCountry(ctx, 99))},
      {"GetState", failure(q().GetState(ctx, 99))},
      {"GetStatus", failure(q().GetStatus(ctx, 99))},
  };
  for (const auto& [name, err] : reads) EXPECT_EQ(err, "sql: no rows in result set") << name;

  // An empty text stands for success here: a statement that touches no row is not an error, so a
  // caller cannot learn from these calls whether the row existed.
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"UpdatePrinciple", text(q().UpdatePrinciple(ctx, {{"x", {}, 1}, 99}))},
      {"DeleteProduct", text(q().DeleteProduct(ctx, 99))},
      {"UpdateProduct", text(q().UpdateProduct(ctx, {{}, 99}))},
      {"DeletePurchaseOrder", text(q().DeletePurchaseOrder(ctx, 99))},
      {"UpdatePurchaseOrder", text(q().UpdatePurchaseOrder(ctx, {{}, 99}))},
      {"DeleteAttachment", text(q().DeleteAttachment(ctx, 99))},
      {"UpdateAttachment", text(q().UpdateAttachment(ctx, {"x", "y", 99}))},
      {"DeleteBox", text(q().DeleteBox(ctx, 99))},
      {"UpdateBox", text(q().UpdateBox(ctx, {"1", "1", "1", "1", 99}))},
      {"DeleteCountry", text(q().DeleteCountry(ctx, 99))},
      {"UpdateCountry", text(q().UpdateCountry(ctx, {"x", 99}))},
      {"DeleteState", text(q().DeleteState(ctx, 99))},
      {"UpdateState", text(q().UpdateState(ctx, {{"x", {}, {}}, 99}))},
      {"DeleteStatus", text(q().DeleteStatus(ctx, 99))},
      {"UpdateStatus", text(q().UpdateStatus(ctx, {{"x", {}}, 99}))},
  };
  for (const auto& [name, err] : writes) EXPECT_EQ(err, "") << name;

  // List queries differ from single reads: with nothing to return they succeed with an empty list
  // and do not give the no-rows error.
  EXPECT_EQ(ids(q().GetPrincipleProducts(ctx, 99)), (std::vector<std::int32_t>{}));
  EXPECT_EQ(ids(q().GetProductsByCategory(ctx, {99, 10, 0})), (std::vector<std::int32_t>{}));
  EXPECT_EQ(ids(q().GetPurchaseOrdersByPrinciple(ctx, {99, 10, 0})), (std::vector<std::int32_t>{}));
}

}  // namespace
