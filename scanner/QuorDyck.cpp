// Dyck tokens: a bracketed token whose brackets may nest. The active
// automaton recognises the opening text; the token's sub-scanner then scans
// on, pass by pass, counting its opening (SCN_DYCKTOKEN_PREFIX) and closing
// (SCN_DYCKTOKEN_SUFFIX) texts until the depth is back to 0.
//
// Note [Dyck content]: a sub-scanner with exactly three token names has no
// content token, so whatever it does not recognise is content. Any other
// sub-scanner names its content tokens, and an unrecognised stretch ends the
// Dyck token as token 0.
//
// Note [unterminated Dyck]: a Dyck token still open at the end of the input is
// delivered as token 0 with everything from its opening text on, at the
// opening text's position, so that a caller can report an unterminated
// comment; the next nextToken() delivers the end of the stream. A pass that
// ends in a state with a negative StaFin while input remains is read as the
// token walk reads one: the negative token goes to the engine as it is.

#include <quor/QuorScanner.h>

#include <quor/QuorStreams.h>

#include <algorithm>

#include "QuorInternal.h"


namespace quor {

// See note [fast walk] in QuorEngine.cpp: the passes of the general loop
// below, over the bytes of the stream's window in place and the
// sub-scanner's byte rows. A pass counts only when a byte other than 0
// follows it; the pass that meets the window's end (or anything else it
// does not serve) is left to the general loop, which reads on from where
// this one stopped (bench/run.sh --profile, nested_la, at 48c11b5: 4 MiB of nested comments, 670M
// instructions with the general loop alone, 80M with this). True when the token ended here: depth
// 0, or cTok 0 for a stretch the sub-scanner does not know.
bool CQuorEngine::dyckInPlace(const CQuorScanner& dyck, bool contentUnnamed, long& depth) {
  ByteWindow w(S().cStream);
  if (w.data == nullptr || w.pos == 0 || w.data[w.pos - 1] != S().cC || S().cC <= 0) return false;
  const unsigned char* const first = w.data + w.pos - 1;  // cC
  const unsigned char* at = first;
  const int32_t* rows = CQuorEngine::of(dyck).cRows.get();
  const uint32_t* act = CQuorEngine::of(dyck).cRowsAct.get();
  bool ended = false;
  for (;;) {
    const unsigned char* const start = at;
    int32_t row = rows[*at];
    short tok = 0;
    ++at;
    if (row >= 0) {
      row = walkRows(rows, act, row, at, w.data + w.end + 1);
      tok = static_cast<short>(act[row >> 8] & kActTok);
    }
    if (*at == 0 || tok < 0) {
      at = start;
      break;
    }
    if (tok == 0) {
      if (contentUnnamed) continue;  // see note [Dyck content]
      S().cTok = 0;
      ended = true;
      break;
    }
    if (tok == SCN_DYCKTOKEN_PREFIX) {
      ++depth;
    } else if (tok == SCN_DYCKTOKEN_SUFFIX && --depth == 0) {
      ended = true;
      break;
    }
  }
  const size_t n = static_cast<size_t>(at - first);
  if (n == 0) return false;
  S().buffer.append(reinterpret_cast<const char*>(first), n);
  if (cUtf8Cols) {
    // See note [UTF-8 columns] in QuorUtf8Group.h.
    utf8MoveOver(reinterpret_cast<const char*>(first), n, S().nLine, S().nCol, cUtf8Seq, *at);
  } else {
    advanceOver(reinterpret_cast<const char*>(first), n, S().nLine, S().nCol);
  }
  cIdx += static_cast<long>(n);
  S().cC = *at;
  w.deliver(static_cast<size_t>(at - w.data) + 1);
  return ended;
}

bool CQuorScanner::nextToken_dyck() {
  CQuorEngine& E = CQuorEngine::of(*this);
  return E.dyckToken(nullptr);
}

// The Dyck token's passes; from, a pass of a push scan that stopped for
// bytes, to go on from (note [held walk] in QuorPush.cpp) with the depth,
// token and pass start it had.
bool CQuorEngine::dyckToken(const Held* from) {
  const Held h = from != nullptr ? *from : Held();
  int held = h.at;
  const short dTok = held != kHeldNone ? h.dyckTok : S().cTok;
  auto found = S().dscanner.find(dTok);
  if (found == S().dscanner.end() || found->second == nullptr) return true;
  const CQuorScanner& dyck = *found->second;
  const bool contentUnnamed = dyck.TokId.size() == 3;

  long depth = 1;
  if (held != kHeldNone) {
    depth = h.depth;
  } else if (exactTypes() && backEmpty() && S().skipC.empty() && CQuorEngine::of(dyck).cRows &&
             dyckInPlace(dyck, contentUnnamed, depth)) {
    if (depth == 0) S().cTok = dTok;
    return true;
  }
  while (depth != 0) {
    long cLen = S().currentLength();
    if (held == kHeldNone) {
      S().cTok = -1;
      if (!S().cStream->eof(S().cC)) {
        // No backing up: a pass is the StaFin value of the last state entered,
        // the token walk without lookahead over the sub-scanner's tables.
        long unusedLen = -1, unusedLin = -1, unusedCol = -1;
        short unusedTok = -1;
        walkGeneral<false, kReadVirtual>(dyck, unusedLen, unusedLin, unusedCol, unusedTok, nullptr);
        if (cHeld.at == kHeldNone && S().currentLength() == cLen && !S().cStream->eof(S().cC)) {
          S().getCharacter();
          S().cTok = 0;
          if (S().cC == 0 && runDry()) cHeld.at = kHeldDyckChar;
        }
      }
    } else {
      // The pass that held; cC was read since.
      cLen = h.dyckLen;
      if (held == kHeldDyckWalk) {
        long unusedLen = -1, unusedLin = -1, unusedCol = -1;
        short unusedTok = -1;
        walkGeneral<false, kReadVirtual>(dyck, unusedLen, unusedLin, unusedCol, unusedTok, nullptr,
                                         h.state);
        if (cHeld.at == kHeldNone && S().currentLength() == cLen && !S().cStream->eof(S().cC)) {
          S().getCharacter();
          S().cTok = 0;
          if (S().cC == 0 && runDry()) cHeld.at = kHeldDyckChar;
        }
      } else {
        S().cTok = 0;
        if (S().cC == 0 && runDry()) cHeld.at = kHeldDyckChar;
      }
      held = kHeldNone;
    }
    if (cHeld.at != kHeldNone) {
      if (cHeld.at == kHeldWalk) cHeld.at = kHeldDyckWalk;
      cHeld.depth = depth;
      cHeld.dyckTok = dTok;
      cHeld.dyckLen = cLen;
      return true;
    }
    if (S().cTok < 0) {
      // See note [unterminated Dyck].
      if (S().cStream->eof(S().cC)) S().cTok = 0;
      return true;
    }
    if (S().cTok == 0) {
      if (contentUnnamed) continue;  // see note [Dyck content]
      return true;
    }
    if (S().cTok == SCN_DYCKTOKEN_PREFIX)
      ++depth;
    else if (S().cTok == SCN_DYCKTOKEN_SUFFIX)
      --depth;
  }
  S().cTok = dTok;
  return true;
}

}  // namespace quor
