#include "internal/kel/handlers/quotes/quotes_handler.hpp"

#include <cstdlib>

namespace handlers {

using platform::core::List;

QuotesHandler NewQuotesHandler(const QuoteQueries& queries, const kel::templates::TemplateManager& tmpl,
                               const EmailSender& emailService, ReminderOptions options) {
  return QuotesHandler(queries, tmpl, emailService, std::move(options));
}

namespace {

// Wraps each row of a successful query and turns it into a display row; a
// failed query gives its error unchanged and formats nothing.
template <class Wrapper, class Rows>
Result<List> displayRows(Result<Rows> rows) {
  if (!rows) return platform::core::fail(rows.error());
  List out;
  out.reserve(rows->size());
  for (auto& row : *rows) out.push_back(formatQuoteRow(Wrapper(std::move(row))));
  return out;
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

Result<List> QuotesHandler::GetOutstandingQuotes(const platform::http::Request& r, std::int64_t days) const {
  if (days < 0) {
    return displayRows<RecentlyExpiredQuoteRowWrapper>(queries.GetRecentlyExpiredQuotes(r.context, Value(-days)));
  }
  return displayRows<ExpiringSoonQuoteRowWrapper>(queries.GetExpiringSoonQuotes(r.context, Value(days)));
}

Result<List> QuotesHandler::GetOutstandingQuotesOnDay(const platform::http::Request& r, std::int64_t day) const {
  if (day < 0) {
    return displayRows<RecentlyExpiredQuoteOnDayRowWrapper>(
        queries.GetRecentlyExpiredQuotesOnDay(r.context, Value(-day)));
  }
  return displayRows<ExpiringSoonQuoteOnDayRowWrapper>(queries.GetExpiringSoonQuotesOnDay(r.context, Value(day)));
}

void QuotesHandler::QuotesOutstandingView(platform::http::ResponseWriter& w, const platform::http::Request& r) const {
  auto expiringSoon = GetOutstandingQuotes(r, 7);
  if (!expiringSoon) return platform::http::error(w, expiringSoon.error().text(), 500);
  auto recentlyExpired = GetOutstandingQuotes(r, -60);
  if (!recentlyExpired) return platform::http::error(w, recentlyExpired.error().text(), 500);

  Value data(platform::core::Map{
      {"ExpiringSoonQuotes", Value(std::move(*expiringSoon))},
      {"RecentlyExpiredQuotes", Value(std::move(*recentlyExpired))},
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
