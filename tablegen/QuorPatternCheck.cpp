// The check of pattern-start rules: a token of such a rule takes its
// pattern symbol from its text, and a text without a character of the
// class has none, so the runtime delivers it as token 0. The compiler
// warns with a shortest such text, found in the rule's own automaton over
// the characters outside the class.

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "QuorTableGenStages.h"

namespace quor {
namespace tablegen {

namespace {

// The first code of [lo, hi] not in cls (normalised), or -1.
long firstOutside(const CharSet& cls, long lo, long hi) {
  long c = lo;
  for (const auto& r : cls) {
    if (r.second < c) continue;
    if (r.first > c) break;
    c = r.second + 1;
  }
  return c <= hi ? c : -1;
}

// A code of [lo, hi] outside cls for the witness, a printable ASCII one
// where there is one, or -1.
long witnessCode(const CharSet& cls, long lo, long hi) {
  if (lo <= 0x7E && hi >= 0x21) {
    const long c = firstOutside(cls, std::max(lo, 0x21L), std::min(hi, 0x7EL));
    if (c >= 0) return c;
  }
  return firstOutside(cls, lo, hi);
}

}  // namespace

bool textWithoutClass(const ExprArena& arena, int body, bool nocase, bool unicodeCase,
                      const CharSet& cls, long maxCode, Budget& budget, std::vector<long>& text) {
  text.clear();
  if (body < 0) return false;
  Nfa nfa;
  if (!buildNfa(arena, {{body, nocase, 1, unicodeCase}}, nfa)) return false;
  Dfa dfa;
  std::vector<int> empty;
  std::map<int, std::set<int>> beatenBy;
  if (!buildDfa(nfa, dfa, empty, beatenBy, &budget)) return false;
  // Breadth first from state 0 over the codes outside the class: the first
  // accepting state met ends a shortest text (state 0 accepts nothing).
  const CharSet keep = normalise(cls);
  const size_t n = dfa.token.size();
  std::vector<int> from(n, -1);
  std::vector<long> by(n, 0);
  std::vector<bool> seen(n, false);
  std::deque<int> queue{0};
  seen[0] = true;
  while (!queue.empty()) {
    const int s = queue.front();
    queue.pop_front();
    budget.steps += static_cast<long long>(dfa.runs[static_cast<size_t>(s)].size()) + 1;
    for (const Dfa::Run& r : dfa.runs[static_cast<size_t>(s)]) {
      const size_t t = static_cast<size_t>(r.target);
      if (seen[t] || r.lo > maxCode) continue;
      const long c = witnessCode(keep, r.lo, std::min(r.hi, maxCode));
      if (c < 0) continue;
      seen[t] = true;
      from[t] = s;
      by[t] = c;
      if (dfa.token[t] > 0) {
        for (int at = static_cast<int>(t); at != 0; at = from[static_cast<size_t>(at)])
          text.push_back(by[static_cast<size_t>(at)]);
        std::reverse(text.begin(), text.end());
        return true;
      }
      queue.push_back(r.target);
    }
  }
  return false;
}

}  // namespace tablegen
}  // namespace quor
