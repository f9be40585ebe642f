// Principles, products, purchase orders, attachments, boxes and the reference
// tables: the behaviours their statements are there for, on a real server.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
