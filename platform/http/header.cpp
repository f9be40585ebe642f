/*
 * Keeps header fields in one list that is searched from the front, so repeated fields stay
 * separate and get() returns the earliest.
 */
#include "platform/http/header.hpp"

#include <algorithm>

#include "platform/core/ascii.hpp"

namespace platform::http {

bool equalFold(std::string_view a, std::string_view b) { return core::equalFoldAscii(a, b); }

std::string Header::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (equalFold(k, name)) return v;
  return {};
}

bool Header::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return equalFold(f.first, name); });
}

std::vector<std::string> Header::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (equalFold(k, name)) out.push_back(v);
  return out;
}

void Header::set(std::string_view name, std::string_view value) {
  // Dropping the old values first moves the field to the end of the list. Neither name nor value
  // may view text stored in this header, since del() may free it before add() copies it.
  del(name);
  add(name, value);
}

void Header::add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Header::del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalFold(f.first, name); });
}

}  // namespace platform::http
