// Stage 2: Thompson construction. Turns the expression trees of one
// scanner's rules into a single nondeterministic automaton whose start state
// reaches every rule; case-insensitive rules get both cases of each letter
// here (under %option utf8 every case form Unicode's simple folding joins). Every node built adds at least one state, so the kMaxNfaStates guard
// also bounds the time spent on hostile repetitions.

#include "QuorTableGenStages.h"
#include "QuorUnicode.h"

namespace quor {
namespace tablegen {

namespace {

class NfaBuilder {
 public:
  NfaBuilder(const ExprArena& arena, Nfa& nfa) : arena(arena), nfa(nfa) {}

  // A fragment: entry state and an Eps exit state whose successors are open.
  struct Frag {
    int in, exit;
  };

  int add(Nfa::Kind kind, int out1 = -1, int out2 = -1, int set = -1) {
    if (static_cast<long>(nfa.states.size()) >= kMaxNfaStates) {
      overflow = true;
      return 0;  // a valid index; the result is dropped
    }
    nfa.states.push_back({kind, out1, out2, set});
    return static_cast<int>(nfa.states.size()) - 1;
  }

  void link(int from, int to) {
    if (overflow) return;
    Nfa::State& s = nfa.states[from];
    (s.out1 < 0 ? s.out1 : s.out2) = to;
  }

  Frag build(int root, bool nocase) {
    if (overflow) return {0, 0};
    const Node& n = arena.nodes[root];
    switch (n.kind) {
      case NodeKind::Empty: {
        int e = add(Nfa::Eps);
        return {e, e};
      }
      case NodeKind::Set: {
        int exit = add(Nfa::Eps);
        nfa.sets.push_back(!nocase ? n.set : unicodeCase ? foldCases(n.set) : bothCases(n.set));
        int in = add(Nfa::Set, exit, -1, static_cast<int>(nfa.sets.size()) - 1);
        return {in, exit};
      }
      case NodeKind::Concat: {
        Frag f = build(n.kids[0], nocase);
        for (size_t i = 1; i < n.kids.size() && !overflow; ++i) {
          Frag g = build(n.kids[i], nocase);
          link(f.exit, g.in);
          f.exit = g.exit;
        }
        return f;
      }
      case NodeKind::Alt: {
        int exit = add(Nfa::Eps);
        int in = -1, fork = -1;
        for (size_t i = 0; i < n.kids.size() && !overflow; ++i) {
          Frag g = build(n.kids[i], nocase);
          link(g.exit, exit);
          // A chain of two-way forks, one per alternative but the last.
          int next = i + 1 < n.kids.size() ? add(Nfa::Eps, g.in) : g.in;
          if (fork < 0)
            in = next;
          else
            link(fork, next);
          fork = next;
        }
        return {in, exit};
      }
      case NodeKind::Repeat:
        return repeat(n, nocase);
    }
    return {0, 0};
  }

  Frag repeat(const Node& n, bool nocase) {
    int entry = add(Nfa::Eps);
    Frag f{entry, entry};
    for (int i = 0; i < n.min && !overflow; ++i) {
      Frag g = build(n.kids[0], nocase);
      link(f.exit, g.in);
      f.exit = g.exit;
    }
    if (n.max < 0) {
      // x*: a loop that may be left before or after each round.
      int loop = add(Nfa::Eps);
      Frag g = build(n.kids[0], nocase);
      int exit = add(Nfa::Eps);
      link(f.exit, loop);
      link(loop, g.in);
      link(loop, exit);
      link(g.exit, loop);
      f.exit = exit;
    } else {
      for (int i = n.min; i < n.max && !overflow; ++i) {
        Frag g = build(n.kids[0], nocase);
        int exit = add(Nfa::Eps);
        int fork = add(Nfa::Eps, g.in, exit);
        link(f.exit, fork);
        link(g.exit, exit);
        f.exit = exit;
      }
    }
    return f;
  }

  const ExprArena& arena;
  Nfa& nfa;
  bool overflow = false;  // kMaxNfaStates reached
  bool unicodeCase = false;  // the rule being built folds by Unicode
};

}  // namespace

bool buildNfa(const ExprArena& arena, const std::vector<NfaRule>& rules, Nfa& nfa) {
  NfaBuilder b(arena, nfa);
  nfa.start = b.add(Nfa::Eps);
  int fork = nfa.start;
  for (size_t i = 0; i < rules.size() && !b.overflow; ++i) {
    b.unicodeCase = rules[i].unicodeCase;
    NfaBuilder::Frag f = b.build(rules[i].root, rules[i].nocase);
    int accept = b.add(Nfa::Accept, -1, -1, rules[i].token);
    b.link(f.exit, accept);
    // Each fork state has two successors: this rule and the next fork.
    int next = b.add(Nfa::Eps, f.in);
    b.link(fork, next);
    fork = next;
  }
  return !b.overflow;
}

}  // namespace tablegen
}  // namespace quor
