#pragma once

#include <cstddef>
#include <string_view>

// Statement texts joined from pieces at compile time, so that a column list
// several statements share is written once and every statement is still one
// constant text, sent unchanged.
namespace kel::db {

template <std::size_t N>
struct SqlPiece {
  char chars[N]{};

  constexpr SqlPiece() = default;
  constexpr SqlPiece(const char (&s)[N]) {  // NOLINT: implicit so literals join
    for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <std::size_t A, std::size_t B>
constexpr SqlPiece<A + B - 1> operator+(const SqlPiece<A>& a, const SqlPiece<B>& b) {
  SqlPiece<A + B - 1> out;
  for (std::size_t i = 0; i + 1 < A; ++i) out.chars[i] = a.chars[i];
  for (std::size_t i = 0; i < B; ++i) out.chars[A - 1 + i] = b.chars[i];
  return out;
}

template <std::size_t A, std::size_t B>
constexpr SqlPiece<A + B - 1> operator+(const char (&a)[A], const SqlPiece<B>& b) {
  return SqlPiece<A>(a) + b;
}

template <std::size_t A, std::size_t B>
constexpr SqlPiece<A + B - 1> operator+(const SqlPiece<A>& a, const char (&b)[B]) {
  return a + SqlPiece<B>(b);
}

// The joined text, kept in static storage for the life of the program.
template <SqlPiece Text>
inline constexpr std::string_view statement = Text.view();

}  // namespace kel::db
