#pragma once

#include "internal/kel/handlers/quotes/quote_queries.hpp"
#include "internal/kel/templates/template_manager.hpp"

// `server --preview-reminders`: today's reminder rules run read-only. Prints,
// for every due quote and kind, the recipient, the subject and what a real
// run would do; sends nothing, records nothing. Returns the exit status.
int previewReminders(const handlers::QuoteQueries& queries, const kel::templates::TemplateManager& tmpl);
