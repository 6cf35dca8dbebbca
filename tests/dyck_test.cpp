// Dyck tokens: nesting, content with and without content tokens, flags,
// positions, the unterminated token, and the index of active sub-scanners.

#include <gtest/gtest.h>

#include "TableBuilder.h"

using quortest::get;
using quortest::scanAll;
using quortest::scannerText;
using quortest::TestScanner;
using quortest::Tok;
using quortest::TokenDef;

namespace {

using quortest::kCase;
using quortest::kIgnore;

// The main table opens a comment on "(*"; the sub-scanner knows "(*" and "*)"
// and, with content, a content token over letters and blanks.
std::string commentTable(unsigned commentFlags, const std::vector<TokenDef>& sub,
                         unsigned unknownFlags = 0) {
  return scannerText("m", {{"U", "", unknownFlags},
                           {"Comment", "\\(\\*", commentFlags},
                           {"Ide", "[A-Za-z]+"},
                           {"Blank", "[ \n]+", kIgnore}}) +
         "DyckToken\n1\nDyck\n" + scannerText("sub", sub);
}

const std::vector<TokenDef> kBrackets = {{"u", ""}, {"open", "\\(\\*"}, {"close", "\\*\\)"}};
const std::vector<TokenDef> kWithContent = {
    {"u", ""}, {"open", "\\(\\*"}, {"close", "\\*\\)"}, {"text", "[a-z ]+"}};

struct Case {
  const char* what;
  std::string table, input;
  std::vector<Tok> tokens;
};

TEST(Dyck, Scanning) {
  const Case cases[] = {
      {"nested",
       commentTable(0, kBrackets),
       "(* a (* b *) c *)x",
       {{"Comment", "(* a (* b *) c *)", 1, 1}, {"Ide", "x", 1, 18}, {"[EOF]", "", 1, 19}}},
      {"empty comment", commentTable(0, kBrackets), "(**)", {{"Comment", "(**)", 1, 1},
                                                            {"[EOF]", "", 1, 5}}},
      {"partial close is content",
       commentTable(0, kBrackets),
       "(* a * b *)",
       {{"Comment", "(* a * b *)", 1, 1}, {"[EOF]", "", 1, 12}}},
      {"unterminated comment is token 0",
       commentTable(0, kBrackets),
       "x (* a (* b *)",
       {{"Ide", "x", 1, 1}, {"U", "(* a (* b *)", 1, 3}, {"[EOF]", "", 1, 15}}},
      {"unterminated comment dropped when token 0 is ignored",
       commentTable(0, kBrackets, kIgnore),
       "x (* a",
       {{"Ide", "x", 1, 1}, {"[EOF]", "", 1, 7}}},
      {"unterminated comment folded like token 0",
       commentTable(0, kBrackets, kCase),
       "(* AB",
       {{"U", "(* ab", 1, 1}, {"[EOF]", "", 1, 6}}},
      {"content token: an unknown stretch ends the comment",
       commentTable(0, kWithContent),
       "(* a ; b *)",
       {{"U", "(* a ;", 1, 1},
        {"Ide", "b", 1, 8},
        {"U", "*", 1, 10},
        {"U", ")", 1, 11},
        {"[EOF]", "", 1, 12}}},
      {"content tokens keep the depth",
       commentTable(0, kWithContent),
       "(* ab (* c *) d *)",
       {{"Comment", "(* ab (* c *) d *)", 1, 1}, {"[EOF]", "", 1, 19}}},
      {"fewer than three names",
       commentTable(0, {{"u", ""}, {"open", "\\(\\*"}}),
       "(* x",
       {{"U", "(* ", 1, 1}, {"Ide", "x", 1, 4}, {"[EOF]", "", 1, 5}}},
      {"ignored comment",
       commentTable(kIgnore, kBrackets),
       "a(* (* *) *)b",
       {{"Ide", "a", 1, 1}, {"Ide", "b", 1, 13}, {"[EOF]", "", 1, 14}}},
      {"folded comment",
       commentTable(kCase, kBrackets),
       "(* AbC *)",
       {{"Comment", "(* abc *)", 1, 1}, {"[EOF]", "", 1, 10}}},
      {"line ends inside",
       commentTable(0, kBrackets),
       "x (* a\nb\n *) y",
       {{"Ide", "x", 1, 1},
        {"Comment", "(* a\nb\n *)", 1, 3},
        {"Ide", "y", 3, 5},
        {"[EOF]", "", 3, 6}}},
  };
  for (const Case& c : cases) {
    quor::CQuorScanner s(false);
    ASSERT_TRUE(s.loadTableString(c.table)) << c.what;
    EXPECT_EQ(scanAll(s, c.input), c.tokens) << c.what;
  }
}

TEST(Dyck, SkippedCharactersStayOut) {
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(commentTable(0, kBrackets)));
  // The '#' would break the closing text if the sub-scanner saw it.
  std::vector<Tok> expected = {{"Comment", "(* a **)", 1, 1}, {"[EOF]", "", 1, 11}};
  EXPECT_EQ(scanAll(s, "(* a *#*)#", {'#'}), expected);
}

TEST(Dyck, DepthOfAMillion) {
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(commentTable(0, kBrackets)));
  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "(*";
  for (int i = 0; i < 1000000; ++i) deep += "*)";
  std::vector<Tok> tokens = scanAll(s, deep);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].name, "Comment");
  EXPECT_EQ(tokens[0].text.size(), deep.size());
}

// Two groups with Dyck tokens of their own: 1 in group 0, 2 in group 1.
std::string twoGroupDyck() {
  std::string sub = "Dyck\n" + scannerText("sub", kBrackets);
  return "Group\n" +
         scannerText("g0", {{"U0", ""}, {"C0", "\\(\\*"}, {"Go", ">"}}) +
         "Switch\n-1\n-1\n1\nDyckToken\n1\n" + sub + "Group\n" +
         scannerText("g1", {{"U1", ""}, {"Back", "<"}, {"C1", "\\(\\*"}}) +
         "Switch\n-1\n0\n-1\nDyckToken\n2\n" + sub;
}

TEST(Dyck, IndexFollowsTheActiveGroup) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(twoGroupDyck()));
  quor::CQuorStringStream stream(">(**)");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  using Index = std::map<short, quor::CQuorScanner*>;
  EXPECT_EQ(s.dscanner, (Index{{1, &get(s.GrpScn[0], &TestScanner::dyckpat)[0]}}));
  ASSERT_TRUE(s.nextToken());
  ASSERT_TRUE(s.nextToken());
  std::string name, text;
  ASSERT_TRUE(s.currentToken(name, text));
  EXPECT_EQ(name, "C1");
  EXPECT_EQ(text, "(**)");
  quor::CQuorScanner* g1sub = &get(s.GrpScn[1], &TestScanner::dyckpat)[0];
  EXPECT_EQ(s.dscanner, (Index{{2, g1sub}}));

  // A second scan starts in group 0 and keeps group 1's key.
  s.scanStream(&stream, skip);
  EXPECT_EQ(s.dscanner, (Index{{1, &get(s.GrpScn[0], &TestScanner::dyckpat)[0]}, {2, g1sub}}));
}

TEST(Dyck, LoadWhileScanningRelinks) {
  // Loading more groups moves the group scanners; the index must follow.
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(twoGroupDyck()));
  quor::CQuorStringStream stream("(**)(**)");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  ASSERT_TRUE(s.nextToken());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(s.loadTableString("Group\n"));
  EXPECT_EQ(s.dscanner.at(1), &get(s.GrpScn[0], &TestScanner::dyckpat)[0]);
  ASSERT_TRUE(s.nextToken());
  std::string name, text;
  ASSERT_TRUE(s.currentToken(name, text));
  EXPECT_EQ(text, "(**)");
}

// Loading more Dyck sub-scanners into a scanning table without groups moves
// them; the index must point into the new ones, not the freed ones.
TEST(Dyck, LoadWhileScanningRelinksTopLevel) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(commentTable(0, kBrackets)));
  quor::CQuorStringStream stream("(**)(**)");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  ASSERT_TRUE(s.nextToken());
  const quor::CQuorScanner* before = &s.dyckpat[0];
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(s.loadTableString("Dyck\n"));
  ASSERT_NE(&s.dyckpat[0], before);  // the vector did move
  EXPECT_EQ(s.dscanner.at(1), &s.dyckpat[0]);
  ASSERT_TRUE(s.nextToken());
  std::string name, text;
  ASSERT_TRUE(s.currentToken(name, text));
  EXPECT_EQ(text, "(**)");
}

// A sub-scanner pass that ends in a state with a negative token while input
// remains is read as the token walk reads one: the negative token is
// delivered as it is (here -1, the end-of-stream token), and scanning goes on
// after it. Only at the end of the input does an open token become token 0.
TEST(Dyck, NegativeTokenInsideADyckToken) {
  // Sub-scanner: 'z' leads to a state with token -1, ')' closes, anything
  // else is content.
  const std::string sub =
      "Dyck\n u\n open\n close\nStaEdg\n0\n5\n6\nStaFin\n0\n-1\n2\n"
      "EdgeC\n123\n122\n42\n41\n1\n1\n1\nEdgeS\n0\n2\n0\n3\n0\n0\n0\n";
  const std::string table = scannerText("m", {{"U", ""}, {"Open", "\\("}, {"Ide", "[a-z]+"}}) +
                            "DyckToken\n1\n" + sub;
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(table));
  EXPECT_EQ(scanAll(s, "(ab)x"),
            (std::vector<Tok>{{"Open", "(ab)", 1, 1}, {"Ide", "x", 1, 5}, {"[EOF]", "", 1, 6}}));
  quor::CQuorStringStream stream("(azb)x");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  ASSERT_TRUE(s.nextToken());
  EXPECT_TRUE(s.eos());
  std::vector<std::string> rest;
  while (s.nextToken() && !s.eos()) {
    std::string name, text;
    ASSERT_TRUE(s.currentToken(name, text));
    rest.push_back(name + ":" + text);
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"Ide:b", "U:)", "Ide:x"}));
  // At the end of the input the open token is token 0 (see note
  // [unterminated Dyck] in QuorDyck.cpp).
  EXPECT_EQ(scanAll(s, "(az"),
            (std::vector<Tok>{{"U", "(az", 1, 1}, {"[EOF]", "", 1, 4}}));
}

}  // namespace
