// The minimiser against slow, plain checks: on random automata and on the
// automata of random rule sets, minimise() must keep every state's language
// per token (a product walk of the input and the output over every byte),
// leave no two states that a naive Moore refinement cannot tell apart, keep
// only states from which a final state can be reached (state 0 aside), and
// number them breadth-first over rising codes.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QuorTableGenStages.h"

namespace {

using quor::tablegen::Dfa;

const long kMaxCode = 255;

// The target of state s on code c, -1 for none.
int step(const Dfa& dfa, int s, long c) {
  for (const Dfa::Run& r : dfa.runs[static_cast<size_t>(s)])
    if (r.lo <= c && c <= r.hi) return r.target;
  return -1;
}

// States from which a final state can be reached, by fixpoint, and state 0,
// which the minimiser always keeps (with the transitions into it).
std::vector<bool> canFinish(const Dfa& dfa) {
  std::vector<bool> live(dfa.token.size());
  for (size_t s = 0; s < live.size(); ++s) live[s] = dfa.token[s] > 0;
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t s = 0; s < live.size(); ++s)
      for (const Dfa::Run& r : dfa.runs[s])
        if (!live[s] && live[static_cast<size_t>(r.target)]) live[s] = grew = true;
  }
  if (!live.empty()) live[0] = true;
  return live;
}

// One code of each stretch that every run of both automata covers whole or
// not at all: the walks cannot tell the codes of a stretch apart.
std::vector<long> probes(const Dfa& a, const Dfa& b) {
  std::set<long> cuts{1};
  for (const Dfa* d : {&a, &b})
    for (const auto& runs : d->runs)
      for (const Dfa::Run& r : runs) {
        cuts.insert(r.lo);
        cuts.insert(r.hi + 1);
      }
  std::vector<long> out;
  for (long c : cuts)
    if (c >= 1 && c <= kMaxCode) out.push_back(c);
  return out;
}

// Empty when min is a correct minimisation of dfa, else what is wrong.
std::string verify(const Dfa& dfa, const Dfa& min) {
  const size_t n = min.token.size();
  if (n == 0 || min.runs.size() != n) return "no states";
  for (size_t s = 0; s < n; ++s) {
    long last = 0;
    for (const Dfa::Run& r : min.runs[s]) {
      if (r.lo <= last || r.hi < r.lo || r.target < 0 || static_cast<size_t>(r.target) >= n)
        return "state " + std::to_string(s) + " has a bad run";
      last = r.hi;
    }
  }

  // The same language: a walk of both never parts, and accepts alike. A
  // state that cannot finish counts as no state, as the minimiser drops it.
  const std::vector<bool> live = canFinish(dfa);
  const std::vector<long> codes = probes(dfa, min);
  std::set<std::pair<int, int>> seen{{0, 0}};
  std::deque<std::pair<int, int>> queue{{0, 0}};
  while (!queue.empty()) {
    auto [a, b] = queue.front();
    queue.pop_front();
    if (dfa.token[static_cast<size_t>(a)] != min.token[static_cast<size_t>(b)])
      return "states " + std::to_string(a) + " and " + std::to_string(b) + " accept differently";
    for (long c : codes) {
      int ta = step(dfa, a, c), tb = step(min, b, c);
      if (ta >= 0 && !live[static_cast<size_t>(ta)]) ta = -1;
      if ((ta < 0) != (tb < 0))
        return "states " + std::to_string(a) + " and " + std::to_string(b) + " part on code " +
               std::to_string(c);
      if (ta >= 0 && seen.insert({ta, tb}).second) queue.push_back({ta, tb});
    }
  }

  // Minimal: Moore refinement splits the output into as many classes as it
  // has states.
  std::vector<int> cls(n);
  for (size_t s = 0; s < n; ++s) cls[s] = min.token[s];
  for (size_t classes = 0;;) {
    std::map<std::vector<int>, int> ids;
    std::vector<int> next(n);
    for (size_t s = 0; s < n; ++s) {
      std::vector<int> sig{cls[s]};
      for (long c : codes) {
        int t = step(min, static_cast<int>(s), c);
        sig.push_back(t < 0 ? -1 : cls[static_cast<size_t>(t)]);
      }
      next[s] = ids.emplace(sig, static_cast<int>(ids.size())).first->second;
    }
    cls = next;
    if (ids.size() == classes) break;
    classes = ids.size();
  }
  std::set<int> distinct(cls.begin(), cls.end());
  if (distinct.size() != n)
    return std::to_string(n) + " states where " + std::to_string(distinct.size()) + " would do";

  // Every state can finish or reach state 0, and breadth-first numbering over rising
  // codes meets the states in order.
  const std::vector<bool> minLive = canFinish(min);
  for (size_t s = 1; s < n; ++s)
    if (!minLive[s]) return "state " + std::to_string(s) + " cannot finish";
  std::vector<int> order{0};
  std::vector<bool> met(n, false);
  met[0] = true;
  for (size_t i = 0; i < order.size(); ++i)
    for (const Dfa::Run& r : min.runs[static_cast<size_t>(order[i])])
      if (!met[static_cast<size_t>(r.target)]) {
        met[static_cast<size_t>(r.target)] = true;
        order.push_back(r.target);
      }
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] != static_cast<int>(i)) return "states not numbered breadth-first";
  if (order.size() != n) return "unreachable states";
  return "";
}

std::string describe(const Dfa& dfa) {
  std::string t;
  for (size_t s = 0; s < dfa.token.size(); ++s) {
    t += std::to_string(s) + " [" + std::to_string(dfa.token[s]) + "]";
    for (const Dfa::Run& r : dfa.runs[s])
      t += " " + std::to_string(r.lo) + "-" + std::to_string(r.hi) + ">" + std::to_string(r.target);
    t += "\n";
  }
  return t;
}

// A random automaton: few tokens and few code bounds, so that many states
// are equivalent and the refinement has work to do; some transitions are
// missing, some states cannot finish.
Dfa randomDfa(std::mt19937& rng) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const long bounds[] = {1, 'a', 'b', 'c', 'd', 200, 256};
  Dfa dfa;
  const int n = pick(1, 14);
  const int tokens = pick(1, 3);
  for (int s = 0; s < n; ++s) {
    dfa.token.push_back(s == 0 || pick(0, 2) == 0 ? 0 : pick(1, tokens));
    dfa.runs.emplace_back();
    for (size_t i = 0; i + 1 < sizeof bounds / sizeof *bounds; ++i)
      if (pick(0, 3) != 0)
        dfa.runs.back().push_back({bounds[i], bounds[i + 1] - 1, pick(0, n - 1)});
  }
  return dfa;
}

// A random expression over a few letters.
std::string randomExpr(std::mt19937& rng, int depth) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* atoms[] = {"a", "b", "c", "[ab]", "[^a]", "ab"};
  if (depth == 0 || pick(0, 3) == 0) return atoms[pick(0, 5)];
  std::string x = randomExpr(rng, depth - 1);
  switch (pick(0, 6)) {
    case 0: return x + randomExpr(rng, depth - 1);
    case 1: return "(" + x + "|" + randomExpr(rng, depth - 1) + ")";
    case 2: return "(" + x + ")*";
    case 3: return "(" + x + ")+";
    case 4: return "(" + x + ")?";
    case 5: return "(" + x + "){1,2}";
    default: return x + "c";
  }
}

TEST(TableGenMinimise, RandomAutomataKeepTheirLanguageAndAreMinimal) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    Dfa dfa = randomDfa(rng);
    std::string wrong = verify(dfa, quor::tablegen::minimise(dfa));
    ASSERT_EQ(wrong, "") << "automaton " << i << ":\n" << describe(dfa);
  }
}

TEST(TableGenMinimise, RuleSetAutomataKeepTheirLanguageAndAreMinimal) {
  using namespace quor::tablegen;
  std::mt19937 rng(11);
  for (int i = 0; i < 400; ++i) {
    std::vector<std::string> messages;
    Diagnostics diag("random.rules", messages);
    ExprArena arena;
    std::map<std::string, int> definitions;
    ExprContext ctx{arena, definitions, diag, kMaxCode, 1, 1};
    std::vector<NfaRule> rules;
    std::string exprs;
    for (int k = 1, count = std::uniform_int_distribution<int>(1, 4)(rng); k <= count; ++k) {
      std::string expr = randomExpr(rng, 4);
      exprs += expr + "\n";
      int root = parseExpression(ctx, expr, nullptr);
      ASSERT_GE(root, 0) << expr << "\n" << ::testing::PrintToString(messages);
      rules.push_back({root, k == 2, k});
    }
    Nfa nfa;
    ASSERT_TRUE(buildNfa(arena, rules, nfa)) << exprs;
    Dfa dfa;
    std::vector<int> empty;
    std::map<int, std::set<int>> beatenBy;
    ASSERT_TRUE(buildDfa(nfa, dfa, empty, beatenBy)) << exprs;
    std::string wrong = verify(dfa, minimise(dfa));
    ASSERT_EQ(wrong, "") << exprs << describe(dfa);
  }
}

}  // namespace
