// The scanner's tables and lifecycle: construction, copy, the builders that
// fill a table and the queries about it.

#include <quor/QuorScanner.h>

#include <algorithm>
#include <climits>
#include <vector>
#include <utility>

#include "QuorInternal.h"
#include "QuorRunSkip.h"

namespace quor {

CQuorScanner::CQuorScanner(bool lahead) : CQuorScanner(std::string(), lahead) {}

CQuorScanner::CQuorScanner(std::string Language, bool lahead)
    : Name(std::move(Language)),
      cPatTok(-1),
      cPatGrp(-1),
      cStream(nullptr),
      cLine(1),
      cCol(1),
      nLine(1),
      nCol(1),
      lookahead(lahead),
      cC(-1),
      cTok(-1),
      Group(-1),
      next(&CQuorScanner::nextToken_default),
      cView(nullptr),
      cViewLen(0),
      cOff(0),
      cShownGroup(kNoShownGroup) {
  static_assert(sizeof(CQuorEngine) <= sizeof cEngine && alignof(CQuorEngine) <= 16,
                "the engine outgrew its storage in the scanner");
  new (cEngine) CQuorEngine();
}

// Every data member but the engine, in declaration order; the engine's are
// in QUOR_ENGINE_MEMBERS. The copy, the move and the swap below are written
// from these lists alone, so a member missing here is not copied, moved or
// swapped, and nothing warns; tests/lifecycle_test.cpp carries a scan
// through each of them to catch that.
#define QUOR_SCANNER_MEMBERS(X)                                                                    \
  X(Name), X(StaEdg), X(StaFin), X(EdgeC), X(EdgeS), X(TokId), X(Flags), X(GrpScn), X(Switch),     \
      X(GroupStack), X(dyckidx), X(dyckpat), X(dscanner), X(cPatTok), X(cPatGrp), X(cPatSym),      \
      X(cPatMap), X(cQPatMap), X(cStream), X(cLine), X(cCol), X(nLine), X(nCol), X(buffer),        \
      X(wbuffer), X(lookahead), X(bbuffer), X(cC), X(cTok), X(Group), X(skipC), X(next), X(cView), \
      X(cViewLen), X(cOff), X(cShownGroup)
#define QUOR_ENGINE_MEMBERS(X)                                                                     \
  X(cSkipPos), X(bSkipPos), X(cSkipped), X(cTextBase), X(cRows), X(cRowsAct), X(cRowsTried),       \
      X(cParked), X(cSwitchTo), X(cIdx), X(cDead), X(cAgain), X(cAgainAt), X(cAgainEnd),           \
      X(aSkipPos), X(cAgainOn), X(cGivenBack), X(cReadC), X(cReadBack), X(cRecordOff),             \
      X(cFailure), X(cHeld), X(cPushing), X(cPushOwn), X(cAlphabet), X(cNeedsLookahead),           \
      X(cUtf8Cols), X(cUtf8Seq), X(cUtf8SeqAt), X(cAhead), X(cAheadAt), X(cAheadLen), X(cLazyPos), \
      X(cPosOff), X(cPosLine), X(cPosCol), X(cPosSeq), X(cAheadFrom), X(cAheadOff), X(cAheadMost), \
      X(cPlainRun), X(cPushLen), X(cAheadAbs)

#define QUOR_COPY(m) m(other.m)
#define QUOR_MOVE(m) m(std::move(other.m))
#define QUOR_SWAP(m) swap(m, other.m)

CQuorEngine::CQuorEngine(const CQuorEngine& other) : QUOR_ENGINE_MEMBERS(QUOR_COPY) {}

CQuorEngine::CQuorEngine(CQuorEngine&& other) noexcept : QUOR_ENGINE_MEMBERS(QUOR_MOVE) {}

void CQuorEngine::swapState(CQuorEngine& other) noexcept {
  using std::swap;
  QUOR_ENGINE_MEMBERS(QUOR_SWAP);
}

// The memberwise copy would keep dscanner pointing into other's sub-scanners;
// point it into our own instead.
CQuorScanner::CQuorScanner(const CQuorScanner& other)
    : QUOR_SCANNER_MEMBERS(QUOR_COPY) {
  CQuorEngine& E = *new (cEngine) CQuorEngine(CQuorEngine::of(other));
  // The copy may be of a derived class, which reads the groups' tables: give
  // a parked group its tables back and hold a copy of them instead (see note
  // [active group copy] in QuorGroups.cpp).
  E.settleParked();
  if (cStream != nullptr || !dscanner.empty()) E.relinkDyck();
  // The push stream stays with other; the copy's token text leaves it (see
  // note [push owner] in QuorPush.cpp).
  if (E.cPushOwn != nullptr) {
    E.textOutOfStream();
    E.cPushOwn = nullptr;
  }
}

// Moving the vectors keeps their elements in place, so dscanner stays valid
// here; other is left without a scan so that it cannot reach what it lost.
CQuorScanner::CQuorScanner(CQuorScanner&& other) noexcept
    : QUOR_SCANNER_MEMBERS(QUOR_MOVE) {
  CQuorEngine& E = *new (cEngine) CQuorEngine(std::move(CQuorEngine::of(other)));
  other.dscanner.clear();
  other.cStream = nullptr;
  CQuorEngine::of(other).cPushOwn = nullptr;
  if (E.cPushOwn != nullptr) E.cPushOwn->cOwner = this;
}

void CQuorEngine::swapScanners(CQuorScanner& a, CQuorScanner& other) noexcept {
  using std::swap;
  CQuorScanner& s = a;
#define QUOR_SWAP_OF(m) swap(s.m, other.m)
  QUOR_SCANNER_MEMBERS(QUOR_SWAP_OF);
#undef QUOR_SWAP_OF
  of(a).swapState(of(other));
  if (of(a).cPushOwn != nullptr) of(a).cPushOwn->cOwner = &a;
  if (of(other).cPushOwn != nullptr) of(other).cPushOwn->cOwner = &other;
}

// Through a temporary, so that assigning from one's own sub-scanner works.
CQuorScanner& CQuorScanner::operator=(const CQuorScanner& other) {
  if (this != &other) {
    CQuorScanner copy(other);
    CQuorEngine::swapScanners(*this, copy);
  }
  return *this;
}

CQuorScanner& CQuorScanner::operator=(CQuorScanner&& other) noexcept {
  if (this != &other) {
    CQuorScanner moved(std::move(other));
    CQuorEngine::swapScanners(*this, moved);
  }
  return *this;
}

CQuorScanner::~CQuorScanner() {
  CQuorEngine::of(*this).releasePush(false);
  CQuorEngine::of(*this).~CQuorEngine();
}

void CQuorEngine::relinkDyck() {
  S().dscanner.clear();
  if (S().GrpScn.empty())
    enterDyckTokens(S());
  else if (S().Group >= 0 && static_cast<size_t>(S().Group) < S().GrpScn.size())
    enterDyckTokens(S().GrpScn[static_cast<size_t>(S().Group)]);
}

void CQuorEngine::enterDyckTokens(CQuorScanner& owner) {
  // Pairing is by position; a derived class may leave the lists uneven.
  size_t n = std::min(owner.dyckidx.size(), owner.dyckpat.size());
  for (size_t i = 0; i < n; ++i) S().dscanner[owner.dyckidx[i]] = &owner.dyckpat[i];
}

// See note [fast walk] in QuorEngine.cpp. An entry holds the target's row
// offset (target * 256), or -1 for no transition, so the walk does one load
// and one test per character; byte 0 (the end of the text) never has one.
// lf marks the states that a path over a line feed reaches, so a token
// ending elsewhere needs no search for line feeds. A state's row is filled edge by
// edge in list order: the search takes the first edge whose bound is not
// above the byte, so an edge decides the bytes from its bound up to the
// lowest bound decided so far. What is decided is always a run up to 255, so
// one pass per state gives every byte the search's answer. Tables the fast
// walk cannot trust with plain indexing (a target outside the states or the
// StaFin entries, rows too large, or lists that never cover the bytes and
// would make this pass long) keep the general walk.
void CQuorEngine::buildRows(bool utf8Cols) {
  const size_t nStates = S().StaEdg.size();
  const size_t nEdges = std::min(S().EdgeC.size(), S().EdgeS.size());
  const size_t limit = std::min(nStates, S().StaFin.size());
  dropOwnRows();
  cRowsTried = true;
  if (nStates == 0 || nStates > 65536 || S().StaFin.empty()) return;  // offsets fit in 31 bits
  std::shared_ptr<ByteRows> made;
  try {
    made.reset(new ByteRows);
    made->next.assign(nStates * 256, -1);
    made->act.assign(nStates, 0);
  } catch (...) {
    return;
  }
  std::vector<int32_t>& next = made->next;
  size_t work = 0;
  const size_t budget = 16 * (nStates * 256 + nEdges);
  for (size_t s = 0; s < nStates; ++s) {
    int32_t* row = &next[s * 256];
    long lo = 256;
    for (long k = S().StaEdg[s]; k >= 0 && static_cast<size_t>(k) < nEdges && lo > 1; ++k) {
      if (++work > budget) return;
      long bound = static_cast<long>(static_cast<int>(S().EdgeC[static_cast<size_t>(k)]));
      if (bound < 1) bound = 1;
      if (bound >= lo) continue;
      long target =
          S().EdgeS[static_cast<size_t>(k)] > 0 ? S().EdgeS[static_cast<size_t>(k)] - 1 : -1;
      if (target >= static_cast<long>(limit)) return;
      const int32_t entry = target >= 0 ? static_cast<int32_t>(target * 256) : -1;
      for (long c = bound; c < lo; ++c) row[c] = entry;
      lo = bound;
    }
  }
  // Forward over the transitions from state 0: a state is marked kLF when
  // it is entered on a line feed or from a state so marked, kHigh the same
  // for the bytes of 0x80 and above.
  const char kLF = 1, kHigh = 2;
  std::vector<char> mark(nStates, 0);
  try {
    std::vector<char> seen(nStates, 0);
    std::vector<size_t> todo = {0};
    seen[0] = 1;
    while (!todo.empty()) {
      size_t s = todo.back();
      todo.pop_back();
      for (size_t c = 1; c < 256; ++c) {
        int32_t e = next[s * 256 + c];
        if (e < 0) continue;
        size_t t = static_cast<size_t>(e) / 256;
        const char m = static_cast<char>(mark[s] | (c == '\n' ? kLF : 0) | (c >= 0x80 ? kHigh : 0));
        if (!seen[t] || (m & ~mark[t]) != 0) {
          seen[t] = 1;
          mark[t] = static_cast<char>(mark[t] | m);
          todo.push_back(t);
        }
      }
    }
  } catch (...) {
    return;
  }
  std::vector<char> drop;
  try {
    dropStates(drop);
  } catch (...) {
    drop.clear();
  }
  for (size_t s = 0; s < nStates; ++s) {
    const short tok = s < S().StaFin.size() ? S().StaFin[s] : 0;
    const unsigned char f = tok > 0 && static_cast<size_t>(tok) < S().Flags.size()
                                ? S().Flags[static_cast<size_t>(tok)]
                                : 0;
    uint32_t a = static_cast<uint16_t>(tok);
    if (s < drop.size() && drop[s] != 0) a |= kActDrop;
    if (tok > 0 && static_cast<size_t>(tok) < S().Flags.size() &&
        (f & (SCN_FLG_IgnoreCase | SCN_FLG_PatternToken)) == 0)
      a |= kActPlain;
    if ((f & SCN_FLG_IgnoreToken) != 0) a |= kActIgnore;
    if ((mark[s] & kLF) != 0) a |= kActLF | kActCount;
    if ((mark[s] & kHigh) != 0) a |= utf8Cols ? kActHigh | kActCount : kActHigh;
    made->act[s] = a;
  }
  // See note [run skips] in QuorRunSkip.h: the slots go before the act
  // entries, the last made first.
  size_t slots = 0;
  if (QUOR_RUN_SKIPS) {
    std::vector<uint32_t> made_slots;
    bool stay[256];
    uint32_t slot[kRunSkipWords];
    try {
      for (size_t s = 0; s < nStates && slots < kMaxRunSkips; ++s) {
        const int32_t self = static_cast<int32_t>(s * 256);
        for (size_t c = 0; c < 256; ++c) stay[c] = next[s * 256 + c] == self;
        if (!makeRunSkip(stay, slot)) continue;
        made_slots.insert(made_slots.end(), slot, slot + kRunSkipWords);
        made->act[s] |= static_cast<uint32_t>(++slots) << kActSlotShift;
      }
      // Slot k (from 1) ends up at act - kRunSkipWords * k.
      std::vector<uint32_t> act(slots * kRunSkipWords + nStates);
      for (size_t k = 1; k <= slots; ++k)
        std::copy_n(made_slots.begin() + static_cast<long>((k - 1) * kRunSkipWords), kRunSkipWords,
                    act.begin() + static_cast<long>((slots - k) * kRunSkipWords));
      std::copy(made->act.begin(), made->act.end(),
                act.begin() + static_cast<long>(slots * kRunSkipWords));
      made->act.swap(act);
    } catch (...) {
      return;
    }
  }
  const std::shared_ptr<const ByteRows> owner(std::move(made));
  cRows = std::shared_ptr<const int32_t>(owner, owner->next.data());
  cRowsAct = std::shared_ptr<const uint32_t>(owner, owner->act.data() + slots * kRunSkipWords);
}

// See note [an ignored token keeps little] in QuorEngine.cpp: marks in
// drop the states from which every walk, over any character, ends in a
// state that accepts an ignored token (the state itself included). The
// transitions are the edge search's, code points above 255 too; a state
// that can reach one accepting nothing or another token is not marked.
// Leaves drop empty (nothing marked) for lists too long to follow.
void CQuorEngine::dropStates(std::vector<char>& drop) const {
  const size_t nStates = std::min(S().StaEdg.size(), S().StaFin.size());
  const size_t nEdges = std::min(S().EdgeC.size(), S().EdgeS.size());
  const size_t budget = 16 * (nStates * 256 + nEdges);
  size_t work = 0;
  // The targets of state s, as the search gives them, to each(t).
  auto targets = [&](size_t s, auto&& each) {
    long lo = LONG_MAX;
    for (long k = S().StaEdg[s]; k >= 0 && static_cast<size_t>(k) < nEdges && lo > 1; ++k) {
      if (++work > budget) return false;
      long bound = static_cast<long>(static_cast<int>(S().EdgeC[static_cast<size_t>(k)]));
      if (bound < 1) bound = 1;
      if (bound >= lo) continue;
      lo = bound;
      const long t = S().EdgeS[static_cast<size_t>(k)] - 1;
      if (t >= 0) each(static_cast<size_t>(t));
    }
    return true;
  };
  // Their sources, by target: from[at[t], at[t + 1]).
  std::vector<size_t> at(nStates + 3, 0);
  for (size_t s = 0; s < nStates; ++s)
    if (!targets(s, [&](size_t t) { ++at[std::min(t, nStates) + 2]; })) return;
  for (size_t t = 2; t < at.size(); ++t) at[t] += at[t - 1];
  std::vector<uint32_t> from(at.back());
  work = 0;
  for (size_t s = 0; s < nStates; ++s)
    targets(s, [&](size_t t) { from[at[std::min(t, nStates) + 1]++] = static_cast<uint32_t>(s); });
  // Backwards from every state that keeps its text, or that the edges
  // leave the tables for.
  std::vector<char> keep(nStates, 0);
  std::vector<size_t> todo;
  for (size_t s = 0; s <= nStates; ++s) {
    const short tok = s < nStates ? S().StaFin[s] : 0;
    if (tok > 0 && (flagsOf(tok) & SCN_FLG_IgnoreToken) != 0) continue;
    if (s < nStates) keep[s] = 1;
    todo.push_back(s);
  }
  while (!todo.empty()) {
    const size_t t = todo.back();
    todo.pop_back();
    for (size_t j = at[t]; j < at[t + 1]; ++j) {
      const uint32_t s = from[j];
      if (keep[s] == 0) {
        keep[s] = 1;
        todo.push_back(s);
      }
    }
  }
  drop.assign(nStates, 0);
  for (size_t s = 0; s < nStates; ++s) drop[s] = static_cast<char>(keep[s] == 0);
}

void CQuorEngine::dropRows() {
  dropOwnRows();
  cSwitchTo.clear();
  for (CQuorScanner& g : S().GrpScn) CQuorEngine::of(g).dropRows();
  for (CQuorScanner& d : S().dyckpat) CQuorEngine::of(d).dropRows();
}

long CQuorEngine::tokenKey(short grp, short tok) {
  unsigned long bits = (static_cast<unsigned long>(static_cast<unsigned short>(grp)) << 16) |
                       static_cast<unsigned short>(tok);
  // A 32-bit signed value: without groups (grp -1) every key is negative.
  return bits >= 0x80000000UL ? static_cast<long>(bits) - 0x100000000L : static_cast<long>(bits);
}

long CQuorEngine::currentKey() const {
  return tokenKey(S().GrpScn.empty() ? -1 : S().Group, S().cTok);
}

// ---- Builders

void CQuorScanner::setLanguage(std::string Language) { Name = std::move(Language); }
void CQuorScanner::addToken(std::string Token) { TokId.push_back(std::move(Token)); }
void CQuorScanner::addTokenFlags(unsigned char Flag) { Flags.push_back(Flag); }
void CQuorScanner::addFinalState(short Token) { StaFin.push_back(Token); }
void CQuorScanner::addFirstEdge(long FirstEdge) { StaEdg.push_back(FirstEdge); }
void CQuorScanner::addEdgeState(long State) { EdgeS.push_back(State); }
void CQuorScanner::addEdgeChar(wchar_t Character) { EdgeC.push_back(Character); }
void CQuorScanner::addDyckToken(short Token) { dyckidx.push_back(Token); }
void CQuorScanner::addDyckScanner(CQuorScanner& Scanner) { dyckpat.push_back(Scanner); }
void CQuorScanner::addDyckScanner() { dyckpat.emplace_back(false); }
void CQuorScanner::addSwitchToken(short Token, short Group) {
  CQuorEngine& E = CQuorEngine::of(*this);
  Switch[Token] = Group;
  E.cSwitchTo.clear();
}
void CQuorScanner::addGroupScanner(CQuorScanner& Scanner) { GrpScn.push_back(Scanner); }
void CQuorScanner::addGroupScanner() { GrpScn.emplace_back(false); }

CQuorScanner* CQuorScanner::currentGroupScanner() {
  return GrpScn.empty() ? this : &GrpScn.back();
}

CQuorScanner* CQuorScanner::currentDyckScanner() {
  CQuorScanner* group = currentGroupScanner();
  return group->dyckpat.empty() ? nullptr : &group->dyckpat.back();
}

// ---- Queries

// The string queries answer "" when their copy cannot be allocated.
std::string CQuorScanner::getLanguage() {
  try {
    return Name;
  } catch (...) {
    return std::string();
  }
}

short CQuorScanner::getGroups() { return static_cast<short>(GrpScn.size()); }

std::string CQuorScanner::getGroupID(short GrpIdx) {
  if (GrpIdx < 0 || static_cast<size_t>(GrpIdx) >= GrpScn.size()) return std::string();
  try {
    return GrpScn[static_cast<size_t>(GrpIdx)].Name;
  } catch (...) {
    return std::string();
  }
}

short CQuorScanner::getTokens(short GrpIdx) {
  if (GrpIdx == -1) return static_cast<short>(TokId.size());
  if (GrpIdx < 0 || static_cast<size_t>(GrpIdx) >= GrpScn.size()) return -1;
  return static_cast<short>(GrpScn[static_cast<size_t>(GrpIdx)].TokId.size());
}

std::string CQuorScanner::getTokenID(short TokIdx, short GrpIdx) {
  const std::vector<std::string>* names = nullptr;
  if (GrpIdx == -1) {
    names = &TokId;
  } else if (GrpIdx >= 0 && static_cast<size_t>(GrpIdx) < GrpScn.size()) {
    names = &GrpScn[static_cast<size_t>(GrpIdx)].TokId;
  }
  if (names == nullptr || TokIdx < 0 || static_cast<size_t>(TokIdx) >= names->size())
    return std::string();
  try {
    return (*names)[static_cast<size_t>(TokIdx)];
  } catch (...) {
    return std::string();
  }
}

bool CQuorScanner::LookaheadEnabled() { return lookahead; }

int CQuorScanner::tableAlphabet() const {
  const CQuorEngine& E = CQuorEngine::of(*this);
  return E.cAlphabet >= 0 ? E.cAlphabet : SCN_ALPHABET_Bytes;
}

bool CQuorScanner::setLookahead(bool on) {
  CQuorEngine& E = CQuorEngine::of(*this);
  if (cStream != nullptr) return false;
  lookahead = on;
  E.cDead.clear();
  return true;
}

}  // namespace quor
