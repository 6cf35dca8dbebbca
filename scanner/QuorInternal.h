// The token engine's own types and small helpers, shared by the runtime's
// sources and by no user: the skip places, the byte rows, the record of
// failed walks, the in-place window over an exact stream, and the checks
// that decide which walk runs. Kept out of <quor/QuorScanner.h> so that it
// reads as the manual and a change here rebuilds no user.

#ifndef QUOR_INTERNAL_H
#define QUOR_INTERNAL_H

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <deque>
#include <memory>
#include <set>
#include <typeinfo>
#include <utility>

#include "QuorEngine.h"
#include "QuorRunSkip.h"
#include "QuorUtf8Group.h"

// A test whose other branch is laid out of the way.
#if defined(__GNUC__)
#define QUOR_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define QUOR_UNLIKELY(x) (x)
#endif

namespace quor {

// Where skipped characters broke the one-column-per-character count: the
// character at index at (of the token text, or of bbuffer) is at line and
// col and at offset off of the stream. Kept only while a skip set is in
// use; see note [positions after skipped characters] in QuorEngine.cpp.
struct SkipPlace {
  size_t at;
  long line;
  long col;
  long off;
};

// The places of cSkipPos and bSkipPos, kept compactly: an entry holds the
// last of a run of places on one line, and the steps from the first place
// of the run to it. On one line a place's column moves with its offset, so
// a step is the change of at and of off, and a step taken again and again
// (a blank skipped every other character) is stored once with its count.
// A stretch of skipped characters given back thus costs 8 bytes a place
// at most, and nothing a place where the spacing repeats.
struct CQuorEngine::SkipPos {
  SkipPlace end;  // the run's last place
  struct Step {
    int16_t at, off;
    uint32_t times;
  };
  std::vector<Step> steps;

  // Appends place p to the list.
  static void push(std::vector<SkipPos>& list, const SkipPlace& p) {
    if (!list.empty()) {
      SkipPos& run = list.back();
      const SkipPlace& q = run.end;
      const long dAt = static_cast<long>(p.at) - static_cast<long>(q.at);
      const long dOff = p.off - q.off;
      if (p.line == q.line && p.col - q.col == dOff && dAt >= INT16_MIN && dAt <= INT16_MAX &&
          dOff >= INT16_MIN && dOff <= INT16_MAX) {
        if (!run.steps.empty() && run.steps.back().at == dAt && run.steps.back().off == dOff &&
            run.steps.back().times < UINT32_MAX)
          ++run.steps.back().times;
        else
          run.steps.push_back({static_cast<int16_t>(dAt), static_cast<int16_t>(dOff), 1});
        run.end = p;
        return;
      }
    }
    list.push_back({p, {}});
  }

  // The last place of a non-empty list.
  static const SkipPlace& last(const std::vector<SkipPos>& list) {
    return list.back().end;
  }

  // Drops the last place of a non-empty list.
  static void pop(std::vector<SkipPos>& list) {
    SkipPos& run = list.back();
    if (run.steps.empty()) {
      list.pop_back();
      return;
    }
    SkipPos::Step& step = run.steps.back();
    run.end.at = static_cast<size_t>(static_cast<long>(run.end.at) - step.at);
    run.end.off -= step.off;
    run.end.col -= step.off;
    if (--step.times == 0) run.steps.pop_back();
  }

  // The last place of the list whose at is at most k, for a list whose at
  // rises from place to place (cSkipPos); false when there is none.
  static bool atMost(const std::vector<SkipPos>& list, size_t k, SkipPlace& found) {
    for (size_t r = list.size(); r > 0; --r) {
      const SkipPos& run = list[r - 1];
      SkipPlace p = run.end;
      if (p.at <= k) {
        found = p;
        return true;
      }
      for (size_t j = run.steps.size(); j > 0; --j) {
        const SkipPos::Step& step = run.steps[j - 1];
        if (step.at <= 0) return false;  // not rising: cannot happen for cSkipPos
        // The step's places lie at p.at - t * step.at for t = 1 .. times.
        const size_t t =
            std::min<size_t>(step.times, (p.at - k + static_cast<size_t>(step.at) - 1) /
                                             static_cast<size_t>(step.at));
        p.at -= t * static_cast<size_t>(step.at);
        p.off -= static_cast<long>(t) * step.off;
        p.col -= static_cast<long>(t) * step.off;
        if (p.at <= k) {
          found = p;
          return true;
        }
      }
    }
    return false;
  }
};

// The byte rows of a scanner's automaton: the target of state s on byte c
// at s * 256 + c (as the target's row offset), -1 for none, made from the
// edge lists by their own search. See note [fast walk] in QuorEngine.cpp.
// Never changed once made, so copies of a scanner share them (cRows and
// cRowsAct point into one ByteRows they own together, so the walk reads
// each in one step); a copy made for each file or thread copies no 1 KiB a
// state.
struct CQuorEngine::ByteRows {
  std::vector<int32_t> next;
  std::vector<uint32_t> act;  // per state: its token and kAct bits
};

// A state's act entry: the token it yields (as 16 unsigned bits), whether
// that token needs none of the token routine's steps (plain), whether it is
// ignored, whether a path over a line feed reaches the state, whether one
// over a byte of 0x80 or above does, and whether the position after a text
// ending there must be counted: kActLF, or kActHigh in the rows of a UTF-8
// table (see note [UTF-8 columns] in QuorUtf8Group.h); else the column
// moves by the text's length. One test serves both tables alike.
// kActDrop: every walk from the state ends in one that accepts an ignored
// token, so the text read so far may go (note [an ignored token keeps
// little] in QuorEngine.cpp).
// The characters walkGeneral() walks between two chances to let the text go.
constexpr size_t kDropAt = size_t(1) << 16;
constexpr uint32_t kActTok = 0xFFFF, kActPlain = 1u << 16, kActIgnore = 1u << 17, kActLF = 1u << 18,
                   kActHigh = 1u << 19, kActCount = 1u << 20, kActDrop = 1u << 21;
// The run skip's slot (QuorRunSkip.h) takes the bits above these.
static_assert(kActDrop < (1u << kActSlotShift), "an act bit lies in the skip slot");

// cSwitchTo: the group after a token, kSwitchUnknown where the group's
// Switch map was not consulted yet; emptied whenever Switch gains an entry.
constexpr short kSwitchUnknown = -2;

// See note [no walk fails twice] in QuorDead.cpp: the dead (index, state)
// pairs of one group, kept in two compact parts. first holds, per index
// from base on, the first state found dead there (+1; 0 for none), in
// chunks of kChunk entries of one, two or four bytes (as the group's state
// count needs), so a run of one failed walk costs a byte a character for
// most tables, and nothing for a chunk whose entries are all one (a
// stretch the walk crossed in one state: fill holds it, the chunk's
// vector is empty). Other states dead at the same index are kept only at every
// kEvery-th index, in more: per such index a list of states, or a bit per
// state once the list would be longer: a walk that repeats a failed one
// follows its path and so meets one of them within kEvery characters, and
// a walk in a cycle of k states costs k pairs per kEvery characters
// instead of k per character.
struct CQuorEngine::DeadPairs {
  static constexpr long kChunk = 1 << 12;
  static constexpr long kEvery = 8;
  long lo = 0;       // no index below lo is asked for again
  long base = 0;     // index of the first entry of first.front()
  int width = 0;     // bytes per entry of first, 0 until the first add
  std::deque<std::vector<unsigned char>> first;
  std::deque<uint32_t> fill;  // per chunk: its every entry, where its vector is empty
  size_t nStates = 0;
  long moreBase = 0;  // index / kEvery of more.front()
  std::deque<std::vector<uint32_t>> more;  // states, or kBits and a bit per state
  size_t moreCount = 0;                    // entries of more ever filled
  static constexpr uint32_t kBits = 0xFFFFFFFF;

  bool empty() const { return first.empty(); }
  // Entry idx of first, 0 when there is none.
  QUOR_ALWAYS_INLINE uint32_t firstAt(long idx) const {
    const unsigned long i = static_cast<unsigned long>(idx - base);
    if (idx < base || i >= first.size() * static_cast<unsigned long>(kChunk)) return 0;
    const std::vector<unsigned char>& chunk = first[i / kChunk];
    return chunk.empty() ? fill[i / kChunk] : entry(chunk.data(), i % kChunk);
  }
  QUOR_ALWAYS_INLINE uint32_t entry(const unsigned char* chunk, size_t j) const {
    if (width == 1) return chunk[j];
    if (width == 2) return reinterpret_cast<const uint16_t*>(chunk)[j];
    return reinterpret_cast<const uint32_t*>(chunk)[j];
  }
  QUOR_ALWAYS_INLINE bool has(long idx, int32_t state) const {
    const uint32_t v = firstAt(idx);
    if (v == static_cast<uint32_t>(state) + 1) return true;
    return v != 0 && moreCount != 0 && (idx & (kEvery - 1)) == 0 && hasMore(idx, state);
  }
  // has() for a walk that asks for idx, idx + 1, ...: the chunk it is in is
  // looked up once.
  struct Cursor {
    const DeadPairs* d;
    long lo = 1, hi = 0;  // the indices chunk covers
    const unsigned char* chunk = nullptr;  // null: every entry is all
    uint32_t all = 0;
    explicit Cursor(const DeadPairs* dead) : d(dead) {}
    QUOR_ALWAYS_INLINE bool has(long idx, int32_t state) {
      if (idx < lo || idx >= hi) {
        if (d == nullptr || !seek(idx)) return false;
      }
      const uint32_t v = chunk != nullptr ? d->entry(chunk, static_cast<size_t>(idx - lo)) : all;
      if (v == static_cast<uint32_t>(state) + 1) return true;
      return v != 0 && d->moreCount != 0 && (idx & (kEvery - 1)) == 0 && d->hasMore(idx, state);
    }
    bool seek(long idx) {
      const unsigned long i = static_cast<unsigned long>(idx - d->base);
      if (idx < d->base || i >= d->first.size() * static_cast<unsigned long>(kChunk)) return false;
      lo = d->base + static_cast<long>(i / kChunk) * kChunk;
      hi = lo + kChunk;
      const std::vector<unsigned char>& c = d->first[i / kChunk];
      chunk = c.empty() ? nullptr : c.data();
      all = d->fill[i / kChunk];
      return true;
    }
  };
  QUOR_ALWAYS_INLINE void add(long idx, int32_t state, size_t nStates) {
    if (idx < lo || state < 0) return;  // below the current token: never entered again
    const uint32_t v = static_cast<uint32_t>(state) + 1;
    if (first.empty() || idx >= base + static_cast<long>(first.size()) * kChunk) {
      if (!grow(idx, nStates)) return;
    } else if (idx < base) {
      return;
    }
    const long i = idx - base;
    const size_t ci = static_cast<size_t>(i / kChunk);
    if (first[ci].empty()) {
      if (fill[ci] == v) return;
      if (fill[ci] != 0 && (idx & (kEvery - 1)) != 0) return;  // a second state, not kept here
      own(ci);
    }
    unsigned char* chunk = first[ci].data();
    const size_t j = static_cast<size_t>(i % kChunk);
    uint32_t old;
    if (width == 1) {
      if (v > 0xFF) return;  // the tables changed
      old = chunk[j];
      if (old == 0) chunk[j] = static_cast<unsigned char>(v);
    } else if (width == 2) {
      if (v > 0xFFFF) return;
      old = reinterpret_cast<uint16_t*>(chunk)[j];
      if (old == 0) reinterpret_cast<uint16_t*>(chunk)[j] = static_cast<uint16_t>(v);
    } else {
      old = reinterpret_cast<uint32_t*>(chunk)[j];
      if (old == 0) reinterpret_cast<uint32_t*>(chunk)[j] = v;
    }
    if (old != 0 && old != v && (idx & (kEvery - 1)) == 0) addMore(idx, state);
  }
  void pruneBelow(long idx);

  bool hasMore(long idx, int32_t state) const;
  bool grow(long idx, size_t states);
  unsigned char* own(size_t ci);
  template <typename Entry>
  static void recordRun(DeadPairs& dead, const int32_t* rows, const unsigned char* text,
                        int32_t& row, long& c, long stop, Entry* slot, long idx);

 private:
  void addMore(long idx, int32_t state);
};

// Where walkGeneral() reads its characters (see there).
constexpr int kReadVirtual = 0, kReadUtf8 = 1, kReadAgain = 2;

// Where a push scan's token stopped for bytes (CQuorEngine::Held::at);
// see note [held walk] in QuorPush.cpp.
constexpr unsigned char kHeldNone = 0,
                        kHeldStart = 1,     // the first character, the token started
                        kHeldFast = 2,      // walkFast() at a refill
                        kHeldWalk = 3,      // walkGeneral() over the token automaton
                        kHeldChar = 4,      // after a character that starts no token
                        kHeldDyckWalk = 5,  // a Dyck pass's walk
                        kHeldDyckChar = 6,  // after a Dyck pass's character of content
                        kHeldFirst = 7;     // the scan's first character, before any step

// Whether the character just read is the end of a push stream's bytes so
// far, not of its input: the token waits for more.
inline bool CQuorEngine::runDry() const { return cPushing != nullptr && cPushing->cDry; }

// Whether nothing given back waits to be read again.
inline bool CQuorEngine::backEmpty() const { return S().bbuffer.empty() && !cAgainOn; }

// See note [state at a token boundary] in QuorState.cpp. Assigns in place, so a state
// taken at every token (as a push scan does) reuses its storage.
inline void CQuorEngine::markState(CQuorScanState& State) const {
  State.cOffset = cIdx + cSkipped;
  State.cLine = S().nLine;
  State.cCol = S().nCol;
  State.cTok = S().cTok;
  State.cGroup = S().GrpScn.empty() ? -1 : S().Group;
  State.cPatTok = S().cPatTok;
  State.cPatGrp = S().cPatGrp;
  State.cLookahead = S().lookahead;
  State.cUtf8Seq = cUtf8Seq;
  // Most scans have neither: clearing costs less than the assignment.
  if (S().GroupStack.empty())
    State.cStack.clear();
  else
    State.cStack = S().GroupStack;
  if (S().cPatSym.empty())
    State.cPatSym.clear();
  else
    State.cPatSym = S().cPatSym;
}

// What plainToken() did; see note [plain tokens] in QuorEngine.cpp.
enum CQuorEngine::PlainResult : int {
  kPlainReady,       // a token is ready
  kPlainNotStarted,  // the token routine must do it all
  kPlainStarted,     // ... all but the group step at the start
  kPlainFailed,      // a group switch failed
};

// The case folding of a folding token's text, one character at a time.
// Follows the C library's current locale; the runtime sets none.
inline int foldByte(int u) { return std::isupper(u) ? std::tolower(u) : u; }
inline wchar_t foldWide(wchar_t c) {
  return std::iswupper(static_cast<wint_t>(c)) ? static_cast<wchar_t>(std::towlower(c)) : c;
}

// Flag bits of token t in the active table; 0 when t has no entry.
inline unsigned char CQuorEngine::flagsOf(long t) const {
  return t >= 0 && static_cast<size_t>(t) < S().Flags.size() ? S().Flags[static_cast<size_t>(t)]
                                                             : 0;
}

// Whether the walk of this scanner in lookahead mode may stop at a dead
// pair (see note [no walk fails twice]): always for this very class, for a
// derived one while its steps pass the checks (note [derived walks]).
inline bool CQuorEngine::memoWalk() const {
  return S().lookahead && (&typeid(S()) == &typeid(CQuorScanner) || !cRecordOff);
}

// Whether the walks of this scan check a derived class's steps: lookahead
// mode, a derived class, no check failed yet (note [derived walks]).
inline bool CQuorEngine::checksWalks() const {
  return S().lookahead && !cRecordOff && &typeid(S()) != &typeid(CQuorScanner);
}

// The base's reader or give-back is done: what it left is cC and bbuffer now.
inline void CQuorEngine::markRead() {
  cReadC = S().cC;
  cReadBack = S().bbuffer.size();
}

// Whether cC and bbuffer are as the base's reader or give-back left them.
inline bool CQuorEngine::readAsBase() const {
  return S().cC == cReadC && S().bbuffer.size() == cReadBack;
}

// A check failed: no walk of this scan uses the record or adds to it. The
// record itself goes at the next token's start, where no walk points into it.
inline void CQuorEngine::dropRecord() { cRecordOff = true; }

// Drops this scanner's own byte rows (its active tables changed).
inline void CQuorEngine::dropOwnRows() {
  cRows.reset();
  cRowsAct.reset();
  cRowsTried = false;
}

// Whether Stream is exactly a CQuorStringStream, CQuorFileStream or
// CQuorPushStream, all narrow streams. Comparing the type_info addresses may
// miss an exact match across shared libraries; that only costs speed.
inline bool CQuorEngine::exactStream(CQuorStream* Stream) {
  if (Stream == nullptr) return false;
  const std::type_info* type = &typeid(*Stream);
  if (type == &typeid(CQuorStringStream)) return true;
  if (type == &typeid(CQuorFileStream)) return true;
  return type == &typeid(CQuorPushStream);
}

// Whether this scanner is exactly a CQuorScanner and its stream one of the
// exact streams, so that no override can be in play.
inline bool CQuorEngine::exactTypes() const {
  return &typeid(S()) == &typeid(CQuorScanner) && exactStream(S().cStream);
}

// Edge search, shared by the token walk and the Dyck walk: the target state
// of state s on character c, or -1 for none. Every index is bounds-checked
// here, so tables built in code by derived classes are safe as well.
inline long CQuorEngine::edgeTarget(const long* staEdg, size_t nStates, const wchar_t* edgeC,
                                    const long* edgeS, size_t nEdges, long s, int c) {
  if (s < 0 || static_cast<size_t>(s) >= nStates) return -1;
  long k = staEdg[s];
  if (k < 0) return -1;
  for (size_t e = static_cast<size_t>(k); e < nEdges; ++e)
    if (static_cast<int>(edgeC[e]) <= c) return edgeS[e] > 0 ? edgeS[e] - 1 : -1;
  return -1;
}

// Moves (line, col) over one character: a line feed starts a line.
QUOR_ALWAYS_INLINE void stepPosition(int c, long& line, long& col) {
  if (c == '\n') {
    ++line;
    col = 1;
  } else {
    ++col;
  }
}

// Moves (line, col) over the characters of text[0, n).
inline void advanceOver(const char* text, size_t n, long& line, long& col) {
  const char* end = text + n;
  const char* lf = nullptr;
  if (n < 32) {
    for (const char* q = text; q < end; ++q)
      if (*q == '\n') lf = q, ++line;
    if (lf == nullptr) {
      col += static_cast<long>(n);
      return;
    }
  } else {
    lf = static_cast<const char*>(std::memchr(text, '\n', n));
    if (lf == nullptr) {
      col += static_cast<long>(n);
      return;
    }
    for (;;) {
      ++line;
      const char* next =
          static_cast<const char*>(std::memchr(lf + 1, '\n', static_cast<size_t>(end - lf - 1)));
      if (next == nullptr) break;
      lf = next;
    }
  }
  col = 1 + static_cast<long>(end - lf - 1);
}

// Settles (col, seq) against c, the character read after them: a byte, or
// 0 for the end of the input (see note [UTF-8 columns]).
inline void utf8SettleOn(long& col, unsigned& seq, int c) {
  if (seq == 0) return;
  const int next[1] = {c};
  utf8Settle(col, seq, next, 1);
}

// How the position of a UTF-8 table's scan moves over a text: its column
// after it, and the lines it holds << 16 | the sequence carried after it.
// Two words, so that it comes back in registers and the walks' positions
// stay in theirs.
struct Utf8Move {
  long col;
  long linesSeq;
};
const int kUtf8NoNext = -1;
// Moves (col, seq) over text[0, n), as utf8Step() over each byte does, then
// settles them against next, the character after it (kUtf8NoNext: not
// read yet). Out of line: for the walks, a call where the byte rows say a
// text may hold more than ASCII characters without line feeds.
Utf8Move utf8Moved(const char* text, size_t n, long col, unsigned seq, int next);
QUOR_ALWAYS_INLINE void utf8MoveOver(const char* text, size_t n, long& line, long& col,
                                     unsigned& seq, int next) {
  // Most tokens of a UTF-8 table are short and ASCII (an identifier whose
  // state a letter above ASCII also reaches): one pass here, no call.
  if (seq == 0 && n <= 16) {
    unsigned any = 0;
    bool lf = false;
    for (size_t i = 0; i < n; ++i) {
      const unsigned b = static_cast<unsigned char>(text[i]);
      any |= b;
      lf |= b == '\n';
    }
    if (any < 0x80 && !lf) {
      col += static_cast<long>(n);
      return;
    }
  }
  const Utf8Move m = utf8Moved(text, n, col, seq, next);
  line += m.linesSeq >> 16;
  col = m.col;
  seq = static_cast<unsigned>(m.linesSeq & 0xFFFF);
}

// The bytes a stream of an exact type holds in memory: data[pos, end) are
// next, and data[end] is always 0. The window is read in place and its end
// handed back; sgetc() then refills it (or ends the stream) as it would.
struct CQuorEngine::ByteWindow {
  const unsigned char* data = nullptr;
  size_t pos = 0, end = 0;
  CQuorStringStream* text = nullptr;
  CQuorFileStream* file = nullptr;

  // Requires exactStream(stream). A push stream holds its bytes as a
  // string stream holds its text, so the two take one branch.
  explicit ByteWindow(CQuorStream* stream) {
    if (&typeid(*stream) != &typeid(CQuorFileStream)) {
      text = static_cast<CQuorStringStream*>(stream);
      data = reinterpret_cast<const unsigned char*>(text->txt.c_str());
      end = text->txt.size();
      pos = text->pos < 0 ? end : std::min(static_cast<size_t>(text->pos), end);
    } else {
      file = static_cast<CQuorFileStream*>(stream);
      if (file->cBuf == nullptr) return;  // no buffer: the general walk
      data = reinterpret_cast<const unsigned char*>(file->cBuf);
      end = std::min(file->cEnd, file->cSize);
      pos = std::min(file->cPos, end);
    }
  }
  // The stream has delivered data[0, p).
  void deliver(size_t p) {
    if (text != nullptr)
      text->pos = static_cast<long>(p);
    else
      file->cPos = p;
  }
};

// The target of state s on character c over this scanner's active tables,
// or -1: its byte rows (cRows, which the caller holds in a local) for a
// code below 256 when they are made, since their answers are the edge
// search's by construction; else the edge search.
QUOR_ALWAYS_INLINE long CQuorEngine::stepOf(const int32_t* rows, long s, int c) const {
  if (rows != nullptr && c > 0 && c < 256) {
    const int32_t e = rows[static_cast<size_t>(s) * 256 + static_cast<size_t>(c)];
    return e < 0 ? -1 : e >> 8;
  }
  return edgeTarget(S().StaEdg.data(), S().StaEdg.size(), S().EdgeC.data(), S().EdgeS.data(),
                    std::min(S().EdgeC.size(), S().EdgeS.size()), s, c);
}

// Whether the scan is in the state plainToken() serves (see note [plain
// tokens] in QuorEngine.cpp); the group step may change it.
inline bool CQuorEngine::plainState() const {
  if (!(S().skipC.empty() && backEmpty() && cSkipPos.empty() && S().cQPatMap.empty() && cRows))
    return false;
  const size_t g = S().GrpScn.empty() || S().Group < 0 ? 0 : static_cast<size_t>(S().Group) + 1;
  return g >= cDead.size() || cDead[g].empty();
}

// Whether groupSwitchStep() after token tok would change nothing, by what
// it found before for tok.
inline bool CQuorEngine::quietSwitch(short tok) const {
  if (tok < 0) return true;
  if (S().Group < 0 || static_cast<size_t>(S().Group) >= S().GrpScn.size()) return false;
  const std::vector<short>& to =
      CQuorEngine::of(S().GrpScn[static_cast<size_t>(S().Group)]).cSwitchTo;
  if (static_cast<size_t>(tok) >= to.size() || to[static_cast<size_t>(tok)] == kSwitchUnknown)
    return false;
  if ((flagsOf(tok) & SCN_FLG_GroupStack) != 0) return false;
  const short target = to[static_cast<size_t>(tok)];
  return target < 0 || target == S().Group;
}

// The next token walked ahead becomes the current one (note [tokens
// walked ahead] in QuorBatch.cpp); nextToken() calls it for most tokens.
inline void CQuorEngine::deliverAhead() {
  CQuorScanner& s = S();
  const CQuorTokenRecord& r = cAhead[cAheadAt++];
  s.cView = cAheadFrom + (r.offset - cAheadOff);
  s.cViewLen = static_cast<size_t>(r.length);
  s.cOff = r.offset;
  s.cTok = r.token;
  cLazyPos = true;
}

// The walk over bytes in place, which every fast path shares: from row (a
// state's row offset) it follows the byte rows while there is a transition
// and returns the row of the last state entered, with at on the first byte
// that has none. The byte after a window or a text is 0, which no row
// continues on, so no bounds test is needed. A run of self loops goes first:
// while the state stays, no load waits for the one before it, so the run
// goes at the speed of the byte reads, and a state with a run skip in the
// act array crosses its run in bulk (note [run skips] in QuorRunSkip.h);
// limit is one past the window's terminating 0.
QUOR_ALWAYS_INLINE int32_t walkRows(const int32_t* rows, const uint32_t* act, int32_t row,
                                    const unsigned char*& at, const unsigned char* limit) {
  const unsigned char* p = at;
  for (;;) {
    const int32_t* r = rows + row;
    if (r[*p] == row) {
#if QUOR_RUN_SKIPS
      const uint32_t slot = act[row >> 8] >> kActSlotShift;
      if (slot != 0) p = skipRun(act - kRunSkipWords * slot, p, limit);
#endif
      while (r[*p] == row) ++p;
    }
    const int32_t next = r[*p];
    if (next < 0) break;
    row = next;
    ++p;
  }
  at = p;
  return row;
}

// walkRows() over the text of the UTF-8 stream, which also stops at any
// byte of 0x80 and above: it starts a sequence for the stream to decode.
// The runs are ASCII stretches between such bytes, too short for skips.
QUOR_ALWAYS_INLINE int32_t walkAsciiRows(const int32_t* rows, int32_t row,
                                         const unsigned char*& at) {
  const unsigned char* p = at;
  for (;;) {
    const int32_t* r = rows + row;
    while (*p < 0x80 && r[*p] == row) ++p;
    if (*p >= 0x80) break;
    const int32_t next = r[*p];
    if (next < 0) break;
    row = next;
    ++p;
  }
  at = p;
  return row;
}

}  // namespace quor

#endif  // QUOR_INTERNAL_H
