/*
 * Checks the basic value types of the platform core: errors, contexts, dates, dynamic values and
 * paths. Most tests are independent and work on local objects. The exception is the local zone
 * test, which changes the TZ variable of the whole process and puts it back at the end, so it must
 * not run beside other code that reads local time.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/context.hpp"
#include "platform/core/datetime.hpp"
#include "platform/core/error.hpp"
#include "platform/core/path.hpp"
#include "platform/core/value.hpp"

using namespace platform::core;

TEST(Error, WrapKeepsCauseAndText) {
  // Matching goes by identity, so the sentinel must be one object that outlives the comparisons.
  // The check finds it through two layers of wrapping.
  static const Error noRows("sql: no rows in result set");
  Error e = wrap("failed to load", wrap("query", noRows));
  EXPECT_EQ(e.text(), "failed to load: query: sql: no rows in result set");
  EXPECT_TRUE(is(e, noRows));
  EXPECT_FALSE(is(e, Error("sql: no rows in result set")));  // same text, other identity
  // cause() steps down one layer only: it gives the inner wrap, whose text still includes the
  // sentinel's.
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->text(), "query: sql: no rows in result set");
}

TEST(Context, CancelReachesChildrenNotParents) {
  Context root = Context::background().withCancel();
  Context child = root.withCancel();
  Context other = Context::background().withCancel();
  EXPECT_FALSE(child.done());
  // Cancelling the root must show up in the child in all three views: done(), the stop token and
  // err(). The sibling made from the background context stays untouched.
  root.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(child.stopToken().stop_requested());
  EXPECT_TRUE(is(*child.err(), Context::canceled()));
  EXPECT_FALSE(other.done());

  // A negative timeout is already past, so the deadline error is there at once and the test need
  // not sleep.
  Context expired = Context::background().withTimeout(std::chrono::milliseconds(-1));
  ASSERT_TRUE(expired.err());
  EXPECT_EQ(expired.err()->text(), "context deadline exceeded");
  EXPECT_FALSE(Context::background().done());
}

TEST(DateTime, ZoneConversions) {
  // A default DateTime is the first instant of year 1 in UTC, not the Unix epoch.
  DateTime zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.toString(), "0001-01-01T00:00:00Z");

  DateTime tenAm = DateTime::fromCivil({2024, 3, 5, 10, 0, 0, 0}, Zone::fixed(std::chrono::hours(10)));
  EXPECT_EQ(tenAm.toString(), "2024-03-05T10:00:00+10:00");
  EXPECT_EQ(tenAm.utc().toString(), "2024-03-05T00:00:00Z");

  auto sydney = Zone::named("Australia/Sydney");
  ASSERT_TRUE(sydney);
  // Daylight saving: +11 in January, +10 in July.
  EXPECT_EQ(DateTime::fromCivil({2026, 1, 15, 8, 0, 0, 0}, *sydney).utc().toString(), "2026-01-14T21:00:00Z");
  EXPECT_EQ(DateTime::fromCivil({2026, 7, 15, 8, 0, 0, 0}, *sydney).utc().toString(), "2026-07-14T22:00:00Z");
  EXPECT_FALSE(Zone::named("Nowhere/Special"));

  // This instant lies a quarter of the way into the last second before the epoch, so its count is
  // negative. Rounding toward zero instead of down would move it into 1970.
  DateTime frac = DateTime::fromCivil({1969, 12, 31, 23, 59, 59, 250000});
  EXPECT_EQ(frac.toString(), "1969-12-31T23:59:59.25Z");
  EXPECT_EQ(frac.civil().year, 1969);
}

// The local zone must tell the same time as libc's localtime, which the log
// lines use, whatever $TZ holds.
TEST(DateTime, LocalZoneAgreesWithLibc) {
  const char* saved = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer from getenv. After the loop,
  // the pointer is used only to tell an unset variable from an empty one.
  std::string restore = saved != nullptr ? saved : "";
  const char* zones[] = {"UTC", "", "AEST-10AEDT,M10.1.0,M4.1.0/3", "<+11>-11", "<-12>12", "Australia/Sydney",
                         ":Australia/Sydney", "America/New_York", "XST3XDT,J100/0,J300"};
  // Instants around Sydney's and New York's 2026 changes and the rule's day 100.
  const std::int64_t instants[] = {1775318400, 1775322000, 1775325600, 1791043200, 1773000000, 1762000000,
                                   1776124800, 1776136000, 0, 1767225599};
  for (const char* tz : zones) {
    SCOPED_TRACE(std::string("TZ=") + tz);
    ::setenv("TZ", tz, 1);
    ::tzset();
    for (std::int64_t secs : instants) {
      SCOPED_TRACE(secs);
      std::time_t t = secs;
      // localtime returns a shared static buffer, so the result is copied before other calls can
      // overwrite it.
      std::tm want = *std::localtime(&t);
      DateTime d(Micros{std::chrono::seconds{secs}}, Zone::local());
      Civil c = d.civil();
      EXPECT_EQ(d.offset().count(), want.tm_gmtoff);
      EXPECT_EQ(d.zoneAbbreviation(), want.tm_zone);
      // libc counts years from 1900 and months from 0, while Civil holds the plain numbers.
      EXPECT_EQ(c.year, want.tm_year + 1900);
      EXPECT_EQ(c.month, static_cast<unsigned>(want.tm_mon + 1));
      EXPECT_EQ(c.day, static_cast<unsigned>(want.tm_mday));
      EXPECT_EQ(c.hour, static_cast<unsigned>(want.tm_hour));
      // Back from the wall clock to the instant; in an overlap the earlier.
      DateTime back = DateTime::fromCivil(c, Zone::local());
      // When clocks go back, one wall time names two instants and fromCivil picks the earlier. If
      // d was the later one, the way back lands exactly one hour before it; any other difference
      // fails.
      if (back.instant() != d.instant()) {
        EXPECT_EQ(back.instant() + std::chrono::hours(1), d.instant());
      }
    }
  }
  // An unset TZ and an empty one mean different zones to libc, so the variable is removed again if
  // it was not there before.
  if (saved != nullptr) ::setenv("TZ", restore.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(Value, KindsStayApart) {
  // Text and bytes with the same characters are different kinds and compare unequal.
  Value text("12"), bytes(Bytes{"12"}), num(12), none;
  EXPECT_NE(text, bytes);
  EXPECT_EQ(*num.asInt(), 12);
  EXPECT_EQ(num.typeName(), "int64");
  EXPECT_TRUE(none.isNull());
  Value m(Map{{"a", Value(List{1, "x"})}});
  ASSERT_NE(m.find("a"), nullptr);
  EXPECT_EQ(m.find("a")->asList()->size(), 2u);
  // A missing key gives a null pointer, which differs from a key that holds a null Value.
  EXPECT_EQ(m.find("b"), nullptr);
}

TEST(Path, LexicalCleaningAndParts) {
  // Base and dir work on the raw input, not on its cleaned form. For "/../a/..", cleaning gives
  // "/", but base is the last element ".." and dir is the cleaned remainder "/a".
  struct Case {
    const char* in;
    const char* clean;
    const char* base;
    const char* dir;
  } cases[] = {
      {"", ".", ".", "."},
      {"a/b.html", "a/b.html", "b.html", "a"},
      {"b.html", "b.html", "b.html", "."},
      {"//a//./b/", "/a/b", "b", "/a/b"},
      {"/../a/..", "/", "..", "/a"},
      {"../../a", "../../a", "a", "../.."},
      {"a/../../b", "../b", "b", ".."},
      {"/", "/", "/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(baseName(c.in), c.base) << c.in;
    EXPECT_EQ(dirName(c.in), c.dir) << c.in;
  }
  // The joined path is cleaned afterwards, so ".." may cancel the first element. Empty elements
  // are skipped; otherwise the next line would give "/a".
  EXPECT_EQ(joinPath("templates", "../templates//quotes/index.html"), "templates/quotes/index.html");
  EXPECT_EQ(joinPath("", "a"), "a");
}
