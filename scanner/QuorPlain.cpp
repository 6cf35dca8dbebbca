// Plain tokens: see note [plain tokens] in QuorEngine.cpp. For an exact
// scanner over an exact stream in the common state, ignored tokens and the
// next token are walked in place with the scan's state in locals and
// written back once; anything else goes to the token routine, which then
// walks the same stretch afresh, so these tokens are the routine's by
// construction.

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <algorithm>
#include <cstring>

#include "QuorInternal.h"

namespace quor {

// See note [plain tokens]. Requires exactTypes(). A walk reads the window
// from at (its first character, cC) on; whatever it cannot serve leaves at
// where that walk began, so the state written back is the one before it.
// What both plain paths do first: the group step at the token's start (in
// full when it may be a pattern's close-down) and the end of the stream,
// where nothing is read. True when the caller is done, with result.
QUOR_ALWAYS_INLINE bool CQuorEngine::plainStart(bool wide, PlainResult& result) {
  result = kPlainNotStarted;
  if (!S().GrpScn.empty()) {
    if ((S().cTok == S().cPatTok || !quietSwitch(S().cTok)) && !tokenStartStep()) {
      result = kPlainFailed;
      return true;
    }
    result = kPlainStarted;
    if (!plainState()) return true;
  }
  if (S().cC > 0) return false;
  if (S().cC == 0 && runDry()) return true;  // the routine waits for bytes
  S().cLine = S().nLine;
  S().cCol = S().nCol;
  S().cOff = cIdx + cSkipped;
  S().cView = nullptr;
  if (wide)
    S().wbuffer.clear();
  else
    S().buffer.clear();
  S().cTok = -1;
  result = kPlainReady;
  return true;
}

// An ignored token that switches groups at once, with the scan's state
// written back: the switch is made as the routine makes it. False when the
// plain path stops there, with result saying why (the switch failed, or the
// new group's tables need what only the token routine does).
inline bool CQuorEngine::plainSwitch(short tok, PlainResult& result) {
  S().cLine = S().nLine;
  S().cCol = S().nCol;
  S().cTok = tok;
  if (!groupSwitchStep()) {
    result = kPlainFailed;
    return false;
  }
  result = kPlainStarted;
  return plainState();
}
// Utf8: cUtf8Cols, the columns counted as note [UTF-8 columns] in
// QuorUtf8Group.h says. The callers choose, so that a byte table's walks
// are those of a loop without UTF-8 columns: one test a token in the
// caller costs it 3 to 5 instructions, one in this loop cost it 4 % (4 MiB
// of the C corpus, bench/run.sh --profile, quor_views_la at 0c5a576: 156.1M instructions, 157.6M to
// 158.5M with the test in the caller, 160.3M with it here). The caller's test is laid out for the
// byte table (QUOR_UNLIKELY), which then takes no more time: the other way round it took 5 % longer
// over a file of C with Greek and CJK text, and a UTF-8 table 10 % less.
template <bool Utf8>
CQuorEngine::PlainResult CQuorEngine::plainToken() {
  if (!plainState()) return kPlainNotStarted;
  ByteWindow w(S().cStream);
  if (w.data == nullptr) return kPlainNotStarted;
  PlainResult result;
  if (plainStart(false, result)) return result;
  const bool groups = !S().GrpScn.empty();
  // cC must be the byte before data[pos], as the exact streams deliver it.
  if (w.pos == 0 || w.data[w.pos - 1] != S().cC) return result;
  const unsigned char* first = w.data + w.pos - 1;  // cC, where cIdx counts from
  const unsigned char* at = first;
  const int32_t* rows = cRows.get();
  const uint32_t* act = cRowsAct.get();
  long line = S().nLine, col = S().nCol;
  for (;;) {
    const unsigned char* const start = at;
    // Byte 0 (the window's end, or a NUL) starts no walk.
    int32_t row = rows[*at];
    if (row < 0) break;
    ++at;
    row = walkRows(rows, act, row, at, w.data + w.end + 1);
    const uint32_t a = act[row >> 8];
    // The end of the window or a NUL: the routine refills or ends the stream.
    if (*at == 0 || (a & kActPlain) == 0) {
      at = start;
      break;
    }
    const short tok = static_cast<short>(a & kActTok);
    if (!S().dscanner.empty() && S().dscanner.count(tok) != 0) {
      at = start;
      break;
    }
    const size_t n = static_cast<size_t>(at - start);
    if ((a & kActIgnore) == 0) {
      // The text stays where it is; see tokenText().
      S().cView = reinterpret_cast<const char*>(start);
      S().cViewLen = n;
      S().cLine = line;
      S().cCol = col;
      S().cOff = cIdx + (start - first) + cSkipped;
      S().cTok = tok;
      result = kPlainReady;
    }
    if constexpr (Utf8) {
      // The rows of a UTF-8 table mark the states reached over a byte of
      // 0x80 or above with kActCount too. The sequence carried moves with
      // the walks taken, as the position written back does.
      if ((a & kActCount) == 0) {
        col += static_cast<long>(n);
      } else if ((a & kActHigh) == 0 && cUtf8Seq == 0) {
        advanceOver(reinterpret_cast<const char*>(start), n, line, col);
      } else {
        utf8MoveOver(reinterpret_cast<const char*>(start), n, line, col, cUtf8Seq, *at);
      }
    } else if ((a & kActLF) != 0) {
      advanceOver(reinterpret_cast<const char*>(start), n, line, col);
    } else {
      col += static_cast<long>(n);
    }
    if (result == kPlainReady) break;
    if (groups && !quietSwitch(tok)) {
      // An ignored token switches groups at once; the new group's tables
      // may need what only the token routine does.
      S().cC = *at;
      w.deliver(static_cast<size_t>(at - w.data) + 1);
      S().nLine = line;
      S().nCol = col;
      cIdx += at - first;
      if (!plainSwitch(tok, result)) return result;
      rows = cRows.get();
      act = cRowsAct.get();
      first = at;
    }
  }
  // Nothing read: the stream is left exactly as it was.
  if (at == first) return result;
  S().cC = *at;
  w.deliver(static_cast<size_t>(at - w.data) + 1);
  S().nLine = line;
  S().nCol = col;
  cIdx += at - first;
  return result;
}

template CQuorEngine::PlainResult CQuorEngine::plainToken<false>();
template CQuorEngine::PlainResult CQuorEngine::plainToken<true>();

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
// put back when the token routine must do that walk instead. 4 MiB of the
// ASCII corpus over its text, lookahead (utf8_views_la at 48c11b5): 1,119M instructions through the
// general walk alone, 271M with this (the narrow stream: 154M).
CQuorEngine::PlainResult CQuorEngine::plainUtf8Token() {
  if (!plainState()) return kPlainNotStarted;
  CQuorUtf8Stream& in = *static_cast<CQuorUtf8Stream*>(S().cStream);
  if (in.cSource != nullptr) return kPlainNotStarted;
  PlainResult result;
  if (plainStart(true, result)) return result;
  const bool groups = !S().GrpScn.empty();
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(in.cText.c_str());
  const int32_t* rows = cRows.get();
  const uint32_t* act = cRowsAct.get();
  // stepOf() without its tests: the plain state has rows, and c is above 0
  // here (2.5 % of the instructions of this path: utf8_views_la, at 14d602c).
  auto step = [this, &rows](long s, int c) -> long {
    if (c < 256) {
      const int32_t e = rows[static_cast<size_t>(s) * 256 + static_cast<size_t>(c)];
      return e < 0 ? -1 : e >> 8;
    }
    return stepOf(nullptr, s, c);
  };
  struct Mark {
    size_t pos;
    unsigned char pend[4];
    int pendPos, pendEnd;
    bool done;
    int c;
    long line, col, idx;
  };
  int c = S().cC;
  long line = S().nLine, col = S().nCol, idx = cIdx;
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
    if (!ascii) S().wbuffer.clear();
    auto widen = [&]() {
      const size_t n = static_cast<size_t>(idx - m.idx);
      sizeTo(S().wbuffer, n);
      if (n > 0) widenBytes(&S().wbuffer[0], bytes + first, n);
      ascii = false;
    };
    bool inPlace = true;  // c was read as one ASCII byte in place
    for (;;) {
      // c is consumed into state.
      if (ascii && !inPlace) widen();
      if (!ascii) S().wbuffer.push_back(static_cast<wchar_t>(c));
      ++idx;
      stepPosition(c, line, col);
      if (in.cPendPos == in.cPendEnd) {
        // The ASCII run that follows, in place; the text's byte at its end
        // is 0, which ends the run.
        const unsigned char* const from = bytes + in.cTextPos;
        const unsigned char* at = from;
        const int32_t r = walkAsciiRows(rows, static_cast<int32_t>(state * 256), at);
        if (at != from) {
          const size_t n = static_cast<size_t>(at - from);
          if (!ascii) {
            const size_t had = S().wbuffer.size();
            S().wbuffer.resize(had + n);
            widenBytes(&S().wbuffer[had], from, n);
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
    if ((a & kActPlain) == 0 || (!S().dscanner.empty() && S().dscanner.count(tok) != 0)) {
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
      S().cLine = m.line;
      S().cCol = m.col;
      S().cOff = m.idx + cSkipped;
      S().cTok = tok;
      result = kPlainReady;
      break;
    }
    if (groups && !quietSwitch(tok)) {
      S().cC = c;
      S().nLine = line;
      S().nCol = col;
      cIdx = idx;
      if (!plainSwitch(tok, result)) return result;
      rows = cRows.get();
      act = cRowsAct.get();
      moved = false;
    }
  }
  if (!moved) return result;
  S().cC = c;
  S().nLine = line;
  S().nCol = col;
  cIdx = idx;
  return result;
}

}  // namespace quor
