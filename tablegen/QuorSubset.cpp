// Stage 3: subset construction. Each deterministic state is the set of the
// automaton's character and accepting states reachable together; its token
// is the lowest rule number accepted there (see note [earlier rule wins]).
// Transitions are computed per state over the code intervals its own moves
// cut, so the work follows the rules, not the size of the alphabet.
//
// Note [start state of its own]: state 0 starts every walk and yields no
// token, since the walk never accepts the empty match. A transition can
// lead back to the start set (after "a" in a*, or the closing quote's
// content in [^"]*), and there a rule that matches the empty string has
// matched something: the state it leads to must accept. So the start set
// is not interned; a transition to it makes a second state with the same
// set that yields its token as every other state does.
//
// Note [earlier rule wins]: a state that accepts several rules yields the
// one written first, so "if" before an identifier rule makes "if" a keyword
// while "iff" stays an identifier (longest match comes from the walk).

#include <algorithm>
#include <map>

#include "QuorTableGenStages.h"

namespace quor {
namespace tablegen {

namespace {

class SubsetBuilder {
 public:
  explicit SubsetBuilder(const Nfa& nfa) : nfa(nfa), mark(nfa.states.size(), 0) {}

  // The character and accepting states reachable from seeds over Eps
  // states, sorted: the identity of a deterministic state.
  std::vector<int> closure(const std::vector<int>& seeds) {
    ++stamp;
    std::vector<int> out, stack;
    for (int s : seeds) push(s, stack);
    while (!stack.empty()) {
      int s = stack.back();
      stack.pop_back();
      const Nfa::State& st = nfa.states[s];
      if (st.kind == Nfa::Eps) {
        if (st.out1 >= 0) push(st.out1, stack);
        if (st.out2 >= 0) push(st.out2, stack);
      } else {
        out.push_back(s);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The number of the state for set, added when new; -1 past the limit.
  int state(std::vector<int>&& set) {
    auto it = ids.find(set);
    if (it != ids.end()) return it->second;
    if (static_cast<long>(sets.size()) >= kMaxDfaStates) return -1;
    int id = static_cast<int>(sets.size());
    sets.push_back(set);
    ids.emplace(std::move(set), id);
    return id;
  }

  bool run(Dfa& dfa, std::vector<int>& emptyMatch, std::map<int, std::set<int>>& beatenBy) {
    // See note [start state of its own].
    sets.push_back(closure({nfa.start}));
    for (size_t d = 0; d < sets.size(); ++d) {
      int token = 0;
      std::vector<int> accepted;
      std::vector<const Nfa::State*> moves;
      for (int s : sets[d]) {
        const Nfa::State& st = nfa.states[s];
        if (st.kind == Nfa::Accept) {
          if (d == 0) emptyMatch.push_back(st.set);
          if (token == 0 || st.set < token) token = st.set;
          accepted.push_back(st.set);
        } else {
          moves.push_back(&st);
        }
      }
      // An empty match is never a token: the walk never "enters" state 0.
      dfa.token.push_back(d == 0 ? 0 : token);
      if (d > 0)
        for (int t : accepted)
          if (t != token) beatenBy[t].insert(token);
      dfa.runs.emplace_back();
      if (!transitions(moves, dfa.runs.back())) return false;
    }
    return true;
  }

  bool transitions(const std::vector<const Nfa::State*>& moves, std::vector<Dfa::Run>& runs) {
    std::vector<long> cuts;
    for (const Nfa::State* st : moves)
      for (const auto& r : nfa.sets[st->set]) {
        cuts.push_back(r.first);
        cuts.push_back(r.second + 1);
      }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.empty()) return true;
    std::vector<std::vector<int>> seeds(cuts.size() - 1);
    for (const Nfa::State* st : moves)
      for (const auto& r : nfa.sets[st->set]) {
        size_t from = std::lower_bound(cuts.begin(), cuts.end(), r.first) - cuts.begin();
        size_t to = std::lower_bound(cuts.begin(), cuts.end(), r.second + 1) - cuts.begin();
        for (size_t i = from; i < to; ++i) seeds[i].push_back(st->out1);
      }
    for (size_t i = 0; i < seeds.size(); ++i) {
      if (seeds[i].empty()) continue;
      int target = state(closure(seeds[i]));
      if (target < 0) return false;
      long lo = cuts[i], hi = cuts[i + 1] - 1;
      if (!runs.empty() && runs.back().target == target && runs.back().hi + 1 == lo)
        runs.back().hi = hi;
      else
        runs.push_back({lo, hi, target});
    }
    return true;
  }

 private:
  void push(int s, std::vector<int>& stack) {
    if (mark[s] == stamp) return;
    mark[s] = stamp;
    stack.push_back(s);
  }

  const Nfa& nfa;
  std::vector<unsigned> mark;  // per automaton state: stamp of the last closure that saw it
  unsigned stamp = 0;          // the current closure
  std::map<std::vector<int>, int> ids;  // set -> state number
  std::vector<std::vector<int>> sets;   // state number -> set
};

}  // namespace

bool buildDfa(const Nfa& nfa, Dfa& dfa, std::vector<int>& emptyMatch,
              std::map<int, std::set<int>>& beatenBy) {
  return SubsetBuilder(nfa).run(dfa, emptyMatch, beatenBy);
}

}  // namespace tablegen
}  // namespace quor
