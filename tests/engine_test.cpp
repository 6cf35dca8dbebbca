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

using quortest::kCase;
using quortest::kIgnore;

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
  // Input "ab\ncd": a walk that finds no transition makes each character a
  // token 0 of its own; one that loops on its state takes the whole input.
  const std::vector<Tok> perChar = {{"T", "a", 1, 1},  {"T", "b", 1, 2}, {"T", "\n", 1, 3},
                                    {"T", "c", 2, 1},  {"T", "d", 2, 2}, {"[EOF]", "", 2, 3}};
  const std::vector<Tok> whole = {{"T", "ab\ncd", 1, 1}, {"[EOF]", "", 2, 3}};
  // A negative token is not the end of the stream and has no name.
  const std::vector<Tok> failed = {{"!failed", "", 0, 0}};
  struct Shape {
    const char* what;
    std::vector<long> staEdg;
    std::vector<short> staFin;
    std::wstring edgeC;
    std::vector<long> edgeS;
    size_t names, flags;
    const std::vector<Tok>& tokens;
  } shapes[] = {
      {"no states", {}, {}, L"", {}, 1, 1, perChar},
      {"first edge past EdgeC", {7}, {0}, L"\x1", {1}, 1, 1, perChar},
      {"negative first edge", {-3}, {0}, L"\x1", {1}, 1, 1, perChar},
      {"target past the states", {0}, {1}, L"\x1", {99}, 2, 2, perChar},
      {"EdgeS shorter than EdgeC", {0}, {0}, L"\x1\x1", {}, 1, 1, perChar},
      {"StaFin shorter than StaEdg", {0, 1}, {}, L"\x1\x1", {2, 2}, 1, 1, whole},
      {"negative final token", {0, 1}, {0, -7}, L"\x1\x1", {2, 2}, 1, 1, failed},
      {"no flags", {0, 1}, {0, 1}, L"\x1\x1", {2, 2}, 2, 0, whole},
      {"minimal EdgeS", {0}, {0}, L"\x1", {LONG_MIN}, 1, 1, perChar},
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
      EXPECT_EQ(scanAll(s, "ab\ncd", {}, 20), sh.tokens) << sh.what << (la ? ", lookahead" : "");
    }
  }
}

// Characters given back and read again keep the positions they had in the
// input, skipped characters between them included.
TEST(Engine, PositionsAfterGivingBackAcrossSkippedCharacters) {
  // A 'a', L 'aaaa' (so a run of a's walks on and falls back), B 'b+'.
  const std::string table =
      scannerText("p", {{"U", ""}, {"A", "a"}, {"L", "aaaa"}, {"B", "b+"}});
  const Case cases[] = {
      {"fallback over blanks",
       "a   a   a   X",
       true,
       {' '},
       {{"A", "a", 1, 1}, {"A", "a", 1, 5}, {"A", "a", 1, 9}, {"U", "X", 1, 13}, {"[EOF]", "", 1, 14}}},
      {"fallback over line feeds",
       "a\n\na \n a\nX",
       true,
       {' ', '\n'},
       {{"A", "a", 1, 1}, {"A", "a", 3, 1}, {"A", "a", 4, 2}, {"U", "X", 5, 1}, {"[EOF]", "", 5, 2}}},
      {"fallback at the end after blanks",
       "a  a  ",
       true,
       {' '},
       {{"A", "a", 1, 1}, {"A", "a", 1, 4}, {"[EOF]", "", 1, 7}}},
      {"fallback without a skip set",
       "aaab",
       true,
       {},
       {{"A", "a", 1, 1}, {"A", "a", 1, 2}, {"A", "a", 1, 3}, {"B", "b", 1, 4}, {"[EOF]", "", 1, 5}}},
  };
  for (const Case& c : cases) {
    quor::CQuorScanner s(c.lookahead);
    ASSERT_TRUE(s.loadTableString(table));
    EXPECT_EQ(scanAll(s, c.input, c.skip), c.tokens) << c.what;
  }
}

// Given-back characters were tested against the skip set when first read
// and are not tested again, even by a later scan with another skip set.
TEST(Engine, GivenBackCharactersAreNotSkippedAgain) {
  // 'a', and 'a  c' which makes "a  x" fall back and give "  x" back.
  TestScanner s(true);
  ASSERT_TRUE(s.loadTableString(
      scannerText("g", {{"U", ""}, {"A", "a"}, {"ACC", "a  c"}, {"X", "x"}, {"Y", "y"}})));
  quor::CQuorStringStream first("a  x");
  std::set<int> none;
  s.scanStream(&first, none);
  ASSERT_TRUE(s.nextToken());
  std::vector<wchar_t> left = {L'x', L' '};
  ASSERT_EQ(s.bbuffer, left);
  // The new stream's first character comes first, then what was given back;
  // only the blank read from the new stream is skipped.
  std::vector<Tok> expected = {{"Y", "y", 1, 1}, {"U", " ", 1, 2}, {"X", "x", 1, 3}, {"[EOF]", "", 1, 5}};
  EXPECT_EQ(scanAll(s, "y ", {' '}), expected);
}

// A skip set that holds 0 or a negative code still stops at the end of the
// stream.
TEST(Engine, SkipSetHoldingTheEndOfStream) {
  struct Zeros : quor::CQuorStringStream {
    using CQuorStringStream::CQuorStringStream;
    int calls = 0;
    // After the text, 0 a few times, then -1: a skip loop that ignored the end
    // would read on and show in the count.
    int sgetc() override {
      ++calls;
      int c = CQuorStringStream::sgetc();
      return c != 0 || calls < 100 ? c : -1;
    }
  } stream("a a");
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(kTable));
  std::set<int> skip = {0, -1, ' '};
  s.scanStream(&stream, skip);
  std::vector<Tok> got;
  while (s.nextToken()) {
    std::string name, text;
    ASSERT_TRUE(s.currentToken(name, text));
    got.push_back({name, s.eos() ? "" : text, s.getLine(), s.getCol()});
    if (s.eos()) break;
  }
  std::vector<Tok> expected = {{"A", "a", 1, 1}, {"A", "a", 1, 3}, {"[EOF]", "", 1, 4}};
  EXPECT_EQ(got, expected);
  EXPECT_LT(stream.calls, 10);
}

}  // namespace
