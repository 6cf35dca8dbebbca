// The token engine: the longest-match walk over the active automaton, the
// character reader with its skip set and back buffer, positions, ignored and
// case-folded tokens, and the end of a token.
//
// Note [longest match]: the walk follows transitions while there are any and
// the stream has not ended; it never stops early at a final state. The token
// is the StaFin value of the last state entered, so without lookahead a walk
// that passes a final state and stops in a non-final one yields token 0 for
// everything it consumed.
//
// Note [lookahead fallback]: in lookahead mode the walk remembers the last
// final state it passed (text length, position after it, token). If it ends
// in a non-final state, the token falls back to that point and the rest goes
// back to the input through the back buffer.
//
// Note [back buffer]: bbuffer is read from its back before the stream, so a
// give-back pushes the old cC first and then the text from its end, leaving
// the first given-back character on top. Narrow text goes back as unsigned
// byte values, the values the stream delivered, so a byte such as 0xE9 is not
// mistaken for the end of the stream when it is read again.
//
// Note [positions after skipped characters]: without a skip set every
// character read is one column (or a line feed) after the one before, so a
// position is counted, never stored. Skipped characters break that count, and
// a character given back and read again would lose the skipped ones before
// it. So, while a skip set is in use, each place where skipping moved the
// position is kept with the character after it (cSkipPos for the token text,
// bSkipPos for the back buffer); a give-back moves those places over with the
// characters, and reading a character back restores its position. A token's
// line and column are thus always those of its first character in the input.
//
// Note [fast walk]: when the scanner is exactly a CQuorScanner and the stream
// exactly a CQuorStringStream or CQuorFileStream, no override can observe how
// characters are read, so the walk reads the stream's bytes in place and
// follows byte rows (one per state, 256 targets, made at load from the edge
// lists by the same search, so their answers are the search's by
// construction) instead of calling getCharacter() and searching edges per
// character. It takes over only while the back buffer and the skip set are
// empty; positions are counted once per token over its text. Anything else,
// a derived scanner or stream above all, takes the general walk, which calls
// every virtual operation for each character. So there are two walks, each
// specialised at compile time: walkRows() (QuorInternal.h) over bytes in
// place, shared by plain tokens, batches, the fast walk and Dyck passes
// (walkAsciiRows() for the ASCII runs of the UTF-8 stream); and
// walkGeneral(), a character at a time, for the token automaton (with or
// without lookahead, through the virtual reader or straight from an exact
// UTF-8 stream) and for Dyck passes over their sub-scanner's tables.
//
// Note [plain tokens]: most tokens of most scans need none of the token
// routine's steps: no skip set, nothing given back, no quotient, folded,
// pattern or Dyck token, no fallback. For an exact scanner and stream in that
// state, plainToken() (plainUtf8Token() for the UTF-8 stream over a text)
// walks ignored tokens and the next token with the state of the scan in
// locals and writes it back once; QuorPlain.cpp. At the first thing it does
// not serve (the end of the window, a token 0 or a negative token, a token
// with more to do), it writes back the state as it was before that walk and
// leaves the rest to the token routine, which then starts the same walk
// afresh: so its tokens are the routine's by construction.
//
// Note [read again]: an exact CQuorScanner over a narrow stream with no
// skip set gives back without copying: the token text becomes cAgain as it
// is (its storage moved, not copied), read again from cAgainAt on and then
// cAgainEnd, the current character of the give-back, before bbuffer and the
// stream; a give-back of characters read from cAgain moves cAgainAt back.
// It is bbuffer's order in a byte a character, so a walk that falls back
// from the end of a long stretch keeps the stretch once, and the walks
// that read it again read it in place. No derived class can see it (it
// exists for an exact scanner only), and a new scan moves what is left of
// it to bbuffer.
//
// Note [a walk ends inside a character]: over UTF-8 bytes the automaton
// follows a character's first bytes as long as some character it takes
// begins with them, so a walk can stop inside a character it does not
// take. Over code points it would have stopped before it, so the bytes of
// that character go back and the token is that of the state the walk was
// in before them (exact mode), or token 0 of what came before them when no
// token was passed (lookahead mode; with one passed, the fallback lands
// before them anyway). Where the lead's escape takes the walk on, the
// compiler makes it read the whole character into the sink instead (note
// [a chain that only counts] in tablegen/QuorUtf8Bytes.cpp), which past
// the token's start means the same. A sequence cut short is no character:
// its lead byte is one malformed character, and the walk ends where the
// escapes of the bytes read would have taken it.
//
// Note [an ignored token keeps little]: an ignored token's text is never
// delivered, so of a long one only its end and the positions after it
// matter. A walk may thus let the text it has read go, once it is in a
// state from which every walk ends in a state that accepts an ignored
// token (kActDrop, see dropStates() in QuorTables.cpp): whatever comes,
// the token is ignored, in lookahead mode too, since no walk from there
// ends in a state that would fall back. The token then starts afresh
// where the text was let go, with the position, offset and UTF-8 sequence
// counted up to there, and the walk goes on in its state: walkFast() lets
// go at each refill of the window (a file stream's, a push stream's chunk)
// all but the last byte, walkGeneral() all it has read once it holds
// kDropAt characters, in an exact scanner only, whose text no override
// can see.
// The text never becomes empty where the routine would take that for a
// walk that read nothing. A state that can still reach another token (a
// blank beside "[ ]+!") or a state accepting nothing (a comment that may
// stay open) keeps all: that text may yet be delivered, or given back
// after a fallback to a point before it. Lines, columns, offsets and
// walkedCharacters() are those of the whole walk by construction.
//
// Note [group switch at the next token]: a delivered token's group switch is
// made at the start of the following nextToken(), so currentToken() names it
// in the group it was scanned in. An ignored token switches at once.

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "QuorInternal.h"
#include "QuorUtf8Group.h"

namespace quor {

long CQuorScanner::currentLength() {
  return static_cast<long>(cStream->unicode() ? wbuffer.size() : buffer.size());
}

// beginToken() for a narrow stream, called directly where no override can
// be in play.
inline void CQuorEngine::beginNarrowToken() {
  S().cLine = S().nLine;
  S().cCol = S().nCol;
  cUtf8SeqAt = cUtf8Seq;
  S().cOff = cIdx + cSkipped;
  S().cView = nullptr;
  if (!cSkipPos.empty()) cSkipPos.clear();
  S().buffer.clear();
}

// What endToken() does nothing for: a token of the table (not the end
// of the stream, not token 0) without folding or pattern flags, in a table
// without quotients.
inline bool CQuorEngine::endTokenHasNothingToDo() const {
  return S().cTok > 0 && S().cQPatMap.empty() &&
         (flagsOf(S().cTok) & (SCN_FLG_IgnoreCase | SCN_FLG_PatternToken)) == 0;
}

void CQuorScanner::beginToken() {
  CQuorEngine& E = CQuorEngine::of(*this);
  cLine = nLine;
  cCol = nCol;
  E.cUtf8SeqAt = E.cUtf8Seq;
  cOff = E.cIdx + E.cSkipped;
  cView = nullptr;
  E.cSkipPos.clear();
  if (cStream->unicode())
    wbuffer.clear();
  else
    buffer.clear();
}

void CQuorScanner::addCharacter(int c) {
  if (cStream->unicode())
    wbuffer.push_back(static_cast<wchar_t>(c));
  else
    buffer.push_back(static_cast<char>(static_cast<unsigned char>(c & 0xFF)));
}

void CQuorScanner::getCharacter() {
  CQuorEngine& E = CQuorEngine::of(*this);
  // See note [derived walks] in QuorDead.cpp: an override that added to
  // bbuffer before calling here would have this read it.
  if (bbuffer.size() != E.cReadBack) E.dropRecord();
  addCharacter(cC);
  ++E.cIdx;  // see note [no walk fails twice] in QuorDead.cpp
  if (E.cUtf8Cols) {
    // See note [UTF-8 columns] in QuorUtf8Group.h.
    utf8Step(static_cast<unsigned>(cC) & 0xFF, nLine, nCol, E.cUtf8Seq);
    E.fetchNext();
    if (E.cUtf8Seq != 0 && !(cC == 0 && E.runDry())) utf8SettleOn(nCol, E.cUtf8Seq, cC);
  } else {
    stepPosition(cC, nLine, nCol);
    E.fetchNext();
  }
  E.markRead();
}

// The next character into cC: from cAgain (note [read again]), then the
// back buffer, then the stream with its skip set.
void CQuorEngine::fetchNext() {
  if (cAgainOn) {
    const size_t i = cAgainAt;  // cAgain's size for cAgainEnd
    if (cAgainAt < cAgain.size())
      S().cC = static_cast<unsigned char>(cAgain[cAgainAt++]);
    else
      S().cC = cAgainEnd;
    // See note [positions after skipped characters].
    if (!aSkipPos.empty()) {
      while (!aSkipPos.empty() && SkipPos::last(aSkipPos).at < i) SkipPos::pop(aSkipPos);
      if (!aSkipPos.empty() && SkipPos::last(aSkipPos).at == i) takeSkipPlace(aSkipPos);
    }
    if (i == cAgain.size()) endAgain();
    return;
  }
  if (!S().bbuffer.empty()) {
    // Given-back characters were tested against the skip set when first read.
    S().cC = static_cast<int>(S().bbuffer.back());
    S().bbuffer.pop_back();
    // See note [positions after skipped characters].
    if (!bSkipPos.empty()) {
      while (!bSkipPos.empty() && SkipPos::last(bSkipPos).at > S().bbuffer.size())
        SkipPos::pop(bSkipPos);
      if (!bSkipPos.empty() && SkipPos::last(bSkipPos).at == S().bbuffer.size())
        takeSkipPlace(bSkipPos);
    }
    return;
  }
  S().cC = S().cStream->sgetc();
  if (!S().skipC.empty()) {
    const long skipped = cSkipped;
    S().skipCharacter();
    if (cSkipped != skipped)
      SkipPos::push(cSkipPos, {static_cast<size_t>(S().currentLength()), S().nLine, S().nCol,
                               cIdx + cSkipped});
  }
}

// cC, read again, is where the last place of list says: the position moves
// there, and the place goes with cC into the token text's list.
void CQuorEngine::takeSkipPlace(std::vector<SkipPos>& list) {
  const SkipPlace p = SkipPos::last(list);
  S().nLine = p.line;
  S().nCol = p.col;
  cUtf8Seq = 0;  // skipped characters end a sequence (note [UTF-8 columns])
  cSkipped = p.off - cIdx;
  SkipPos::push(cSkipPos, {static_cast<size_t>(S().currentLength()), S().nLine, S().nCol, p.off});
  SkipPos::pop(list);
}

void CQuorEngine::endAgain() {
  cAgainOn = false;
  cAgainAt = 0;
  aSkipPos.clear();
  // A long stretch read again leaves its storage; keep only a small one.
  if (cAgain.capacity() > (1u << 20))
    std::string().swap(cAgain);
  else
    cAgain.clear();
}

// Moves what cAgain still holds to bbuffer, in the order it is read, with
// its skip places: cAgain's index i goes to bbuffer's base + size - i.
void CQuorEngine::spillAgain() {
  if (!cAgainOn) return;
  const size_t base = S().bbuffer.size(), size = cAgain.size();
  S().bbuffer.push_back(static_cast<wchar_t>(cAgainEnd));
  for (size_t i = size; i > cAgainAt; --i)
    S().bbuffer.push_back(static_cast<unsigned char>(cAgain[i - 1]));
  std::vector<SkipPlace> places;  // rising in cAgain, so falling in bbuffer
  for (; !aSkipPos.empty(); SkipPos::pop(aSkipPos)) places.push_back(SkipPos::last(aSkipPos));
  for (size_t j = places.size(); j > 0; --j) {
    const SkipPlace& p = places[j - 1];
    if (p.at >= cAgainAt && p.at <= size)
      SkipPos::push(bSkipPos, {base + size - p.at, p.line, p.col, p.off});
  }
  endAgain();
}

// See note [read again]: gives back text[k + 1, n) and cC, text[k] becoming
// cC, when this scanner may; false when bbuffer must take them. The skip
// places of text[k + 1, n] go with them, placed by cAgain's index.
bool CQuorEngine::giveBackAgain(size_t k, size_t n) {
  if (&typeid(S()) != &typeid(CQuorScanner) || S().cStream->unicode() || S().buffer.size() != n)
    return false;
  const size_t m = n - k;
  // cC's index in cAgain; the text's index t is at cur - n + t.
  size_t cur = n;
  if (cAgainOn) {
    // Every character since the token's start came from cAgain, cC the one
    // before cAgainAt.
    if (cAgainAt < m + 1) return false;
    cur = cAgainAt - 1;
    cAgainAt -= m;
    S().cC = static_cast<unsigned char>(cAgain[cAgainAt - 1]);
    S().buffer.resize(k);
  } else {
    cAgainEnd = S().cC;
    cAgain.swap(S().buffer);
    cAgainAt = k + 1;
    S().cC = static_cast<unsigned char>(cAgain[k]);
    S().buffer.assign(cAgain, 0, k);
    cAgainOn = true;
  }
  while (!cSkipPos.empty() && SkipPos::last(cSkipPos).at > k) {
    const SkipPlace p = SkipPos::last(cSkipPos);
    SkipPos::push(aSkipPos, {cur - n + p.at, p.line, p.col, p.off});
    SkipPos::pop(cSkipPos);
  }
  return true;
}

void CQuorEngine::giveBackSkipPos(size_t k, size_t n, size_t base) {
  // Text index i (n being the old cC) went to bbuffer index base + n - i.
  while (!cSkipPos.empty() && SkipPos::last(cSkipPos).at > k) {
    const SkipPlace p = SkipPos::last(cSkipPos);
    SkipPos::push(bSkipPos, {base + (n - p.at), p.line, p.col, p.off});
    SkipPos::pop(cSkipPos);
  }
}

// Gives back text[k + 1, n) and cC, text[k] becoming cC, for a fallback
// and for a trailing context alike: to cAgain where note [read again]
// allows, else to bbuffer (note [back buffer]), the skip places with them.
// The position of the new cC is the caller's to set.
void CQuorEngine::giveBack(size_t k, size_t n) {
  cGivenBack += static_cast<long>(n - k);
  if (!giveBackAgain(k, n)) {
    spillAgain();
    const bool wide = S().cStream->unicode();
    const size_t base = S().bbuffer.size();
    S().bbuffer.push_back(static_cast<wchar_t>(S().cC));
    for (size_t i = n - 1; i > k; --i)
      S().bbuffer.push_back(wide ? S().wbuffer[i] : static_cast<unsigned char>(S().buffer[i]));
    if (wide) {
      S().cC = static_cast<int>(S().wbuffer[k]);
      S().wbuffer.resize(k);
    } else {
      S().cC = static_cast<unsigned char>(S().buffer[k]);
      S().buffer.resize(k);
    }
    giveBackSkipPos(k, n, base);
  }
  cIdx -= static_cast<long>(n - k);
  if (!S().skipC.empty()) skippedAt(k);
  markRead();
}

void CQuorScanner::skipCharacter() {
  CQuorEngine& E = CQuorEngine::of(*this);
  while (skipC.count(cC) != 0 && !cStream->eof(cC)) {
    // A skipped character is one column and ends any sequence; see note
    // [UTF-8 columns] in QuorUtf8Group.h.
    if (E.cUtf8Seq != 0) {
      nCol += static_cast<long>(E.cUtf8Seq & 3);
      E.cUtf8Seq = 0;
    }
    stepPosition(cC, nLine, nCol);
    ++E.cSkipped;
    cC = cStream->sgetc();
  }
}

void CQuorEngine::skippedAt(size_t k) {
  // Offsets rise by one a character but where a skip place says otherwise.
  long off = S().cOff + static_cast<long>(k);
  SkipPlace p;
  if (SkipPos::atMost(cSkipPos, k, p)) off = p.off + static_cast<long>(k - p.at);
  cSkipped = off - cIdx;
}

// The position, settled, of character k of a UTF-8 table's token text (see
// note [UTF-8 columns] in QuorUtf8Group.h), counted from the token's start
// or from the last skip place at or before k; the text after k and cC
// settle it. Requires a narrow stream and k < the text's length.
void CQuorEngine::utf8PositionAt(size_t k, long& line, long& col, unsigned& seq) const {
  line = S().cLine;
  col = S().cCol;
  seq = cUtf8SeqAt;
  size_t from = 0;
  SkipPlace p;
  if (SkipPos::atMost(cSkipPos, k, p)) {
    line = p.line;
    col = p.col;
    seq = 0;
    from = p.at;
  }
  utf8MoveOver(S().buffer.data() + from, k - from, line, col, seq, kUtf8NoNext);
  if (seq == 0) return;
  // What follows up to the next skip place, or the text's end and cC; a
  // sequence needs three bytes more at most.
  int next[3];
  size_t m = 0;
  for (size_t i = k; m < 3; ++i) {
    if (i > k && SkipPos::atMost(cSkipPos, i, p) && p.at > k) {
      next[m++] = 0;  // skipped characters
      break;
    }
    if (i == S().buffer.size()) {
      if (!(S().cC == 0 && runDry())) next[m++] = S().cC > 0 && S().cC < 256 ? S().cC : 0;
      break;
    }
    next[m++] = static_cast<unsigned char>(S().buffer[i]);
  }
  utf8Settle(col, seq, next, m);
}

// See note [lookahead fallback] and note [back buffer].
void CQuorScanner::backbufLookahead(long cBackLen, long nBackLin, long nBackCol) {
  CQuorEngine& E = CQuorEngine::of(*this);
  const long n = currentLength();
  if (cBackLen < 0 || cBackLen >= n) return;  // nothing to give back
  E.giveBack(static_cast<size_t>(cBackLen), static_cast<size_t>(n));
  nLine = nBackLin;
  nCol = nBackCol;
}

// The walk over characters, one at a time, from state 0 over the automaton
// of t (this scanner's active tables, or a Dyck sub-scanner's): each
// character through getCharacter(), each step by the edge search. See note
// [longest match]. Specialised at compile time:
// - Lookahead: records the last accepting position (note [lookahead
//   fallback]) and stops at a dead pair (note [no walk fails twice]).
// - Source kReadAgain: exactTypes() holds and cAgain is being read (note
//   [read again]): the steps of getCharacter() are made here, the next
//   character taken from cAgain in place while it lasts, each step by the
//   byte rows. A table whose walks cycle through 1,000 states over a run of
//   128 KiB of one character falls back 1,000 times from the run's end.
// - Source kReadUtf8: the scanner is exactly a CQuorScanner and the stream exactly a
//   CQuorUtf8Stream, nothing is given back and no skip set is in use, so no
//   override can observe the reading: getCharacter()'s steps are made here
//   and the next character comes from the stream's own decoding, both
//   without a virtual call, and a step on a code below 256 reads the byte
//   rows. It serves what plainUtf8Token() leaves (a fallback, a Dyck token,
//   a UTF-8 stream over a narrow source): 4 MiB of the ASCII corpus from a
//   file, lookahead, 1,178M instructions without it, 747M with it (callgrind
//   at 48c11b5).
template <bool Lookahead, int Source>
void CQuorEngine::walkGeneral(const CQuorScanner& t, long& backLen, long& backLin, long& backCol,
                              short& backTok, const DeadPairs* dead, long resumeState) {
  // Taken per walk: an ignored token's switch may have installed another
  // group, but nothing changes the tables during a walk. edgeTarget()
  // bounds-checks every index (see note [validated at load] in QuorLoader.cpp).
  const long* staEdg = t.StaEdg.data();
  const size_t nStates = t.StaEdg.size();
  const short* staFin = t.StaFin.data();
  const size_t nFinal = t.StaFin.size();
  const wchar_t* edgeC = t.EdgeC.data();
  const long* edgeS = t.EdgeS.data();
  const size_t nEdges = std::min(t.EdgeC.size(), t.EdgeS.size());
  constexpr bool Utf8 = Source == kReadUtf8, Again = Source == kReadAgain;
  CQuorUtf8Stream* const in = Utf8 ? static_cast<CQuorUtf8Stream*>(S().cStream) : nullptr;
  const int32_t* const rows = CQuorEngine::of(t).cRows.get();
  auto step = [&](long s, int c) -> long {
    if (Utf8 || Again) return CQuorEngine::of(t).stepOf(rows, s, c);
    return edgeTarget(staEdg, nStates, edgeC, edgeS, nEdges, s, c);
  };

  // See note [derived walks] in QuorDead.cpp: a derived class's steps are
  // checked where the walk relies on them, and the record is dropped at the
  // first that fails.
  bool checked = Lookahead && Source == kReadVirtual && checksWalks();
  const bool checkedWide = checked && S().cStream->unicode();
  if (checked && !readAsBase()) {
    dropRecord();
    checked = false;
    dead = nullptr;
  }

  long state;
  if (resumeState >= 0) {
    // See note [held walk] in QuorPush.cpp: cC was read since the walk held.
    state = resumeState;
    if (S().cStream->eof(S().cC)) {
      if (S().cC == 0 && runDry()) {
        cHeld.at = kHeldWalk;
        cHeld.state = state;
      }
      return;
    }
    state = step(state, S().cC);
  } else {
    state = step(0, S().cC);
  }
  if (Again && resumeState < 0) {
    // The same steps over cAgain in place while the next character comes
    // from it, by the byte rows; the text and the position are brought up
    // to date after.
    const unsigned char* const data = reinterpret_cast<const unsigned char*>(cAgain.data());
    const size_t end = cAgain.size();
    const size_t from = cAgainAt - 1;  // where cC lies
    size_t p = cAgainAt;               // the character after cC
    long idx = cIdx, lastLen = -1;
    short lastTok = backTok;
    bool stop = false;
    if (rows != nullptr && state >= 0 && p < end) {
      DeadPairs::Cursor deadAt(dead);
      short tok = -1;
      int32_t row = static_cast<int32_t>(state) * 256;
      for (;;) {
        tok = static_cast<size_t>(row >> 8) < nFinal ? staFin[row >> 8] : 0;
        ++idx;
        const unsigned char c = data[p++];
        if (Lookahead && tok > 0) {
          lastLen = static_cast<long>(p - 1 - from);
          lastTok = tok;
        }
        if (Lookahead && lastTok > 0 && deadAt.has(idx, row >> 8)) {
          tok = 0;
          stop = true;
          break;
        }
        row = rows[static_cast<size_t>(row) + c];
        if (row < 0 || p >= end) break;
      }
      S().cTok = tok;
      state = row < 0 ? -1 : row >> 8;
    }
    // Consumed: data[from, p - 1); cC is data[p - 1].
    const size_t n = p - 1 - from;
    const size_t base = S().buffer.size();
    S().buffer.append(reinterpret_cast<const char*>(data + from), n);
    if (Lookahead && lastLen >= 0) {
      backLen = static_cast<long>(base) + lastLen;
      backLin = S().nLine;
      backCol = S().nCol;
      advanceOver(reinterpret_cast<const char*>(data + from), static_cast<size_t>(lastLen), backLin,
                  backCol);
      backTok = lastTok;
    }
    if (cUtf8Cols) {
      // See note [UTF-8 columns] in QuorUtf8Group.h.
      utf8MoveOver(reinterpret_cast<const char*>(data + from), n, S().nLine, S().nCol, cUtf8Seq,
                   data[p - 1]);
    } else {
      advanceOver(reinterpret_cast<const char*>(data + from), n, S().nLine, S().nCol);
    }
    cIdx = idx;
    cAgainAt = p;
    S().cC = data[p - 1];
    if (stop) return;
  }
  // See note [an ignored token keeps little].
  const uint32_t* const act =
      &t == &S() && &typeid(S()) == &typeid(CQuorScanner) && S().dscanner.empty() ? cRowsAct.get()
                                                                                  : nullptr;
  const bool wide = Utf8 || (!Again && act != nullptr && S().cStream->unicode());
  // A count down in a register: a test of the text's size per character
  // cost the skip-set walk 2 % (bench/lookahead_cost.sh, skip-set row, at da65ada). It counts from
  // the text held, so that a push scan's walk, resumed for each chunk, lets go too.
  const size_t had = wide ? S().wbuffer.size() : S().buffer.size();
  size_t untilDrop = act == nullptr ? SIZE_MAX : had >= kDropAt ? 1 : kDropAt - had;
  while (state >= 0) {
    S().cTok = static_cast<size_t>(state) < nFinal ? staFin[state] : 0;
    if (QUOR_UNLIKELY(--untilDrop == 0)) {
      untilDrop = kDropAt;
      if (static_cast<size_t>(state) < nStates && (act[state] & kActDrop) != 0) dropWalked(wide);
    }
    if constexpr (Utf8 || Again) {
      // getCharacter()'s steps, with no virtual call.
      if constexpr (Utf8)
        S().wbuffer.push_back(static_cast<wchar_t>(S().cC));
      else
        S().buffer.push_back(static_cast<char>(S().cC));
      ++cIdx;
      const bool utf8Cols = !Utf8 && cUtf8Cols;  // see note [UTF-8 columns] in QuorUtf8Group.h
      if (utf8Cols) {
        utf8Step(static_cast<unsigned>(S().cC) & 0xFF, S().nLine, S().nCol, cUtf8Seq);
      } else {
        stepPosition(S().cC, S().nLine, S().nCol);
      }
      if constexpr (Utf8)
        S().cC = in->CQuorUtf8Stream::sgetc();
      else if (cAgainOn && cAgainAt < cAgain.size())
        S().cC = static_cast<unsigned char>(cAgain[cAgainAt++]);
      else
        fetchNext();
      if (utf8Cols && cUtf8Seq != 0 && !(S().cC == 0 && runDry()))
        utf8SettleOn(S().nCol, cUtf8Seq, S().cC);
    } else if (checked) {
      // One character read by the base, the one this walk stepped on, added
      // to the text unchanged; cC what the base read next.
      const long idx = cIdx, given = cGivenBack;
      const int c = S().cC;
      const size_t len = checkedWide ? S().wbuffer.size() : S().buffer.size();
      S().getCharacter();
      const bool one =
          cIdx == idx + 1 && cGivenBack == given && !cRecordOff && readAsBase() &&
          (checkedWide ? S().wbuffer.size() == len + 1 && static_cast<int>(S().wbuffer.back()) == c
                       : S().buffer.size() == len + 1 &&
                             static_cast<unsigned char>(S().buffer.back()) == c);
      if (!one) {
        dropRecord();
        checked = false;
        dead = nullptr;
      }
    } else {
      S().getCharacter();
    }
    if (Lookahead && S().cTok > 0) {
      backLen = Utf8    ? static_cast<long>(S().wbuffer.size())
                : Again ? static_cast<long>(S().buffer.size())
                        : S().currentLength();
      backLin = S().nLine;
      backCol = S().nCol;
      backTok = S().cTok;
      if (checked &&
          static_cast<size_t>(backLen) != (checkedWide ? S().wbuffer.size() : S().buffer.size())) {
        dropRecord();
        checked = false;
        dead = nullptr;
      }
    }
    // See note [no walk fails twice] in QuorDead.cpp. The walk that left
    // the pair dead ended in a state that accepts nothing (token 0), and so
    // would this one: that, not the token of the state it is in now, which
    // may be negative, is what it falls back from.
    if (Lookahead && dead != nullptr && backTok > 0 &&
        dead->has(cIdx, static_cast<int32_t>(state))) {
      S().cTok = 0;
      break;
    }
    if (Utf8 || Again ? S().cC <= 0 : S().cStream->eof(S().cC)) {
      if (S().cC == 0 && runDry()) {
        cHeld.at = kHeldWalk;
        cHeld.state = state;
      }
      break;
    }
    state = step(state, S().cC);
  }
}

// The Dyck walk takes the general walk over its sub-scanner's tables.
template void CQuorEngine::walkGeneral<false, kReadVirtual>(const CQuorScanner&, long&, long&,
                                                            long&, short&, const DeadPairs*, long);

// See note [fast walk]. The same steps as walkGeneral(), with the bytes read
// in place and the positions counted after the walk; FastEnd says how the
// walk ended.
template <bool Lookahead>
QUOR_ALWAYS_INLINE CQuorEngine::FastEnd CQuorEngine::walkFast(long& backLen, long& backLin,
                                                              long& backCol, short& backTok,
                                                              const Held* held) {
  ByteWindow w(S().cStream);
  if (w.data == nullptr) return kFastNoWindow;
  const int32_t* rows = cRows.get();
  const short* fin = S().StaFin.data();
  int first;
  int32_t row;
  size_t base, start;
  const unsigned char* data = w.data;
  bool spilled;  // part of the text went into buffer before a refill
  int c = 0;
  bool resumed = held != nullptr;
  if (resumed) {
    // See note [held walk] in QuorPush.cpp: the text is in buffer, and cC
    // was read since the walk held at a refill.
    first = held->first;
    row = static_cast<int32_t>(held->state);
    base = held->base;
    start = 0;
    spilled = true;
    c = S().cC;
  } else {
    first = S().cC;
    row = rows[first];  // state 0's row
    if (row < 0) return kFastWalked;
    base = S().buffer.size();
    start = w.pos;  // the token's second character, if any
    spilled = false;
  }
  size_t from = w.pos;  // data[from, p) is consumed and not yet in buffer
  size_t p = w.pos;     // data[p] is the next character after those consumed
  for (;;) {
    if (!resumed) {
      {
        const unsigned char* at = data + p;
        row = walkRows(rows, cRowsAct.get(), row, at, data + w.end + 1);
        p = static_cast<size_t>(at - data);
      }
      c = data[p];
      if (c != 0) {
        w.deliver(p + 1);  // c is the new current character
        break;
      }
      // The end of the window, or a NUL in it: sgetc() says which, refilling
      // the window or ending the stream. The text read so far goes into buffer
      // first, since a refill overwrites the window.
      if (!spilled) S().buffer.push_back(static_cast<char>(first));
      S().buffer.append(reinterpret_cast<const char*>(data + from), p - from);
      spilled = true;
      from = p;
      // See note [an ignored token keeps little].
      if ((cRowsAct.get()[static_cast<size_t>(row >> 8)] & kActDrop) != 0 && base == 0 &&
          S().dscanner.empty())
        dropText(cRowsAct.get()[static_cast<size_t>(row >> 8)]);
      w.deliver(p);
      c = S().cStream->sgetc();
    }
    resumed = false;
    const int32_t more =
        c > 0 && c < 256 ? rows[static_cast<size_t>(row) + static_cast<size_t>(c)] : -1;
    if (more < 0) {
      if (c == 0 && runDry()) {
        cHeld.at = kHeldFast;
        cHeld.state = row;
        cHeld.base = base;
        cHeld.first = first;
        S().cC = 0;
        return kFastHeld;
      }
      break;
    }
    S().buffer.push_back(static_cast<char>(c));
    row = more;
    ByteWindow again(S().cStream);
    if (again.data == nullptr) {
      // Cannot happen for the exact streams; end the walk here all the same.
      c = S().cStream->sgetc();
      break;
    }
    w = again;
    data = w.data;
    from = p = w.pos;
  }
  // After dropText() the walk ended in a state that accepts (note [an
  // ignored token keeps little]): no fallback walks the text again.
  const short tok = fin[row >> 8];
  const uint32_t act = cRowsAct.get()[static_cast<size_t>(row >> 8)];
  S().cTok = tok;
  S().cC = c;
  const bool inPlace = !spilled && base == 0 && start > 0 && data[start - 1] == first;
  const size_t n =
      spilled ? S().buffer.size() - base + (p - from) : p - start + 1;  // characters consumed
  // The position moves over the text once; see note [UTF-8 columns] in
  // QuorUtf8Group.h for a UTF-8 table's.
  auto moveOver = [&](const char* text) {
    if ((act & kActCount) == 0) {
      S().nCol += static_cast<long>(n);
    } else if (cUtf8Cols) {
      utf8MoveOver(text, n, S().nLine, S().nCol, cUtf8Seq, c);
    } else {
      advanceOver(text, n, S().nLine, S().nCol);
    }
  };
  cIdx += static_cast<long>(n);
  // An ignored token that no later step can keep (not a fallback, not a
  // Dyck token) is dropped here without copying its text.
  if (inPlace && tok > 0 && (flagsOf(tok) & SCN_FLG_IgnoreToken) != 0 &&
      (S().dscanner.empty() || S().dscanner.count(tok) == 0)) {
    moveOver(reinterpret_cast<const char*>(data + start - 1));
    return kFastIgnored;
  }
  // A token lying whole in the window stays there (see tokenRoutine()).
  const char* whole;
  if (inPlace) {
    whole = reinterpret_cast<const char*>(data + start - 1);
    S().cView = whole;
    S().cViewLen = n;
  } else {
    if (!spilled) S().buffer.push_back(static_cast<char>(first));
    S().buffer.append(reinterpret_cast<const char*>(data + from), p - from);
    whole = S().buffer.data() + base;
  }
  if (Lookahead && tok == 0) {
    // A fallback: walk the text again to find the last accepting state;
    // fallbacks are rare.
    const unsigned char* text = reinterpret_cast<const unsigned char*>(whole);
    size_t r = static_cast<size_t>(rows[first]);
    for (size_t k = 1;; ++k) {
      if (fin[r >> 8] > 0) {
        backTok = fin[r >> 8];
        backLen = static_cast<long>(base + k);
      }
      if (k >= n) break;
      r = static_cast<size_t>(rows[r + text[k]]);
    }
    if (backTok > 0) {
      backLin = S().nLine;
      backCol = S().nCol;
      advanceOver(whole, static_cast<size_t>(backLen) - base, backLin, backCol);
    }
  }
  moveOver(whole);
  return kFastWalked;
}

// See note [an ignored token keeps little]: walkFast() lets go of all but
// the last byte of the text in buffer, whose walk is in a state whose act
// entry is act; the token starts again at that byte.
void CQuorEngine::dropText(uint32_t act) {
  const size_t n = S().buffer.size() - 1;
  if (S().buffer.size() < 2) return;
  if ((act & kActCount) == 0) {
    S().nCol += static_cast<long>(n);
  } else if (cUtf8Cols) {
    utf8MoveOver(S().buffer.data(), n, S().nLine, S().nCol, cUtf8Seq,
                 static_cast<unsigned char>(S().buffer[n]));
  } else {
    advanceOver(S().buffer.data(), n, S().nLine, S().nCol);
  }
  cIdx += static_cast<long>(n);
  S().cLine = S().nLine;
  S().cCol = S().nCol;
  cUtf8SeqAt = cUtf8Seq;
  S().cOff = cIdx + cSkipped;
  S().buffer.erase(0, n);
}

// See note [an ignored token keeps little]: walkGeneral() lets go of the
// whole text, cC (not yet in it) becoming the token's first character,
// with its skip place if it has one.
void CQuorEngine::dropWalked(bool wide) {
  const size_t n = wide ? S().wbuffer.size() : S().buffer.size();
  S().cLine = S().nLine;
  S().cCol = S().nCol;
  cUtf8SeqAt = cUtf8Seq;
  S().cOff = cIdx + cSkipped;
  if (!cSkipPos.empty()) {
    SkipPlace p = SkipPos::last(cSkipPos);
    cSkipPos.clear();
    if (p.at == n) {
      p.at = 0;
      SkipPos::push(cSkipPos, p);
    }
  }
  if (wide)
    S().wbuffer.clear();
  else
    S().buffer.clear();
}

bool CQuorScanner::nextToken_default() {
  CQuorEngine& E = CQuorEngine::of(*this);
  if (E.exactTypes())
    return lookahead ? E.tokenRoutine<true, true>(false) : E.tokenRoutine<true, false>(false);
  return lookahead ? E.tokenRoutine<false, true>(false) : E.tokenRoutine<false, false>(false);
}

// The group step at the start of a token: the switch of the token before.
bool CQuorEngine::tokenStartStep() {
  if (S().GrpScn.empty()) return true;
  // Pattern close-down: the token that closed a pattern already switched back
  // to the pattern's group inside endToken(), so its own switch is left out.
  if (S().cTok >= 0 && S().cTok == S().cPatTok && S().Group == S().cPatGrp && S().cPatSym.empty()) {
    S().cPatTok = -1;
    S().cPatGrp = -1;
    return true;
  }
  return groupSwitchStep();
}

// A token of an exact string stream read with no skip set is the stream's
// text from its offset on, also when it was read again from the back
// buffer: its view points there instead of into buffer.
void CQuorEngine::viewInText() {
  const std::string& txt = static_cast<CQuorStringStream*>(S().cStream)->txt;
  const size_t at = static_cast<size_t>(cTextBase) + static_cast<size_t>(S().cOff);
  if (&typeid(*S().cStream) != &typeid(CQuorStringStream) || at > txt.size() ||
      S().buffer.size() > txt.size() - at)
    return;  // the text was replaced while scanning
  S().cView = txt.data() + at;
  S().cViewLen = S().buffer.size();
}

// The start of a token's text: the narrow text cleared, or what an
// override of beginToken() does, with the offset and UTF-8 state set also
// when the override leaves them.
template <bool Exact>
QUOR_ALWAYS_INLINE void CQuorEngine::beginTokenStep() {
  if (Exact) {
    beginNarrowToken();
  } else {
    S().beginToken();
    S().cOff = cIdx + cSkipped;
    cUtf8SeqAt = cUtf8Seq;
  }
}

// A push scan's token goes on from the walk (or step) that held for bytes
// (note [held walk] in QuorPush.cpp), with what that walk had found.
template <bool Exact, bool Lookahead>
QUOR_ALWAYS_INLINE CQuorEngine::Step CQuorEngine::resumeWalk(int at, Walk& w) {
  const Held h = cHeld;
  dropHeld();
  refetch(at);
  if (at == kHeldStart) {
    beginTokenStep<Exact>();
    return kStepAgain;
  }
  w.backLen = h.backLen;
  w.backLin = h.backLin;
  w.backCol = h.backCol;
  w.backTok = h.backTok;
  // A fallback point recorded at the read that ran dry lies after the
  // characters the read skipped since.
  if (w.backLen >= 0 && w.backLen == S().currentLength()) {
    w.backLin = S().nLine;
    w.backCol = S().nCol;
  }
  if (h.dead) w.dead = &deadPairs();
  if (at == kHeldFast) {
    // A table loaded or a group switched meanwhile may have dropped the
    // rows or left none where the walk was.
    if (!cRows && !cRowsTried) buildRows(cAlphabet == SCN_ALPHABET_Utf8);
    const size_t states = std::min(S().StaEdg.size(), S().StaFin.size());
    if (!cRows || h.state < 0 || (h.state & 255) != 0 ||
        static_cast<size_t>(h.state >> 8) >= states) {
      cFailure = SCN_FAIL_TableChanged;
      return kStepFalse;
    }
    walkFast<Lookahead>(w.backLen, w.backLin, w.backCol, w.backTok, &h);
  } else if (at == kHeldWalk) {
    walkGeneral<Lookahead, kReadVirtual>(S(), w.backLen, w.backLin, w.backCol, w.backTok, w.dead,
                                         h.state);
  } else if (at == kHeldChar) {
    w.kind = Walk::kOneChar;
    S().cTok = 0;
    if (S().cC == 0 && runDry()) cHeld.at = kHeldChar;
  } else {
    w.dyckHeld = h;
    w.kind = Walk::kInDyck;
  }
  return kStepWalked;
}

// A token's walk from its first character: the fast walk in place where it
// can run, else the general walk that suits the scanner and the stream.
template <bool Exact, bool Lookahead>
QUOR_ALWAYS_INLINE CQuorEngine::Step CQuorEngine::startWalk(Walk& w) {
  S().cTok = -1;
  if (Exact ? S().cC <= 0 : S().cStream->eof(S().cC)) {
    // The first character of a push scan has not come yet.
    if (S().cC == 0 && runDry()) {
      cHeld.at = kHeldStart;
      return kStepTrue;
    }
    return (Exact ? S().CQuorScanner::endToken() : S().endToken()) ? kStepTrue : kStepFalse;
  }
  // See note [no walk fails twice] in QuorDead.cpp.
  if (Lookahead && !cDead.empty()) {
    if (Exact || memoWalk()) {
      DeadPairs& d = deadPairs();
      d.pruneBelow(cIdx);
      if (!d.empty()) w.dead = &d;
    } else {
      cDead.clear();  // dropped (note [derived walks] in QuorDead.cpp)
    }
  }
  if (Exact && backEmpty() && S().skipC.empty() && S().cC < 256) {
    if (!cRows && !cRowsTried) buildRows(cAlphabet == SCN_ALPHABET_Utf8);
    if (cRows) {
      const FastEnd end = walkFast<Lookahead>(w.backLen, w.backLin, w.backCol, w.backTok, nullptr);
      if (end == kFastIgnored) {
        // An ignored token, dropped whole: switch groups at once.
        beginNarrowToken();
        return !S().GrpScn.empty() && !groupSwitchStep() ? kStepFalse : kStepAgain;
      }
      if (end != kFastNoWindow) return kStepWalked;
    }
  }
  if (Exact && cAgainOn && S().skipC.empty()) {
    if (!cRows && !cRowsTried) buildRows(cAlphabet == SCN_ALPHABET_Utf8);
    walkGeneral<Lookahead, kReadAgain>(S(), w.backLen, w.backLin, w.backCol, w.backTok, w.dead);
  } else if (!Exact && backEmpty() && S().skipC.empty() && &typeid(S()) == &typeid(CQuorScanner) &&
             &typeid(*S().cStream) == &typeid(CQuorUtf8Stream)) {
    walkGeneral<Lookahead, kReadUtf8>(S(), w.backLen, w.backLin, w.backCol, w.backTok, w.dead);
  } else {
    walkGeneral<Lookahead, kReadVirtual>(S(), w.backLen, w.backLin, w.backCol, w.backTok, w.dead);
  }
  return kStepWalked;
}

// What follows a token's walk: its text out of the window where a later
// step works on it, the cut at a character the walk ended inside, the
// fallback to the last accepting place, and a character that starts no
// token taken as a token 0 of its own.
template <bool Exact, bool Lookahead>
QUOR_ALWAYS_INLINE CQuorEngine::Step CQuorEngine::settleWalk(Walk& w) {
  CQuorScanner& s = S();
  if (Exact && s.cView != nullptr &&
      !(s.cTok > 0 && endTokenHasNothingToDo() &&
        (s.dscanner.empty() || s.dscanner.count(s.cTok) == 0))) {
    s.buffer.assign(s.cView, s.cViewLen);
    s.cView = nullptr;
  }
  // See note [a walk ends inside a character].
  if (s.cTok == 0 && cUtf8Cols && !(Lookahead && w.backTok > 0)) {
    size_t keep = 0;
    if (endsInsideCharacter(keep)) {
      s.cTok = tokenAfter(keep);
      if (Exact)
        s.CQuorScanner::backbufQuotient(static_cast<long>(keep));
      else
        s.backbufQuotient(static_cast<long>(keep));
    }
  }
  if (Lookahead && s.cTok == 0 && w.backTok > 0) fallBack<Exact>(w);
  if ((Exact ? s.buffer.empty() && s.cView == nullptr : s.currentLength() == 0) &&
      !(Exact ? s.cC <= 0 : s.cStream->eof(s.cC))) {
    if (Exact)
      s.CQuorScanner::getCharacter();
    else
      s.getCharacter();
    s.cTok = 0;
    if (s.cC == 0 && runDry()) {
      cHeld.at = kHeldChar;
      return kStepTrue;
    }
  }
  return kStepWalked;
}

// The fallback of a lookahead walk that passed an accepting state: the
// token is the last accepted, the characters after it go back, and the
// walk's failed stretch is recorded (note [no walk fails twice]).
template <bool Exact>
QUOR_ALWAYS_INLINE void CQuorEngine::fallBack(const Walk& w) {
  CQuorScanner& s = S();
  long backLin = w.backLin, backCol = w.backCol;
  s.cTok = w.backTok;
  const long len = Exact ? static_cast<long>(s.buffer.size()) : s.currentLength();
  // See note [derived walks] in QuorDead.cpp: the record is made from the
  // text, and the give-back must be the base's.
  const bool checked = !Exact && checksWalks();
  if (checked &&
      static_cast<size_t>(len) != (s.cStream->unicode() ? s.wbuffer.size() : s.buffer.size()))
    dropRecord();
  if (Exact || memoWalk()) recordDead(w.backLen, len);
  // A UTF-8 table's position there is counted again from the token's
  // start; see note [UTF-8 columns] in QuorUtf8Group.h.
  unsigned backSeq = 0;
  const bool utf8Back = cUtf8Cols && w.backLen >= 0 && w.backLen < len;
  if (utf8Back) utf8PositionAt(static_cast<size_t>(w.backLen), backLin, backCol, backSeq);
  if (Exact) {
    s.CQuorScanner::backbufLookahead(w.backLen, backLin, backCol);
  } else {
    const long idx = cIdx;
    const size_t back = s.bbuffer.size();
    s.backbufLookahead(w.backLen, backLin, backCol);
    const long m = w.backLen >= 0 && w.backLen < len ? len - w.backLen : 0;
    if (checked &&
        !(cIdx == idx - m && s.bbuffer.size() == back + static_cast<size_t>(m) && readAsBase()))
      dropRecord();
  }
  if (utf8Back) cUtf8Seq = backSeq;
}

// The token routine. Exact: exactTypes() holds, so the virtual operations
// resolve to this class's own and are called directly, and the fast walk may
// run. Held: where a push scan's token stopped for bytes, to go on from
// there (note [held walk] in QuorPush.cpp); the routine then starts from
// the walk (or step) that held, with what it had. One round of the loop is
// one token's walk and the steps after it; an ignored token starts the
// next round.
template <bool Exact, bool Lookahead>
bool CQuorEngine::tokenRoutine(bool started, int held) {
  CQuorScanner& s = S();
  if (held == kHeldNone) {
    beginTokenStep<Exact>();
    if (!started && !tokenStartStep()) return false;
  }
  for (;;) {
    Walk w;
    const Step walked = held != kHeldNone
                            ? resumeWalk<Exact, Lookahead>(std::exchange(held, kHeldNone), w)
                            : startWalk<Exact, Lookahead>(w);
    if (walked == kStepAgain) continue;
    if (walked != kStepWalked) return walked == kStepTrue;
    if (cHeld.at != kHeldNone) {
      // The walk waits for bytes: what it found so far goes with it.
      cHeld.backLen = w.backLen;
      cHeld.backLin = w.backLin;
      cHeld.backCol = w.backCol;
      cHeld.backTok = w.backTok;
      cHeld.dead = w.dead != nullptr;
      return true;
    }
    if (w.kind == Walk::kToken) {
      const Step settled = settleWalk<Exact, Lookahead>(w);
      if (settled != kStepWalked) return settled == kStepTrue;
    }
    if (w.kind == Walk::kInDyck) {
      if (!dyckToken(&w.dyckHeld)) return false;
      if (cHeld.at != kHeldNone) return true;
    } else if (!s.dscanner.empty() && s.dscanner.count(s.cTok) != 0) {
      if (!(Exact ? s.CQuorScanner::nextToken_dyck() : s.nextToken_dyck())) return false;
      if (cHeld.at != kHeldNone) return true;
    }
    if (s.cTok < 0 || (flagsOf(s.cTok) & SCN_FLG_IgnoreToken) == 0) {
      // Skipping the call when it has nothing to do saves 3.6 % of the
      // instructions of a scan of the C corpus (bench/run.sh --profile, quor_la, at
      // 35b0382).
      if (Exact && endTokenHasNothingToDo()) {
        if (s.cView == nullptr && cTextBase >= 0 && s.skipC.empty()) viewInText();
        return true;
      }
      return Exact ? s.CQuorScanner::endToken() : s.endToken();
    }
    // An ignored token: drop its text and switch groups at once.
    beginTokenStep<Exact>();
    if (!s.GrpScn.empty() && !groupSwitchStep()) return false;
  }
}

// See note [a walk ends inside a character]: whether the token text of a
// walk that ended in a state accepting nothing must end earlier, at keep.
bool CQuorEngine::endsInsideCharacter(size_t& keep) const {
  const size_t n = S().buffer.size();
  size_t k = n;
  while (k > 0 && n - k < 3 && static_cast<unsigned char>(S().buffer[k - 1]) >= 0x80 &&
         static_cast<unsigned char>(S().buffer[k - 1]) <= 0xBF)
    --k;
  if (k == 0) return false;
  --k;  // the lead byte, if it is one
  int need, lo, hi;
  if (!utf8Lead(static_cast<unsigned char>(S().buffer[k]), need, lo, hi)) return false;
  const size_t have = n - k - 1;  // continuation bytes after it
  if (have >= static_cast<size_t>(need)) {
    // A whole character that leads into the sink past the token's start is
    // one the walk over code points stopped before.
    if (have > static_cast<size_t>(need) || k == 0 || !inSink(stateAfter(n))) return false;
    keep = k;
    return true;
  }
  for (size_t j = 0; j < have; ++j) {
    const int c = static_cast<unsigned char>(S().buffer[k + 1 + j]);
    if (c < lo || c > hi) return false;  // cut short before: the walk is at a boundary
    lo = 0x80;
    hi = 0xBF;
  }
  if (S().cC >= lo && S().cC <= hi) {
    // A well-formed character goes on with cC: over code points the walk
    // stopped before it.
    keep = k;
    return true;
  }
  // Cut short: over code points the walk went on over the escapes of the
  // bytes as long as it could. A state after j of them still goes on as
  // the escapes' state does where it accepts or moves on a byte that
  // cannot continue the sequence.
  utf8Lead(static_cast<unsigned char>(S().buffer[k]), need, lo, hi);
  const size_t states = std::min(S().StaEdg.size(), S().StaFin.size());
  const int32_t* const rows = cRows.get();
  long s = stateAfter(k + 1);
  size_t m = 0;  // escapes the walk over code points read
  for (; m <= have && s >= 0 && static_cast<size_t>(s) < states; ++m) {
    bool goesOn = S().StaFin[static_cast<size_t>(s)] > 0;
    for (int b = 1; b < 256 && !goesOn; ++b)
      goesOn = (b < lo || b > hi) && stepOf(rows, s, b) >= 0;
    if (!goesOn) break;
    lo = 0x80;
    hi = 0xBF;
    if (m < have) s = stepOf(rows, s, static_cast<unsigned char>(S().buffer[k + 1 + m]));
  }
  if (m > have) return false;
  keep = k + m;
  return true;
}

// Whether s is a state that accepts nothing and goes nowhere.
bool CQuorEngine::inSink(long s) const {
  if (s < 0 || static_cast<size_t>(s) >= S().StaFin.size()) return false;
  if (S().StaFin[static_cast<size_t>(s)] != 0) return false;
  const int32_t* const rows = cRows.get();
  for (int b = 1; b < 256; ++b)
    if (stepOf(rows, s, b) >= 0) return false;
  return true;
}

// The state a walk from state 0 over the first n bytes of the token text
// ends in, or -1 where it stops before.
long CQuorEngine::stateAfter(size_t n) const {
  const int32_t* const rows = cRows.get();
  long s = 0;
  for (size_t i = 0; i < n && s >= 0; ++i)
    s = stepOf(rows, s, static_cast<unsigned char>(S().buffer[i]));
  return s;
}

// The token of the state a walk from state 0 over the first keep bytes of
// the token text ends in; 0 where it ends in none.
short CQuorEngine::tokenAfter(size_t keep) const {
  const long s = stateAfter(keep);
  return s >= 0 && static_cast<size_t>(s) < S().StaFin.size() ? S().StaFin[static_cast<size_t>(s)]
                                                              : 0;
}

bool CQuorScanner::endToken() {
  CQuorEngine& E = CQuorEngine::of(*this);
  // The quotient step runs before the folding, so the trailing context it
  // gives back is the input's own text; it compares folded codes itself.
  const bool fold = cTok >= 0 && (E.flagsOf(cTok) & SCN_FLG_IgnoreCase) != 0;
  if (cTok > 0 && !cQPatMap.empty() && !endQuotient()) return false;
  if (fold) {
    if (cStream->unicode()) {
      for (wchar_t& c : wbuffer) c = foldWide(c);
    } else {
      for (char& c : buffer) c = static_cast<char>(foldByte(static_cast<unsigned char>(c)));
    }
  }
  if (cTok <= 0) return true;
  if ((E.flagsOf(cTok) & SCN_FLG_PatternToken) != 0) return endPattern();
  return true;
}

// nextToken() calls the exact routines directly.
template bool CQuorEngine::tokenRoutine<true, true>(bool, int);
template bool CQuorEngine::tokenRoutine<true, false>(bool, int);
template bool CQuorEngine::tokenRoutine<false, true>(bool, int);
template bool CQuorEngine::tokenRoutine<false, false>(bool, int);

}  // namespace quor
