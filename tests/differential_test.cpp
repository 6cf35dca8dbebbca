// The reference model on its own (membership, viable prefixes, syntax errors,
// the walk's known cases), then the runtime against it on random texts over
// tables written by TableBuilder, and on long texts whose failed walks leave
// the record of dead pairs whole chunks to fill.

#include <gtest/gtest.h>

#include <algorithm>

#include "QuorReference.h"
#include "TableBuilder.h"

using quortest::ReferenceModel;
using quortest::RefRule;
using quortest::Tok;

namespace {

using quortest::kCase;
using quortest::kIgnore;

// Negated classes have edges to keep: [^a-c] takes a line feed, which '.' refuses, but not the
// zero byte. With caseless set, [^a] refuses 'A' as well, so the class is folded before it is
// negated.
TEST(Reference, Membership) {
  struct Case {
    const char* expr;
    bool caseless;
    // A std::string because one case is a single zero byte, which a C string would turn into the
    // empty text.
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
    // A new model per case makes the rule under test number 1, the number accepts() is asked
    // about.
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
    // Viable means that some rule matches the text or a longer text starting with it: "xxx" can
    // still become "xxxy", while "q" leads only to a class without members.
    std::string text;
    bool viable;
  } cases[] = {{"", true},    {"ab", true},  {"abc", true}, {"abcd", false}, {"ac", false},
               {"xxx", true}, {"xxy", true}, {"q", false},  {"y", false}};
  for (const Case& c : cases) EXPECT_EQ(m.viable(c.text), c.viable) << c.text;
  // Rules are numbered from 1 in the order they were added, so 3 is Dead.
  EXPECT_FALSE(m.accepts(3, "q"));
}

// Columns count from 1, and an error at the end lies one past the last character: "(a" lacks its
// ')' at column 3. An error inside a definition gives both places: {bad} fails at column 6 outside
// and at column 3 within "a|".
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
    // The broken body does no harm to the other cases; its error appears when a rule uses {bad}.
    m.define("bad", "a|");
    EXPECT_FALSE(m.addRule({"T", c.expr}));
    EXPECT_EQ(m.error(), "expression '" + std::string(c.expr) + "' " + c.error);
    // A refused rule must not take a number, or the rules after it would shift.
    EXPECT_EQ(m.rules(), 0u);
  }
  // A definition that uses itself is cut off instead of recursing for ever.
  ReferenceModel m;
  m.define("loop", "a{loop}");
  EXPECT_FALSE(m.addRule({"T", "{loop}"}));
  const std::string tail = "definitions nest too deep at 'loop'";
  // Only the ending is compared, as the message starts with the expression and the places that led
  // there. The min keeps substr in range: a message shorter than tail is compared whole and fails
  // the test instead of throwing.
  EXPECT_EQ(m.error().substr(m.error().size() - std::min(m.error().size(), tail.size())), tail);
}

// The walk's known cases: tokens 'a', 'abc' and ignored blanks.
TEST(Reference, WalkCases) {
  struct Case {
    std::string input;
    // Without lookahead a stuck walk delivers what it has read as U: "abx" gives "ab", then "x".
    // With it the walk falls back to the match "a" and reads "b" and "x" again.
    bool lookahead;
    // Skipped characters still count for positions: "abc" with one inside puts the end at column
    // 5. The first character of the input is not tested against the set, so a leading carriage
    // return comes out as U.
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
  // Here kCase shows in the delivered text: input "A" gives the token named a with text "a".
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

// The alphabets mix whole tokens, beginnings of tokens such as "el", and characters that fit no
// rule, such as "-" in the first set, so that walks also get stuck. Some skip characters occur in
// the rules themselves, like 'b' in the nested quantifiers. In the last set "ab" fits Kw, Word and
// Dup, and both sides must settle the tie alike.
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
    // U takes token 0 with no expression, so the rules get numbers from 1, in the same order as in
    // the model.
    std::vector<quortest::TokenDef> defs{{"U", ""}};
    ReferenceModel model("U");
    for (const Rule& r : set.rules) {
      defs.push_back({r.name, r.expr, r.flags});
      // Stops the test here, since a rule missing from the model would make the comparison
      // meaningless.
      ASSERT_TRUE(model.addRule({r.name, r.expr, r.flags})) << set.what << ": " << model.error();
    }
    // Seeds run from a fixed 1 upwards, so a set gets the same seed in every run while its place
    // in kSets stays the same.
    std::string report = quortest::compareWithRuntime(quortest::scannerText("d", defs), model,
                                                      set.alphabet, set.skip, seed++);
    EXPECT_TRUE(report.empty()) << set.what << "\n" << report;
  }
}

// The state after text from state 0 of a, or -1 (EdgeS holds the target
// plus one, 0 for none).
long walk(const quortest::Automaton& a, const std::string& text) {
  long s = 0;
  for (unsigned char c : text) {
    if (s < 0 || static_cast<size_t>(s) >= a.staEdg.size() || a.staEdg[s] < 0) return -1;
    long to = -1;
    for (size_t e = static_cast<size_t>(a.staEdg[s]); e < a.edgeC.size(); ++e)
      if (a.edgeC[e] <= c) {
        to = a.edgeS[e] - 1;
        break;
      }
    s = to;
  }
  return s;
}

// a with state s numbered newOf[s] (newOf[0] == 0: state 0 starts every
// token); the edge lists stay where they are.
quortest::Automaton renumbered(const quortest::Automaton& a, const std::vector<long>& newOf) {
  quortest::Automaton r = a;
  for (size_t s = 0; s < newOf.size(); ++s) {
    r.staEdg[static_cast<size_t>(newOf[s])] = a.staEdg[s];
    r.staFin[static_cast<size_t>(newOf[s])] = a.staFin[s];
  }
  for (long& to : r.edgeS)
    if (to > 0) to = newOf[static_cast<size_t>(to - 1)] + 1;
  return r;
}

// A failed walk that crosses whole chunks of the record (4,096 indices) in
// one state fills each with that state, and a later walk that crosses the
// same indices in the state numbered one below or one above it must not
// take them for dead. Here the walk from 'a' (Long) goes through 13,000
// b's in one state and falls back to A; the walk from the first 'b' then
// accepts B and crosses the same b's in another state to end in BC. The
// states are renumbered so that the two are neighbours, either way round.
TEST(Differential, ChunksCrossedInOneStateAgreeWithTheModel) {
  const std::vector<std::string> exprs{"", "ab*d", "a", "b+c", "b"};
  const char* const names[] = {"U", "Long", "A", "BC", "B"};
  const quortest::Automaton built = quortest::buildAutomaton(exprs);
  const long failed = walk(built, "abb"), later = walk(built, "bbb");
  ASSERT_GT(failed, 0);
  ASSERT_GT(later, 0);
  ASSERT_NE(failed, later);
  ASSERT_EQ(walk(built, "ab"), failed);  // one state over the b's
  ASSERT_EQ(walk(built, "bb"), later);
  ReferenceModel model("U");
  std::string head = "Name=dead\n";
  std::string flags = "Flags\n";
  for (size_t t = 0; t < exprs.size(); ++t) {
    if (t > 0) {
      ASSERT_TRUE(model.addRule({names[t], exprs[t]})) << model.error();
    }
    head += std::string(" ") + names[t] + "\n";
    flags += "0\n";
  }
  const std::string text = "a" + std::string(13000, 'b') + "c";
  const std::vector<Tok> want = model.scan(text, true);
  ASSERT_EQ(want.size(), 3u) << quortest::describe(want);  // A, BC and the end
  for (bool laterBelow : {true, false}) {
    SCOPED_TRACE(laterBelow ? "later state one below" : "later state one above");
    const size_t n = built.staEdg.size();
    std::vector<long> newOf(n, -1);
    newOf[0] = 0;
    long next = 1;
    for (size_t s = 1; s < n; ++s)
      if (static_cast<long>(s) != failed && static_cast<long>(s) != later) newOf[s] = next++;
    newOf[static_cast<size_t>(laterBelow ? later : failed)] = next++;
    newOf[static_cast<size_t>(laterBelow ? failed : later)] = next++;
    const quortest::Automaton a = renumbered(built, newOf);
    ASSERT_EQ(walk(a, "abb") - walk(a, "bbb"), laterBelow ? 1 : -1);
    quor::CQuorScanner s(true);
    ASSERT_TRUE(s.loadTableString(head + flags + quortest::automatonText(a)));
    const std::vector<Tok> got = quortest::scanAll(s, text, {}, text.size() + 2);
    ASSERT_EQ(got, want) << quortest::describe(got).substr(0, 400);
  }
}

}  // namespace
