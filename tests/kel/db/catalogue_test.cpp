// Principles, products, purchase orders, attachments, boxes and the reference
// tables: the behaviours their statements are there for, on a real server.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/kel/db/db.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::core::Context;
using platform::core::DateTime;
using platform::core::Nullable;
using platform::core::Result;
using platform::core::Value;
namespace db = kel::db;

std::string text(const platform::core::Status& st) { return st ? "" : st.error().text(); }

// The ids of a list, in order, or the error that replaced it.
template <class T>
std::vector<std::int32_t> ids(const Result<std::vector<T>>& r) {
  EXPECT_TRUE(r) << r.error().text();
  std::vector<std::int32_t> out;
  if (r) {
    for (const auto& row : *r) out.push_back(row.ID);
  }
  return out;
}

template <class T>
std::int32_t created(const Result<T>& r) {
  EXPECT_TRUE(r) << r.error().text();
  return r ? static_cast<std::int32_t>(r->LastInsertId().value()) : 0;
}

DateTime utc(int y, unsigned mo, unsigned d, unsigned h = 0) { return DateTime::fromCivil({y, mo, d, h, 0, 0, 0}); }

class CatalogueTest : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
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
    db::CreatePurchaseOrderParams p;
    p.IssueDate = utc(2024, 3, day);
    p.Title = title;
    p.PrincipleID = 1;
    p.DocumentID = document;
    p.ParentPurchaseOrderID = parent;
    return created(q().CreatePurchaseOrder(ctx, p));
  }

  std::int32_t product(const std::string& title, std::int32_t category = 1) {
    return created(q().CreateProduct(ctx, {1, category, title, "", {}, {}, {}, true, "code " + title, ""}));
  }
};

// The search text goes between two wildcards unescaped: '%' and '_' in it are
// wildcards too, matching follows the column's case-insensitive collation,
// and an absent text matches nothing.
TEST_F(CatalogueTest, ProductTitleSearch) {
  // Inserted out of order; the ids below are the insert positions.
  for (auto t : {"Pump11", "Gauge 100", "Pump_1", "Pump 21", "PumpX1", "Gauge 10%"}) product(t);
  struct Case {
    std::string name;
    Value text;
    std::int32_t limit, offset;
    std::vector<std::int32_t> want;
  };
  const std::vector<Case> cases = {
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
  const auto a = order("A", 0), b = order("B", a), c = order("C", a), d = order("D", b);
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, a)), (std::vector{c, b}));
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, b)), (std::vector{d}));
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, d)), (std::vector<std::int32_t>{}));

  db::UpdatePurchaseOrderParams u;
  u.Title = "D";
  u.ParentPurchaseOrderID = a;
  u.ID = d;
  ASSERT_EQ(text(q().UpdatePurchaseOrder(ctx, u)), "");
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, a)), (std::vector{d, c, b}));
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, b)), (std::vector<std::int32_t>{}));

  ASSERT_EQ(text(q().DeletePurchaseOrder(ctx, c)), "");
  EXPECT_EQ(ids(q().GetPurchaseOrderRevisions(ctx, a)), (std::vector{d, b}));
}

}  // namespace
