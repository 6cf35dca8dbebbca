// Whether an automaton needs lookahead mode: a walk that passes an
// accepting state and ends in one that accepts nothing gives token 0 for
// all it read in exact mode, where lookahead mode backs up to the token.
// The compiler records it in the table and names a short text that shows it.

#include <algorithm>
#include <vector>

#include "QuorTableGenStages.h"

namespace quor {
namespace tablegen {

namespace {

// The code of a run that reads best in a message: a printable ASCII
// character where the run has one.
long showable(const Dfa::Run& r) {
  for (long c : {'a', 'A', '0', ' ', '.'})
    if (c >= r.lo && c <= r.hi) return c;
  if (r.lo <= 0x7E && r.hi >= 0x21) return std::max(r.lo, 0x21L);
  return r.lo;
}

// Breadth-first shortest paths from start: per state the state and code it
// was first reached from (-1 for start and unreached states), and the
// states in the order reached. With stopAtNonAccepting, stops at the first
// state reached in one or more steps that accepts nothing and returns it;
// else returns -1.
int paths(const Dfa& dfa, int start, std::vector<int>& from, std::vector<long>& code,
          std::vector<int>& order, bool stopAtNonAccepting) {
  const size_t n = dfa.token.size();
  from.assign(n, -1);
  code.assign(n, -1);
  std::vector<bool> reached(n, false);
  reached[static_cast<size_t>(start)] = true;
  order.assign(1, start);
  for (size_t k = 0; k < order.size(); ++k) {
    const int s = order[k];
    // Printable runs first, so the text reads well where it can.
    std::vector<const Dfa::Run*> runs;
    for (const Dfa::Run& r : dfa.runs[static_cast<size_t>(s)])
      if (r.lo <= 0x7E && r.hi >= 0x20) runs.push_back(&r);
    for (const Dfa::Run& r : dfa.runs[static_cast<size_t>(s)])
      if (!(r.lo <= 0x7E && r.hi >= 0x20)) runs.push_back(&r);
    for (const Dfa::Run* run : runs) {
      const Dfa::Run& r = *run;
      const size_t t = static_cast<size_t>(r.target);
      if (stopAtNonAccepting && dfa.token[t] <= 0) {
        // start accepts, so this is a state not reached before.
        from[t] = s;
        code[t] = showable(r);
        return r.target;
      }
      if (reached[t]) continue;
      reached[t] = true;
      from[t] = s;
      code[t] = showable(r);
      order.push_back(r.target);
    }
  }
  return -1;
}

void pathTo(int s, const std::vector<int>& from, const std::vector<long>& code,
            std::vector<long>& text) {
  std::vector<long> rev;
  for (; from[static_cast<size_t>(s)] >= 0; s = from[static_cast<size_t>(s)])
    rev.push_back(code[static_cast<size_t>(s)]);
  text.insert(text.end(), rev.rbegin(), rev.rend());
}

}  // namespace

bool backingUpWitness(const Dfa& dfa, std::vector<long>& text, int& token) {
  const size_t n = dfa.token.size();
  // canBack[s]: a non-accepting state is reachable from s in one or more steps.
  std::vector<std::vector<int>> preds(n);
  for (size_t s = 0; s < n; ++s)
    for (const Dfa::Run& r : dfa.runs[s]) preds[static_cast<size_t>(r.target)].push_back(static_cast<int>(s));
  std::vector<bool> canBack(n, false);
  std::vector<int> stack;
  for (size_t s = 0; s < n; ++s)
    if (dfa.token[s] <= 0) stack.push_back(static_cast<int>(s));
  while (!stack.empty()) {
    const int s = stack.back();
    stack.pop_back();
    for (int p : preds[static_cast<size_t>(s)])
      if (!canBack[static_cast<size_t>(p)]) {
        canBack[static_cast<size_t>(p)] = true;
        stack.push_back(p);
      }
  }
  // The accepting state nearest the start that can get there, then the
  // nearest non-accepting state after it.
  std::vector<int> from, order;
  std::vector<long> code;
  paths(dfa, 0, from, code, order, false);
  for (int s : order) {
    if (dfa.token[static_cast<size_t>(s)] <= 0 || !canBack[static_cast<size_t>(s)]) continue;
    std::vector<int> fromNf, orderNf;
    std::vector<long> codeNf;
    const int end = paths(dfa, s, fromNf, codeNf, orderNf, true);
    if (end < 0) continue;
    text.clear();
    pathTo(s, from, code, text);
    pathTo(end, fromNf, codeNf, text);
    token = dfa.token[static_cast<size_t>(s)];
    return true;
  }
  return false;
}

}  // namespace tablegen
}  // namespace quor
