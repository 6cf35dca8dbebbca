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
// Note [group switch at the next token]: a delivered token's group switch is
// made at the start of the following nextToken(), so currentToken() names it
// in the group it was scanned in. An ignored token switches at once.

#include <quor/QuorScanner.h>

#include <algorithm>
#include <cctype>
#include <cwctype>

namespace quor {

long CQuorScanner::currentLength() {
  return static_cast<long>(cStream->unicode() ? wbuffer.size() : buffer.size());
}

void CQuorScanner::beginToken() {
  cLine = nLine;
  cCol = nCol;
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
        bSkipPos.pop_back();
        cSkipPos.push_back({static_cast<size_t>(currentLength()), nLine, nCol});
      }
    }
    return;
  }
  cC = cStream->sgetc();
  if (!skipC.empty()) {
    const long line = nLine, col = nCol;
    skipCharacter();
    if (nLine != line || nCol != col)
      cSkipPos.push_back({static_cast<size_t>(currentLength()), nLine, nCol});
  }
}

void CQuorScanner::giveBackSkipPos(size_t k, size_t n, size_t base) {
  // Text index i (n being the old cC) went to bbuffer index base + n - i.
  size_t keep = cSkipPos.size();
  while (keep > 0 && cSkipPos[keep - 1].at > k) --keep;
  for (size_t j = cSkipPos.size(); j > keep; --j) {
    const SkipPos& p = cSkipPos[j - 1];
    bSkipPos.push_back({base + (n - p.at), p.line, p.col});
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
    cC = cStream->sgetc();
  }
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
  nLine = nBackLin;
  nCol = nBackCol;
}

bool CQuorScanner::nextToken_default() {
  beginToken();
  // Pattern close-down: the token that closed a pattern already switched back
  // to the pattern's group inside endToken(), so its own switch is left out.
  if (!GrpScn.empty() && cTok >= 0 && cTok == cPatTok && Group == cPatGrp && cPatSym.empty()) {
    cPatTok = -1;
    cPatGrp = -1;
  } else if (!groupSwitchStep()) {
    return false;
  }

  for (;;) {
    cTok = -1;
    if (cStream->eof(cC)) return endToken();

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

    long cBackLen = -1, nBackLin = -1, nBackCol = -1;
    short cBackTok = -1;
    // See note [longest match].
    long state = edgeTarget(staEdg, nStates, edgeC, edgeS, nEdges, 0, cC);
    while (state >= 0) {
      cTok = static_cast<size_t>(state) < nFinal ? staFin[state] : 0;
      getCharacter();
      if (lookahead && cTok > 0) {
        cBackLen = currentLength();
        nBackLin = nLine;
        nBackCol = nCol;
        cBackTok = cTok;
      }
      if (cStream->eof(cC)) break;
      state = edgeTarget(staEdg, nStates, edgeC, edgeS, nEdges, state, cC);
    }

    if (lookahead && cTok == 0 && cBackTok > 0) {
      cTok = cBackTok;
      backbufLookahead(cBackLen, nBackLin, nBackCol);
    }
    // A character that starts no token is a token 0 of its own.
    if (currentLength() == 0 && !cStream->eof(cC)) {
      getCharacter();
      cTok = 0;
    }
    if (!dscanner.empty() && dscanner.count(cTok) != 0 && !nextToken_dyck()) return false;

    if (cTok < 0 || (flagsOf(cTok) & SCN_FLG_IgnoreToken) == 0) return endToken();

    // An ignored token: drop its text and switch groups at once.
    beginToken();
    if (!groupSwitchStep()) return false;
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

}  // namespace quor
