// The reference model on its own (membership, viable prefixes, syntax errors,
// the walk's known cases), then the runtime against it on random texts over
// tables written by TableBuilder.

#include <gtest/gtest.h>

#include "QuorReference.h"
#include "TableBuilder.h"

using quortest::ReferenceModel;
using quortest::RefRule;
using quortest::Tok;

namespace {

using quortest::kCase;
using quortest::kIgnore;

TEST(Reference, Membership) {
  struct Case {
    const char* expr;
    bool caseless;
    std::string text;
    bool in;
  } cases[] = {
      {"abc", false, "abc", true},
      {"abc", false, "ab", false},
      {"a|bc", false, "bc", true},
      {"ab*", false, "abbb", true},
      {"(ab)*", false, "abab", true},
      {"(ab)*", false, "aba", false},
      {"(ab)*", false, "", true},
      {"a+", false, "", false},
      {"a?b", false, "b", true},
      {"\"a|b\"", false, "a|b", true},
      {"\"a|b\"", false, "a", false},
      {"\"\\\"x\\n\"", false, "\"x\n", true},
      {"\\x41\\101\\e\\t", false, "AA\x1b\t", true},
      {"\\x4", false, "\x04", true},
      {"\\*\\q", false, "*q", true},
      {"[a-c]", false, "b", true},
      {"[a-c]", false, "d", false},
      {"[^a-c]", false, "d", true},
      {"[^a-c]", false, "\n", true},
      {"[^a-c]", false, std::string(1, '\0'), false},
      {"[]a]", false, "]", true},
      {"[^]]", false, "]", false},
      {"[a-]", false, "-", true},
      {"[-a]", false, "-", true},
      {"[\\]\\n]", false, "\n", true},
      {"[ \"]", false, "\"", true},
      {".", false, "\xE9", true},
      {".", false, "\n", false},
      {"a{2}", false, "aa", true},
      {"a{2}", false, "aaa", false},
      {"a{2,3}", false, "aaa", true},
      {"a{2,3}", false, "a", false},
      {"a{2,}", false, "aaaaaa", true},
      {"(ab){0}", false, "", true},
      {"{digit}+", false, "042", true},
      {"{word}", false, "x1", true},
      {"If", true, "iF", true},
      {"[a-c]x", true, "BX", true},
      {"[^a]", true, "A", false},
      {"\"ab\"", true, "AB", true},
      {"If", false, "iF", false},
  };
  for (const Case& c : cases) {
    ReferenceModel m;
    m.define("digit", "[0-9]");
    m.define("word", "[a-z]{digit}");
    ASSERT_TRUE(m.addRule({"T", c.expr, 0, c.caseless})) << m.error();
    EXPECT_EQ(m.accepts(1, c.text), c.in) << c.expr << " on " << quortest::quoted(c.text);
  }
}

TEST(Reference, ViablePrefixes) {
  ReferenceModel m;
  ASSERT_TRUE(m.addRule({"A", "abc"}));
  ASSERT_TRUE(m.addRule({"X", "x+y"}));
  ASSERT_TRUE(m.addRule({"Dead", "q[^\\x01-\\xff]"}));  // matches nothing
  struct Case {
    std::string text;
    bool viable;
  } cases[] = {{"", true},    {"ab", true},  {"abc", true}, {"abcd", false}, {"ac", false},
               {"xxx", true}, {"xxy", true}, {"q", false},  {"y", false}};
  for (const Case& c : cases) EXPECT_EQ(m.viable(c.text), c.viable) << c.text;
  EXPECT_FALSE(m.accepts(3, "q"));
}

TEST(Reference, SyntaxErrors) {
  struct Case {
    const char* expr;
    const char* error;
  } cases[] = {
      {"", "column 1: expected an expression"},
      {"a|", "column 3: expected an expression"},
      {"(a", "column 3: expected ')'"},
      {"a)", "column 2: unexpected ')'"},
      {"*a", "column 1: unexpected '*'"},
      {"a b", "column 2: white space ends the expression"},
      {"a/b", "column 2: trailing context '/' is not modelled"},
      {"\"ab", "column 4: expected '\"' to close the string"},
      {"[ab", "column 4: expected ']' to close the class"},
      {"[z-a]", "column 5: the range falls"},
      {"\\xg", "column 3: expected a hex digit after \\x"},
      {"\\777", "column 5: octal escape above 255"},
      {"a\\", "column 3: expected a character after '\\'"},
      {"a{3,2}", "column 6: the count's upper bound is below its lower bound"},
      {"a{2", "column 4: expected '}' to close the count"},
      {"a{1001}", "column 7: count above 1000"},
      {"{nope}", "column 7: undefined name 'nope'"},
      {"{,2}", "column 2: expected a name or a count after '{'"},
      {"{bad}", "column 6: in {bad}: column 3: expected an expression"},
  };
  for (const Case& c : cases) {
    ReferenceModel m;
    m.define("bad", "a|");
    EXPECT_FALSE(m.addRule({"T", c.expr}));
    EXPECT_EQ(m.error(), "expression '" + std::string(c.expr) + "' " + c.error);
    EXPECT_EQ(m.rules(), 0u);
  }
  // A definition that uses itself is cut off instead of recursing for ever.
  ReferenceModel m;
  m.define("loop", "a{loop}");
  EXPECT_FALSE(m.addRule({"T", "{loop}"}));
  const std::string tail = "definitions nest too deep at 'loop'";
  EXPECT_EQ(m.error().substr(m.error().size() - std::min(m.error().size(), tail.size())), tail);
}

// The walk's known cases: tokens 'a', 'abc' and ignored blanks.
TEST(Reference, WalkCases) {
  struct Case {
    std::string input;
    bool lookahead;
    std::set<int> skip;
    std::vector<Tok> tokens;
  } cases[] = {
      {"abc", false, {}, {{"ABC", "abc", 1, 1}, {"[EOF]", "", 1, 4}}},
      {"abx", false, {}, {{"U", "ab", 1, 1}, {"U", "x", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"abx", true, {}, {{"A", "a", 1, 1}, {"U", "b", 1, 2}, {"U", "x", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"a a", false, {}, {{"A", "a", 1, 1}, {"A", "a", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"a\na", false, {}, {{"A", "a", 1, 1}, {"U", "\n", 1, 2}, {"A", "a", 2, 1}, {"[EOF]", "", 2, 2}}},
      {"a\rbc", false, {'\r'}, {{"ABC", "abc", 1, 1}, {"[EOF]", "", 1, 5}}},
      {"\ra", false, {'\r'}, {{"U", "\r", 1, 1}, {"A", "a", 1, 2}, {"[EOF]", "", 1, 3}}},
      {"a b x", true, {' '}, {{"A", "a", 1, 1}, {"U", "b", 1, 3}, {"U", "x", 1, 5}, {"[EOF]", "", 1, 6}}},
      {"A\n", false, {}, {{"a", "a", 1, 1}, {"U", "\n", 1, 2}, {"[EOF]", "", 2, 1}}},
      {"a  ", false, {}, {{"A", "a", 1, 1}, {"[EOF]", "", 1, 4}}},
      {"", true, {}, {{"[EOF]", "", 1, 1}}},
  };
  ReferenceModel m;
  ASSERT_TRUE(m.addRule({"A", "a"}));
  ASSERT_TRUE(m.addRule({"ABC", "abc"}));
  ASSERT_TRUE(m.addRule({"Blank", "\" \"+", kIgnore}));
  ASSERT_TRUE(m.addRule({"a", "A", kCase}));
  for (const Case& c : cases)
    EXPECT_EQ(m.scan(c.input, c.lookahead, c.skip), c.tokens)
        << quortest::quoted(c.input) << (c.lookahead ? " with" : " without") << " lookahead";
}

// Expressions that mean the same to TableBuilder and to the rules syntax: a
// quote is written \" and a line feed or blank inside a class, and no '.'.
struct Rule {
  const char* name;
  const char* expr;
  unsigned flags;
};

struct RuleSet {
  const char* what;
  std::vector<Rule> rules;
  std::vector<std::string> alphabet;  // texts are made of these pieces
  int skip;                           // the skip set's one character in the runs with one
};

const RuleSet kSets[] = {
    {"keywords against identifiers",
     {{"If", "if", 0},
      {"Else", "else", 0},
      {"Ident", "[a-z][a-z0-9]*", 0},
      {"Num", "[0-9]+", 0},
      {"Blank", "[ ]+", kIgnore},
      {"Line", "[\n]", 0}},
     {"if", "else", "el", "i", "f", "s", "x", "7", " ", "\n", "-"},
     ' '},
    {"a against abc",
     {{"A", "a", 0}, {"ABC", "abc", 0}, {"Blank", "[ ]+", kIgnore}},
     {"a", "b", "c", "x", " ", "\n"},
     ' '},
    {"nested quantifiers",
     {{"P", "(ab|a)*c", 0},
      {"Q", "((a|b)c+)+d?", 0},
      {"R", "(x(yz)?)+", 0},
      {"S", "a((b|c)*d)*", 0}},
     {"a", "b", "c", "d", "x", "y", "z", "yz", " "},
     'b'},
    {"classes with negation",
     {{"Str", "\\\"[^\\\"\n]*\\\"", 0},
      {"Word", "[^ \n\\\"]+", 0},
      {"Blank", "[ ]+", kIgnore},
      {"Line", "[\n]", 0}},
     {"a", "Z", "\"", " ", "\n", "\xE9", "\\"},
     '\n'},
    {"an ignored blank token and line feeds",
     {{"Word", "[a-c]+", 0},
      {"Upper", "[A-C]+", kCase},
      {"Blank", "[ \t]+", kIgnore},
      {"Newline", "[ ]*[\n]", 0}},
     {"a", "b", "A", "C", " ", "\t", "\n"},
     '\t'},
    {"ties and shadowed rules",
     {{"Kw", "ab", 0}, {"Word", "[ab]+", 0}, {"Rev", "b+a", 0}, {"Dup", "ab", 0}},
     {"a", "b", "ab", "ba", "c", " "},
     'c'},
};

TEST(Differential, TableBuilderTablesAgreeWithTheModel) {
  unsigned seed = 1;
  for (const RuleSet& set : kSets) {
    std::vector<quortest::TokenDef> defs{{"U", ""}};
    ReferenceModel model("U");
    for (const Rule& r : set.rules) {
      defs.push_back({r.name, r.expr, r.flags});
      ASSERT_TRUE(model.addRule({r.name, r.expr, r.flags})) << set.what << ": " << model.error();
    }
    std::string report = quortest::compareWithRuntime(quortest::scannerText("d", defs), model,
                                                      set.alphabet, set.skip, seed++);
    EXPECT_TRUE(report.empty()) << set.what << "\n" << report;
  }
}

}  // namespace
