// The table compiler's messages: syntax errors with their exact
// file:line:column, warnings for shadowed and empty-matching rules, limits,
// and the shape and stability of what it writes.

#include <gtest/gtest.h>

#include "CheckedTable.h"

#include <quor/QuorScanner.h>
#include <quor/QuorTableGen.h>

#include <fstream>
#include <sstream>

namespace {

// Compiles the text under the name t.rules, which is why each expected message below starts with
// that name. A result other than expectOk is a non-fatal failure, so the messages still come back
// and the caller's comparison shows them too.
std::vector<std::string> messagesOf(const std::string& rules, bool expectOk = false) {
  quor::CQuorTableGen gen;
  bool ok = quortest::compileChecked(gen, rules, "t.rules");
  EXPECT_EQ(ok, expectOk) << rules;
  // A compile that fails must leave no table behind, so a caller that ignores the result has
  // nothing half-built to load.
  if (!ok) {
    EXPECT_TRUE(gen.table().empty()) << rules;
  }
  return gen.messages();
}

// Positions are line:column, both counted from 1. The column is that of the construct at fault: in
// "A a{3,1}" it is 4, the brace. Where something is missing at the end of the text it is one past
// the last character: "A a{2" has five characters and reports column 6.
TEST(TableGenErrors, SyntaxErrorsNameWhereAndWhat) {
  // The three constants below are endings shared by several messages, so a new option or a new
  // wording is changed here once and not in every case.
  const std::string options =
      "(expected ignore, nocase, fold, goto GROUP, push GROUP, pop, pattern-start=CLASS, "
      "pattern-follow, close=EXPR, nest=EXPR, content=EXPR)";
  // This ending starts with the closing quote of the word it follows: a case writes "'b" and the
  // constant goes on with "' after it is no option".
  const std::string blank =
      "' after it is no option; to match a blank, quote it (\" \"), escape it (\\ ) or use a "
      "class ([ ])";
  const std::string solidus =
      ": a bare '/' is the trailing context operator; to match a solidus write \\/ or \"/\"";
  // Both members are std::string and not const char*, because some rules and messages are put
  // together with + and a pointer to such a temporary would dangle. The deep nesting cases are
  // built that way: the first '(' stands at column 3, so the 201st, one above the 200 levels
  // allowed, is at column 203.
  struct {
    std::string rules;
    std::string message;
  } cases[] = {
      {"A [a-z", "t.rules:1:3: error: expected ']' to close the class opened here"},
      {"A (ab", "t.rules:1:3: error: expected ')' to close the group opened here"},
      {"A \"ab", "t.rules:1:3: error: expected '\"' to close the string opened here"},
      {"A a)", "t.rules:1:4: error: unmatched ')'"},
      {"A a]", "t.rules:1:4: error: unmatched ']'"},
      {"A *a", "t.rules:1:3: error: nothing to repeat before '*'"},
      {"A a|+", "t.rules:1:5: error: nothing to repeat before '+'"},
      {"A {3}", "t.rules:1:3: error: nothing to repeat before '{'"},
      {"A a{3,1}", "t.rules:1:4: error: repetition {m,n} with n below m"},
      {"A a{1001}", "t.rules:1:4: error: repetition count above 1000"},
      {"A a{2", "t.rules:1:6: error: expected '}' to close the repetition"},
      {"A a{2,x}", "t.rules:1:7: error: expected a count or '}' in the repetition"},
      {"A {nope}", "t.rules:1:3: error: unknown definition 'nope'"},
      {"A {", "t.rules:1:3: error: expected a definition name after '{'"},
      {"A {ab", "t.rules:1:6: error: expected '}' after the definition name"},
      {"A [z-a]", "t.rules:1:4: error: class range 'z-a' is out of order"},
      {"A [^\\x01-\\xff]", "t.rules:1:3: error: empty class matches nothing"},
      {"A ab\\x", "t.rules:1:7: error: expected a hex digit after '\\x'"},
      {"A \\400", "t.rules:1:3: error: octal escape above \\377"},
      {"A a\\0", "t.rules:1:4: error: the byte 0 never matches (it ends every stream)"},
      {"A a\\", "t.rules:1:4: error: expected a character after '\\'"},
      {"A [\\0-\\x1f]", "t.rules:1:4: error: the byte 0 never matches (it ends every stream)"},
      {"A []", "t.rules:1:3: error: expected ']' to close the class opened here; a ']' right "
               "after '[' is a member of the class, so it does not close it"},
      {"A [^] ignore", "t.rules:1:3: error: expected ']' to close the class opened here; a ']' "
                       "right after '[^' is a member of the class, so it does not close it"},
      {"%define a {a}x", "t.rules:1:11: error: definition 'a' refers to itself (an expression "
                         "can use only the definitions before it)"},
      {"A", "t.rules:1:2: error: expected an expression after the token name"},
      {"1A a", "t.rules:1:1: error: expected a token name (a letter or '_', then letters, "
               "digits, '_') at the start of the rule"},
      {"A a bogus", "t.rules:1:5: error: unknown option 'bogus' " + options},
      {"A a ignore +b", "t.rules:1:12: error: unknown option '+b' " + options},
      {"A a b", "t.rules:1:4: error: this blank ends the expression, and 'b" + blank},
      {"A \"x\"\t|y ignore", "t.rules:1:6: error: this tab ends the expression, and '|y" + blank},
      {"A a =b", "t.rules:1:4: error: this blank ends the expression, and '=b" + blank},
      {"A a close", "t.rules:1:5: error: unknown option 'close' " + options},
      {"A a goto", "t.rules:1:9: error: expected a group name after goto"},
      {"A a goto g pop", "t.rules:1:12: error: only one of goto, push and pop per token"},
      {"A a content=b", "t.rules:1:13: error: nest= and content= need close= (the Dyck "
                        "token's closing expression)"},
      {"A a pattern-start=a+b", "t.rules:1:5: error: expected a class after 'pattern-start=' ([A-Z])"},
      {"%group g\nL [a]+ pattern-follow\nM b pattern-follow",
       "t.rules:2:8: error: pattern-follow without any pattern-start=CLASS rule: no pattern is "
       "ever open, so every pattern-follow token would be token 0"},
      {"A a pattern-start=[A] pattern-follow",
       "t.rules:1:23: error: pattern-start and pattern-follow exclude each other"},
      {"A a push g", "t.rules:1:10: error: goto, push and pop need groups (%group)"},
      {"A a pop", "t.rules:1:5: error: goto, push and pop need groups (%group)"},
      {"%group g\nA a goto nowhere", "t.rules:2:10: error: unknown group 'nowhere'"},
      {"%group g\n%group g", "t.rules:2:8: error: group 'g' defined twice (first at line 1)"},
      {"A a\n%group g", "t.rules:2:1: error: %group after rules that belong to no group: with "
                        "groups, every rule and %unknown follows a %group line"},
      {"A a\nA b", "t.rules:2:1: error: token 'A' defined twice (first at line 1)"},
      {"%unknown A\nA b", "t.rules:2:1: error: token 'A' already names token 0 (line 1)"},
      {"%unknown U\n%unknown V", "t.rules:2:1: error: token 0 of this scanner is already named "
                                 "(line 1)"},
      {"%unknown U nocase", "t.rules:1:12: error: option 'nocase' is not for token 0 (expected "
                            "ignore, fold, goto, push or pop)"},
      {"%frob x", "t.rules:1:1: error: unknown directive '%frob' (expected %language, %group, "
                  "%unknown, %define or %option)"},
      {"%language", "t.rules:1:10: error: expected a language name after %language"},
      {"%language a b", "t.rules:1:13: error: expected one language name after %language"},
      {"%language a\n%language b", "t.rules:2:1: error: %language given twice (first at line 1)"},
      {"%define 9 a", "t.rules:1:9: error: expected a definition name after %define (a letter "
                      "or '_', then letters, digits, '_')"},
      {"%define d a\n%define d b", "t.rules:2:9: error: definition 'd' given twice"},
      {"%define d a b", "t.rules:1:13: error: expected the end of the line after the definition"},
      {"%define d a/b", "t.rules:1:12: error: trailing context '/' is allowed once, at the top "
                        "level of a rule"},
      {"A a/", "t.rules:1:5: error: expected a trailing context after '/'" + solidus},
      {"Div /", "t.rules:1:5: error: nothing before the trailing context" + solidus},
      {"A /x", "t.rules:1:3: error: nothing before the trailing context" + solidus},
      {"A a/b*", "t.rules:1:5: error: expected a trailing context of characters (\"*/\") or one "
                 "class ([ \\n] or [ \\n]+) after '/'"},
      {"A a/b/c", "t.rules:1:6: error: trailing context '/' is allowed once, at the top level "
                  "of a rule"},
      {"A (a/b)", "t.rules:1:5: error: trailing context '/' is allowed once, at the top level "
                  "of a rule"},
      // Over code points the scanner compares characters up to 255 only.
      {"%option codepoints\nOp a/\\u{2192}",
       "t.rules:2:6: error: a trailing context class in a table over code points needs a member "
       "up to \\u{FF}: the scanner compares no other character"},
      {"%option codepoints\nS [a-z]+ pattern-start=[\\u{100}-\\u{17F}]",
       "t.rules:2:24: error: a pattern-start class in a table over code points needs a member "
       "up to \\u{FF}: the scanner compares no other character"},
      {"A " + std::string(300, '(') + "a",
       "t.rules:1:203: error: expression nested deeper than 200 levels"},
      {"A a" + std::string(300, '*'), "t.rules:1:203: error: expression nested deeper than 200 levels"},
  };
  // The whole list is compared with a list of one, so a case also fails when the compiler adds a
  // follow-up error to the expected one. A new case must therefore hold exactly one mistake.
  for (const auto& c : cases)
    EXPECT_EQ(messagesOf(c.rules), std::vector<std::string>{c.message}) << c.rules;
}

// Code 0 never matches, so a negated class may leave it out to no effect:
// each pair compiles to the same table.
TEST(TableGenErrors, CodeZeroLeftOutOfANegatedClassChangesNothing) {
  // Each pair gives a negated class that names code 0 and a spelling without it. In the second
  // pair, leaving out 0 to 0x1f is the same as taking 0x20 to 0xff. Naming code 0 in a class that
  // is not negated stays an error, as the cases of the test before this one show.
  struct {
    const char* rules;
    const char* same;
  } cases[] = {
      {"A [^\\x00]", "A [\\x01-\\xff]"},
      {"A [^\\0-\\x1f]", "A [\\x20-\\xff]"},
      {"A [^\\0a]+", "A [^a]+"},
      {"%option utf8\nA [^\\u{0}-\\u{7f}]", "%option utf8\nA [\\u{80}-\\u{10FFFF}]"},
  };
  // A fresh pair of compilers for each case keeps one case's state out of the next. The failing
  // side prints its messages, since the likely failure is that code 0 is rejected inside the
  // negated class.
  for (const auto& c : cases) {
    quor::CQuorTableGen gen, other;
    ASSERT_TRUE(gen.compile(c.rules, "t.rules")) << ::testing::PrintToString(gen.messages());
    ASSERT_TRUE(other.compile(c.same, "t.rules")) << c.same;
    // The complete table texts are compared, not only the automaton, so a difference anywhere in
    // the output counts.
    EXPECT_EQ(gen.table(), other.table()) << c.rules;
  }
}

TEST(TableGenErrors, ErrorsOnSeveralLinesAreAllReported) {
  EXPECT_EQ(messagesOf("A [a\nB b\nC (c\n"),
            (std::vector<std::string>{
                "t.rules:1:3: error: expected ']' to close the class opened here",
                "t.rules:3:3: error: expected ')' to close the group opened here"}));
  // A flood of errors stops at a bound.
  std::string many;
  // Every one of the 200 lines has an unclosed group, yet 50 messages come out. Only their number
  // is checked, not what the last one says.
  for (int i = 0; i < 200; ++i) many += "A (\n";
  EXPECT_EQ(messagesOf(many).size(), 50u);
}

// Warnings do not stop a compile, so each text here must succeed. A shadowing warning names the
// earlier rule that takes the text: "if" is matched by If, Ident and If2, and the first of them,
// If, is the one reported.
TEST(TableGenWarnings, ShadowedAndEmptyMatchingRules) {
  // An empty list means that the rules must compile without a word. For an option given twice the
  // column is that of the repetition: in "A a nocase fold nocase" the second nocase starts at 17.
  // A text without rules has no place to point at, so that message carries the file name alone.
  struct {
    const char* rules;
    std::vector<std::string> messages;
  } cases[] = {
      {"If if\nIdent [a-z]+\nIf2 if",
       {"t.rules:3:5: warning: rule 'If2' can never match: earlier rules match everything it "
        "matches (rule 'If')"}},
      {"Id [a-z]+\nKw while\nNum [0-9]+",
       {"t.rules:2:4: warning: rule 'Kw' can never match: earlier rules match everything it "
        "matches (rule 'Id')"}},
      {"A a*\nB b",
       {"t.rules:1:3: warning: rule 'A' matches the empty string; an empty match is never a "
        "token, only its longer matches are"}},
      {"E \"\"\nB b",
       {"t.rules:1:3: warning: rule 'E' matches only the empty string and can never be a token"}},
      {"C \"(*\" close=x*",
       {"t.rules:1:14: warning: the closing expression of 'C' matches the empty string; an "
        "empty match is never a token, only its longer matches are"}},
      {"Id [a-z]+\nNum [0-9]+", {}},
      {"A a ignore ignore", {"t.rules:1:12: warning: option 'ignore' given twice"}},
      {"A a nocase fold nocase", {"t.rules:1:17: warning: option 'nocase' given twice"}},
      {"C \"(*\" close=x close=y",
       {"t.rules:1:16: warning: option 'close=' given twice; the last one counts"}},
      {"%group a\nH a pattern-start=[a] goto b\n%group b\nL [a]+ pattern-follow", {}},
      {"", {"t.rules: warning: no rules: every character of the input scans as token 0"}},
      {"# only comments\n%language x\n%define d [a]\n",
       {"t.rules: warning: no rules: every character of the input scans as token 0"}},
  };
  // Passing true makes messagesOf expect success, and it then skips its check for an empty table.
  for (const auto& c : cases) EXPECT_EQ(messagesOf(c.rules, true), c.messages) << c.rules;
}

// A pattern-start rule takes its symbol from its text; a text without a
// character of the class has none and is delivered as token 0, so the
// compiler names a shortest text the rule matches without one. The
// trailing context is cut before the symbol is looked for, a folded text
// is searched in both cases, and in a UTF-8 table a class of every
// character above ASCII is that, not its bytes.
TEST(TableGenWarnings, PatternStartRulesThatCanMatchWithoutTheirClass) {
  // The ending starts with a blank because it follows the quoted sample text in each message.
  const std::string tail = " without a character of its pattern-start class: such a token is "
                           "delivered as token 0";
  // The sample is a shortest text without the class. For r#*\" with class [#], zero repetitions of
  // '#' leave r and a quote. For (ab|c)+ with class [b], one round of the second branch gives "c".
  // For [a-z]+/X the X belongs to the context and not to the token, so "a" is enough. Cases with
  // an empty list have a class character in every text they match, counting both cases of a letter
  // where nocase or fold is set.
  struct {
    const char* rules;
    std::vector<std::string> messages;
  } cases[] = {
      {"RawStr r#*\\\" pattern-start=[#]",
       {"t.rules:1:8: warning: rule 'RawStr' can match \"r\\\"\"" + tail}},
      {"Here \"<<\"[A-Z]+ pattern-start=[A-Z]", {}},
      {"P (ab|c)+ pattern-start=[b]", {"t.rules:1:3: warning: rule 'P' can match \"c\"" + tail}},
      {"H [a-z]+/X pattern-start=[X]\nX X",
       {"t.rules:1:3: warning: rule 'H' can match \"a\"" + tail}},
      {"K a+ pattern-start=[A] nocase", {}},
      {"L [a-z]+ pattern-start=[A-Z] fold", {}},
      {"N [0-9]+ pattern-start=[A-Z] nocase",
       {"t.rules:1:3: warning: rule 'N' can match \"0\"" + tail}},
      {"%option utf8\nG x[α-ω]* pattern-start=[^\\x01-\\x7F]",
       {"t.rules:2:3: warning: rule 'G' can match \"x\"" + tail}},
      {"%option utf8\nG [α-ω]+ pattern-start=[^\\x01-\\x7F]", {}},
      {"%option codepoints\nG [α-ω]+ pattern-start=[^\\x01-\\x7F]", {}},
      {"%option codepoints\nG [α-ω]+x? pattern-start=[x]",
       {"t.rules:2:3: warning: rule 'G' can match \"\\xCE\\xB1\"" + tail}},  // as other texts
  };
  for (const auto& c : cases)
    EXPECT_EQ(quortest::otherMessages(messagesOf(c.rules, true)), c.messages) << c.rules;
  // What the warning says: the text it names is token 0.
  quor::CQuorTableGen gen;
  // The input splits into two tokens of the same rule. The first is r and a quote, with no '#', so
  // it has no symbol and comes out as number 0. The second has one '#' and keeps the rule's
  // number, 1.
  ASSERT_TRUE(gen.compile("RawStr r#*\\\" pattern-start=[#]\n", "t.rules"));
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(gen.table()));
  quor::CQuorStringStream in("r\"r#\"");
  s.scanStream(&in);
  ASSERT_TRUE(s.nextToken());
  EXPECT_EQ(s.tokenNumber(), 0);
  // The token without a symbol still carries its full text and the scan goes on right after it;
  // only its number is lost.
  EXPECT_EQ(s.tokenText(), "r\"");
  ASSERT_TRUE(s.nextToken());
  EXPECT_EQ(s.tokenNumber(), 1);
  EXPECT_EQ(s.tokenText(), "r#\"");
}

// Each input goes just past or well past one limit, and the message must name the line, rule or
// group that crossed it.
TEST(TableGenLimits, TooManyTokensGroupsOrStates) {
  std::string tokens;
  // This makes 32767 rules, one more than allowed, so the error falls on the last line. Each rule
  // has its own name and its own text (x0, x1 and so on), which keeps duplicate names and shadowed
  // rules out of the result.
  for (int i = 0; i < 32767; ++i) tokens += "T" + std::to_string(i) + " x" + std::to_string(i) + "\n";
  EXPECT_EQ(messagesOf(tokens),
            std::vector<std::string>{"t.rules:32767:1: error: too many tokens in one scanner: at "
                                     "most 32766 rules"});
  std::string groups;
  for (int i = 0; i < 32768; ++i) groups += "%group g" + std::to_string(i) + "\n";
  EXPECT_EQ(messagesOf(groups),
            std::vector<std::string>{"t.rules:32768:1: error: too many groups: at most 32767"});
  // Each of (a|b){17} after an 'a' must be remembered: 2^18 states, for
  // this rule alone.
  EXPECT_EQ(messagesOf("A (a|b)*a(a|b){17}"),
            std::vector<std::string>{
                "t.rules:1:3: error: rule 'A' needs more than 100000 states; a bounded "
                "repetition of a class that overlaps what comes before it multiplies states"});
  // 2^16 states each fit alone, not together: the second rule is named.
  EXPECT_EQ(messagesOf("A (a|b)*a(a|b){15}\nB (c|d)*c(c|d){15}"),
            std::vector<std::string>{
                "t.rules:2:3: error: rule 'B' and the rules before it in this file need more "
                "than 100000 states together; bounded repetitions of classes multiply states"});
  // Each count is at the permitted maximum of 1000, but nested they multiply: 2 characters times
  // 1000 times 1000 is 2,000,000, twice the bound. The position is that of the %group line,
  // because the bound holds for the rules of a group together.
  EXPECT_EQ(messagesOf("%group g\nA ((ab){1000}){1000}"),
            std::vector<std::string>{
                "t.rules:1:1: error: the rules of group 'g' need more than 1000000 automaton "
                "states; reduce large repetition counts"});
  // Definitions that double at each step hit the same bound, fast.
  std::string doubling = "%define d0 ab\n";
  // Each definition uses the one before it twice, so d1 is 4 characters, d2 is 8 and d39 is 2^40.
  // The text stays about 40 lines long while its expansion would never fit in memory, so the bound
  // has to act during the expansion and not after it.
  for (int i = 1; i < 40; ++i)
    doubling += "%define d" + std::to_string(i) + " {d" + std::to_string(i - 1) + "}{d" +
                std::to_string(i - 1) + "}\n";
  // Only the count is checked: one message, not one for each level of definitions.
  EXPECT_EQ(messagesOf(doubling + "A {d39}").size(), 1u);
}

// What every compiled state's edge list looks like: falling bounds, one
// covering edge with bound 1 at the end, targets inside the automaton.
void expectTableShape(const quor::CQuorAutomaton& a, long maxCode) {
  // StaEdg and StaFin run in parallel by state, EdgeC and EdgeS by edge. The loops index one array
  // by the size of the other, so unequal sizes must end the check here. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  ASSERT_EQ(a.StaEdg.size(), a.StaFin.size());
  ASSERT_EQ(a.EdgeC.size(), a.EdgeS.size());
  for (size_t s = 0; s < a.StaEdg.size(); ++s) {
    // A state's edges reach from its own StaEdg entry up to that of the next state, and the last
    // state's up to the end of the edge arrays. With StaEdg {0, 3} and five edges, state 0 has
    // edges 0 to 2 and state 1 has 3 and 4.
    size_t end = s + 1 < a.StaEdg.size() ? a.StaEdg[s + 1] : a.EdgeC.size();
    // Every state needs at least one edge. Without this check, the reads at StaEdg[s] and at end -
    // 1 below could land on another state's edge or outside the array.
    ASSERT_LT(static_cast<size_t>(a.StaEdg[s]), end);
    // A bound is the lowest code its edge covers. The first one may be maxCode + 1, one above the
    // highest code, which happens when the edge below it reaches maxCode itself.
    EXPECT_LE(a.EdgeC[a.StaEdg[s]], maxCode + 1);
    for (size_t e = a.StaEdg[s]; e < end; ++e) {
      if (e > static_cast<size_t>(a.StaEdg[s])) {
        // Strictly falling bounds give each code exactly one edge, the first whose bound is not
        // above it. With bounds 123, 97 and 1, code 100 belongs to the edge with bound 97.
        EXPECT_LT(a.EdgeC[e], a.EdgeC[e - 1]);
        // Two neighbours with the same target would be one range cut in two, so each bound must
        // mark a real change of target.
        EXPECT_FALSE(a.EdgeS[e] == a.EdgeS[e - 1]) << "unmerged edges in state " << s;
      }
      // A target is 0 for no move, otherwise the state's index plus one. That is why the upper
      // limit below is the number of states itself and not one less.
      EXPECT_GE(a.EdgeS[e], 0);
      EXPECT_LE(a.EdgeS[e], static_cast<long>(a.StaEdg.size()));
      // State 0 is thus current only before anything has been read. A loop such as (ab)* has to
      // return to a separate state, which can accept although the start does not.
      EXPECT_NE(a.EdgeS[e], 1) << "an edge back to state 0";
    }
    // The closing bound of 1 covers all codes left over from 1 upwards. Code 0 stays without an
    // edge, as it ends the stream.
    EXPECT_EQ(a.EdgeC[end - 1], 1) << "state " << s;
  }
}

TEST(TableGenOutput, EdgeListsFallAndCloseWithACoveringEdge) {
  quor::CQuorTableGen gen;
  quor::CQuorAutomaton a;
  // The last expression is empty on purpose: it has to compile and must not disturb the shape of
  // the others.
  ASSERT_TRUE(gen.compileExpressions({"[a-z_][a-z0-9_]*", "[0-9]+(\\.[0-9]+)?", "[^a-z0-9]", ""}, a));
  expectTableShape(a, 255);
  // [^a-z0-9] reaches 255, so state 0 starts with a "none" edge above it.
  EXPECT_EQ(a.EdgeC[0], 256);
  // Target 0 means that codes from 256 upwards lead nowhere. Without this edge the one for
  // [^a-z0-9] would be first in the list and would take them as well.
  EXPECT_EQ(a.EdgeS[0], 0);
  // With the higher limit [^a] reaches 0x10FFFF, so the closing-off edge moves up with it, to
  // 0x110000.
  gen.setMaxCode(quor::CQuorTableGen::UNICODE_MAX);
  ASSERT_TRUE(gen.compileExpressions({"[^a]"}, a));
  expectTableShape(a, 0x10FFFF);
  EXPECT_EQ(a.EdgeC[0], 0x110000);
  // Minimal: "ab|cb" needs start, after a or c, after b.
  ASSERT_TRUE(gen.compileExpressions({"ab|cb"}, a));
  // StaFin has one entry per state: 0 where nothing is accepted, otherwise the number of the
  // expression, counted from 1. The states after a and after c are merged, since both wait for the
  // same b; unmerged there would be four entries.
  EXPECT_EQ(a.StaFin, (std::vector<short>{0, 0, 1}));
  ASSERT_FALSE(gen.compileExpressions({"a", "(b"}, a));
  EXPECT_EQ(gen.messages(), std::vector<std::string>{
                                "expression 2:1:1: error: expected ')' to close the group opened here"});
  // The automaton still held the result for "ab|cb" before this call. A failed compile must clear
  // it, or the caller would go on with the old one.
  EXPECT_TRUE(a.StaEdg.empty());
}

// Binary mode hands over the bytes as they are, without line end conversion. A file that cannot be
// opened gives an empty string and no error, so the caller has to test for that.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TableGenOutput, TheSameRulesGiveTheSameBytes) {
  // QUOR_EXAMPLES must be a macro for a string literal, since it is joined to the path by literal
  // concatenation.
  std::string rules = readFile(QUOR_EXAMPLES "/clike/clike.rules");
  // An empty text also compiles, with only a warning, and two such tables would be equal. Without
  // this stop a missing file could pass the comparisons below.
  ASSERT_FALSE(rules.empty());
  quor::CQuorTableGen first, second;
  ASSERT_TRUE(quortest::compileChecked(first, rules, "clike.rules"));
  EXPECT_TRUE(quortest::otherMessages(first.messages()).empty())
      << ::testing::PrintToString(first.messages());
  // Only the directory in the file name differs from the first compile, so the path given for
  // messages must not find its way into the table.
  ASSERT_TRUE(quortest::compileChecked(second, rules, "elsewhere/clike.rules"));
  EXPECT_EQ(first.table(), second.table());
  // A recompile in the same object starts afresh.
  ASSERT_TRUE(quortest::compileChecked(second, rules, "clike.rules"));
  EXPECT_EQ(first.table(), second.table());
  // Equal bytes alone could still be equally wrong, so the table must also be one that the scanner
  // accepts.
  quor::CQuorScanner s(false);
  EXPECT_TRUE(s.loadTableString(first.table()));
}

}  // namespace
