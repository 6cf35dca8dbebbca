// Tokens in batches: nextTokens().
//
// Note [batch run]: where plainToken() would serve the next token (see note
// [plain tokens] in QuorEngine.cpp), plainRun() walks token after token in
// place and writes a record for each, with the scan's state in locals,
// until a token needs the token routine, a delivered token may switch
// groups, or the batch is full. It stops before any walk it cannot finish
// and leaves the stream where that walk began, so the token routine then
// walks that stretch afresh: the records are those of nextToken() by
// construction. Positions are not kept per token: the line feeds before the
// last record's start and after it are counted once, at the end of the run.
// What plainRun() does not serve goes through nextToken(), one record each.
//
// Note [tokens walked ahead]: nextToken() of an exact scanner over an exact
// string or file stream, where plainRun() serves (a UTF-8 table's columns
// too, with the sequence carried in cPosSeq), walks up to kAhead tokens at once
// into cAhead and delivers them one by one from there, and so does
// pushToken() of the scanner that owns its push stream (note [push owner]
// in QuorPush.cpp; cPushLen then counts them, so that nextToken() does not
// deliver them without placing them anew): the per-token cost
// is then that of the batch, not of the one-token path's checks. The scan
// itself (the stream's place, cC, cIdx, nLine, nCol) stands after the last
// token walked, ahead of the one delivered; the current token's fields
// (cTok, cView, cViewLen, cOff) are set as it is delivered, and its line
// and column are counted on request (getLine(), getCol()) from the last
// place counted, so they cost a pass over the text once in all. Whatever
// else looks at the scan first puts it back right after the current token
// (rewindAhead(): scanState(), nextTokens(), a load) or starts a new one
// (dropAhead(): scanStream(), resumeStream()); walkedCharacters() counts
// as if it had. The walks stay within the stream's window, which only the
// token routine refills, so the views stay valid as the one-token path's
// do. The tokens are plainRun()'s, which are
// nextToken()'s by construction.
//
// Note [how far ahead]: a run of tokens walked ahead that is cut short
// (the scan's state taken, a new scan, a load, a batch asked for) is walked
// again from the current token, so a caller that takes the state after
// every token would pay kAheadMost walks for each. So a run goes at most
// cAheadMost tokens ahead: twice what was used of the last run cut short,
// doubling with each run used up to kAheadMost. What is walked and not
// used is then at most about what is used. A run cut short after its first
// token stops the walks ahead: the tokens come from the one-token path
// until kPlainRun of them came with no cut between, and the runs start
// again at 4. kAheadMost: 256 tokens took the views loop over the C corpus
// from 160 to 150 ms against 64 (bench/run.sh's flags, 9 alternating runs,
// at 2304d4c); 1024 gave 148.

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <algorithm>
#include <typeinfo>

#include "QuorInternal.h"

namespace quor {

namespace {

// The walks of plainRun(), with the scan's state in locals: from at on,
// records into [out, end) until a walk that it cannot serve (at is then
// where that walk began), a delivered token that may switch groups, or a
// full batch. Groups, Dyck: the table has them, so a token may switch
// groups or open a Dyck token; the common table has neither and tests
// neither.
template <bool Groups, bool Dyck, typename Quiet, typename Opens>
QUOR_ALWAYS_INLINE CQuorTokenRecord* runWalks(const int32_t* rows, const uint32_t* act,
                                              const unsigned char*& at, const unsigned char* limit,
                                              long offset0, short group, CQuorTokenRecord* out,
                                              CQuorTokenRecord* end, const Quiet& quiet,
                                              const Opens& opens) {
  const unsigned char* p = at;
  while (out != end) {
    const unsigned char* const start = p;
    // Byte 0 (the window's end, or a NUL) starts no walk.
    int32_t row = rows[*p];
    if (row < 0) break;
    ++p;
    row = walkRows(rows, act, row, p, limit);
    const uint32_t a = act[row >> 8];
    // The end of the window or a NUL: the routine refills or ends the stream.
    if ((a & kActPlain) == 0 || *p == 0) {
      p = start;
      break;
    }
    const short tok = static_cast<short>(a & kActTok);
    if (Dyck && opens(tok)) {
      p = start;
      break;
    }
    if ((a & kActIgnore) != 0) {
      // An ignored token that switches groups is the routine's.
      if (Groups && !quiet(tok)) {
        p = start;
        break;
      }
      continue;
    }
    out->offset = offset0 + (start - limit);
    out->length = p - start;
    out->token = tok;
    out->group = group;
    out->own = true;
    ++out;
    // Its switch is the next token's start step, the routine's.
    if (Groups && !quiet(tok)) break;
  }
  at = p;
  return out;
}

}  // namespace

// Moves (line, col) over text[0, n), the way the scan counts them: a UTF-8
// table's columns count characters, the UTF-8 sequence seq carried and
// settled against the byte after the text, which a window always holds
// (see note [UTF-8 columns] in QuorUtf8Group.h).
void CQuorEngine::positionOver(const char* text, size_t n, long& line, long& col,
                               unsigned& seq) const {
  if (cUtf8Cols)
    utf8MoveOver(text, n, line, col, seq, static_cast<unsigned char>(text[n]));
  else
    advanceOver(text, n, line, col);
}

size_t CQuorEngine::plainRun(CQuorTokenRecord* Tokens, size_t Max) {
  // A group step at the token's start may have work to do.
  if (!plainState() || S().cC <= 0) return 0;
  const bool groups = !S().GrpScn.empty();
  if (groups && (S().cTok == S().cPatTok || !quietSwitch(S().cTok))) return 0;
  ByteWindow w(S().cStream);
  if (w.data == nullptr || w.pos == 0 || w.data[w.pos - 1] != S().cC) return 0;
  const unsigned char* const first = w.data + w.pos - 1;  // cC, where cIdx counts from
  const unsigned char* const limit = w.data + w.end + 1;
  const int32_t* const rows = cRows.get();
  const uint32_t* const act = cRowsAct.get();
  // A record's offset is offset0 + (its start - limit).
  const long offset0 = cIdx + cSkipped + (limit - first);
  const short group = groups ? S().Group : -1;
  const auto quiet = [this](short tok) { return quietSwitch(tok); };
  const auto opens = [this](short tok) { return S().dscanner.count(tok) != 0; };
  const unsigned char* at = first;
  CQuorTokenRecord* const end = Tokens + Max;
  CQuorTokenRecord* out;
  if (!groups && S().dscanner.empty())
    out = runWalks<false, false>(rows, act, at, limit, offset0, group, Tokens, end, quiet, opens);
  else if (S().dscanner.empty())
    out = runWalks<true, false>(rows, act, at, limit, offset0, group, Tokens, end, quiet, opens);
  else
    out = runWalks<true, true>(rows, act, at, limit, offset0, group, Tokens, end, quiet, opens);
  if (at == first) return 0;  // nothing read: the stream is as it was
  const size_t n = static_cast<size_t>(out - Tokens);
  long line = S().nLine, col = S().nCol;
  unsigned seq = cUtf8Seq;
  if (n > 0) {
    const CQuorTokenRecord& r = Tokens[n - 1];
    const unsigned char* last = limit + (r.offset - offset0);
    positionOver(reinterpret_cast<const char*>(first), static_cast<size_t>(last - first), line, col,
                 seq);
    S().cLine = line;
    S().cCol = col;
    S().cView = reinterpret_cast<const char*>(last);
    S().cViewLen = static_cast<size_t>(r.length);
    S().cOff = r.offset;
    S().cTok = r.token;
    positionOver(reinterpret_cast<const char*>(last), static_cast<size_t>(at - last), line, col,
                 seq);
  } else {
    positionOver(reinterpret_cast<const char*>(first), static_cast<size_t>(at - first), line, col,
                 seq);
  }
  S().nLine = line;
  S().nCol = col;
  cUtf8Seq = seq;
  S().cC = *at;
  w.deliver(static_cast<size_t>(at - w.data) + 1);
  cIdx += at - first;
  return n;
}

bool CQuorEngine::walkAhead() {
  CQuorScanner& s = S();
  // A push stream's bytes may move as more are fed between two tokens:
  // only pushToken() of the scanner that owns it walks them ahead (note
  // [push owner] in QuorPush.cpp). In a table with groups the tokens
  // walked ahead are all of one group: only the last may switch, at the
  // start of the token after it (plainRun()).
  const bool push = &typeid(*s.cStream) == &typeid(CQuorPushStream);
  if ((push && (s.cStream != cPushOwn || cPushing != cPushOwn)) || !s.dscanner.empty())
    return false;
  const ByteWindow w(s.cStream);
  if (w.data == nullptr || w.pos == 0) return false;
  // See note [how far ahead].
  if (cAheadMost == 0) {
    if (++cPlainRun < kPlainRun) return false;
    cAheadMost = 4;
  }
  if (cAhead.size() < kAheadMost) cAhead.resize(kAheadMost);
  const long at = cIdx + cSkipped, line = s.nLine, col = s.nCol;
  const unsigned seq = cUtf8Seq;
  const size_t n = plainRun(cAhead.data(), cAheadMost);
  if (n == 0) return false;
  (push ? cPushLen : cAheadLen) = static_cast<uint32_t>(n);
  cAheadAt = 0;
  cAheadFrom = reinterpret_cast<const char*>(w.data + w.pos - 1);  // cC, the walks' first byte
  cAheadOff = at;
  cAheadAbs = push ? cPushOwn->cDropped + static_cast<long>(w.pos - 1) : 0;
  cPosOff = at;
  cPosLine = line;
  cPosCol = col;
  cPosSeq = seq;
  deliverAhead();
  return true;
}

// Where a push stream holds the run now: feed() may have moved or dropped
// bytes before it.
QUOR_ALWAYS_INLINE void CQuorEngine::placePushAhead(const CQuorPushStream& push) {
  cAheadFrom = push.txt.data() + (cAheadAbs - push.cDropped);
}

void CQuorEngine::deliverPushAhead(const CQuorPushStream& push) {
  placePushAhead(push);
  deliverAhead();
}

void CQuorEngine::countPosition() {
  CQuorScanner& s = S();
  positionOver(cAheadFrom + (cPosOff - cAheadOff), static_cast<size_t>(s.cOff - cPosOff), cPosLine,
               cPosCol, cPosSeq);
  cPosOff = s.cOff;
  s.cLine = cPosLine;
  s.cCol = cPosCol;
  cLazyPos = false;
}

void CQuorEngine::rewindAhead() {
  cPlainRun = 0;
  if (cAheadLen == 0 && cPushLen == 0) return;
  CQuorScanner& s = S();
  if (s.cStream == nullptr) {
    dropAhead();
    return;
  }
  // The window still holds the walks' bytes: only the token routine
  // refills, and a push stream keeps them where it may have moved them.
  ByteWindow w(s.cStream);
  if (cPushLen != 0) {
    placePushAhead(*static_cast<const CQuorPushStream*>(s.cStream));
    if (s.cView != nullptr) s.cView = cAheadFrom + (s.cOff - cAheadOff);
  }
  if (cLazyPos) countPosition();
  endAheadRun();
  const long end = s.cOff + static_cast<long>(s.cViewLen);
  long line = s.cLine, col = s.cCol;
  unsigned seq = cPosSeq;
  cUtf8SeqAt = seq;
  positionOver(cAheadFrom + (s.cOff - cAheadOff), s.cViewLen, line, col, seq);
  s.nLine = line;
  s.nCol = col;
  cUtf8Seq = seq;
  const size_t next =
      static_cast<size_t>(reinterpret_cast<const unsigned char*>(cAheadFrom) - w.data) +
      static_cast<size_t>(end - cAheadOff);
  s.cC = w.data[next];
  w.deliver(next + 1);
  cIdx = end - cSkipped;
}

void CQuorEngine::dropAhead() {
  cPlainRun = 0;
  endAheadRun();
  cLazyPos = false;
}

// See note [how far ahead]: a run used up lets the next one go twice as
// far, one cut short goes twice as far as what was used of it.
void CQuorEngine::endAheadRun() {
  const uint32_t len = cAheadLen + cPushLen;  // one of them is 0
  if (len != 0 && cAheadAt >= len)
    cAheadMost = std::min(2 * cAheadMost, kAheadMost);
  else if (len != 0)
    cAheadMost = cAheadAt <= 1 ? 0 : std::min(2 * cAheadAt, kAheadMost);
  cAheadLen = cPushLen = cAheadAt = 0;
}

size_t CQuorScanner::nextTokens(CQuorTokenRecord* Tokens, size_t Max) {
  CQuorEngine& E = CQuorEngine::of(*this);
  E.rewindAhead();
  size_t n = 0;
  while (n < Max) {
    if (cStream != nullptr && E.cHeld.at == kHeldNone && next == &CQuorScanner::nextToken_default &&
        E.exactTypes()) {
      E.cFailure = SCN_FAIL_None;
      n += E.plainRun(Tokens + n, Max - n);
      if (n == Max) break;
    }
    if (!nextToken()) break;
    CQuorTokenRecord& r = Tokens[n++];
    r.offset = cOff;
    r.length = tokenLength();
    r.token = cTok;
    r.group = tokenGroup();
    r.own = cTok == -1 || (cView != nullptr && E.cSkipPos.empty());
    if (cTok == -1 || !r.own) break;
  }
  return n;
}

}  // namespace quor
