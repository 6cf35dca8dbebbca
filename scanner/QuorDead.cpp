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
// The record is kept compact (see DeadPairs in QuorInternal.h): the first
// state found dead at an index, always; the others only at every 8th
// index. A walk that enters a pair a failed walk went through follows that
// walk's path, so it reaches one of the recorded pairs within 8
// characters: the bound becomes the number of pairs plus 8 characters a
// walk. A table whose walks cycle through 1,000 states over a run of one
// character (a with (a{1000})+b over 128 KiB of a's): 171 s and 8.1 GB with
// a set of every pair, 0.8 to 1.3 s and 11 MB with this record (bench/quadratic.sh,
// at 537fa18).
// Indices count the characters the walks read (cIdx: ++ per character read,
// -- per character given back). Pairs are kept per group, since each group
// has its own automaton.
//
// Note [derived walks]: the record holds while the characters of the scan
// are a sequence fixed by their indices, each walk's pairs are the states
// it was in at those indices, and the text a fallback records from is the
// text walked. A derived class may override the steps that make that true:
// it may read and give back characters in its own way. This class does it
// all itself, so for it nothing is checked. For a derived class the record
// is kept as long as the steps it relies on are the base's, and checked
// where the walk relies on them, on the general walk, which calls every
// step virtually anyway (a few compares a character): the base's reader
// and give-back leave cC and bbuffer's size in cReadC and cReadBack
// (markRead()); a walk starts on the cC they left; each getCharacter() in
// a walk reads one character through the base (cIdx + 1, nothing given
// back), adds the character walked to the text unchanged, and leaves what
// the base left; the base's reader finds bbuffer as the base left it
// (nothing added there to be read next); currentLength() is the text's
// length; and each backbufLookahead() gives back through the base what it
// is asked to. At the first step that fails, cRecordOff drops the record
// for the rest of the scan (the next scanStream(), which resumeStream()
// and a derived class's push scan going back both call, starts afresh):
// the walks are full walks again, the tokens the same. Observers (the
// trace of QuorTableTrace.cpp, a logging or counting override) pass, so
// their walks stay linear; an override that maps characters or reads on
// its own fails. What no check sees, characters of bbuffer or of the text
// rewritten in place, is what forgetFailedWalks() is for.

#include <quor/QuorScanner.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "QuorInternal.h"

namespace quor {

bool CQuorEngine::DeadPairs::hasMore(long idx, int32_t state) const {
  const long k = idx / kEvery - moreBase;
  if (k < 0 || k >= static_cast<long>(more.size())) return false;
  const std::vector<uint32_t>& e = more[static_cast<size_t>(k)];
  const uint32_t q = static_cast<uint32_t>(state);
  if (!e.empty() && e[0] == kBits) {
    const size_t w = 1 + q / 32;
    return w < e.size() && (e[w] >> (q % 32) & 1u) != 0;
  }
  return std::find(e.begin(), e.end(), q) != e.end();
}

void CQuorEngine::DeadPairs::addMore(long idx, int32_t state) {
  const long ck = idx / kEvery;
  if (more.empty()) moreBase = ck;
  if (ck < moreBase) return;  // below the current token
  while (moreBase + static_cast<long>(more.size()) <= ck) more.emplace_back();
  std::vector<uint32_t>& e = more[static_cast<size_t>(ck - moreBase)];
  const uint32_t q = static_cast<uint32_t>(state);
  const size_t words = nStates / 32 + 1;
  if (!e.empty() && e[0] == kBits) {
    if (1 + q / 32 < e.size()) e[1 + q / 32] |= 1u << (q % 32);
    return;
  }
  if (std::find(e.begin(), e.end(), q) != e.end()) return;
  if (e.empty()) ++moreCount;
  e.push_back(q);
  // A list as long as the bits would be becomes the bits (at once for a
  // table of at most 128 states).
  if ((e.size() >= words || words <= 4) && q < nStates) {
    std::vector<uint32_t> bits(1 + words, 0);
    bits[0] = kBits;
    for (uint32_t r : e)
      if (r < nStates) bits[1 + r / 32] |= 1u << (r % 32);
    e.swap(bits);
  }
}

// Makes the chunks up to idx's; false when idx is below them.
bool CQuorEngine::DeadPairs::grow(long idx, size_t states) {
  if (width == 0) {
    width = states < 0xFF ? 1 : states < 0xFFFF ? 2 : 4;
    nStates = states;
  }
  if (first.empty()) base = idx - idx % kChunk;
  if (idx < base) return false;
  while (base + static_cast<long>(first.size()) * kChunk <= idx) {
    first.emplace_back();
    fill.push_back(0);
  }
  return true;
}

// Chunk ci with its entries of its own, all its fill value at first.
unsigned char* CQuorEngine::DeadPairs::own(size_t ci) {
  std::vector<unsigned char>& chunk = first[ci];
  if (!chunk.empty()) return chunk.data();
  chunk.assign(static_cast<size_t>(kChunk) * static_cast<size_t>(width), 0);
  const uint32_t v = fill[ci];
  if (v != 0) {
    for (size_t j = 0; j < static_cast<size_t>(kChunk); ++j) {
      if (width == 1)
        chunk[j] = static_cast<unsigned char>(v);
      else if (width == 2)
        reinterpret_cast<uint16_t*>(chunk.data())[j] = static_cast<uint16_t>(v);
      else
        reinterpret_cast<uint32_t*>(chunk.data())[j] = v;
    }
  }
  fill[ci] = 0;
  return chunk.data();
}

void CQuorEngine::DeadPairs::pruneBelow(long idx) {
  if (idx > lo) lo = idx;
  while (!first.empty() && base + kChunk <= lo) {
    first.pop_front();
    fill.pop_front();
    base += kChunk;
  }
  while (!more.empty() && moreBase < lo / kEvery) {
    more.pop_front();
    ++moreBase;
  }
}

void CQuorScanner::forgetFailedWalks() {
  CQuorEngine& E = CQuorEngine::of(*this);
  E.dropRecord();
}

CQuorEngine::DeadPairs& CQuorEngine::deadPairs() {
  size_t g = S().GrpScn.empty() || S().Group < 0 ? 0 : static_cast<size_t>(S().Group) + 1;
  if (cDead.size() <= g) cDead.resize(g + 1);
  return cDead[g];
}

// Walks text[c, stop) on from row, entering the states met in first from
// slot on (for index idx on), and the second ones at every kEvery-th index.
template <typename Entry>
QUOR_ALWAYS_INLINE void CQuorEngine::DeadPairs::recordRun(DeadPairs& dead, const int32_t* rows,
                                                          const unsigned char* text, int32_t& row,
                                                          long& c, long stop, Entry* slot,
                                                          long idx) {
  for (; c < stop; ++c, ++slot, ++idx) {
    row = rows[static_cast<size_t>(row) + text[c]];
    if (row < 0) return;  // cannot happen for the text just walked
    const Entry v = static_cast<Entry>((row >> 8) + 1);
    if (*slot == 0)
      *slot = v;
    else if (*slot != v && (idx & (kEvery - 1)) == 0)
      dead.addMore(idx, row >> 8);
  }
}

void CQuorEngine::recordDead(long backLen, long n) {
  DeadPairs& dead = deadPairs();
  const long start = cIdx - n;  // index of the token's first character
  const bool wide = S().cStream->unicode();
  const int32_t* rows = cRows.get();
  const size_t nStates = S().StaEdg.size();
  // Walk the text again; after c characters the walk was in state q with the
  // character at start + c next.
  if (!wide && rows != nullptr) {
    // The text just walked has a byte row for each of its characters.
    const unsigned char* text = reinterpret_cast<const unsigned char*>(S().buffer.data());
    int32_t row = 0;
    long c = 0;
    for (; c < n && c < backLen; ++c) {
      row = rows[static_cast<size_t>(row) + text[c]];
      if (row < 0) return;  // cannot happen for the text just walked
    }
    // The entries of first for start + c + 1 on, a chunk at a time.
    if (c >= n || start + c + 1 < dead.lo || !dead.grow(start + c + 1, nStates) ||
        !dead.grow(start + n, nStates)) {
      for (; c < n; ++c) {
        row = rows[static_cast<size_t>(row) + text[c]];
        if (row < 0) return;
        dead.add(start + c + 1, row >> 8, nStates);
      }
      return;
    }
    while (c < n) {
      const long idx = start + c + 1;
      const long chunkAt = idx - dead.base;
      if (chunkAt < 0) return;  // cannot happen: grow() above made base <= idx
      const size_t ci = static_cast<size_t>(chunkAt / DeadPairs::kChunk);
      const long j0 = chunkAt % DeadPairs::kChunk;
      const long stop = std::min(n, c + (DeadPairs::kChunk - j0));
      if (j0 == 0 && stop - c == DeadPairs::kChunk && dead.first[ci].empty() &&
          dead.fill[ci] == 0) {
        // A whole chunk with no entries yet: if the walk crossed it in one
        // state, that state fills it without entries of its own.
        const long from = c;
        int32_t r = rows[static_cast<size_t>(row) + text[c]];
        int32_t one = r;
        while (r >= 0 && r == one && ++c < stop) r = rows[static_cast<size_t>(r) + text[c]];
        if (r < 0) return;  // cannot happen for the text just walked
        if (c == stop) {
          dead.fill[ci] = static_cast<uint32_t>(one >> 8) + 1;
          row = one;
          continue;
        }
        c = from;  // not one state: entries of its own, from the chunk's start
      }
      unsigned char* chunk = dead.own(ci);
      if (dead.width == 1 && nStates < 0xFF) {
        DeadPairs::recordRun<uint8_t>(dead, rows, text, row, c, stop, chunk + j0, idx);
      } else if (dead.width == 2 && nStates < 0xFFFF) {
        DeadPairs::recordRun<uint16_t>(dead, rows, text, row, c, stop,
                                       reinterpret_cast<uint16_t*>(chunk) + j0, idx);
      } else if (dead.width == 4) {
        DeadPairs::recordRun<uint32_t>(dead, rows, text, row, c, stop,
                                       reinterpret_cast<uint32_t*>(chunk) + j0, idx);
      } else {
        return;  // the tables changed since the first entry
      }
      if (row < 0) return;
    }
    return;
  }
  long state = 0;
  for (long c = 0; c < n; ++c) {
    int ch = wide ? static_cast<int>(S().wbuffer[static_cast<size_t>(c)])
                  : static_cast<unsigned char>(S().buffer[static_cast<size_t>(c)]);
    state = stepOf(rows, state, ch);
    if (state < 0) return;  // cannot happen for the text just walked
    if (c + 1 > backLen) dead.add(start + c + 1, static_cast<int32_t>(state), nStates);
  }
}

}  // namespace quor
