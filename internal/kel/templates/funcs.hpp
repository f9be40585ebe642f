#pragma once

#include <string>

#include "platform/core/error.hpp"
#include "platform/core/value.hpp"
#include "platform/htmltemplate/template_set.hpp"

namespace kel::templates {

// A date-time as "2006-01-02" in its own zone; a text in the form
// "2006-01-02 15:04:05" (fraction allowed) as its date; anything else as its
// default text form.
std::string formatDate(const platform::core::Value& t);
// The first n bytes of s followed by "...", or s itself when n >= its length.
platform::core::Result<std::string> truncate(const std::string& s, std::int64_t n);
// "$" and the amount with two decimals ("%.2f"): 1234.5 -> "$1234.50".
std::string formatCurrency(double amount);
int currentYear();

// The helpers every page may call: formatDate, truncate, currency, currentYear.
platform::htmltemplate::FuncMap pageFuncs();

}  // namespace kel::templates
