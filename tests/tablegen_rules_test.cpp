// The rules format: every directive and option compiled by the table
// compiler, loaded by the runtime and scanned.

#include <gtest/gtest.h>

#include "CheckedTable.h"

#include <quor/QuorTableGen.h>

#include "TableBuilder.h"

using quortest::scanAll;
using quortest::Tok;

namespace {

// One rules text, an input for it and the tokens that must come out. Each expected token gives
// name, text, line and column, both counted from 1. The list ends with the [EOF] token, whose
// column lies one past the last character of its line, as column 9 after the eight characters of
// "if iff i".
struct Case {
  const char* what;
  const char* rules;
  std::string input;
  std::vector<Tok> expected;
  // The mode the scanner is built with. A case that leaves it out runs in exact mode, where the
  // scanner does not back up to an earlier match.
  bool lookahead = false;
};

// Takes each case through the whole chain: compile the rules, load the table text into a scanner,
// scan the input, compare all tokens. The ASSERT macros return from this function on failure, so a
// case that does not compile or load also ends the cases after it.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    quor::CQuorTableGen gen;
    ASSERT_TRUE(quortest::compileChecked(gen, c.rules, "t.rules")) << c.what << ": " << ::testing::PrintToString(gen.messages());
    // The plain message list may hold warnings even for good rules: A a beside ABC abc draws the
    // one about backing up. So only what otherMessages() leaves has to be empty.
    EXPECT_TRUE(quortest::otherMessages(gen.messages()).empty())
        << c.what << ": " << ::testing::PrintToString(gen.messages());
    // A new scanner for each case, so that no group or saved position from one input reaches the
    // next.
    quor::CQuorScanner s(c.lookahead);
    ASSERT_TRUE(s.loadTableString(gen.table())) << c.what << "\n" << gen.table();
    EXPECT_EQ(scanAll(s, c.input), c.expected) << c.what;
  }
}

TEST(TableGenRules, TokensDefinitionsAndComments) {
  // In "if iff i" both rules match "if" and the earlier one, If, wins; at column 4 Ident matches
  // one character more and wins by length. An ignored token yields nothing but still moves the
  // column. In the last case b{2,4} takes four of the five b's, and the one left over is too short
  // for any rule, so it comes out as token 0, named Unknown unless %unknown renames it.
  runCases({
      {"longest match, the earlier rule winning a tie",
       "If if\nIdent [a-z]+\nBlank \" \" ignore\n",
       "if iff i",
       {{"If", "if", 1, 1}, {"Ident", "iff", 1, 4}, {"Ident", "i", 1, 8}, {"[EOF]", "", 1, 9}}},
      {"definitions, comments, blank lines and a trailing comment",
       "# numbers\n\n%define digit [0-9]\n%define int {digit}+\n"
       "Real {int}\\.{int}   # before Int\nInt  {int}\n",
       "1.25x7",
       {{"Real", "1.25", 1, 1}, {"Unknown", "x", 1, 5}, {"Int", "7", 1, 6}, {"[EOF]", "", 1, 7}}},
      {"token 0 named and ignored",
       "%unknown Junk ignore\nA a+\n",
       "a;;aa",
       {{"A", "a", 1, 1}, {"A", "aa", 1, 4}, {"[EOF]", "", 1, 6}}},
      {"nocase matches both cases and folds the text",
       "Kw select nocase\nId [a-z]+\n",
       "SeLeCt",
       {{"Kw", "select", 1, 1}, {"[EOF]", "", 1, 7}}},
      {"fold only folds: the expression still decides",
       "W [A-Za-z]+ fold\n",
       "AbC",
       {{"W", "abc", 1, 1}, {"[EOF]", "", 1, 4}}},
      {"quotes, escapes and classes with ']' and '-'",
       "Q \"a b\\t\"\nC []-]+\nO \\101\\x42\n",
       "a b\t]-]AB",
       {{"Q", "a b\t", 1, 1}, {"C", "]-]", 1, 5}, {"O", "AB", 1, 8}, {"[EOF]", "", 1, 10}}},
      {"counted repetition",
       "Three a{3}\nTwoToFour b{2,4}\nMany c{2,}\n",
       "aaabbbbbccc",
       {{"Three", "aaa", 1, 1}, {"TwoToFour", "bbbb", 1, 4}, {"Unknown", "b", 1, 8},
        {"Many", "ccc", 1, 9}, {"[EOF]", "", 1, 12}}},
  });
}

TEST(TableGenRules, LookaheadModeFallsBack) {
  // Without lookahead "ab" ends in a state that accepts nothing.
  const char* rules = "A a\nABC abc\n";
  // On "abx" the walk accepts after "a", goes on to "ab" in the hope of "abc", and fails on x.
  // Exact mode gives up all it has read as one Unknown "ab". Lookahead mode returns to the
  // accepted "a" and scans again from b, which starts no rule.
  runCases({{"no backing up", rules, "abx", {{"Unknown", "ab", 1, 1}, {"Unknown", "x", 1, 3},
                                              {"[EOF]", "", 1, 4}}},
            {"lookahead", rules, "abx",
             {{"A", "a", 1, 1}, {"Unknown", "b", 1, 2}, {"Unknown", "x", 1, 3}, {"[EOF]", "", 1, 4}},
             true}});
}

TEST(TableGenRules, GroupsSwitchPushAndPop) {
  // In the push case, the first ")" closes the inner "(" and pops back to group inner, so the next
  // y is still a Y; only the second pops to outer, where x is a token again. In the last case
  // token 0 of the first group has a goto, so "a" is B and never A.
  runCases({
      {"goto and back",
       "%language g\n%group code\nLetter [a-z]\nOpen \\\" goto str\nBlank \" \" ignore\n"
       "%group str\n%unknown U1\nChars [^\"]+\nClose \\\" goto code\n",
       "a \"x y\" b",
       {{"Letter", "a", 1, 1}, {"Open", "\"", 1, 3}, {"Chars", "x y", 1, 4}, {"Close", "\"", 1, 7},
        {"Letter", "b", 1, 9}, {"[EOF]", "", 1, 10}}},
      {"push saves the group, pop returns to it",
       "%group outer\nO \\( push inner\nX x\n%group inner\nI \\( push inner\nC \\) pop\nY y\n",
       "x(y(y)y)x",
       {{"X", "x", 1, 1}, {"O", "(", 1, 2}, {"Y", "y", 1, 3}, {"I", "(", 1, 4}, {"Y", "y", 1, 5},
        {"C", ")", 1, 6}, {"Y", "y", 1, 7}, {"C", ")", 1, 8}, {"X", "x", 1, 9}, {"[EOF]", "", 1, 10}}},
      {"token 0 with goto: the scan starts in the second group",
       "%group first\n%unknown U0 goto second\nA a\n%group second\nB a\n",
       "a",
       {{"B", "a", 1, 1}, {"[EOF]", "", 1, 2}}},
  });
}

TEST(TableGenRules, TrailingContextBecomesAQuotient) {
  runCases({
      {"sequence: the context is given back",
       "Word [a-z]+/\"*/\"\nStar \\*\nSlash \\/\nLetters [a-z]+\n",
       "ab*/cd",
       {{"Word@034042047", "ab", 1, 1}, {"Star", "*", 1, 3}, {"Slash", "/", 1, 4},
        {"Letters", "cd", 1, 5}, {"[EOF]", "", 1, 7}}},
      {"set: every trailing member is given back",
       "Line [a-z]+/[\\n\\ ]+\nGap [\\n\\ ]\n",
       "ab\n cd ",
       {{"Line@039010032", "ab", 1, 1}, {"Gap", "\n", 1, 3}, {"Gap", " ", 2, 1},
        {"Line@039010032", "cd", 2, 2}, {"Gap", " ", 2, 4}, {"[EOF]", "", 2, 5}}},
      {"a set written as a range",
       "Id [a-z]+/[0-9]\nNum [0-9]\n",
       "ab7",
       {{"Id@039048.xx057", "ab", 1, 1}, {"Num", "7", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"folded rules compare the folded text with a lower-case context",
       "K [a-z]+/X nocase\nX x nocase\n",
       "abX",
       {{"K@034120", "ab", 1, 1}, {"X", "x", 1, 3}, {"[EOF]", "", 1, 4}}},
      // Given back folded, the context would be read again as Small.
      {"a folding rule gives its context back as read, not folded (nocase)",
       "K [a-z]+/X nocase\nBig X\nSmall x\n",
       "abX",
       {{"K@034120", "ab", 1, 1}, {"Big", "X", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"a folding rule gives its context back as read, not folded (fold)",
       "W [a-z]+/\"XY\" fold\nBig [XY]\nSmall [xy]\n",
       "abXY",
       {{"W@034120121", "ab", 1, 1}, {"Big", "X", 1, 3}, {"Big", "Y", 1, 4},
        {"[EOF]", "", 1, 5}}},
  });
}

TEST(TableGenRules, PatternStartAndFollow) {
  // The symbol is the part of the start token from the first character in the pattern-start set:
  // "<<EOF" gives EOF. Lines in group body are then compared with it; "x\n" stays a Line, while
  // "EOF\n" is reported under the start token's name and the scan is back in group code, where
  // "ls" is a Word. In the second case the set [<!] appears in the name in code order, 033 before
  // 060, followed by the quotient.
  runCases({
      {"here-document: the symbol comes from the start token's set",
       "%group code\nWord [a-z]+\nHere \"<<\"[A-Z]+ pattern-start=[A-Z] goto body\n"
       "Blank [\\ \\n]+ ignore\n%group body\nLine [^\\n]*\\n pattern-follow\n",
       "cat <<EOF\nx\nEOF\nls\n",
       {{"Word", "cat", 1, 1}, {"Here@000065.xx090", "<<EOF", 1, 5}, {"Line", "\n", 1, 10},
        {"Line", "x\n", 2, 1}, {"Here@000065.xx090", "EOF\n", 3, 1}, {"Word", "ls", 4, 1},
        {"[EOF]", "", 5, 1}}},
      {"a pattern-start set of single characters and a quotient together",
       "Open [<!]+[a-z]/\";\" pattern-start=[<!]\nSemi ;\n",
       "<!x;",
       {{"Open@000033060@034059", "<!x", 1, 1}, {"Semi", ";", 1, 4}, {"[EOF]", "", 1, 5}}},
  });
}

TEST(TableGenRules, DyckTokens) {
  // A nested opening raises the depth and a closing lowers it, and the token ends at depth zero,
  // so the first "*)" in the first case does not end the comment. Without nest= the rule's own
  // expression opens a level; the Block case needs its own, since a bare "{" is not "begin{". With
  // content=, the ";" in "[a;]" fits nothing allowed, so "[a;" ends there as token 0.
  runCases({
      {"nesting with the rule's own opening",
       "Comment \"(*\" close=\"*)\"\nId [a-z]+\nBlank \" \" ignore\n",
       "(* a (* b *) c *) x",
       {{"Comment", "(* a (* b *) c *)", 1, 1}, {"Id", "x", 1, 19}, {"[EOF]", "", 1, 20}}},
      {"a different nesting expression",
       "Block \"begin{\" nest=\\{ close=\\}\n",
       "begin{ {x} }",
       {{"Block", "begin{ {x} }", 1, 1}, {"[EOF]", "", 1, 13}}},
      {"a content expression: other text ends the token as token 0",
       "C \\[ close=\\] content=[a-z\\ ]+\nId [0-9]+\n",
       "[ab [c] d]7[a;]",
       {{"C", "[ab [c] d]", 1, 1}, {"Id", "7", 1, 11}, {"Unknown", "[a;", 1, 12},
        {"Unknown", "]", 1, 15}, {"[EOF]", "", 1, 16}}},
      {"an ignored Dyck token is skipped whole",
       "C \"/*\" close=\"*/\" ignore\nId [a-z]+\n",
       "a/* /* */ */b",
       {{"Id", "a", 1, 1}, {"Id", "b", 1, 13}, {"[EOF]", "", 1, 14}}},
  });
}

TEST(TableGenRules, LanguageAndGroupNamesReachTheTable) {
  quor::CQuorTableGen gen;
  // The file name differs from the %language name on purpose, so that the check below shows the
  // directive winning.
  ASSERT_TRUE(quortest::compileChecked(gen, "%language demo\n%group main\nA a\n%group other\nB b\n", "x/d.rules"));
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(gen.table()));
  EXPECT_EQ(s.getLanguage(), "demo");
  ASSERT_EQ(s.getGroups(), 2);
  // Without %language the file name gives the language.
  ASSERT_TRUE(quortest::compileChecked(gen, "A a\n", "dir/calc.rules"));
  // The directory and the extension are dropped from the file name. The newlines on both sides pin
  // the whole line, so a longer name would not pass.
  EXPECT_EQ(gen.table().find("\nName=calc\n") != std::string::npos, true) << gen.table();
}


// A rule that matches the empty string still yields its longer matches: a
// transition back to the start state's set lands in a state that accepts.
// The only message is the warning that the empty match itself is no token.
TEST(TableGenRules, RulesThatMatchTheEmptyStringKeepTheirLongerMatches) {
  // In "ababa" the last a begins another "ab" that never comes, so the case needs lookahead mode
  // to return to "abab". In the group case the empty string between the second pair of quotes
  // gives no Body token: Close follows Open directly.
  const std::vector<Case> cases = {
      {"a star", "T a*\n", "aaa", {{"T", "aaa", 1, 1}, {"[EOF]", "", 1, 4}}},
      {"stars of stars", "T ((a*)*)*\n", "aaa", {{"T", "aaa", 1, 1}, {"[EOF]", "", 1, 4}}},
      {"a plus of a star", "T (a*)+\n", "aaa", {{"T", "aaa", 1, 1}, {"[EOF]", "", 1, 4}}},
      {"a star of an option", "T (a?)*\n", "aaa", {{"T", "aaa", 1, 1}, {"[EOF]", "", 1, 4}}},
      {"a star of a sequence", "T (ab)*\n", "ababa",
       {{"T", "abab", 1, 1}, {"Unknown", "a", 1, 5}, {"[EOF]", "", 1, 6}},
       true},
      {"a star beside a longer rule", "T a*\nU a*b\nBlank \" \" ignore\n", "aab aa",
       {{"U", "aab", 1, 1}, {"T", "aa", 1, 5}, {"[EOF]", "", 1, 7}}},
      {"numbers that may be empty", "Num [0-9]*\nFrac [0-9]*\\.[0-9]+\nBlank \" \" ignore\n",
       "12 .5 3.25",
       {{"Num", "12", 1, 1}, {"Frac", ".5", 1, 4}, {"Frac", "3.25", 1, 7}, {"[EOF]", "", 1, 11}},
       true},
      {"a group whose only rule may be empty",
       "%group code\nOpen \\\" goto string\nBlank \" \" ignore\n"
       "%group string\nBody [^\"]*\nClose \\\" goto code\n",
       "\"ab\" \"\"",
       {{"Open", "\"", 1, 1}, {"Body", "ab", 1, 2}, {"Close", "\"", 1, 4}, {"Open", "\"", 1, 6},
        {"Close", "\"", 1, 7}, {"[EOF]", "", 1, 8}}},
  };
  // These cases cannot go through runCases(), which allows no such warning.
  for (const Case& c : cases) {
    quor::CQuorTableGen gen;
    ASSERT_TRUE(gen.compile(c.rules, "t.rules")) << c.what;
    for (const std::string& m : quortest::otherMessages(gen.messages()))
      EXPECT_NE(m.find("an empty match is never a token"), std::string::npos) << c.what << ": " << m;
    quor::CQuorScanner s(c.lookahead);
    ASSERT_TRUE(s.loadTableString(gen.table())) << c.what;
    EXPECT_EQ(scanAll(s, c.input), c.expected) << c.what;
  }
}

}  // namespace

// Rules whose automaton must back up are warned of with a text that goes
// wrong in exact mode, and the table records it; the text does go wrong.
TEST(TableGenRules, BackingUpIsWarnedOfAndRecorded) {
  // Hides the Case of the same name above. The warning is compared whole, with its position: line
  // and column of the rule's expression, as 1:4 for the "(" after "Op ".
  struct Case {
    const char* rules;
    const char* warning;  // "" for none
  } cases[] = {
      {"Op (\\.|\\.\\.\\.)\n",
       "t.rules:1:4: warning: rule 'Op' needs lookahead mode to back up: \"..\" scans as one "
       "Unknown token in exact mode"},
      {"%unknown Junk\nInt [0-9]+\nReal [0-9]+\\.[0-9]+\n",
       "t.rules:2:5: warning: rule 'Int' needs lookahead mode to back up: \"0.\" scans as one "
       "Junk token in exact mode"},
      {"Ident [a-z]+\nBlank \" \"+ ignore\n", ""},
      {"%option utf8\nIdent [a-z]+\n", ""},
  };
  for (const Case& c : cases) {
    quor::CQuorTableGen gen;
    ASSERT_TRUE(gen.compile(c.rules, "t.rules")) << c.rules;
    const bool warned = *c.warning != '\0';
    EXPECT_EQ(gen.messages(), warned ? std::vector<std::string>{c.warning} : std::vector<std::string>())
        << c.rules;
    EXPECT_NE(gen.table().find(warned ? "\n# lookahead: needed\n" : "\n# lookahead: not needed\n"),
              std::string::npos)
        << c.rules;
    if (!warned) continue;
    // The text of the warning: one token 0 in exact mode, more in lookahead mode.
    const std::string m = c.warning;
    // The rule name stands in single quotes, so the first double quote opens the sample text and
    // the next one closes it.
    const size_t from = m.find('"') + 1;
    const std::string text = m.substr(from, m.find('"', from) - from);
    // The same table is loaded in both modes; exact mode accepts a table that needs lookahead and
    // just scans it differently.
    quor::CQuorScanner exact(false), lookahead(true);
    ASSERT_TRUE(exact.loadTableString(gen.table()) && lookahead.loadTableString(gen.table()));
    EXPECT_TRUE(lookahead.tableNeedsLookahead());
    std::vector<Tok> once = scanAll(exact, text), more = scanAll(lookahead, text);
    ASSERT_EQ(once.size(), 2u) << c.rules;  // the token and the end
    EXPECT_EQ(once[0].text, text);
    // Backing up splits the text: ".." becomes two Op tokens, and "0." an Int and a Junk, each
    // followed by the end, which makes three.
    EXPECT_GT(more.size(), 2u) << c.rules;
  }
  // A UTF-8 table whose walks can stop inside a character needs no more
  // than its rules: the scanner ends such a walk before the character.
  quor::CQuorTableGen gen;
  // U+00E9 is the two bytes C3 A9 in UTF-8, so a walk can stand after C3 in a state that accepts
  // nothing, and this must still not count as a need for lookahead.
  ASSERT_TRUE(gen.compile("%option utf8\nIdent [a-z\\u{E9}]+\n", "t.rules"));
  EXPECT_EQ(gen.messages(), std::vector<std::string>());
  EXPECT_NE(gen.table().find("\n# lookahead: not needed\n"), std::string::npos);
}
