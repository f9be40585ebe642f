#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include "internal/kel/db/record.hpp"
#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/core/value.hpp"
#include "platform/sql/dbtx.hpp"

// The execution rules of the four query kinds, written once. An operation is
// its statement, its binds and its record; everything else is here.
namespace kel::db::rules {

using platform::core::Context;
using platform::core::Result;
using platform::core::Value;
using platform::sql::DBTX;
using platform::sql::ExecResult;

// A params record expands into its fields in order; anything else is one bind.
template <class A>
void appendBinds(std::vector<Value>& out, const A& arg) {
  if constexpr (Record<A>) {
    std::apply([&](const auto&... f) { (out.push_back(platform::sql::toValue(arg.*(f.member))), ...); }, A::fields());
  } else {
    out.push_back(platform::sql::toValue(arg));
  }
}

template <class... A>
std::vector<Value> bindsOf(const A&... args) {
  std::vector<Value> out;
  out.reserve(sizeof...(A) * 4);
  (appendBinds(out, args), ...);
  return out;
}

// Reads the current row (Rows) or the first row (Row) into a record, the
// selected columns in order into its fields in order, or into a lone value.
template <class Source, class T>
platform::core::Status scanRecord(Source& src, T& dest) {
  if constexpr (Record<T>) {
    return std::apply([&](const auto&... f) { return src.scan(dest.*(f.member)...); }, T::fields());
  } else {
    return src.scan(dest);
  }
}

// :one — the first row the server delivers; errNoRows() when there is none.
template <class T, class... A>
Result<T> one(DBTX& db, const Context& ctx, std::string_view query, const A&... args) {
  auto binds = bindsOf(args...);
  auto row = db.QueryRowContext(ctx, query, binds);
  T item{};
  if (auto st = scanRecord(row, item); !st) return platform::core::fail(st.error());
  return item;
}

// :many — every row in delivery order, or the first error and no list.
template <class T, class... A>
Result<std::vector<T>> many(DBTX& db, const Context& ctx, std::string_view query, const A&... args) {
  auto binds = bindsOf(args...);
  auto rows = db.QueryContext(ctx, query, binds);
  if (!rows) return platform::core::fail(rows.error());
  std::vector<T> items;
  while (rows->next()) {
    T item{};
    if (auto st = scanRecord(*rows, item); !st) {
      (void)rows->close();
      return platform::core::fail(st.error());
    }
    items.push_back(std::move(item));
  }
  if (auto st = rows->close(); !st) return platform::core::fail(st.error());
  if (const auto& err = rows->err()) return platform::core::fail(*err);
  return items;
}

// :exec — the error only; matching no row is no error.
template <class... A>
platform::core::Status exec(DBTX& db, const Context& ctx, std::string_view query, const A&... args) {
  auto binds = bindsOf(args...);
  auto r = db.ExecContext(ctx, query, binds);
  if (!r) return platform::core::fail(r.error());
  return {};
}

// :execresult — the statement result as the client gives it.
template <class... A>
Result<ExecResult> execResult(DBTX& db, const Context& ctx, std::string_view query, const A&... args) {
  auto binds = bindsOf(args...);
  return db.ExecContext(ctx, query, binds);
}

}  // namespace kel::db::rules
