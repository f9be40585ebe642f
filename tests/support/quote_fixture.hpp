#pragma once

#include <string>
#include <string_view>
#include <vector>

// Quotes for tests, dated relative to the database's CURRENT_DATE, written as
// the SQL that TestDatabase::run takes.
namespace kel::testing {

struct FixtureQuote {
  int id = 0;            // documents.id, also the enquiry's id
  int validInDays = 0;   // valid_until = CURRENT_DATE + this
  std::string title = "ENQ title";
  std::string firstName = "Ann";
  std::string email = "ann@example.com";
  std::string owner = "jsmith";
  int status = 5;
  int issuedDaysAgo = 30;
  bool contactExists = true;
};

// Inserts the owner, the contact, the enquiry, the document and the quote of
// each fixture quote.
std::string insertQuotes(const std::vector<FixtureQuote>& quotes);

// Empties every table the quote lists read.
std::string clearQuotes();

// A MySQL string literal for `s`.
std::string sqlText(std::string_view s);

}  // namespace kel::testing
