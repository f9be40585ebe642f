// Display rows: dates, the expiry wording in several zones, the tidied names.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "internal/kel/handlers/quotes/quote_row.hpp"

namespace {

using platform::core::Civil;
using platform::core::DateTime;
using platform::core::Value;
using platform::core::Zone;
using namespace std::chrono_literals;

// Builds a UTC instant, with time parts defaulting to midnight and the last Civil field fixed at
// zero. The expiry tests below also use the midnight form for date columns such as validUntil.
DateTime utc(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
  return DateTime::fromCivil(Civil{y, mo, d, h, mi, s, 0});
}

// A zero value or a date in 1970 gives empty text; other dates print in UTC to whole seconds. The
// year is read before conversion: 05:00 on 1 January 1971 at +10 becomes 1970-12-31T19:00:00Z, yet
// it still prints because its own year is 1971. In the +10 case of 2026, the trailing 250 is
// dropped from the output.
TEST(DisplayRowDate, PlaceholdersAreEmptyAndTheRestIsUtc) {
  struct Case {
    const char* name;
    DateTime in;
    std::string want;
  } cases[] = {
      {"zero value", DateTime(), ""},
      {"no-reminder placeholder", utc(1970, 1, 1), ""},
      {"any 1970 date", utc(1970, 7, 4, 12), ""},
      {"just before 1970", utc(1969, 12, 31, 23), "1969-12-31T23:00:00Z"},
      {"just after 1970", utc(1971, 1, 1), "1971-01-01T00:00:00Z"},
      {"a date column", utc(2026, 3, 14), "2026-03-14T00:00:00Z"},
      {"another zone prints in UTC", DateTime::fromCivil({2026, 3, 14, 10, 30, 5, 250}, Zone::fixed(10h)),
       "2026-03-14T00:30:05Z"},
      {"the year is taken in the value's own zone", DateTime::fromCivil({1971, 1, 1, 5, 0, 0, 0}, Zone::fixed(10h)),
       "1970-12-31T19:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handlers::displayRowDate(c.in), c.want);
  }
}

// The count compares the calendar date of now in its own zone with the date written in validUntil,
// not elapsed hours. 21:00 on 10 March at -5 is already 02:00 UTC on 11 March, yet a quote valid
// until 10 March gives 0.
TEST(CalcExpiryInfo, WholeCalendarDaysInAnyZone) {
  auto sydney = Zone::named("Australia/Sydney");
  // The lookup can fail, and the table below dereferences sydney, so the test has to stop here if
  // it does.
  ASSERT_TRUE(sydney) << sydney.error().text();
  const DateTime utcNoon = utc(2026, 3, 10, 12);
  struct Case {
    const char* name;
    DateTime now;
    DateTime validUntil;
    std::string text;
    // Signed day count: positive before expiry, 0 on the day, negative after. From 8 January to 10
    // March is 23 + 28 + 10 = 61 days, hence -61.
    std::int64_t until;
  } cases[] = {
      {"UTC today", utcNoon, utc(2026, 3, 10), "expires today", 0},
      {"UTC tomorrow", utcNoon, utc(2026, 3, 11), "expires tomorrow", 1},
      {"UTC a week", utcNoon, utc(2026, 3, 17), "expires in 7 days", 7},
      {"UTC yesterday", utcNoon, utc(2026, 3, 9), "expired yesterday", -1},
      {"UTC 61 days back", utcNoon, utc(2026, 1, 8), "expired 61 days ago", -61},
      {"UTC just after midnight", utc(2026, 3, 10, 0, 0, 1), utc(2026, 3, 10), "expires today", 0},
      {"UTC just before midnight", utc(2026, 3, 10, 23, 59, 59), utc(2026, 3, 11), "expires tomorrow", 1},
      // East of UTC: yesterday's quote has expired yesterday, not today.
      {"+11 yesterday", DateTime::fromCivil({2026, 3, 10, 9, 0, 0, 0}, Zone::fixed(11h)), utc(2026, 3, 9),
       "expired yesterday", -1},
      {"+11 today", DateTime::fromCivil({2026, 3, 10, 9, 0, 0, 0}, Zone::fixed(11h)), utc(2026, 3, 10),
       "expires today", 0},
      // West of UTC: tomorrow's quote expires tomorrow, today's has not expired.
      {"-5 tomorrow", DateTime::fromCivil({2026, 3, 10, 21, 0, 0, 0}, Zone::fixed(-5h)), utc(2026, 3, 11),
       "expires tomorrow", 1},
      {"-5 today", DateTime::fromCivil({2026, 3, 10, 21, 0, 0, 0}, Zone::fixed(-5h)), utc(2026, 3, 10),
       "expires today", 0},
      // Sydney's clocks go back on 5 April 2026 and forward on 4 October 2026:
      // days of 25 and 23 hours still count as one.
      {"Sydney across the end of DST", DateTime::fromCivil({2026, 4, 4, 23, 30, 0, 0}, *sydney), utc(2026, 4, 6),
       "expires in 2 days", 2},
      {"Sydney on the day DST ends", DateTime::fromCivil({2026, 4, 5, 23, 30, 0, 0}, *sydney), utc(2026, 4, 5),
       "expires today", 0},
      {"Sydney across the start of DST", DateTime::fromCivil({2026, 10, 5, 0, 30, 0, 0}, *sydney), utc(2026, 10, 3),
       "expired 2 days ago", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sydney's 23:30 on 4 April is only 25.5 hours before local midnight at the start of 6 April,
    // since 5 April lasts 25 hours. Dividing hours by 24 would give 1; the dates give 2.
    auto info = handlers::calcExpiryInfo(c.validUntil, c.now);
    EXPECT_EQ(info.relative, c.text);
    EXPECT_EQ(info.daysUntil, c.until);
    // Both counts are filled in every case and mirror each other, so daysSince is negative while a
    // quote is still valid.
    EXPECT_EQ(info.daysSince, -c.until);
  }
}

// A reminder sent at 08:00 in Sydney shows that day, not the UTC day before.
TEST(LocalSentTime, TheServicesWallClockAndZone) {
  const char* saved = std::getenv("TZ");
  // Copied because the setenv calls in the loop may invalidate the pointer getenv returned.
  std::string restore = saved != nullptr ? saved : "";
  struct Case {
    // POSIX rules reverse the sign: AEST-10 is ten hours ahead of UTC and <-12>12 is twelve
    // behind, so 21:05 UTC reads 09:05. The text in angle brackets is the abbreviation printed
    // after the time.
    const char* tz;
    DateTime sent;
    const char* want;
  } cases[] = {
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2026, 3, 13, 21), "2026-03-14 08:00 AEDT"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2026, 7, 13, 22), "2026-07-14 08:00 AEST"},
      {"Australia/Sydney", utc(2026, 3, 13, 21), "2026-03-14 08:00 AEDT"},
      {"<-12>12", utc(2026, 3, 13, 21, 5), "2026-03-13 09:05 -12"},
      {"UTC", utc(2026, 3, 13, 21), "2026-03-13 21:00 UTC"},
      {"", utc(2026, 3, 13, 21), "2026-03-13 21:00 UTC"},
      {"Australia/Sydney", utc(1970, 1, 1), ""},  // the no-reminder placeholder
      {"Australia/Sydney", DateTime(), ""},
  };
  for (const auto& c : cases) {
    // TZ belongs to the whole process, and tzset makes the C library reread it, so both calls must
    // come before the conversion, which takes no zone argument.
    SCOPED_TRACE(std::string("TZ=") + c.tz);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(handlers::serviceClockTime(c.sent), c.want);
  }
  // Unset and empty are different states: an empty TZ means UTC, while an unset one falls back to
  // the system's zone. The saved pointer is only tested for null here; the text comes from the
  // copy.
  if (saved != nullptr) ::setenv("TZ", restore.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// Space, hyphen, apostrophe and no-break space start a new word; underscore, digits and a
// malformed byte do not. Later letters keep their case, so mcDonald becomes McDonald, and in
// 9lives the digit takes the first place, leaving the l small.
TEST(TitleCase, WordsStartAfterSeparators) {
  struct Case {
    // The no-break space literals are split in two because a hex escape would otherwise swallow
    // the following a as another digit.
    const char* in;
    const char* want;
  } cases[] = {
      {"jsmith", "Jsmith"},
      {"mary-ann o'neil", "Mary-Ann O'Neil"},
      {"ann_lee", "Ann_lee"},
      {"mcDonald", "McDonald"},
      {"élodie durand", "Élodie Durand"},
      {"jo\xC2\xA0" "ann", "Jo\xC2\xA0" "Ann"},  // no-break space separates
      {"zoë", "Zoë"},                             // a letter beyond ASCII does not
      {"9lives x", "9lives X"},
      {"", ""},
      {"bad\xFFutf8", "Bad\xFFutf8"},
  };
  for (const auto& c : cases) EXPECT_EQ(handlers::titleCase(c.in), c.want) << c.in;
}

TEST(ReminderNames, TextAndDisplayNames) {
  EXPECT_EQ(handlers::FirstReminder.String(), "FirstReminder");
  EXPECT_EQ(handlers::SecondReminder.String(), "SecondReminder");
  EXPECT_EQ(handlers::ThirdReminder.String(), "ThirdReminder");
  EXPECT_EQ(handlers::QuoteReminderType{0}.String(), "UnknownReminder");
  EXPECT_EQ(handlers::QuoteReminderType{4}.String(), "UnknownReminder");
  // Indexed by the stored number. Here 0 has its own wording, unlike String(), which calls it
  // UnknownReminder, and 4 is past the last known type and gives empty text.
  const char* display[] = {"No Reminder", "First Reminder", "Second Reminder", "Final Reminder", ""};
  for (int t = 0; t <= 4; ++t) EXPECT_EQ(handlers::reminderTypeString(t), display[t]) << t;
  // Checked apart from the loop because -1 cannot index the array.
  EXPECT_EQ(handlers::reminderTypeString(-1), "");
}

TEST(FormatQuoteRow, ThirteenKeysOfFixedKinds) {
  kel::db::GetExpiringSoonQuotesRow row{
      .DocumentID = 1001,
      .Username = "mary-ann o'neil",
      .EnquiryID = 101,
      .EnquiryRef = "  ENQ-1 <Pumps>  ",
      .CustomerName = "\xE2\x80\x83 Priya  Walker \r\n",
      .CustomerEmail = " priya@example.com",
      .DateIssued = utc(2026, 2, 1),
      .ValidUntil = utc(2026, 3, 13),
      .LatestReminderType = 0,
      .LatestReminderSentTime = utc(1970, 1, 1),
  };
  // The current time is passed in, so the relative wording does not depend on when the test runs:
  // 10 to 13 March is 3 days.
  Value v = handlers::formatQuoteRow(handlers::ExpiringSoonQuoteRowWrapper(row), utc(2026, 3, 10, 8));
  ASSERT_NE(v.asRecord(), nullptr);
  // A set ignores field order but still catches a missing or additional key.
  std::set<std::string> keys;
  for (const auto& k : v.asRecord()->shape().names()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"ID", "Username", "EnquiryID", "EnquiryRef", "CustomerName", "CustomerEmail",
                                         "DateIssued", "ValidUntil", "ValidUntilRelative", "DaysUntilExpiry",
                                         "DaysSinceExpiry", "LatestReminderSent", "LatestReminderType"}));
  // The accessor chosen for each key also pins its kind: ids and day counts are integers, while
  // dates and the reminder type are text.
  auto text = [&](const char* k) { return *v.find(k)->asText(); };
  auto integer = [&](const char* k) { return *v.find(k)->asInt(); };
  EXPECT_EQ(integer("ID"), 1001);
  EXPECT_EQ(integer("EnquiryID"), 101);
  EXPECT_EQ(text("Username"), "Mary-Ann O'Neil");
  // Reference and email pass through untouched, outer spaces and angle brackets included; only the
  // customer name is trimmed. That trim covers the leading em space and the trailing line break
  // but leaves the double space inside.
  EXPECT_EQ(text("EnquiryRef"), "  ENQ-1 <Pumps>  ");
  EXPECT_EQ(text("CustomerName"), "Priya  Walker");
  EXPECT_EQ(text("CustomerEmail"), " priya@example.com");
  EXPECT_EQ(text("DateIssued"), "2026-02-01T00:00:00Z");
  EXPECT_EQ(text("ValidUntil"), "2026-03-13T00:00:00Z");
  EXPECT_EQ(text("ValidUntilRelative"), "expires in 3 days");
  EXPECT_EQ(integer("DaysUntilExpiry"), 3);
  EXPECT_EQ(integer("DaysSinceExpiry"), -3);
  // The 1970 placeholder becomes empty text, while type 0 still gets a readable label.
  EXPECT_EQ(text("LatestReminderSent"), "");
  EXPECT_EQ(text("LatestReminderType"), "No Reminder");
}

}  // namespace
