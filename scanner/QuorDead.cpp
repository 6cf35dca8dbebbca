// Linear-time longest match in lookahead mode.
//
// Note [no walk fails twice]: a walk that falls back gives back what it read
// after its last accepting state, and the next walks read it again. Without
// more, a table whose longer token needs a far-away character (tokens a and
// a+b over a run of a's) makes every token walk to the far end: quadratic.
// But whether a walk that is in state q with the character at index i next
// can still reach an accepting state depends on q and i only. So after a
// fallback, every (state, index) pair the walk went through after its last
// accepting state is recorded as dead; a later walk that enters a dead pair
// and has already passed an accepting state stops there, as the full walk
// would have ended up falling back to that same state, and the characters it
// leaves unread are read later in the same order. A walk that has accepted
// nothing yet goes on (its whole stretch becomes token 0, consumed for good).
// Each pair is walked through at most once before it is dead, so the walks
// are linear in the input (Reps, "Maximal-munch tokenization in linear
// time", TOPLAS 1998). Pairs below the current token's start can never be
// entered again and are dropped; those kept lie in the stretch given back.
// Indices count the characters the walks read (cIdx: ++ per character read,
// -- per character given back). Pairs are kept per group, since each group
// has its own automaton, and only for an exact CQuorScanner: a derived class
// may read and give back characters in its own way.

#include <quor/QuorScanner.h>

#include <typeinfo>

#include "QuorInternal.h"

namespace quor {

bool CQuorScanner::DeadPairs::has(long idx, int32_t state) const {
  if (idx < lo || idx >= lo + static_cast<long>(one.size())) return false;
  int32_t v = one[static_cast<size_t>(idx - lo)];
  if (v == state) return true;
  return v == -2 && more.count({idx, state}) != 0;
}

void CQuorScanner::DeadPairs::add(long idx, int32_t state) {
  if (one.empty()) lo = idx;
  if (idx < lo) return;  // below the current token: never entered again
  while (lo + static_cast<long>(one.size()) <= idx) one.push_back(-1);
  int32_t& v = one[static_cast<size_t>(idx - lo)];
  if (v == -1) {
    v = state;
  } else if (v != state) {
    if (v >= 0) more.insert({idx, v});
    more.insert({idx, state});
    v = -2;
  }
}

void CQuorScanner::DeadPairs::pruneBelow(long idx) {
  while (!one.empty() && lo < idx) {
    if (one.front() == -2) more.erase(more.lower_bound({lo, INT32_MIN}), more.lower_bound({lo + 1, INT32_MIN}));
    one.pop_front();
    ++lo;
  }
}

CQuorScanner::DeadPairs& CQuorScanner::deadPairs() {
  size_t g = GrpScn.empty() || Group < 0 ? 0 : static_cast<size_t>(Group) + 1;
  if (cDead.size() <= g) cDead.resize(g + 1);
  return cDead[g];
}

void CQuorScanner::recordDead(long backLen, long n) {
  DeadPairs& dead = deadPairs();
  const long start = cIdx - n;  // index of the token's first character
  const bool wide = cStream->unicode();
  const int32_t* rows = cRows.get();
  // Walk the text again; after c characters the walk was in state q with the
  // character at start + c next.
  long state = 0;
  for (long c = 0; c < n; ++c) {
    int ch = wide ? static_cast<int>(wbuffer[static_cast<size_t>(c)])
                  : static_cast<unsigned char>(buffer[static_cast<size_t>(c)]);
    state = stepOf(rows, state, ch);
    if (state < 0) return;  // cannot happen for the text just walked
    if (c + 1 > backLen) dead.add(start + c + 1, static_cast<int32_t>(state));
  }
}

}  // namespace quor
