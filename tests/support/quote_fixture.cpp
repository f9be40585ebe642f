/*
 * Builds SQL text for quote fixtures and runs none of it. insertQuotes writes the rows of each
 * quote so that those referred to come before those that refer to them, passing free text through
 * sqlText, and clearQuotes deletes in the opposite direction.
 */
#include "tests/support/quote_fixture.hpp"

#include <fmt/format.h>

namespace kel::testing {

// Doubles each single quote and backslash, so O'Neil becomes 'O''Neil' and a backslash does not
// start an escape.
std::string sqlText(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += c == '\'' ? "''" : "\\\\";
    else out += c;
  }
  return out + "'";
}

std::string insertQuotes(const std::vector<FixtureQuote>& quotes) {
  std::string sql;
  for (const auto& q : quotes) {
    // User ids derive from the quote id: quote 3 gets owner 31 and contact 32, so distinct quote
    // ids never share a user row.
    int owner = q.id * 10 + 1, contact = q.id * 10 + 2;
    sql += fmt::format(
        "INSERT INTO users (id, username, first_name, last_name, email, type, enabled, archived) VALUES "
        "({}, {}, 'Owner', 'User', 'owner@example.com', 'user', 1, 0);\n",
        owner, sqlText(q.owner));
    // Without this row the enquiry below still carries the contact's id, which then points at no
    // user.
    if (q.contactExists) {
      sql += fmt::format(
          "INSERT INTO users (id, username, first_name, last_name, email, type, enabled, archived) VALUES "
          "({}, 'contact{}', {}, 'Contact', {}, 'contact', 1, 0);\n",
          contact, q.id, sqlText(q.firstName), sqlText(q.email));
    }
    sql += fmt::format(
        "INSERT INTO enquiries (id, created, title, user_id, customer_id, contact_id, contact_user_id, state_id, "
        "country_id, principle_id, status_id, comments, principle_code, gst, posted, archived) VALUES "
        "({}, NOW(), {}, {}, 1, 0, {}, 1, 1, 1, {}, '', 0, 0, 0, 0);\n",
        q.id, sqlText(q.title), owner, contact, q.status);
    sql += fmt::format(
        "INSERT INTO documents (id, type, created, user_id, doc_page_count, kel_reference, pdf_filename, "
        "pdf_created_at, pdf_created_by_user_id, revision, email_sent_at, email_sent_by_user_id) VALUES "
        "({}, 'quote', NOW(), {}, 1, 'Q-{}', 'q.pdf', NOW(), {}, 0, NOW(), {});\n",
        q.id, owner, q.id, owner, owner);
    // A negative validInDays gives an expired quote: -1 puts valid_until on yesterday.
    sql += fmt::format(
        "INSERT INTO quotes (document_id, enquiry_id, date_issued, valid_until) VALUES "
        "({}, {}, CURRENT_DATE - INTERVAL {} DAY, CURRENT_DATE + INTERVAL {} DAY);\n",
        q.id, q.id, q.issuedDaysAgo, q.validInDays);
  }
  return sql;
}

std::string clearQuotes() {
  return "DELETE FROM quote_reminders; DELETE FROM quotes; DELETE FROM documents; DELETE FROM enquiries; "
         "DELETE FROM users;";
}

}  // namespace kel::testing
