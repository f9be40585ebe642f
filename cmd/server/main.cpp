// Start-up: settings, database, the shared objects, routes, then HTTP until
// the server fails. Every step that cannot be done ends the process with one
// log line and exit status 1; nothing is retried.
#include <cstdlib>
#include <string>

#include "cmd/server/routes.hpp"
#include "internal/kel/db/db.hpp"
#include "internal/kel/email/email_service.hpp"
#include "internal/kel/handlers/quotes/quotes_handler.hpp"
#include "internal/kel/templates/template_manager.hpp"
#include "platform/core/context.hpp"
#include "platform/dotenv/dotenv.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"
#include "platform/sql/pool.hpp"

namespace {

// The variable's text, or the default when it is unset or empty. No trimming:
// a single blank is a value.
std::string getEnv(const char* key, const std::string& fallback) {
  const char* v = std::getenv(key);
  return (v == nullptr || *v == '\0') ? fallback : std::string(v);
}

}  // namespace

int main() {
  if (!platform::dotenv::load(".env")) platform::log::print("No .env file found");

  platform::sql::Config db{
      .host = getEnv("DB_HOST", "localhost"),
      .port = getEnv("DB_PORT", "3306"),
      .user = getEnv("DB_USER", "kel"),
      .password = getEnv("DB_PASSWORD", ""),
      .schema = getEnv("DB_NAME", "kel"),
  };

  // The pool lives until main returns; the fatal path ends the process
  // without closing it.
  auto pool = platform::sql::Pool::open(std::move(db));
  if (!pool) platform::log::fatal("Failed to connect to database:" + pool.error().text());

  if (auto st = (*pool)->ping(platform::core::Context::background()); !st) {
    platform::log::fatal("Failed to ping database:" + st.error().text());
  }
  platform::log::print("Connected to database successfully");

  handlers::DBQuoteQueries queries(kel::db::New(**pool));

  auto tmpl = kel::templates::NewTemplateManager("templates");
  if (!tmpl) platform::log::fatal("Failed to initialize templates:" + tmpl.error().text());

  const kel::email::EmailService& emailService = kel::email::GetEmailService();

  const handlers::QuotesHandler quotes = handlers::NewQuotesHandler(queries, **tmpl, emailService);

  platform::http::Handler router = buildRouter(
      [&quotes](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        quotes.QuotesOutstandingView(w, r);
      });

  std::string port = getEnv("PORT", "8080");
  platform::log::print("Starting server on port " + port);
  // main owns the server, so that a clean stop can call its shutdown().
  platform::http::Server server(router);
  auto st = server.listen(":" + port);
  if (st) st = server.serve();
  if (!st) platform::log::fatal("Failed to start server:" + st.error().text());
  return 0;
}
