/*
 * Checks the .env reader at two levels: parsing text into entries, and loading a file into the
 * process environment. Well-formed input runs through a parameterized table, malformed input
 * through a loop that expects errors. The load test writes a temporary file and covers precedence
 * and failure.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/dotenv/dotenv.hpp"

using platform::dotenv::Entries;
using platform::dotenv::parse;

namespace {

struct Case {
  // Becomes part of the generated test name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* text;
  Entries want;
};

class DotenvParse : public testing::TestWithParam<Case> {};

TEST_P(DotenvParse, Reads) {
  ::setenv("DOTENV_TEST_HOME", "/home/kel", 1);
  auto got = parse(GetParam().text);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, GetParam().want);
}

// A "#" starts a comment after a space but not inside a word, so "a#b" stays whole. Single quotes
// keep everything literal; double quotes process escapes and variables. "$DIR" resolves to an
// entry from earlier in the same text, and an unset variable becomes empty, leaving "." for C.
INSTANTIATE_TEST_SUITE_P(
    Forms, DotenvParse,
    testing::Values(
        Case{"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        Case{"crlf", "A=1\r\nB='x'\r\nC=\"y\"\r\n", {{"A", "1"}, {"B", "x"}, {"C", "y"}}},
        Case{"comments_and_blanks", "# top\n\n  \nA=1 # trailing\nB=a#b\n", {{"A", "1"}, {"B", "a#b"}}},
        Case{"export_and_spaces", "export A = 1\n", {{"A", "1"}}},
        Case{"single_quotes_literal", "A='$DOTENV_TEST_HOME \\n #x'\n", {{"A", "$DOTENV_TEST_HOME \\n #x"}}},
        Case{"double_quote_escapes", "A=\"l1\\nl2\\t\\\"q\\\" \\\\ \\$X\"\n", {{"A", "l1\nl2\t\"q\" \\ $X"}}},
        Case{"expansion_env_then_file",
             "DIR=${DOTENV_TEST_HOME}/d\nB=\"$DIR/x\"\nC=${DOTENV_UNSET_VAR}.\n",
             {{"DIR", "/home/kel/d"}, {"B", "/home/kel/d/x"}, {"C", "."}}},
        Case{"multiline_double", "A=\"one\ntwo\"\nB=3\n", {{"A", "one\ntwo"}, {"B", "3"}}},
        Case{"empty_values", "A=\nB=\"\"\n", {{"A", ""}, {"B", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DotenvParse, MalformedIsAnError) {
  // In order: no "=", two quotes left open, a name starting with a digit, text after a closing
  // quote, and an unclosed brace.
  for (const char* bad : {"JUSTAWORD\n", "A=\"open\n", "A='open\n", "1A=x\n", "A=\"x\" y\n", "A=${OPEN\n"}) {
    auto got = parse(bad);
    EXPECT_FALSE(got) << bad;
  }
}

TEST(DotenvLoad, EnvironmentWinsEvenWhenEmpty) {
  auto dir = std::filesystem::temp_directory_path() / "dotenv_test";
  std::filesystem::create_directories(dir);
  auto file = (dir / ".env").string();
  std::ofstream(file) << "DOTENV_T_EMPTY=fromfile\nDOTENV_T_SET=fromfile\nDOTENV_T_NEW=fromfile\n";
  ::setenv("DOTENV_T_EMPTY", "", 1);
  ::setenv("DOTENV_T_SET", "env", 1);
  ::unsetenv("DOTENV_T_NEW");
  ASSERT_TRUE(platform::dotenv::load(file));
  // A variable that exists but is empty counts as set, so the file fills in only names that are
  // absent.
  EXPECT_STREQ(::getenv("DOTENV_T_EMPTY"), "");
  EXPECT_STREQ(::getenv("DOTENV_T_SET"), "env");
  EXPECT_STREQ(::getenv("DOTENV_T_NEW"), "fromfile");

  // A malformed file sets nothing at all.
  std::ofstream(file, std::ios::trunc) << "DOTENV_T_PARTIAL=1\nBROKEN\n";
  ::unsetenv("DOTENV_T_PARTIAL");
  EXPECT_FALSE(platform::dotenv::load(file));
  // The valid line stands before the broken one, so its absence shows that the whole file is
  // parsed before anything is set.
  EXPECT_EQ(::getenv("DOTENV_T_PARTIAL"), nullptr);
  EXPECT_FALSE(platform::dotenv::load((dir / "missing.env").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
