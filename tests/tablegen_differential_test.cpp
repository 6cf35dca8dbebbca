// Tables compiled from rules files against the reference model: random texts
// over each rule set's alphabet, both lookahead modes, with and without a
// skip set, compared token by token.

#include <gtest/gtest.h>

#include "CheckedTable.h"

#include <quor/QuorTableGen.h>

#include <random>
#include <string>

#include "QuorReference.h"

namespace {

// One rule line: the options are those the model knows (ignore, nocase, fold).
struct Rule {
  const char* name;
  const char* expr;
  const char* options;
};

struct RuleSet {
  const char* what;
  std::vector<std::pair<const char*, const char*>> definitions;
  std::vector<Rule> rules;
  std::vector<std::string> alphabet;  // texts are made of these pieces
  int skip;                           // the skip set's one character in the runs with one
};

const RuleSet kSets[] = {
    {"keywords against identifiers",
     {{"letter", "[a-z_]"}, {"digit", "[0-9]"}},
     {{"If", "if", ""},
      {"Else", "else", ""},
      {"While", "while", ""},
      {"Ident", "{letter}({letter}|{digit})*", ""},
      {"Num", "{digit}+", ""},
      {"Blank", "[ \\t]+", "ignore"},
      {"Line", "\\n", ""}},
     {"if", "else", "while", "wh", "i", "e", "_", "x", "3", " ", "\t", "\n", "-"},
     ' '},
    {"nested quantifiers",
     {},
     {{"P", "(ab|a)*c", ""},
      {"Q", "((a|b)c+)+d?", ""},
      {"R", "(x(yz)?)+", ""},
      {"S", "a((b|c)*d)*", ""},
      {"T", "((a|d)*y){2}", ""}},
     {"a", "b", "c", "d", "x", "y", "z", "yz", " "},
     'b'},
    {"classes with negation",
     {},
     {{"Word", "[^ \\n\\\"\\\\]+", ""},
      {"NotLower", "[^a-z\\n]", ""},
      {"Blank", "[ ]+", "ignore"},
      {"Line", "\\n", ""}},
     {"a", "Z", "\"", "\\", " ", "\n", "\xE9", "-"},
     '\n'},
    {"case-insensitive rules",
     {},
     {{"Select", "select", "nocase"},
      {"From", "from", "nocase"},
      {"Name", "[a-z][a-z0-9]*", ""},
      {"Shout", "[A-Z]+", "fold"},
      {"Blank", "\" \"+", "ignore"}},
     {"SELECT", "select", "SeLeCt", "from", "FROM", "fr", "x", "Z", "1", " "},
     ' '},
    {"ties between rules",
     {},
     {{"Kw", "ab", ""}, {"Word", "[ab]+", ""}, {"Rev", "b+a", ""}, {"Dup", "ab", ""}},
     {"a", "b", "ab", "ba", "c", " "},
     'c'},
    {"counted repetition",
     {{"hex", "[0-9a-f]"}},
     {{"Byte", "0x{hex}{2}", ""},
      {"Year", "[0-9]{4}", ""},
      {"Pair", "a{2,3}", ""},
      {"Many", "b{2,}", ""},
      {"Num", "[0-9]+", ""},
      {"Id", "[a-z]+", ""}},
     {"0", "x", "1", "9", "a", "f", "b", " "},
     'x'},
    {"quoted strings and escapes",
     {},
     {{"Arrow", "\"->\"", ""},
      {"Plus", "\"+\"|\"++\"|\"+=\"", ""},
      {"Tab", "\\t", ""},
      {"Letters", "\\101\\x42", ""},
      {"Str", "\\\"([^\\\"\\\\\\n]|\\\\.)*\\\"", ""},
      {"BackN", "\"\\\\n\"", ""},
      {"Slash", "\\/", ""},
      {"Any", ".", ""}},
     {"-", ">", "+", "=", "\t", "A", "B", "\"", "\\", "n", "/", "\n", "\xE9"},
     '\t'},
    {"rules that match the empty string",
     {},
     {{"T", "a*", ""},
      {"U", "a*b", ""},
      {"Num", "[0-9]*", ""},
      {"Frac", "[0-9]*\\.[0-9]+", ""},
      {"P", "(ab)*", ""},
      {"Q", "((c?)*d?)*", ""},
      {"Blank", "\" \"*", "ignore"}},
     {"a", "b", "ab", "1", "2", ".", "c", "d", " "},
     'd'},
};

// The rules text of a set, and the model of the same rules.
std::string rulesText(const RuleSet& set, quortest::ReferenceModel& model) {
  std::string text = "%language diff\n";
  for (const auto& d : set.definitions) {
    text += std::string("%define ") + d.first + " " + d.second + "\n";
    model.define(d.first, d.second);
  }
  for (const Rule& r : set.rules) {
    text += std::string(r.name) + " " + r.expr + " " + r.options + "\n";
    const std::string options = r.options;
    unsigned flags = 0;
    if (options == "ignore") flags = quor::SCN_FLG_IgnoreToken;
    if (options == "nocase" || options == "fold") flags = quor::SCN_FLG_IgnoreCase;
    if (!model.addRule({r.name, r.expr, flags, options == "nocase"})) return model.error();
  }
  return text;
}

// A random expression over a, b and c; about half of them can match the
// empty string (stars, options, alternatives with an empty side).
std::string randomExpr(std::mt19937& rng, int depth) {
  const unsigned pick = rng() % (depth > 2 ? 3 : 9);
  switch (pick) {
    case 0: return "a";
    case 1: return "b";
    case 2: return "[bc]";
    case 3: return randomExpr(rng, depth + 1) + randomExpr(rng, depth + 1);
    case 4: return "(" + randomExpr(rng, depth + 1) + ")*";
    case 5: return "(" + randomExpr(rng, depth + 1) + ")?";
    case 6: return "(" + randomExpr(rng, depth + 1) + ")+";
    case 7: return "(" + randomExpr(rng, depth + 1) + "|" + randomExpr(rng, depth + 1) + ")";
    default: return "(" + randomExpr(rng, depth + 1) + "|(a)?)";
  }
}

// Random rule sets of one to three such rules, against the model. A third
// of the rules are a star of the whole, so that a walk can come back to the
// start state's set of automaton states, which is where a rule that matches
// the empty string must still accept what it read.
TEST(TableGenDifferential, RandomRulesThatMayMatchTheEmptyString) {
  std::mt19937 rng(2024);
  size_t nullable = 0;
  for (int round = 0; round < 80; ++round) {
    quortest::ReferenceModel model("Unknown");
    std::string rules = "%language random\n";
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) {
      const std::string name = "R" + std::to_string(k + 1);
      std::string expr = randomExpr(rng, 0);
      if (rng() % 3 == 0) expr = "(" + expr + ")*";
      rules += name + " " + expr + "\n";
      ASSERT_TRUE(model.addRule({name, expr, 0, false})) << model.error();
      if (model.accepts(static_cast<size_t>(k + 1), "")) ++nullable;
    }
    quor::CQuorTableGen gen;
    ASSERT_TRUE(gen.compile(rules, "random.rules")) << rules;
    const std::string report = quortest::compareWithRuntime(gen.table(), model, {"a", "b", "c", " "},
                                                            ' ', 500 + static_cast<unsigned>(round), 60);
    EXPECT_TRUE(report.empty()) << rules << report;
  }
  EXPECT_GT(nullable, 20u);  // the sets do hold rules that match the empty string
}

TEST(TableGenDifferential, CompiledTablesAgreeWithTheModel) {
  unsigned seed = 101;
  for (const RuleSet& set : kSets) {
    quortest::ReferenceModel model("Unknown");
    std::string rules = rulesText(set, model);
    ASSERT_EQ(model.rules(), set.rules.size()) << set.what << ": " << rules;
    quor::CQuorTableGen gen;
    bool compiled = quortest::compileChecked(gen, rules, "diff.rules");
    std::string messages;
    for (const std::string& m : gen.messages()) messages += m + "\n";
    ASSERT_TRUE(compiled) << set.what << "\n" << messages;
    std::string report =
        quortest::compareWithRuntime(gen.table(), model, set.alphabet, set.skip, seed++);
    EXPECT_TRUE(report.empty()) << set.what << "\n" << rules << report;
  }
}

}  // namespace
