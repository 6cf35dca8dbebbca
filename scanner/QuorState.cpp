// The scan's state as a value: taking it from a scanner between two tokens
// and scanning on from it over a stream that starts where it says.
//
// Note [state at a token boundary]: between two tokens the rest of the scan
// depends on the current character cC and what was given back to be read
// again, the position, the token just delivered (its group switch is made at
// the start of the next token, see note [group switch at the next token] in
// QuorEngine.cpp), the active group and the group stack, and an open
// pattern. The characters read ahead (cC, cAgain, bbuffer) are the stream's
// own characters from cC's offset on, skip characters left out: a give-back
// returns the text as read, before any folding. So the state keeps the
// offset of cC and not the characters; a stream that starts there delivers
// them again, and the skip set drops the same ones again. cC itself is never
// a skip character (fetchNext() dropped those before it), but for the first
// character of a scan, which both scanStream() and resumeStream() read
// without the skip test. What the dead pairs (note [no walk fails twice] in
// QuorDead.cpp) record only saves time and is dropped.

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <typeinfo>

#include "QuorInternal.h"

namespace quor {

CQuorScanState::CQuorScanState()
    : cOffset(-1),
      cLine(1),
      cCol(1),
      cTok(0),
      cGroup(-1),
      cPatTok(-1),
      cPatGrp(-1),
      cLookahead(false),
      cUtf8Seq(0) {}

bool CQuorScanState::operator==(const CQuorScanState& other) const {
  return cOffset == other.cOffset && cLine == other.cLine && cCol == other.cCol &&
         cTok == other.cTok && cGroup == other.cGroup && cPatTok == other.cPatTok &&
         cPatGrp == other.cPatGrp && cLookahead == other.cLookahead && cUtf8Seq == other.cUtf8Seq &&
         cStack == other.cStack && cPatSym == other.cPatSym;
}

bool CQuorScanState::samePastPosition(const CQuorScanState& other) const {
  return (cOffset < 0) == (other.cOffset < 0) && cTok == other.cTok && cGroup == other.cGroup &&
         cPatTok == other.cPatTok && cPatGrp == other.cPatGrp && cLookahead == other.cLookahead &&
         cUtf8Seq == other.cUtf8Seq && cStack == other.cStack && cPatSym == other.cPatSym;
}

// True when v + d stays in [low, SCN_POS_MAX]; v is in [low, LONG_MAX], so
// only a positive d can overflow.
static bool movesWithin(long v, long d, long low) {
  return d > 0 ? v <= SCN_POS_MAX - d : v + d >= low && v + d <= SCN_POS_MAX;
}

bool CQuorScanState::shift(long Offset, long Line, long Column) {
  if (cOffset < 0 || !movesWithin(cOffset, Offset, 0) || !movesWithin(cLine, Line, 1) ||
      !movesWithin(cCol, Column, 1))
    return false;
  cOffset += Offset;
  cLine += Line;
  cCol += Column;
  return true;
}

// See note [state at a token boundary].
bool CQuorScanner::scanState(CQuorScanState& State) const {
  const CQuorEngine& E = CQuorEngine::of(*this);
  // A push scan's token that waits for bytes is no boundary.
  if (cStream == nullptr || (E.cHeld.at != kHeldNone && E.cHeld.at != kHeldFirst)) return false;
  // The scan stands where the current token ends (note [tokens walked
  // ahead] in QuorBatch.cpp); only a scanner that scans can have walked
  // ahead, so it is no const object.
  const_cast<CQuorEngine&>(E).rewindAhead();
  try {
    CQuorScanState s;
    E.markState(s);
    State = std::move(s);
    return true;
  } catch (...) {
    return false;
  }
}

// See SCN_POS_MAX: the room above it keeps the resumed scan's positions
// representable, with no check as it counts them.
bool CQuorScanner::resumeStream(CQuorStream* Stream, const CQuorScanState& State,
                                const std::set<int>& SkipTokens) {
  CQuorEngine& E = CQuorEngine::of(*this);
  if (State.cOffset > SCN_POS_MAX || State.cLine > SCN_POS_MAX || State.cCol > SCN_POS_MAX)
    return false;
  CQuorUtf8Stream* utf8;
  CQuorPushStream* const push = CQuorEngine::pushSource(Stream, utf8);
  const size_t at = push != nullptr ? static_cast<size_t>(push->pos) : 0;
  if (!E.resumeAt(Stream, State, SkipTokens)) return false;
  if (push == nullptr) return true;
  // A derived scanner's push scan goes back to its last token's state (see
  // note [push scan] in QuorPush.cpp); the first is this one, at the bytes
  // the stream had not yet given.
  push->cWaiting = false;
  push->cMarkAt = at;
  push->cMarkOff = State.cOffset;
  try {
    E.markState(push->cMark);
    return true;
  } catch (...) {
    cStream = nullptr;
    return false;
  }
}

// resumeStream() but for the push stream's mark and the bound on
// positions: a push scan goes back to its last token's state (rewindPush())
// with the mark where it is, and that state may stand past the bound when
// the push scan was resumed near it.
bool CQuorEngine::resumeAt(CQuorStream* Stream, const CQuorScanState& State,
                           const std::set<int>& SkipTokens) {
  if (Stream == nullptr || State.cOffset < 0 || State.cLookahead != S().lookahead) return false;
  const size_t groups = S().GrpScn.size();
  auto isGroup = [groups](short g) { return g >= 0 && static_cast<size_t>(g) < groups; };
  if (groups == 0 ? State.cGroup != -1 || !State.cStack.empty() : !isGroup(State.cGroup))
    return false;
  for (short g : State.cStack)
    if (!isGroup(g)) return false;
  try {
    dropAhead();
    CQuorUtf8Stream* utf8;
    if (CQuorPushStream* const push = pushSource(Stream, utf8)) push->cDry = false;
    // The characters an earlier scan gave back are not this stream's.
    std::vector<wchar_t>().swap(S().bbuffer);
    bSkipPos.clear();
    endAgain();
    if (!S().scanStream(Stream, SkipTokens)) return false;
    S().cView = nullptr;
    S().buffer.clear();
    S().wbuffer.clear();
    if (groups != 0) installGroup(State.cGroup, true);
    S().GroupStack = State.cStack;
    S().cPatTok = State.cPatTok;
    S().cPatGrp = State.cPatGrp;
    S().cPatSym = State.cPatSym;
    S().cTok = State.cTok;
    S().nLine = S().cLine = State.cLine;
    S().nCol = S().cCol = State.cCol;
    // See note [UTF-8 columns] in QuorUtf8Group.h: the sequence the state's
    // place stands inside goes on in this stream.
    cUtf8Seq = cUtf8SeqAt = cUtf8Cols ? State.cUtf8Seq : 0;
    // Offsets go on from the state's; the characters before it count as
    // skipped, being read by no walk of this scan.
    cSkipped = State.cOffset;
    S().cOff = State.cOffset;
    // A string stream's text placed offset 0 where it held the state's
    // offset; a stream over the rest of the text places nothing.
    if (cTextBase >= 0) cTextBase = cTextBase >= State.cOffset ? cTextBase - State.cOffset : -1;
    holdFirst();  // over a push stream, its first byte may not have come
    return true;
  } catch (...) {
    S().cStream = nullptr;
    S().cView = nullptr;
    return false;
  }
}

}  // namespace quor
