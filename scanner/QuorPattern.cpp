// Pattern and quotient tokens at scan time, the two steps endToken() hands a
// token to: the quotient step before its case folding, the pattern step after.
//
// Note [trailing context given back]: a quotient token's trailing context is
// cut off its text and pushed onto the back buffer, so the next tokens read it
// again before anything given back earlier. The token keeps its start
// position; the current position restarts from there over the kept text.
//
// Note [pattern close-down]: a pattern start token opens a pattern with the
// first run of its text's characters that lie in its character set (the
// pattern symbol). The first later pattern follow token whose text contains
// the symbol closes it: it is delivered under the start token's number and,
// with groups, switches straight back to the start token's group. At the
// start of the next token the engine sees that token (cTok == cPatTok in
// cPatGrp, no pattern open), forgets the pattern and skips its group switch.
//
// Note [narrow and wide text]: narrow text compares bytes with the stored
// characters. A wide character takes part only with a code 0..127; any other
// wide character matches nothing. A set ends at its first code 0.

#include <quor/QuorScanner.h>

#include <vector>

#include "QuorInternal.h"

namespace quor {

namespace {

// Character i of the token text as a code comparable with stored characters:
// a byte 0..255 for narrow text; for wide text the code when 0..127, else -1.
int textCode(bool wide, const std::string& buffer, const std::wstring& wbuffer, size_t i) {
  if (!wide) return static_cast<unsigned char>(buffer[i]);
  long c = static_cast<long>(wbuffer[i]);
  return c >= 0 && c <= 127 ? static_cast<int>(c) : -1;
}

// textCode of character i as the folding in endToken() will make it, when
// fold is set: the quotient step runs on the text as read.
int comparedCode(bool wide, bool fold, const std::string& buffer, const std::wstring& wbuffer,
                 size_t i) {
  if (!fold) return textCode(wide, buffer, wbuffer, i);
  if (!wide) return foldByte(static_cast<unsigned char>(buffer[i]));
  long c = static_cast<long>(foldWide(wbuffer[i]));
  return c >= 0 && c <= 127 ? static_cast<int>(c) : -1;
}

// Whether code is in the set chars (up to its first code 0).
bool inSet(const std::string& chars, size_t from, int code) {
  if (code <= 0) return false;
  for (size_t i = from; i < chars.size() && chars[i] != '\0'; ++i)
    if (static_cast<unsigned char>(chars[i]) == code) return true;
  return false;
}

// Whether the symbol occurs as a contiguous run in the token text. Knuth,
// Morris and Pratt's search: the input chooses both lengths, so a naive
// search would be quadratic in it. A text shorter than the symbol is
// answered before the prefix table is built, which keeps a long symbol
// against many short lines linear too.
bool containsSymbol(bool wide, const std::string& buffer, const std::wstring& wbuffer, size_t n,
                    const std::string& sym) {
  const size_t m = sym.size();
  if (m == 0) return true;
  if (n < m) return false;
  auto at = [&sym](size_t i) { return static_cast<int>(static_cast<unsigned char>(sym[i])); };
  // border[i]: length of the longest proper border of sym[0..i].
  std::vector<size_t> border(m, 0);
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && at(i) != at(k)) k = border[k - 1];
    if (at(i) == at(k)) ++k;
    border[i] = k;
  }
  for (size_t i = 0, k = 0; i < n; ++i) {
    int c = textCode(wide, buffer, wbuffer, i);
    while (k > 0 && c != at(k)) k = border[k - 1];
    if (c == at(k) && ++k == m) return true;
  }
  return false;
}

}  // namespace

// See note [trailing context given back].
void CQuorScanner::backbufQuotient(long cBackLen) {
  CQuorEngine& E = CQuorEngine::of(*this);
  const bool wide = cStream->unicode();
  const long n = currentLength();
  if (cBackLen < 0 || cBackLen >= n) return;
  const size_t k = static_cast<size_t>(cBackLen);
  if (E.cUtf8Cols) {
    // See note [UTF-8 columns] in QuorUtf8Group.h.
    long line, col;
    unsigned seq;
    E.utf8PositionAt(k, line, col, seq);
    E.giveBack(k, static_cast<size_t>(n));
    nLine = line;
    nCol = col;
    E.cUtf8Seq = seq;
    return;
  }
  E.giveBack(k, static_cast<size_t>(n));
  // Count from the last place a skip moved the position (see note
  // [positions after skipped characters] in QuorEngine.cpp), else from the
  // token's start.
  size_t from = 0;
  nLine = cLine;
  nCol = cCol;
  if (!E.cSkipPos.empty()) {
    from = CQuorEngine::SkipPos::last(E.cSkipPos).at;
    nLine = CQuorEngine::SkipPos::last(E.cSkipPos).line;
    nCol = CQuorEngine::SkipPos::last(E.cSkipPos).col;
  }
  for (size_t i = from; i < k; ++i) {
    stepPosition(wide ? (wbuffer[i] == L'\n' ? '\n' : 0) : buffer[i], nLine, nCol);
  }
}

bool CQuorScanner::endQuotient() {
  CQuorEngine& E = CQuorEngine::of(*this);
  auto found = cQPatMap.find(E.currentKey());
  if (found == cQPatMap.end()) return true;
  const std::string& q = found->second;
  if (q.size() < 2) return true;  // empty, or the kind alone
  const bool wide = cStream->unicode();
  const bool fold = (E.flagsOf(cTok) & SCN_FLG_IgnoreCase) != 0;
  const size_t m = q.size() - 1;
  const size_t n = static_cast<size_t>(currentLength());

  if (q[0] == '"') {
    if (n <= m) {
      cTok = 0;
      return true;
    }
    for (size_t j = 0; j < m; ++j) {
      if (comparedCode(wide, fold, buffer, wbuffer, n - m + j) !=
          static_cast<unsigned char>(q[1 + j])) {
        cTok = 0;
        return true;
      }
    }
    backbufQuotient(static_cast<long>(n - m));
    return true;
  }

  // A set quotient: the trailing run of members goes back.
  size_t i = n;
  while (i > 0 && inSet(q, 1, comparedCode(wide, fold, buffer, wbuffer, i - 1))) --i;
  if (i == 0)
    cTok = 0;
  else if (i < n)
    backbufQuotient(static_cast<long>(i));
  return true;
}

// See note [pattern close-down].
bool CQuorScanner::endPattern() {
  CQuorEngine& E = CQuorEngine::of(*this);
  const bool wide = cStream->unicode();
  const size_t n = static_cast<size_t>(currentLength());
  auto start = cPatMap.find(E.currentKey());
  const bool isStart = start != cPatMap.end();

  if (cPatSym.empty()) {
    if (!isStart) {
      cTok = 0;  // a follow token outside any pattern
      return true;
    }
    cPatTok = cTok;
    if (!GrpScn.empty()) cPatGrp = Group;
    size_t i = 0;
    while (i < n && !inSet(start->second, 0, textCode(wide, buffer, wbuffer, i))) ++i;
    for (; i < n; ++i) {
      int code = textCode(wide, buffer, wbuffer, i);
      if (!inSet(start->second, 0, code)) break;
      cPatSym.push_back(static_cast<char>(code));
    }
    if (cPatSym.empty()) cTok = 0;
    return true;
  }

  if (isStart) {
    cTok = 0;  // no pattern opens inside an open one
    return true;
  }
  if (!containsSymbol(wide, buffer, wbuffer, n, cPatSym)) return true;
  cTok = cPatTok;
  cPatSym.clear();
  if (GrpScn.empty() || switchGroup(cPatGrp, true)) return true;
  const bool known = cPatGrp >= 0 && static_cast<size_t>(cPatGrp) < GrpScn.size();
  E.cFailure = known ? SCN_FAIL_Step : SCN_FAIL_NoSuchGroup;
  return false;
}

}  // namespace quor
