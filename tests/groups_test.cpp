// Scanner groups: the group switch after each token, the group stack and the
// failures that end a scan.

#include <gtest/gtest.h>

#include <quor/QuorStreams.h>

#include "TableBuilder.h"

using quortest::get;
using quortest::scanAll;
using quortest::scannerText;
using quortest::TestScanner;
using quortest::Tok;

namespace {

using quortest::kIgnore;
using quortest::kStack;

std::string group(const std::string& name, const std::vector<quortest::TokenDef>& tokens,
                  const std::string& switches) {
  return "Group\n" + scannerText(name, tokens) + "Switch\n" + switches;
}

// Group 0: letters, an opening quote (to group 1), blanks (ignored). Group 1:
// the string's characters and the closing quote (back to group 0).
std::string stringTable(const char* blankTarget = "-1") {
  return group("code", {{"U0", ""}, {"Letter", "[a-z]"}, {"Open", "\\\""}, {"Blank", " ", kIgnore}},
               std::string("-1\n-1\n1\n") + blankTarget + "\n") +
         group("string", {{"U1", ""}, {"Chars", "[^\"]+"}, {"Close", "\\\""}}, "-1\n-1\n0\n");
}

TEST(Groups, StringGroup) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(stringTable()));
  std::vector<Tok> expected = {{"Letter", "a", 1, 1}, {"Open", "\"", 1, 3},
                               {"Chars", "x y", 1, 4}, {"Close", "\"", 1, 7},
                               {"Letter", "b", 1, 9},  {"[EOF]", "", 1, 10}};
  EXPECT_EQ(scanAll(s, "a \"x y\" b"), expected);
}

TEST(Groups, SwitchTakesEffectAtTheNextToken) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(stringTable()));
  quor::CQuorStringStream stream("\"x");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  EXPECT_EQ(s.Group, 0);
  EXPECT_EQ(s.StaEdg, get(s.GrpScn[0], &TestScanner::StaEdg));
  ASSERT_TRUE(s.nextToken());
  EXPECT_EQ(s.Group, 0);  // the quote is delivered, named in group 0
  ASSERT_TRUE(s.nextToken());
  EXPECT_EQ(s.Group, 1);
  EXPECT_EQ(s.StaEdg, get(s.GrpScn[1], &TestScanner::StaEdg));
  EXPECT_EQ(s.StaFin, get(s.GrpScn[1], &TestScanner::StaFin));
  EXPECT_EQ(s.EdgeC, get(s.GrpScn[1], &TestScanner::EdgeC));
  EXPECT_EQ(s.EdgeS, get(s.GrpScn[1], &TestScanner::EdgeS));
  EXPECT_EQ(s.Flags, get(s.GrpScn[1], &TestScanner::Flags));
}

TEST(Groups, IgnoredTokenSwitchesAtOnce) {
  // The blank leads to group 1: the letter after it is already string text.
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(stringTable("1")));
  std::vector<Tok> expected = {{"Letter", "a", 1, 1}, {"Chars", "b", 1, 3}, {"[EOF]", "", 1, 4}};
  EXPECT_EQ(scanAll(s, "a b"), expected);
}

// A derived scanner sees every switch the table names, also one to the
// active group itself, which changes nothing for the base class.
TEST(Groups, DerivedSwitchGroupSeesSwitchesToTheActiveGroup) {
  class Recording : public TestScanner {
   public:
    using TestScanner::TestScanner;
    std::vector<std::pair<short, short>> calls;  // (target, active group)
    bool switchGroup(short Group, bool asgflg) override {
      calls.emplace_back(Group, this->Group);
      return TestScanner::switchGroup(Group, asgflg);
    }
  };
  // Group 0: Letter names group 0, Blank (ignored) group 0, Open group 1;
  // group 1: Close back to group 0.
  const std::string table =
      group("code", {{"U0", ""}, {"Letter", "[a-z]"}, {"Open", "\\\""}, {"Blank", " ", kIgnore}},
            "-1\n0\n1\n0\n") +
      group("string", {{"U1", ""}, {"Chars", "[^\"]+"}, {"Close", "\\\""}}, "-1\n-1\n0\n");
  const std::vector<std::pair<short, short>> expected = {{0, 0}, {0, 0}, {1, 0}, {0, 1}, {0, 0}};
  for (bool lookahead : {false, true}) {
    Recording s(lookahead);
    ASSERT_TRUE(s.loadTableString(table));
    std::vector<Tok> tokens = scanAll(s, "a \"x\"b");
    ASSERT_EQ(tokens.size(), 6u) << lookahead;
    EXPECT_EQ(tokens[4].name, "Letter") << lookahead;
    EXPECT_EQ(s.calls, expected) << lookahead;
  }
}

TEST(Groups, TokenWithoutEntrySwitchesToGroupZero) {
  // Group 1's Chars has no Switch entry: after it the scan is back in group 0.
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(
      group("code", {{"U0", ""}, {"Open", "\\\""}, {"Letter", "[a-z]"}}, "-1\n1\n") +
      group("string", {{"U1", ""}, {"Chars", "[a-z]+"}}, "-1\n")));
  std::vector<Tok> expected = {
      {"Open", "\"", 1, 1}, {"Chars", "ab", 1, 2}, {"U0", " ", 1, 4}, {"[EOF]", "", 1, 5}};
  EXPECT_EQ(scanAll(s, "\"ab "), expected);
  EXPECT_EQ(get(s.GrpScn[1], &TestScanner::Switch).at(1), 0);  // the lookup made the entry
}

TEST(Groups, TokenZeroCanSwitchBeforeTheFirstToken) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(group("g0", {{"U0", ""}, {"A", "a"}}, "1\n") +
                                group("g1", {{"U1", ""}, {"B", "a"}}, "-1\n-1\n")));
  std::vector<Tok> expected = {{"B", "a", 1, 1}, {"[EOF]", "", 1, 2}};
  EXPECT_EQ(scanAll(s, "a"), expected);
}

// Group 0: '(' pushes and enters group 1, ')' returns. Group 1: '(' pushes
// and stays, ')' returns.
const std::string kStackTable =
    group("outer", {{"U0", ""}, {"Open0", "\\(", kStack}, {"Close0", "\\)", kStack}},
          "-1\n1\n-1\n") +
    group("inner", {{"U1", ""}, {"Open1", "\\(", kStack}, {"Close1", "\\)", kStack}, {"X", "x"}},
          "-1\n1\n-1\n-1\n");

TEST(Groups, GroupStack) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(kStackTable));
  quor::CQuorStringStream stream("(()))");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  struct Step {
    const char* name;
    short group;  // active group after the nextToken
    std::vector<short> stack;
  } steps[] = {{"Open0", 0, {}},     {"Open1", 1, {0}}, {"Close1", 1, {0, 1}},
               {"Close1", 1, {0}},   {"Close0", 0, {}}};
  for (const Step& step : steps) {
    ASSERT_TRUE(s.nextToken()) << step.name;
    std::string name, text;
    ASSERT_TRUE(s.currentToken(name, text));
    EXPECT_EQ(name, step.name);
    EXPECT_EQ(s.Group, step.group) << step.name;
    EXPECT_EQ(s.GroupStack, step.stack) << step.name;
  }
  EXPECT_FALSE(s.nextToken());  // a return with the stack empty
  EXPECT_TRUE(s.GroupStack.empty());
  EXPECT_EQ(s.Group, 0);
}

TEST(Groups, MinusOneWithoutStackFlagLeavesTheStack) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(kStackTable));
  std::vector<Tok> tokens = scanAll(s, "(xxx");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[3].name, "X");
  EXPECT_EQ(s.GroupStack, std::vector<short>{0});
}

TEST(Groups, TargetPastTheGroupsFails) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(group("g0", {{"U0", ""}, {"A", "a", kStack}}, "-1\n5\n") +
                                group("g1", {{"U1", ""}}, "")));
  quor::CQuorStringStream stream("aa");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  ASSERT_TRUE(s.nextToken());
  EXPECT_FALSE(s.nextToken());
  EXPECT_EQ(s.Group, 0);
  EXPECT_TRUE(s.GroupStack.empty());  // no push for a switch that failed
}

TEST(Groups, SwitchGroupDirectly) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(kStackTable));
  quor::CQuorStringStream stream("");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  s.cTok = 1;
  EXPECT_FALSE(s.switchGroup(-1, true));  // -1 is no group for a plain assignment
  EXPECT_FALSE(s.switchGroup(2, true));
  EXPECT_TRUE(s.switchGroup(1, true));
  EXPECT_TRUE(s.GroupStack.empty());
  EXPECT_EQ(s.Group, 1);
  s.cTok = -1;
  EXPECT_FALSE(s.switchGroup(-1, false));  // a return needs a stacking token
  s.cTok = 3;                              // X: no stack flag
  s.GroupStack = {0};
  EXPECT_FALSE(s.switchGroup(-1, false));
  EXPECT_EQ(s.GroupStack, std::vector<short>{0});
  s.cTok = 2;
  EXPECT_TRUE(s.switchGroup(-1, false));
  EXPECT_EQ(s.Group, 0);
}

TEST(Groups, TableLoadedWhileScanningIsSafe) {
  // A scan on a table without groups, then a table with groups loaded into
  // the same scanner: the scan stops cleanly until the next scanStream.
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(scannerText("t", {{"U", ""}, {"A", "a"}})));
  quor::CQuorStringStream stream("aa");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  ASSERT_TRUE(s.nextToken());
  ASSERT_TRUE(s.loadTableString(kStackTable));
  EXPECT_FALSE(s.nextToken());
  std::vector<Tok> expected = {{"Open0", "(", 1, 1}, {"[EOF]", "", 1, 2}};
  EXPECT_EQ(scanAll(s, "("), expected);
}

}  // namespace

// scanFailure() names the cause of a failed nextToken() and the place right
// after the token whose switch failed, on the exact scanner's plain path,
// through a derived class and over the UTF-8 stream alike. The ignored
// blank that pops is never delivered, so only scanFailure() can place it.
TEST(Groups, ScanFailureSaysWhyAndWhere) {
  const std::string kIgnoredPop =
      group("g0", {{"U0", ""}, {"A", "a"}, {"Pop", " ", kIgnore | kStack}}, "-1\n-1\n-1\n");
  const std::string kPastTheGroups =
      group("g0", {{"U0", ""}, {"A", "a", kStack}}, "-1\n5\n") + group("g1", {{"U1", ""}}, "");
  struct Case {
    const std::string* table;
    const char* text;
    int delivered;  // tokens before the failure
    int failure;
    const char* token;  // tokenNumber() in tokenGroup() after it
    long line, col;
  } cases[] = {
      {&kStackTable, "(()))", 5, quor::SCN_FAIL_EmptyGroupStack, "Close0", 1, 6},
      {&kStackTable, "(\n)\n)", 5, quor::SCN_FAIL_EmptyGroupStack, "Close0", 3, 2},
      {&kIgnoredPop, "aa\n a", 3, quor::SCN_FAIL_EmptyGroupStack, "Pop", 2, 2},
      {&kPastTheGroups, "aa", 1, quor::SCN_FAIL_NoSuchGroup, "A", 1, 2},
  };
  for (const Case& c : cases) {
    for (int kind = 0; kind < 3; ++kind) {
      quor::CQuorScanner exact(false);
      TestScanner derived(false);
      quor::CQuorScanner& s = kind == 1 ? derived : exact;
      ASSERT_TRUE(s.loadTableString(*c.table));
      quor::CQuorStringStream bytes(c.text);
      quor::CQuorUtf8Stream utf8{std::string(c.text)};
      s.scanStream(kind == 2 ? static_cast<quor::CQuorStream*>(&utf8) : &bytes);
      long line = -7, col = -7;
      int delivered = 0;
      while (s.nextToken() && !s.eos()) {
        EXPECT_EQ(s.scanFailure(line, col), quor::SCN_FAIL_None);
        ++delivered;
      }
      EXPECT_EQ(line, -7) << "no failure, no place";
      const std::string where = std::string(c.text) + " kind " + std::to_string(kind);
      EXPECT_EQ(delivered, c.delivered) << where;
      EXPECT_EQ(s.scanFailure(line, col), c.failure) << where;
      EXPECT_EQ(s.getTokenID(s.tokenNumber(), s.tokenGroup()), c.token) << where;
      EXPECT_EQ(line, c.line) << where;
      EXPECT_EQ(col, c.col) << where;
      // A later call finds no stream; a new scan clears the cause.
      EXPECT_FALSE(s.nextToken());
      EXPECT_EQ(s.scanFailure(line, col), quor::SCN_FAIL_NoStream);
      s.scanStream(&bytes);
      EXPECT_EQ(s.scanFailure(line, col), quor::SCN_FAIL_None);
    }
  }
}

namespace {

// A derived class whose step returns false once it is armed: endToken(),
// switchGroup() or nextToken_default(), as which says.
struct FailingStep : TestScanner {
  using TestScanner::TestScanner;
  enum Which { kEndToken, kSwitchGroup, kNextToken } which = kEndToken;
  bool armed = false;
  bool endToken() override { return !(armed && which == kEndToken) && CQuorScanner::endToken(); }
  bool switchGroup(short Group, bool asgflg) override {
    return !(armed && which == kSwitchGroup) && CQuorScanner::switchGroup(Group, asgflg);
  }
  bool nextToken_default() override {
    return !(armed && which == kNextToken) && CQuorScanner::nextToken_default();
  }
};

}  // namespace

// A derived class's step that returns false ends the scan with
// SCN_FAIL_Step, whichever step it is, in a group the table has and with
// the group stack not empty: nothing else in the state names a cause. The
// scan stops right after the token read, which tokenNumber() names; the
// stream is detached.
TEST(Groups, AFailedStepOfADerivedClassIsSCN_FAIL_Step) {
  struct Case {
    FailingStep::Which which;
    const char* name;
    int before;         // tokens delivered before the step fails
    const char* token;  // tokenNumber() in tokenGroup() after it
    long line, col;
  } cases[] = {
      // The last "(" fails in its own endToken(), or in its switch, which
      // is made at the next call.
      {FailingStep::kEndToken, "endToken", 2, "Open1", 1, 4},
      {FailingStep::kSwitchGroup, "switchGroup", 3, "Open1", 1, 4},
      {FailingStep::kNextToken, "nextToken_default", 2, "X", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingStep s(false);
    ASSERT_TRUE(s.loadTableString(kStackTable));
    s.which = c.which;
    quor::CQuorStringStream stream("(x(");
    s.scanStream(&stream);
    // "(" to group 1 with group 0 on the stack, "x", "(" in group 1.
    for (int k = 0; k < c.before; ++k) ASSERT_TRUE(s.nextToken()) << k;
    long line = -7, col = -7;
    s.armed = true;
    EXPECT_FALSE(s.nextToken());
    EXPECT_EQ(s.scanFailure(line, col), quor::SCN_FAIL_Step);
    EXPECT_EQ(s.getTokenID(s.tokenNumber(), s.tokenGroup()), c.token);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(col, c.col);
    EXPECT_FALSE(s.nextToken());
    EXPECT_EQ(s.scanFailure(line, col), quor::SCN_FAIL_NoStream);
  }
}
