#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/datetime.hpp"
#include "platform/core/error.hpp"

// Small readers shared by the data-layer tests: what a call gave, in the
// form the expectations are written in.
namespace kel::testing {

inline std::string text(const platform::core::Status& st) { return st ? "" : st.error().text(); }

// The ids of a list, in order, or the error that replaced it.
template <class T>
std::vector<std::int32_t> ids(const platform::core::Result<std::vector<T>>& r) {
  EXPECT_TRUE(r) << r.error().text();
  std::vector<std::int32_t> out;
  if (r) {
    for (const auto& row : *r) out.push_back(row.ID);
  }
  return out;
}

// The error of a call, or "" when it succeeded.
template <class T>
std::string failure(const platform::core::Result<T>& r) {
  return r ? "" : r.error().text();
}

// The id the database gave the inserted row.
template <class T>
std::int32_t created(const platform::core::Result<T>& r) {
  EXPECT_TRUE(r) << r.error().text();
  return r ? static_cast<std::int32_t>(r->LastInsertId().value()) : 0;
}

inline platform::core::DateTime utc(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
  return platform::core::DateTime::fromCivil({y, mo, d, h, mi, s, 0});
}

}  // namespace kel::testing
