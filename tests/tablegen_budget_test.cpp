// The compiler's budget and the stages it guards, through the internal
// stages where a whole compile would take too long: the subset construction
// stops on each limit and says which, a long literal is stopped while it is
// parsed with a message naming its rule, and nested repetitions give the
// tables of their plain forms.

#include <gtest/gtest.h>

#include <quor/QuorTableGen.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QuorTableGenStages.h"

namespace {

using namespace quor::tablegen;

// The subset construction of expr from budget; the limit it stopped at,
// and in *states the states it built.
Budget::Limit limitOf(const std::string& expr, Budget budget, size_t* states = nullptr) {
  std::vector<std::string> messages;
  Diagnostics diag("t.rules", messages);
  ExprArena arena;
  std::map<std::string, int> definitions;
  ExprContext ctx{arena, definitions, diag, 255, 1, 1};
  int root = parseExpression(ctx, expr, nullptr);
  EXPECT_GE(root, 0) << expr;
  Nfa nfa;
  EXPECT_TRUE(buildNfa(arena, {{root, false, 1}}, nfa));
  Dfa dfa;
  std::vector<int> empty;
  std::map<int, std::set<int>> beatenBy;
  const bool ok = buildDfa(nfa, dfa, empty, beatenBy, &budget);
  EXPECT_EQ(ok, budget.hit == Budget::None) << expr;
  if (states != nullptr) *states = dfa.token.size();
  return budget.hit;
}

TEST(TableGenBudget, SubsetConstructionStopsAtEachLimit) {
  Budget fresh;
  Budget full;  // what earlier stages hold leaves no room for the sets
  full.kept = Budget::kMaxBytes - 1000;
  Budget spent;  // earlier scanners took nearly all the steps
  spent.steps = Budget::kMaxSteps - 1000;
  const struct {
    const char* expr;
    const Budget& budget;
    Budget::Limit limit;
  } cases[] = {
      {"[a-z]+", fresh, Budget::None},
      {"a{0,100}", fresh, Budget::None},
      {"a{0,100}", full, Budget::Bytes},
      {"a{0,100}", spent, Budget::Steps},
      {"(a|b)*a(a|b){17}", fresh, Budget::States},
  };
  for (const auto& c : cases) EXPECT_EQ(limitOf(c.expr, c.budget), c.limit) << c.expr;
}

// The state limit itself: an automaton of exactly kMaxDfaStates states is
// built, one of a state more is stopped. a{1000} repeated 99 times and then
// n b's is a walk through 99,000 + n + 1 states, the start state among them.
TEST(TableGenBudget, SubsetConstructionTakesExactlyTheStateLimit) {
  ASSERT_EQ(kMaxDfaStates, 100000);
  const struct {
    const char* expr;
    Budget::Limit limit;
    size_t states;  // built, when it fits
  } cases[] = {
      {"(a{1000}){99}b{998}", Budget::None, 99999},
      {"(a{1000}){99}b{999}", Budget::None, 100000},
      {"(a{1000}){99}b{1000}", Budget::States, 0},
  };
  for (const auto& c : cases) {
    size_t states = 0;
    EXPECT_EQ(limitOf(c.expr, Budget(), &states), c.limit) << c.expr;
    if (c.limit == Budget::None) {
      EXPECT_EQ(states, c.states) << c.expr;
    }
  }
}

std::vector<std::string> messagesOf(const std::string& rules) {
  quor::CQuorTableGen gen;
  EXPECT_FALSE(gen.compile(rules, "t.rules")) << rules.substr(0, 100);
  EXPECT_TRUE(gen.table().empty());
  return gen.messages();
}

TEST(TableGenBudget, LongLiteralIsStoppedWhileParsedNamingItsRule) {
  // About 100 bytes a character as a tree: 10 MB of literal took 1.5 GB
  // before the automaton's limit rejected it.
  const std::string suffix = "error: rule 'Long' needs more memory than the compiler's budget "
                             "(256 MiB for the expressions of the whole file)";
  std::vector<std::string> m = messagesOf("A a\nLong \"" + std::string(4 << 20, 'x') + "\"\nB b\n");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].compare(0, 10, "t.rules:2:"), 0) << m[0];
  ASSERT_GE(m[0].size(), suffix.size());
  EXPECT_EQ(m[0].substr(m[0].size() - suffix.size()), suffix);
}

std::string tableOf(const std::string& rules) {
  quor::CQuorTableGen gen;
  EXPECT_TRUE(gen.compile(rules, "t.rules")) << rules << "\n" << ::testing::PrintToString(gen.messages());
  return gen.table();
}

TEST(TableGenBudget, NestedRepetitionsGiveThePlainFormsTables) {
  const struct {
    const char* nested;
    const char* plain;
  } cases[] = {
      {"A a+++", "A a+"},
      {"A (ab)++*", "A (ab)*"},
      {"A (a?)*", "A a*"},
      {"A (a?){2,5}b", "A a{0,5}b"},
      {"A (a+){3}", "A a{3,}"},
      {"A (a*){2}b", "A a*b"},
      {"A (a+)?b", "A a*b"},
      {"A (a{2,}){3}", "A a{6,}"},
      {"A (a{1}){2,3}", "A a{2,3}"},
      // Not the same strings: (a{2,})? is not a{0,}, (a{2}){2,3} not a{4,6}.
      {"A (a{2,})?b", "A (|aa+)b"},
      {"A (a{2}){2,3}", "A aaaa|aaaaaa"},
  };
  for (const auto& c : cases) EXPECT_EQ(tableOf(c.nested), tableOf(c.plain)) << c.nested;
  // 1,000 rounds of a+++ were 8,000 copies of a and sets growing with them.
  EXPECT_EQ(tableOf("A a+++{1000}"), tableOf("A a{1000,}"));
  std::string many, plain;
  for (int i = 0; i < 150; ++i) {
    many += "R" + std::to_string(i) + " a+{950}\n";
    plain += "R" + std::to_string(i) + " a{950,}\n";
  }
  quor::CQuorTableGen gen;
  ASSERT_TRUE(gen.compile(many, "t.rules"));
  EXPECT_EQ(gen.table(), tableOf(plain));
}

TEST(TableGenBudget, SwitchTargetsAmongManyGroups) {
  // Each group switches to the next and the last to the first.
  std::string rules;
  const int groups = 3000;
  for (int i = 0; i < groups; ++i)
    rules += "%group G" + std::to_string(i) + "\nT x goto G" + std::to_string((i + 1) % groups) + "\n";
  const std::string table = tableOf(rules);
  // Each group's Switch section: token 0 stays, T goes to the next group.
  size_t at = 0;
  for (int i = 0; i < groups; ++i) {
    at = table.find("Switch\n", at);
    ASSERT_NE(at, std::string::npos) << i;
    at += 7;
    const std::string expect = "-1\n" + std::to_string((i + 1) % groups) + "\n";
    ASSERT_EQ(table.compare(at, expect.size(), expect), 0) << "group " << i;
  }
}

}  // namespace

namespace {

// Over UTF-8 bytes, classes of many code points cost a few states each,
// not a copy in every state that moves on them; a rule that multiplies
// states is stopped early with its name.
TEST(TableGenBudget, Utf8ClassesStayWithinTheBudget) {
  // 5,000 states that each move on every character: they share the byte
  // structure of the class (it ran out of memory when each had its own).
  std::string rules = "%option utf8\n";
  for (int i = 0; i < 5000; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "K%d \\u{%x}x\n", i, 256 + 2 * i);
    rules += line;
  }
  rules += "Any .+\n";
  quor::CQuorTableGen gen;
  ASSERT_TRUE(gen.compile(rules, "t.rules"));
  quor::CQuorTableGen points;
  points.setCodePoints(true);
  ASSERT_TRUE(points.compile(rules, "t.rules"));
  EXPECT_LT(gen.table().size(), points.table().size());
  // A class under a bounded repetition after a class it overlaps.
  ASSERT_FALSE(gen.compile("%option utf8\nA [\\p{L}]*\\p{Lu}[\\p{L}]{12}\n", "t.rules"));
  EXPECT_EQ(gen.messages(),
            std::vector<std::string>{"t.rules:2:3: error: rule 'A' needs more than 2000000 transitions "
                                     "over code points for the whole file; a bounded repetition of a "
                                     "class that overlaps what comes before it multiplies states"});
}

}  // namespace
