#include "internal/kel/db/models.hpp"

namespace kel::db {

namespace {

// Both enumerations take a delivered text or bytes as they stand and refuse
// anything else, leaving the field untouched.
platform::core::Status scanText(const platform::core::Value& src, std::string& dest, std::string_view type) {
  if (auto t = src.asText()) {
    dest = *t;
    return {};
  }
  if (auto b = src.asBytes()) {
    dest = b->data;
    return {};
  }
  return platform::core::fail("unsupported scan type for " + std::string(type) + ": " + src.typeName());
}

}  // namespace

platform::core::Status DocumentsType::Scan(const platform::core::Value& src) {
  return scanText(src, value, "DocumentsType");
}

platform::core::Status UsersType::Scan(const platform::core::Value& src) { return scanText(src, value, "UsersType"); }

}  // namespace kel::db
