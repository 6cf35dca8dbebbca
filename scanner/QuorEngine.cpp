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
// every virtual operation as before.
//
// Note [plain tokens]: most tokens of most scans need none of the token
// routine's steps: no groups, no skip set, nothing given back, no Dyck,
// quotient, folded or pattern token, no fallback. For an exact scanner and
// stream in that state, plainToken() walks ignored tokens and the next token
// with the state of the scan in locals and writes it back once. At the first
// thing it does not serve (the end of the window, a token 0 or a negative
// token, a token with more to do), it writes back the state as it was before
// that walk and leaves the rest to the token routine, which then starts the
// same walk afresh: so its tokens are the routine's by construction.
//
// Note [group switch at the next token]: a delivered token's group switch is
// made at the start of the following nextToken(), so currentToken() names it
// in the group it was scanned in. An ignored token switches at once.

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include "QuorInternal.h"


#include <algorithm>
#include <cctype>
#include <cwctype>
#include <cstring>
#include <typeinfo>

namespace quor {

long CQuorScanner::currentLength() {
  return static_cast<long>(cStream->unicode() ? wbuffer.size() : buffer.size());
}

// beginToken() for a narrow stream, called directly where no override can
// be in play.
inline void CQuorScanner::beginNarrowToken() {
  cLine = nLine;
  cCol = nCol;
  cOff = cIdx + cSkipped;
  cView = nullptr;
  if (!cSkipPos.empty()) cSkipPos.clear();
  buffer.clear();
}

// What endToken() does nothing for: a token of the table (not the end
// of the stream, not token 0) without folding or pattern flags, in a table
// without quotients.
inline bool CQuorScanner::endTokenHasNothingToDo() const {
  return cTok > 0 && cQPatMap.empty() &&
         (flagsOf(cTok) & (SCN_FLG_IgnoreCase | SCN_FLG_PatternToken)) == 0;
}

void CQuorScanner::beginToken() {
  cLine = nLine;
  cCol = nCol;
  cOff = cIdx + cSkipped;
  cView = nullptr;
  cSkipPos.clear();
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
  addCharacter(cC);
  ++cIdx;  // see note [no walk fails twice] in QuorDead.cpp
  if (cC == '\n') {
    ++nLine;
    nCol = 1;
  } else {
    ++nCol;
  }
  if (!bbuffer.empty()) {
    // Given-back characters were tested against the skip set when first read.
    cC = static_cast<int>(bbuffer.back());
    bbuffer.pop_back();
    // See note [positions after skipped characters].
    if (!bSkipPos.empty()) {
      while (!bSkipPos.empty() && bSkipPos.back().at > bbuffer.size()) bSkipPos.pop_back();
      if (!bSkipPos.empty() && bSkipPos.back().at == bbuffer.size()) {
        nLine = bSkipPos.back().line;
        nCol = bSkipPos.back().col;
        cSkipped = bSkipPos.back().off - cIdx;
        cSkipPos.push_back({static_cast<size_t>(currentLength()), nLine, nCol, bSkipPos.back().off});
        bSkipPos.pop_back();
      }
    }
    return;
  }
  cC = cStream->sgetc();
  if (!skipC.empty()) {
    const long skipped = cSkipped;
    skipCharacter();
    if (cSkipped != skipped)
      cSkipPos.push_back({static_cast<size_t>(currentLength()), nLine, nCol, cIdx + cSkipped});
  }
}

void CQuorScanner::giveBackSkipPos(size_t k, size_t n, size_t base) {
  // Text index i (n being the old cC) went to bbuffer index base + n - i.
  size_t keep = cSkipPos.size();
  while (keep > 0 && cSkipPos[keep - 1].at > k) --keep;
  for (size_t j = cSkipPos.size(); j > keep; --j) {
    const SkipPos& p = cSkipPos[j - 1];
    bSkipPos.push_back({base + (n - p.at), p.line, p.col, p.off});
  }
  cSkipPos.resize(keep);
}

void CQuorScanner::skipCharacter() {
  while (skipC.count(cC) != 0 && !cStream->eof(cC)) {
    if (cC == '\n') {
      ++nLine;
      nCol = 1;
    } else {
      ++nCol;
    }
    ++cSkipped;
    cC = cStream->sgetc();
  }
}

void CQuorScanner::skippedAt(size_t k) {
  // Offsets rise by one a character but where a skip place says otherwise.
  long off = cOff + static_cast<long>(k);
  for (size_t j = cSkipPos.size(); j > 0; --j)
    if (cSkipPos[j - 1].at <= k) {
      off = cSkipPos[j - 1].off + static_cast<long>(k - cSkipPos[j - 1].at);
      break;
    }
  cSkipped = off - cIdx;
}

// See note [lookahead fallback] and note [back buffer].
void CQuorScanner::backbufLookahead(long cBackLen, long nBackLin, long nBackCol) {
  long n = currentLength();
  if (cBackLen < 0 || cBackLen >= n) return;  // nothing to give back
  const size_t base = bbuffer.size();
  bbuffer.push_back(static_cast<wchar_t>(cC));
  if (cStream->unicode()) {
    for (long i = n - 1; i > cBackLen; --i) bbuffer.push_back(wbuffer[static_cast<size_t>(i)]);
    cC = static_cast<int>(wbuffer[static_cast<size_t>(cBackLen)]);
    wbuffer.resize(static_cast<size_t>(cBackLen));
  } else {
    for (long i = n - 1; i > cBackLen; --i)
      bbuffer.push_back(static_cast<unsigned char>(buffer[static_cast<size_t>(i)]));
    cC = static_cast<unsigned char>(buffer[static_cast<size_t>(cBackLen)]);
    buffer.resize(static_cast<size_t>(cBackLen));
  }
  giveBackSkipPos(static_cast<size_t>(cBackLen), static_cast<size_t>(n), base);
  cIdx -= n - cBackLen;
  if (!skipC.empty()) skippedAt(static_cast<size_t>(cBackLen));
  nLine = nBackLin;
  nCol = nBackCol;
}

// The general walk: every character through getCharacter(), every step by
// the edge search. See note [longest match].
void CQuorScanner::walkGeneral(long& backLen, long& backLin, long& backCol, short& backTok,
                               const DeadPairs* dead) {
  // Taken per walk: an ignored token's switch may have installed another
  // group, but nothing changes the tables during a walk. edgeTarget()
  // bounds-checks every index (see note [validated at load] in QuorLoader.cpp).
  const long* staEdg = StaEdg.data();
  const size_t nStates = StaEdg.size();
  const short* staFin = StaFin.data();
  const size_t nFinal = StaFin.size();
  const wchar_t* edgeC = EdgeC.data();
  const long* edgeS = EdgeS.data();
  const size_t nEdges = std::min(EdgeC.size(), EdgeS.size());

  long state = edgeTarget(staEdg, nStates, edgeC, edgeS, nEdges, 0, cC);
  while (state >= 0) {
    cTok = static_cast<size_t>(state) < nFinal ? staFin[state] : 0;
    getCharacter();
    if (lookahead && cTok > 0) {
      backLen = currentLength();
      backLin = nLine;
      backCol = nCol;
      backTok = cTok;
    }
    // See note [no walk fails twice] in QuorDead.cpp. The walk that left
    // the pair dead ended in a state that accepts nothing (token 0), and so
    // would this one: that, not the token of the state it is in now, which
    // may be negative, is what it falls back from.
    if (dead != nullptr && backTok > 0 && cIdx >= dead->lo &&
        cIdx < dead->lo + static_cast<long>(dead->one.size()) &&
        dead->has(cIdx, static_cast<int32_t>(state))) {
      cTok = 0;
      break;
    }
    if (cStream->eof(cC)) break;
    state = edgeTarget(staEdg, nStates, edgeC, edgeS, nEdges, state, cC);
  }
}

// walkGeneral() for an exact CQuorScanner over an exact CQuorUtf8Stream,
// with nothing given back and no skip set: no override can observe the
// reading, so getCharacter()'s steps are made here with the scan's state in
// locals. A run of ASCII bytes of a text the stream holds is walked in
// place over the byte rows (which the edge search made), as the fast walk
// does; any other character comes through the stream's own decoding and
// steps by the edge search. With nothing given back no dead pair lies
// ahead (see note [no walk fails twice] in QuorDead.cpp), as for the fast
// walk. Requires the byte rows.
void CQuorScanner::walkUtf8(long& backLen, long& backLin, long& backCol, short& backTok) {
  const long* staEdg = StaEdg.data();
  const size_t nStates = StaEdg.size();
  const short* staFin = StaFin.data();
  const size_t nFinal = StaFin.size();
  const wchar_t* edgeC = EdgeC.data();
  const long* edgeS = EdgeS.data();
  const size_t nEdges = std::min(EdgeC.size(), EdgeS.size());
  const int32_t* rows = cRows.get();
  CQuorUtf8Stream& in = *static_cast<CQuorUtf8Stream*>(cStream);
  // in.cText[pos, size) is read in place while nothing is pending; its
  // byte at size is 0, which no row continues on.
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(in.cText.c_str());
  const size_t size = in.cSource == nullptr ? in.cText.size() : 0;
  size_t pos = in.cTextPos;
  bool inPlace = size > 0 && pos <= size && in.cPendPos == in.cPendEnd;
  const bool look = lookahead;
  auto finalOf = [&](long s) -> short {
    return static_cast<size_t>(s) < nFinal ? staFin[s] : 0;
  };
  long line = nLine, col = nCol, idx = cIdx;
  short tok = cTok;
  int c = cC;
  long state = c > 0 && c < 256 ? rows[c] >> 8 : edgeTarget(staEdg, nStates, edgeC, edgeS, nEdges, 0, c);
  while (state >= 0) {
    // c is consumed into state.
    tok = finalOf(state);
    wbuffer.push_back(static_cast<wchar_t>(c));
    ++idx;
    if (c == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
    if (look && tok > 0) {
      backLen = static_cast<long>(wbuffer.size());
      backLin = line;
      backCol = col;
      backTok = tok;
    }
    if (inPlace) {
      // The ASCII run that follows, one row entry a byte.
      const unsigned char* const from = bytes + pos;
      const unsigned char* at = from;
      const unsigned char* acc = nullptr;  // after the run's last accepting state
      short accTok = 0;
      long r = state * 256;
      for (;;) {
        const unsigned b = *at;
        if (b - 1u >= 0x7Fu) break;  // 0 or not ASCII
        const int32_t e = rows[r + static_cast<long>(b)];
        if (e < 0) break;
        r = e;
        ++at;
        if (look) {
          const short t = finalOf(e >> 8);
          if (t > 0) {
            acc = at;
            accTok = t;
          }
        }
      }
      if (at != from) {
        const size_t n = static_cast<size_t>(at - from);
        const size_t had = wbuffer.size();
        wbuffer.resize(had + n);
        wchar_t* to = &wbuffer[had];
        for (size_t k = 0; k < n; ++k) to[k] = static_cast<wchar_t>(from[k]);
        if (acc != nullptr) {
          backLen = static_cast<long>(had + static_cast<size_t>(acc - from));
          backLin = line;
          backCol = col;
          advanceOver(reinterpret_cast<const char*>(from), static_cast<size_t>(acc - from), backLin, backCol);
          backTok = accTok;
        }
        advanceOver(reinterpret_cast<const char*>(from), n, line, col);
        idx += static_cast<long>(n);
        pos += n;
        state = r >> 8;
        tok = finalOf(state);
      }
    }
    if (inPlace && pos < size && bytes[pos] < 0x80) {
      c = bytes[pos++];  // never 0: the text ends at its first NUL
    } else {
      in.cTextPos = pos;
      c = in.CQuorUtf8Stream::sgetc();
      pos = in.cTextPos;
      inPlace = size > 0 && in.cPendPos == in.cPendEnd;
    }
    if (c <= 0) break;
    state = c < 256 ? (rows[state * 256 + c] < 0 ? -1 : rows[state * 256 + c] >> 8)
                    : edgeTarget(staEdg, nStates, edgeC, edgeS, nEdges, state, c);
  }
  in.cTextPos = pos;
  cTok = tok;
  cC = c;
  nLine = line;
  nCol = col;
  cIdx = idx;
}

// See note [fast walk]. The same steps as walkGeneral(), with the bytes read
// in place and the positions counted after the walk. 0: walked, 1: an
// ignored token dropped whole (its text never copied, the position past it),
// 2: the stream holds no window, so the general walk must run.
template <bool Lookahead>
QUOR_ALWAYS_INLINE int CQuorScanner::walkFast(long& backLen, long& backLin, long& backCol,
                                              short& backTok) {
  ByteWindow w(cStream);
  if (w.data == nullptr) return 2;
  const int32_t* rows = cRows.get();
  const short* fin = StaFin.data();
  const int first = cC;

  int32_t row = rows[first];  // state 0's row
  if (row < 0) return 0;
  const size_t base = buffer.size();
  const size_t start = w.pos;  // the token's second character, if any
  const unsigned char* data = w.data;
  size_t from = start;  // data[from, p) is consumed and not yet in buffer
  size_t p = start;     // data[p] is the next character after those consumed
  bool spilled = false;  // part of the text went into buffer before a refill
  int c;
  for (;;) {
    // The loop per character: one load, one row entry, one test. data[end]
    // is 0, which no row continues on.
    {
      const unsigned char* at = data + p;
      long r = row;
      for (;;) {
        const long next = rows[r + *at];
        if (next < 0) break;
        r = next;
        ++at;
      }
      row = static_cast<int32_t>(r);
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
    if (!spilled) buffer.push_back(static_cast<char>(first));
    buffer.append(reinterpret_cast<const char*>(data + from), p - from);
    spilled = true;
    from = p;
    w.deliver(p);
    c = cStream->sgetc();
    const int32_t more = c > 0 && c < 256 ? rows[static_cast<size_t>(row) + static_cast<size_t>(c)] : -1;
    if (more < 0) break;
    buffer.push_back(static_cast<char>(c));
    row = more;
    ByteWindow again(cStream);
    if (again.data == nullptr) {
      // Cannot happen for the exact streams; end the walk here all the same.
      c = cStream->sgetc();
      break;
    }
    w = again;
    data = w.data;
    from = p = w.pos;
  }
  const short tok = fin[row >> 8];
  const bool lf = (cRowsAct.get()[static_cast<size_t>(row >> 8)] & kActLF) != 0;
  cTok = tok;
  cC = c;
  const bool inPlace = !spilled && base == 0 && start > 0 && data[start - 1] == first;
  const size_t n = spilled ? buffer.size() - base + (p - from) : p - start + 1;  // characters consumed
  cIdx += static_cast<long>(n);
  // An ignored token that no later step can keep (not a fallback, not a
  // Dyck token) is dropped here without copying its text.
  if (inPlace && tok > 0 && (flagsOf(tok) & SCN_FLG_IgnoreToken) != 0 &&
      (dscanner.empty() || dscanner.count(tok) == 0)) {
    if (lf)
      advanceOver(reinterpret_cast<const char*>(data + start - 1), n, nLine, nCol);
    else
      nCol += static_cast<long>(n);
    return 1;
  }
  if (inPlace) {
    buffer.clear();
    buffer.append(reinterpret_cast<const char*>(data + start - 1), n);
  } else {
    if (!spilled) buffer.push_back(static_cast<char>(first));
    buffer.append(reinterpret_cast<const char*>(data + from), p - from);
  }
  if (Lookahead && tok == 0) {
    // A fallback: walk the text again to find the last accepting state;
    // fallbacks are rare.
    const unsigned char* text = reinterpret_cast<const unsigned char*>(buffer.data()) + base;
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
      backLin = nLine;
      backCol = nCol;
      advanceOver(buffer.data() + base, static_cast<size_t>(backLen) - base, backLin, backCol);
    }
  }
  if (lf)
    advanceOver(buffer.data() + base, n, nLine, nCol);
  else
    nCol += static_cast<long>(n);
  return 0;
}

// Whether the scan is in the state plainToken() serves (see note [plain
// tokens]); the group step may change it.
inline bool CQuorScanner::plainState() const {
  if (!(skipC.empty() && bbuffer.empty() && cSkipPos.empty() && cQPatMap.empty() && cRows))
    return false;
  const size_t g = GrpScn.empty() || Group < 0 ? 0 : static_cast<size_t>(Group) + 1;
  return g >= cDead.size() || cDead[g].one.empty();
}

// Whether groupSwitchStep() after token tok would change nothing, by what
// it found before for tok.
inline bool CQuorScanner::quietSwitch(short tok) const {
  if (tok < 0) return true;
  if (Group < 0 || static_cast<size_t>(Group) >= GrpScn.size()) return false;
  const std::vector<short>& to = GrpScn[static_cast<size_t>(Group)].cSwitchTo;
  if (static_cast<size_t>(tok) >= to.size() || to[static_cast<size_t>(tok)] == kSwitchUnknown)
    return false;
  if ((flagsOf(tok) & SCN_FLG_GroupStack) != 0) return false;
  const short target = to[static_cast<size_t>(tok)];
  return target < 0 || target == Group;
}

// See note [plain tokens]. Requires exactTypes(). A walk reads the window
// from at (its first character, cC) on; whatever it cannot serve leaves at
// where that walk began, so the state written back is the one before it.
CQuorScanner::PlainResult CQuorScanner::plainToken() {
  if (!plainState()) return kPlainNotStarted;
  ByteWindow w(cStream);
  if (w.data == nullptr) return kPlainNotStarted;
  PlainResult result = kPlainNotStarted;
  const bool groups = !GrpScn.empty();
  if (groups) {
    // The start step in full when it may be a pattern's close-down.
    if ((cTok == cPatTok || !quietSwitch(cTok)) && !tokenStartStep()) return kPlainFailed;
    result = kPlainStarted;
    if (!plainState()) return result;
  }
  if (cC <= 0) {
    cLine = nLine;
    cCol = nCol;
    cOff = cIdx + cSkipped;
    cView = nullptr;
    buffer.clear();
    cTok = -1;
    return kPlainReady;  // nothing was read
  }
  // cC must be the byte before data[pos], as the exact streams deliver it.
  if (w.pos == 0 || w.data[w.pos - 1] != cC) return result;
  const unsigned char* first = w.data + w.pos - 1;  // cC, where cIdx counts from
  const unsigned char* at = first;
  const int32_t* rows = cRows.get();
  const uint32_t* act = cRowsAct.get();
  long line = nLine, col = nCol;
  for (;;) {
    const unsigned char* const start = at;
    // Byte 0 (the window's end, or a NUL) starts no walk.
    int32_t row = rows[*at];
    if (row < 0) break;
    ++at;
    for (;;) {
      // A run of self loops first: while the state stays, no load waits for
      // the one before it, so the run goes at the speed of the byte reads.
      const int32_t* r = rows + row;
      while (r[*at] == row) ++at;
      const int32_t next = r[*at];
      if (next < 0) break;
      row = next;
      ++at;
    }
    const uint32_t a = act[row >> 8];
    // The end of the window or a NUL: the routine refills or ends the stream.
    if (*at == 0 || (a & kActPlain) == 0) {
      at = start;
      break;
    }
    const short tok = static_cast<short>(a & kActTok);
    if (!dscanner.empty() && dscanner.count(tok) != 0) {
      at = start;
      break;
    }
    const size_t n = static_cast<size_t>(at - start);
    if ((a & kActIgnore) == 0) {
      // The text stays where it is; see tokenText().
      cView = reinterpret_cast<const char*>(start);
      cViewLen = n;
      cLine = line;
      cCol = col;
      cOff = cIdx + (start - first) + cSkipped;
      cTok = tok;
      result = kPlainReady;
    }
    if ((a & kActLF) != 0)
      advanceOver(reinterpret_cast<const char*>(start), n, line, col);
    else
      col += static_cast<long>(n);
    if (result == kPlainReady) break;
    if (groups && !quietSwitch(tok)) {
      // An ignored token switches groups at once; the new group's tables
      // may need what only the token routine does.
      cC = *at;
      w.deliver(static_cast<size_t>(at - w.data) + 1);
      nLine = line;
      nCol = col;
      cIdx += at - first;
      cLine = line;
      cCol = col;
      cTok = tok;
      if (!groupSwitchStep()) return kPlainFailed;
      result = kPlainStarted;
      if (!plainState()) return result;
      rows = cRows.get();
      act = cRowsAct.get();
      first = at;
    }
  }
  // Nothing read: the stream is left exactly as it was.
  if (at == first) return result;
  cC = *at;
  w.deliver(static_cast<size_t>(at - w.data) + 1);
  nLine = line;
  nCol = col;
  cIdx += at - first;
  return result;
}

namespace {

// Widens n bytes to wide characters: an ASCII run of a token read from the
// UTF-8 stream. Runs are short; a vectorised loop costs more than it saves.
inline void widenBytes(wchar_t* to, const unsigned char* from, size_t n) {
  for (size_t k = 0; k < n; ++k) to[k] = static_cast<wchar_t>(from[k]);
}

// Makes text n characters long; what it holds is overwritten next. Growing
// costs a library call, shrinking does not.
inline void sizeTo(std::wstring& text, size_t n) {
  if (n <= text.size())
    text.erase(n);
  else
    text.append(n - text.size(), L'\0');
}

}  // namespace

// plainToken() for an exact CQuorScanner over an exact CQuorUtf8Stream
// that decodes a text it holds: the same walks, tokens and state written
// back, with the text built in wbuffer. A run of ASCII bytes is walked in
// place over the byte rows (which the edge search made); any other
// character comes through the stream's own decoding and steps by the edge
// search (the rows for a code below 256). A walk reads ahead one character,
// as every walk does, so the stream's state is saved before each walk and
// put back when the token routine must do that walk instead.
CQuorScanner::PlainResult CQuorScanner::plainUtf8Token() {
  if (!plainState()) return kPlainNotStarted;
  CQuorUtf8Stream& in = *static_cast<CQuorUtf8Stream*>(cStream);
  if (in.cSource != nullptr) return kPlainNotStarted;
  PlainResult result = kPlainNotStarted;
  const bool groups = !GrpScn.empty();
  if (groups) {
    if ((cTok == cPatTok || !quietSwitch(cTok)) && !tokenStartStep()) return kPlainFailed;
    result = kPlainStarted;
    if (!plainState()) return result;
  }
  if (cC <= 0) {
    cLine = nLine;
    cCol = nCol;
    cOff = cIdx + cSkipped;
    wbuffer.clear();
    cTok = -1;
    return kPlainReady;
  }
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(in.cText.c_str());
  const int32_t* rows = cRows.get();
  const uint32_t* act = cRowsAct.get();
  auto step = [this, &rows](long s, int c) -> long {
    if (c < 256) {
      const int32_t e = rows[static_cast<size_t>(s) * 256 + static_cast<size_t>(c)];
      return e < 0 ? -1 : e >> 8;
    }
    return edgeTarget(StaEdg.data(), StaEdg.size(), EdgeC.data(), EdgeS.data(),
                      std::min(EdgeC.size(), EdgeS.size()), s, c);
  };
  struct Mark {
    size_t pos;
    unsigned char pend[4];
    int pendPos, pendEnd;
    bool done;
    int c;
    long line, col, idx;
  };
  int c = cC;
  long line = nLine, col = nCol, idx = cIdx;
  bool moved = false;  // a walk was taken: the state must be written back
  for (;;) {
    if (c <= 0) break;  // the text ended after the last token
    Mark m{in.cTextPos, {}, in.cPendPos, in.cPendEnd, in.cDone, c, line, col, idx};
    std::memcpy(m.pend, in.cPend, sizeof m.pend);
    long state = step(0, c);
    if (state < 0) break;
    // While every character of the walk is an ASCII byte read in place, the
    // text is bytes[first, first + idx - m.idx) and is widened into wbuffer
    // only if the token is delivered.
    const size_t first = m.pos - 1;
    bool ascii = c < 0x80 && m.pendPos == m.pendEnd && m.pos > 0 && bytes[first] == c;
    if (!ascii) wbuffer.clear();
    auto widen = [&]() {
      const size_t n = static_cast<size_t>(idx - m.idx);
      sizeTo(wbuffer, n);
      if (n > 0) widenBytes(&wbuffer[0], bytes + first, n);
      ascii = false;
    };
    bool inPlace = true;  // c was read as one ASCII byte in place
    for (;;) {
      // c is consumed into state.
      if (ascii && !inPlace) widen();
      if (!ascii) wbuffer.push_back(static_cast<wchar_t>(c));
      ++idx;
      if (c == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
      if (in.cPendPos == in.cPendEnd) {
        // The ASCII run that follows, in place; the text's byte at its end
        // is 0, which ends the run.
        const unsigned char* const from = bytes + in.cTextPos;
        const unsigned char* at = from;
        long r = state * 256;
        for (;;) {
          const unsigned b = *at;
          if (b - 1u >= 0x7Fu) break;
          const int32_t e = rows[r + static_cast<long>(b)];
          if (e < 0) break;
          r = e;
          ++at;
        }
        if (at != from) {
          const size_t n = static_cast<size_t>(at - from);
          if (!ascii) {
            const size_t had = wbuffer.size();
            wbuffer.resize(had + n);
            widenBytes(&wbuffer[had], from, n);
          }
          advanceOver(reinterpret_cast<const char*>(from), n, line, col);
          idx += static_cast<long>(n);
          in.cTextPos += n;
          state = r >> 8;
        }
        const unsigned b = *at;
        if (b - 1u < 0x7Fu) {
          c = static_cast<int>(b);
          ++in.cTextPos;
          inPlace = true;
        } else {
          c = in.CQuorUtf8Stream::sgetc();
          inPlace = false;
        }
      } else {
        c = in.CQuorUtf8Stream::sgetc();
        inPlace = false;
      }
      if (c <= 0) break;
      const long t = step(state, c);
      if (t < 0) break;
      state = t;
    }
    const uint32_t a = act[state];
    const short tok = static_cast<short>(a & kActTok);
    if ((a & kActPlain) == 0 || (!dscanner.empty() && dscanner.count(tok) != 0)) {
      // Left to the routine, from the state before this walk.
      in.cTextPos = m.pos;
      std::memcpy(in.cPend, m.pend, sizeof m.pend);
      in.cPendPos = m.pendPos;
      in.cPendEnd = m.pendEnd;
      in.cDone = m.done;
      c = m.c;
      line = m.line;
      col = m.col;
      idx = m.idx;
      break;
    }
    moved = true;
    if ((a & kActIgnore) == 0) {
      if (ascii) widen();
      cLine = m.line;
      cCol = m.col;
      cOff = m.idx + cSkipped;
      cTok = tok;
      result = kPlainReady;
      break;
    }
    if (groups && !quietSwitch(tok)) {
      cC = c;
      nLine = line;
      nCol = col;
      cIdx = idx;
      cLine = line;
      cCol = col;
      cTok = tok;
      if (!groupSwitchStep()) return kPlainFailed;
      result = kPlainStarted;
      if (!plainState()) return result;
      rows = cRows.get();
      act = cRowsAct.get();
      moved = false;
    }
  }
  if (!moved) return result;
  cC = c;
  nLine = line;
  nCol = col;
  cIdx = idx;
  return result;
}

bool CQuorScanner::nextToken_default() {
  if (exactTypes())
    return lookahead ? tokenRoutine<true, true>(false) : tokenRoutine<true, false>(false);
  return tokenRoutine<false, false>(false);
}

// The group step at the start of a token: the switch of the token before.
bool CQuorScanner::tokenStartStep() {
  if (GrpScn.empty()) return true;
  // Pattern close-down: the token that closed a pattern already switched back
  // to the pattern's group inside endToken(), so its own switch is left out.
  if (cTok >= 0 && cTok == cPatTok && Group == cPatGrp && cPatSym.empty()) {
    cPatTok = -1;
    cPatGrp = -1;
    return true;
  }
  return groupSwitchStep();
}

// The token routine. Exact: exactTypes() holds, so the virtual operations
// resolve to this class's own and are called directly, and the fast walk may
// run.
template <bool Exact, bool Lookahead>
bool CQuorScanner::tokenRoutine(bool started) {
  if (Exact) {
    beginNarrowToken();
  } else {
    beginToken();
    cOff = cIdx + cSkipped;  // also when an override of beginToken() leaves it
  }
  if (!started && !tokenStartStep()) return false;

  for (;;) {
    cTok = -1;
    if (Exact ? cC <= 0 : cStream->eof(cC)) return Exact ? CQuorScanner::endToken() : endToken();

    long cBackLen = -1, nBackLin = -1, nBackCol = -1;
    short cBackTok = -1;
    // See note [no walk fails twice] in QuorDead.cpp.
    const DeadPairs* dead = nullptr;
    if (!cDead.empty() && (Exact ? Lookahead : memoWalk())) {
      DeadPairs& d = deadPairs();
      d.pruneBelow(cIdx);
      if (!d.one.empty()) dead = &d;
    }
    bool fast = false;
    if (Exact && bbuffer.empty() && skipC.empty() && cC < 256) {
      if (!cRows && !cRowsTried) buildRows();
      fast = cRows != nullptr;
    }
    const int walked = fast ? walkFast<Lookahead>(cBackLen, nBackLin, nBackCol, cBackTok) : 2;
    if (walked == 2) {
      fast = false;
      if (!Exact && bbuffer.empty() && skipC.empty() && cRows &&
          &typeid(*this) == &typeid(CQuorScanner) && &typeid(*cStream) == &typeid(CQuorUtf8Stream))
        walkUtf8(cBackLen, nBackLin, nBackCol, cBackTok);
      else
        walkGeneral(cBackLen, nBackLin, nBackCol, cBackTok, dead);
    } else if (walked == 1) {
      // An ignored token, dropped whole: switch groups at once.
      beginNarrowToken();
      if (!GrpScn.empty() && !groupSwitchStep()) return false;
      continue;
    }

    if (lookahead && cTok == 0 && cBackTok > 0) {
      cTok = cBackTok;
      if (Exact || memoWalk()) recordDead(cBackLen, Exact ? static_cast<long>(buffer.size()) : currentLength(), fast);
      if (Exact)
        CQuorScanner::backbufLookahead(cBackLen, nBackLin, nBackCol);
      else
        backbufLookahead(cBackLen, nBackLin, nBackCol);
    }
    // A character that starts no token is a token 0 of its own.
    if ((Exact ? buffer.empty() : currentLength() == 0) && !(Exact ? cC <= 0 : cStream->eof(cC))) {
      if (Exact)
        CQuorScanner::getCharacter();
      else
        getCharacter();
      cTok = 0;
    }
    if (!dscanner.empty() && dscanner.count(cTok) != 0 &&
        !(Exact ? CQuorScanner::nextToken_dyck() : nextToken_dyck()))
      return false;

    if (cTok < 0 || (flagsOf(cTok) & SCN_FLG_IgnoreToken) == 0) {
      // Skipping the call when it has nothing to do saves 3.6 % of the
      // instructions of a scan of the C corpus.
      if (Exact && endTokenHasNothingToDo()) return true;
      return Exact ? CQuorScanner::endToken() : endToken();
    }

    // An ignored token: drop its text and switch groups at once.
    if (Exact) {
      beginNarrowToken();
    } else {
      beginToken();
      cOff = cIdx + cSkipped;
    }
    if (!GrpScn.empty() && !groupSwitchStep()) return false;
  }
}

bool CQuorScanner::endToken() {
  if (cTok >= 0 && (flagsOf(cTok) & SCN_FLG_IgnoreCase) != 0) {
    // Folding follows the C library's current locale; the runtime sets none.
    if (cStream->unicode()) {
      for (wchar_t& c : wbuffer)
        if (std::iswupper(static_cast<wint_t>(c))) c = static_cast<wchar_t>(std::towlower(c));
    } else {
      for (char& c : buffer) {
        int u = static_cast<unsigned char>(c);
        if (std::isupper(u)) c = static_cast<char>(std::tolower(u));
      }
    }
  }
  if (cTok <= 0) return true;
  if (!cQPatMap.empty() && !endQuotient()) return false;
  if (cTok <= 0) return true;
  if ((flagsOf(cTok) & SCN_FLG_PatternToken) != 0) return endPattern();
  return true;
}

// nextToken() calls the exact routines directly.
template bool CQuorScanner::tokenRoutine<true, true>(bool);
template bool CQuorScanner::tokenRoutine<true, false>(bool);
template bool CQuorScanner::tokenRoutine<false, false>(bool);

}  // namespace quor
