// Stage 2: Thompson construction. Turns the expression trees of one
// scanner's rules into a single nondeterministic automaton whose start state
// reaches every rule; case-insensitive rules get both cases of each letter
// here (under %option utf8 every case form Unicode's simple folding joins).
// Every node built adds at least one state, so the kMaxNfaStates guard
// also bounds the time spent on hostile repetitions.
//
// Note [nested repetitions]: a repetition of a repetition is built as one
// where both mean the same strings: (x+)+ and (x+)* as x+ and x*, (x?)* as
// x*, (x?){2,5} as x{0,5}, (x+){950} as x{950,}. Each round of x+ was a
// copy of x, so a+++ took eight and a+++{1000} 8,000, and the sets of the
// subset construction grew with the rounds ((a+){950} has a set of ~1,900
// states after 950 a's; a{950,} one of two). The minimal automaton
// depends only on the strings, so the table is the same.

#include <algorithm>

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

  // Folds a repetition of a repetition into one where the language is the
  // same (see note [nested repetitions]); kid, min and max are updated.
  void collapse(int& kid, int& min, int& max) const {
    for (;;) {
      const Node& k = arena.nodes[kid];
      if (k.kind != NodeKind::Repeat || max == 0) return;
      const long a = k.min, b = k.max;
      if (b < 0 && min >= 1) {
        // (x{a,}){m,n} = x{am,}: m rounds of at least a, the last takes the rest.
        min = static_cast<int>(std::min(a * min, kMaxNfaStates));
      } else if (b < 0 && a <= 1) {
        min = 0;  // (x*){0,n} and (x+){0,n} = x*
      } else if (a == 0 && b == 1) {
        min = 0;  // (x?){m,n} = x{0,n}, (x?){m,} = x*
      } else if (a != 1 || b != 1) {  // (x{1}){m,n} = x{m,n}
        return;
      }
      if (b < 0) max = -1;
      kid = k.kids[0];
    }
  }

  Frag repeat(const Node& node, bool nocase) {
    int kid = node.kids[0], min = node.min, max = node.max;
    collapse(kid, min, max);
    int entry = add(Nfa::Eps);
    Frag f{entry, entry};
    if (max < 0 && min >= 1) {
      // x{m,}: m - 1 rounds, then one that may come back for more. One copy
      // of x, not x then x*, so that nested pluses stay linear.
      for (int i = 1; i < min && !overflow; ++i) {
        Frag g = build(kid, nocase);
        link(f.exit, g.in);
        f.exit = g.exit;
      }
      Frag g = build(kid, nocase);
      int exit = add(Nfa::Eps);
      int again = add(Nfa::Eps, g.in, exit);
      link(f.exit, g.in);
      link(g.exit, again);
      f.exit = exit;
      return f;
    }
    for (int i = 0; i < min && !overflow; ++i) {
      Frag g = build(kid, nocase);
      link(f.exit, g.in);
      f.exit = g.exit;
    }
    if (max < 0) {
      // x*: a loop that may be left before or after each round.
      int loop = add(Nfa::Eps);
      Frag g = build(kid, nocase);
      int exit = add(Nfa::Eps);
      link(f.exit, loop);
      link(loop, g.in);
      link(loop, exit);
      link(g.exit, loop);
      f.exit = exit;
    } else {
      for (int i = min; i < max && !overflow; ++i) {
        Frag g = build(kid, nocase);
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
