/*
 * Runs the country statements through the rules helpers, each picked by its compile-time name.
 * Reads return Country rows, the insert an ExecResult, and update and delete only a Status.
 */
#include "internal/kel/db/countries_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<ExecResult> Queries::CreateCountry(const Context& ctx, const std::string& name) const {
  return rules::execResult(*db, ctx, sql<"CreateCountry">, name);
}

platform::core::Status Queries::DeleteCountry(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeleteCountry">, id);
}

// Binds no arguments and no page, so the full result is loaded at once; ListCountries is the paged
// form.
Result<std::vector<Country>> Queries::GetAllCountries(const Context& ctx) const {
  return rules::many<Country>(*db, ctx, sql<"GetAllCountries">);
}

Result<Country> Queries::GetCountry(const Context& ctx, std::int32_t id) const {
  return rules::one<Country>(*db, ctx, sql<"GetCountry">, id);
}

Result<std::vector<Country>> Queries::ListCountries(const Context& ctx, const ListCountriesParams& arg) const {
  return rules::many<Country>(*db, ctx, sql<"ListCountries">, arg);
}

// The search text is passed on as given, with no wildcard added or escaped here, and the caller
// can't set a page.
Result<std::vector<Country>> Queries::SearchCountriesByName(const Context& ctx,
                                                            const platform::core::Value& concat) const {
  return rules::many<Country>(*db, ctx, sql<"SearchCountriesByName">, concat);
}

platform::core::Status Queries::UpdateCountry(const Context& ctx, const UpdateCountryParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateCountry">, arg);
}

}  // namespace kel::db
