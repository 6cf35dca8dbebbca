// The token walk: longest match, lookahead fallback, positions, the skip set,
// ignored and case-folded tokens, and tables the walk must survive.

#include <gtest/gtest.h>

#include <climits>

#include "TableBuilder.h"

using quortest::scanAll;
using quortest::scannerText;
using quortest::TestScanner;
using quortest::Tok;

namespace {

const int kIgnore = quor::SCN_FLG_IgnoreToken;
const int kCase = quor::SCN_FLG_IgnoreCase;

// Tokens 1 'a', 2 'abc', 3 a run of blanks (ignored); nothing else.
const std::string kTable =
    scannerText("e", {{"U", ""}, {"A", "a"}, {"ABC", "abc"}, {"Blank", " +", kIgnore}});

struct Case {
  const char* what;
  std::string input;
  bool lookahead;
  std::set<int> skip;
  std::vector<Tok> tokens;
};

TEST(Engine, TokenWalk) {
  const Case cases[] = {
      {"longest match", "abc", false, {}, {{"ABC", "abc", 1, 1}, {"[EOF]", "", 1, 4}}},
      {"no backing up",
       "abx",
       false,
       {},
       {{"U", "ab", 1, 1}, {"U", "x", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"lookahead falls back",
       "abx",
       true,
       {},
       {{"A", "a", 1, 1}, {"U", "b", 1, 2}, {"U", "x", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"lookahead at the end",
       "ab",
       true,
       {},
       {{"A", "a", 1, 1}, {"U", "b", 1, 2}, {"[EOF]", "", 1, 3}}},
      {"no lookahead at the end", "ab", false, {}, {{"U", "ab", 1, 1}, {"[EOF]", "", 1, 3}}},
      {"blanks are dropped",
       "a a",
       false,
       {},
       {{"A", "a", 1, 1}, {"A", "a", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"line feed",
       "a\na",
       false,
       {},
       {{"A", "a", 1, 1}, {"U", "\n", 1, 2}, {"A", "a", 2, 1}, {"[EOF]", "", 2, 2}}},
      {"tab is one column",
       "a\ta",
       false,
       {},
       {{"A", "a", 1, 1}, {"U", "\t", 1, 2}, {"A", "a", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"skipped carriage return",
       "a\ra",
       false,
       {'\r'},
       {{"A", "a", 1, 1}, {"A", "a", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"skipped line feed counts the line",
       "a\n\na",
       false,
       {'\n'},
       {{"A", "a", 1, 1}, {"A", "a", 3, 1}, {"[EOF]", "", 3, 2}}},
      {"skip inside a token", "a\rbc", false, {'\r'}, {{"ABC", "abc", 1, 1}, {"[EOF]", "", 1, 5}}},
      {"empty input", "", false, {}, {{"[EOF]", "", 1, 1}}},
      {"ignored token at the end", "a  ", false, {}, {{"A", "a", 1, 1}, {"[EOF]", "", 1, 4}}},
      {"byte 0xE9 given back",
       "ab\xE9",
       true,
       {},
       {{"A", "a", 1, 1}, {"U", "b", 1, 2}, {"U", "\xE9", 1, 3}, {"[EOF]", "", 1, 4}}},
  };
  for (const Case& c : cases) {
    quor::CQuorScanner s(c.lookahead);
    ASSERT_TRUE(s.loadTableString(kTable));
    EXPECT_EQ(scanAll(s, c.input, c.skip), c.tokens) << c.what;
  }
}

TEST(Engine, EndOfStreamOnEveryCall) {
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(kTable));
  quor::CQuorStringStream stream("");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.nextToken());
    EXPECT_TRUE(s.eos());
    EXPECT_EQ(s.getLine(), 1);
    EXPECT_EQ(s.getCol(), 1);
  }
}

TEST(Engine, CaseFolding) {
  // Word: [A-Za-z]+ folded; Shout: '!' followed by capitals, folded and ignored.
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(scannerText(
      "c", {{"U", ""}, {"Word", "[A-Za-z]+", kCase}, {"Shout", "![A-Z]*", kCase | kIgnore}})));
  std::vector<Tok> expected = {{"Word", "abc", 1, 1}, {"Word", "def", 1, 8}, {"[EOF]", "", 1, 11}};
  EXPECT_EQ(scanAll(s, "ABC!XYZdEf"), expected);
}

TEST(Engine, NamesPastTheListFailReadOut) {
  // StaFin names token 5, but the table lists two names: the read-out fails
  // instead of reading past the list.
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(" U\n A\nFlags\n0\n0\nStaEdg\n0\n3\nStaFin\n0\n5\n"
                                "EdgeC\n98\n97\n1\n1\nEdgeS\n0\n2\n0\n0\n"));
  std::vector<Tok> expected = {{"!failed", "", 0, 0}};
  EXPECT_EQ(scanAll(s, "a"), expected);
}

// Tables built in code are not validated; the walk keeps every index inside
// its arrays all the same.
TEST(Engine, TablesBuiltInCodeStayInBounds) {
  struct Shape {
    const char* what;
    std::vector<long> staEdg;
    std::vector<short> staFin;
    std::wstring edgeC;
    std::vector<long> edgeS;
    size_t names, flags;
  } shapes[] = {
      {"no states", {}, {}, L"", {}, 1, 1},
      {"first edge past EdgeC", {7}, {0}, L"\x1", {1}, 1, 1},
      {"negative first edge", {-3}, {0}, L"\x1", {1}, 1, 1},
      {"target past the states", {0}, {1}, L"\x1", {99}, 2, 2},
      {"EdgeS shorter than EdgeC", {0}, {0}, L"\x1\x1", {}, 1, 1},
      {"StaFin shorter than StaEdg", {0, 1}, {}, L"\x1\x1", {2, 2}, 1, 1},
      {"negative final token", {0, 1}, {0, -7}, L"\x1\x1", {2, 2}, 1, 1},
      {"no flags", {0, 1}, {0, 1}, L"\x1\x1", {2, 2}, 2, 0},
      {"minimal EdgeS", {0}, {0}, L"\x1", {LONG_MIN}, 1, 1},
  };
  for (const Shape& sh : shapes) {
    for (bool la : {false, true}) {
      TestScanner s(la);
      s.StaEdg = sh.staEdg;
      s.StaFin = sh.staFin;
      s.EdgeC = sh.edgeC;
      s.EdgeS = sh.edgeS;
      s.TokId.assign(sh.names, "T");
      s.Flags.assign(sh.flags, 0);
      std::vector<Tok> tokens = scanAll(s, "ab\ncd", {}, 20);
      ASSERT_FALSE(tokens.empty());
      EXPECT_TRUE(tokens.back().name == "[EOF]" || tokens.back().name == "!failed") << sh.what;
    }
  }
}

}  // namespace
