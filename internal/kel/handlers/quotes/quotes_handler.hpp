#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/kel/handlers/quotes/quote_queries.hpp"
#include "internal/kel/handlers/quotes/quote_row.hpp"
#include "internal/kel/templates/template_manager.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace handlers {

// The quote subsystem's one object: the outstanding-quotes page and the
// reminder run. Never changed after it is made, so every request and job
// thread shares it without a lock.
class QuotesHandler {
 public:
  QuotesHandler(const QuoteQueries& queries, const kel::templates::TemplateManager& tmpl,
                const EmailSender& emailService)
      : queries(queries), tmpl(tmpl), emailService(emailService) {}

  // GET /go/quotes.
  void QuotesOutstandingView(platform::http::ResponseWriter& w, const platform::http::Request& r) const;

  // Display rows of the quotes expiring within daysUntilExpiry days (0 or
  // more) or expired within -daysUntilExpiry days (negative), in query order.
  Result<platform::core::List> GetOutstandingQuotes(const platform::http::Request& r,
                                                    std::int64_t daysUntilExpiry) const;
  // The same for exactly one day ahead (0 or more) or back (negative).
  Result<platform::core::List> GetOutstandingQuotesOnDay(const platform::http::Request& r, std::int64_t day) const;

 private:
  const QuoteQueries& queries;
  const kel::templates::TemplateManager& tmpl;
  const EmailSender& emailService;
};

QuotesHandler NewQuotesHandler(const QuoteQueries& queries, const kel::templates::TemplateManager& tmpl,
                               const EmailSender& emailService);

}  // namespace handlers
