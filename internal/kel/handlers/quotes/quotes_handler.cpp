#include "internal/kel/handlers/quotes/quotes_handler.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace handlers {

using platform::core::DateTime;
using platform::core::List;
using platform::core::Micros;

QuotesHandler NewQuotesHandler(const QuoteQueries& queries, const kel::templates::TemplateManager& tmpl,
                               const kel::reminders::Reminders& reminders, const DatabaseClock* databaseClock) {
  return QuotesHandler(queries, tmpl, reminders, databaseClock);
}

namespace {

// Wraps each row of a successful query and turns it into a row by makeRow;
// a failed query gives its error unchanged and formats nothing.
template <class Wrapper, class Rows, class MakeRow>
Result<List> displayRows(Result<Rows> rows, MakeRow makeRow) {
  if (!rows) return platform::core::fail(rows.error());
  List out;
  out.reserve(rows->size());
  for (auto& row : *rows) out.push_back(makeRow(Wrapper(std::move(row))));
  return out;
}

// A row of the page: the display row and what only the page shows.
const std::shared_ptr<const platform::core::RecordShape>& pageRowShape() {
  static const auto shape = [] {
    std::vector<std::string> names = displayRowShape()->names();
    for (const char* extra : {"LatestReminderSentLocal", "NextReminder", "NextReminderDate", "NextReminderWhen"}) {
      names.emplace_back(extra);
    }
    return std::make_shared<const platform::core::RecordShape>(std::move(names));
  }();
  return shape;
}

Value pageRow(const QuoteRow& q, const DateTime& now, int catchupDays) {
  std::vector<Value> values;
  values.reserve(pageRowShape()->size());
  appendDisplayRowValues(q, now, values);
  values.emplace_back(serviceClockTime(q.GetReminderSent()));
  // By the run's own rules, from the same today as the wording.
  const auto today = now.calendarDay();
  std::optional<kel::reminders::Day> issued;
  if (!q.GetDateIssued().isZero()) issued = q.GetDateIssued().calendarDay();
  const auto next =
      kel::reminders::nextReminder(q.GetValidUntil().calendarDay(), issued, q.GetReminderType(), today, catchupDays);
  if (next) {
    const auto in = (next.day - today).count();
    values.emplace_back(reminderTypeString(next.kind.value));
    values.emplace_back(displayRowDate(DateTime(Micros(next.day))));
    values.emplace_back(in == 0 ? std::string("today") : in == 1 ? std::string("tomorrow") : fmt::format("in {} days", in));
  } else {
    values.emplace_back("");
    values.emplace_back("");
    values.emplace_back("");
  }
  return Value(std::make_shared<const platform::core::Record>(pageRowShape(), std::move(values)));
}

// This process's last reminder run, for the page's strip; null before the
// first run ends.
Value runStrip(const std::optional<kel::reminders::RunSummary>& run) {
  if (!run) return Value();
  List failures(run->failures.begin(), run->failures.end());
  return Value(platform::core::Map{
      {"Finished", Value(serviceClockTime(run->finished))},
      {"FinishedISO", Value(run->finished.utc().toString())},
      {"Sent", Value(run->sent)},
      {"AlreadySent", Value(run->alreadySent)},
      {"Failed", Value(run->failed)},
      {"Failures", Value(std::move(failures))},
      {"MoreFailures", Value(run->moreFailures)},
      {"Stopped", Value(run->stopped)},
  });
}

// Passes the page through and notes whether any of it was written.
struct PageWriter final : platform::core::Writer {
  explicit PageWriter(platform::core::Writer& w) : out(w) {}
  platform::core::Status write(std::string_view bytes) override {
    started = started || !bytes.empty();
    return out.write(bytes);
  }
  platform::core::Writer& out;
  bool started = false;
};

}  // namespace

Result<DateTime> QuotesHandler::listClock(const Context& ctx) const {
  if (databaseToday == nullptr) {
    // The zone's offset taken once: every row reads this clock's date.
    DateTime now = DateTime::now();
    return now.in(platform::core::Zone::fixed(now.offset()));
  }
  return databaseToday->now(ctx);
}

Result<List> QuotesHandler::GetOutstandingQuotes(const platform::http::Request& r, std::int64_t days) const {
  auto now = listClock(r.context);
  if (!now) return platform::core::fail(now.error());
  return outstandingQuotes(r.context, days, *now, false);
}

Result<List> QuotesHandler::outstandingQuotes(const Context& ctx, std::int64_t days, const DateTime& now,
                                              bool forPage) const {
  const int catchupDays = reminders.catchupDays();
  auto makeRow = [&](const QuoteRow& q) {
    return forPage ? pageRow(q, now, catchupDays) : formatQuoteRow(q, now);
  };
  if (days < 0) {
    return displayRows<RecentlyExpiredQuoteRowWrapper>(queries.GetRecentlyExpiredQuotes(ctx, Value(-days)), makeRow);
  }
  return displayRows<ExpiringSoonQuoteRowWrapper>(queries.GetExpiringSoonQuotes(ctx, Value(days)), makeRow);
}

Result<List> QuotesHandler::GetOutstandingQuotesOnDay(const platform::http::Request& r, std::int64_t day) const {
  auto now = listClock(r.context);
  if (!now) return platform::core::fail(now.error());
  auto makeRow = [&](const QuoteRow& q) { return formatQuoteRow(q, *now); };
  if (day < 0) {
    return displayRows<RecentlyExpiredQuoteOnDayRowWrapper>(
        queries.GetRecentlyExpiredQuotesOnDay(r.context, Value(-day)), makeRow);
  }
  return displayRows<ExpiringSoonQuoteOnDayRowWrapper>(queries.GetExpiringSoonQuotesOnDay(r.context, Value(day)),
                                                       makeRow);
}

void QuotesHandler::QuotesOutstandingView(platform::http::ResponseWriter& w, const platform::http::Request& r) const {
  const Context ctx = r.context.withTimeout(kDatabaseLimit);
  // One "today" for both lists and every row: the database's, which chose them.
  auto now = listClock(ctx);
  if (!now) return platform::http::error(w, now.error().text(), 500);
  auto expiringSoon = outstandingQuotes(ctx, 7, *now, true);
  if (!expiringSoon) return platform::http::error(w, expiringSoon.error().text(), 500);
  auto recentlyExpired = outstandingQuotes(ctx, -60, *now, true);
  if (!recentlyExpired) return platform::http::error(w, recentlyExpired.error().text(), 500);

  Value data(platform::core::Map{
      {"ExpiringSoonQuotes", Value(std::move(*expiringSoon))},
      {"RecentlyExpiredQuotes", Value(std::move(*recentlyExpired))},
      {"ReminderRun", runStrip(reminders.lastRun())},
  });
  // No status or type first: the page's own bytes make it 200 text/html.
  PageWriter page(w);
  if (auto st = tmpl.Render(page, "quotes/index.html", data); !st) {
    if (!page.started) return platform::http::error(w, st.error().text(), 500);
    // The 200 and the page's type are committed with its first bytes; the
    // failure can only follow what was sent.
    (void)w.write(st.error().text() + "\n");
  }
}

}  // namespace handlers
