// Push scans: the push stream that holds the bytes fed, and the token
// routine of a push scan on top of nextToken().
//
// Note [held walk]: a push scan by exactly this class never reads a
// character twice for want of bytes. When a read finds the bytes fed used
// up (cDry: sgetc() answered 0 while more may come), the step that read
// stops at once and the token routine returns with where it was in cHeld:
// the fast walk at a refill (its row, the text so far being in buffer),
// the general walk (its state), a Dyck pass (its state, the depth, the
// token and the length where the pass began), the character of a token 0,
// or the scan's first character; with the fallback point found so far and
// whether the walk checked dead pairs. Nothing else has changed: positions,
// text, skip places and dead pairs are as they were after the last
// character read. The answer is "more input", and the current token reads
// as the last one delivered, as after resumeStream() from the state after
// it: its number and group, the place after it, no text (the walk's text
// and the waiting token's start are kept aside). The next call, once bytes have
// come, reads the character again (with the skip test, but for the scan's
// first character, which is read without it) and the routine goes on from
// that step, so the scan is the pull scan's to the character: the tokens,
// positions, dead pairs and walkedCharacters() are those of one pull scan.
// The stream then needs no byte the scanner has read but the last (the
// in-place walks compare it with cC), and drops the rest as it is fed. A
// table loaded meanwhile drops the byte rows a fast walk waits in; they
// are made again, and a walk whose state they do not hold fails the scan.
//
// Note [push scan]: a derived class may override any step, so its push
// scan cannot stop in the middle of one. It is a pull scan over the bytes
// fed so far, with its state taken after every token (note [state at a
// token boundary] in QuorState.cpp) into the stream's cMark. When the
// stream runs out of bytes before the scan has finished, the token the
// scan made of them may be wrong, since more bytes could have lengthened
// it, kept a fallback from falling back, gone on with a Dyck token or an
// ignored run; so it is dropped, the scan is resumed from cMark (the
// stream goes back to cMark's offset, which it still holds) and the answer
// is "more input". The next attempt reads the token again from its start:
// each token is read again once per chunk it spans. So that a long token
// fed in small chunks is not read again per chunk (which would be
// quadratic in its length), an attempt after one that ran out waits until
// the bytes fed since then are a quarter of those it would read again,
// past a first 64 bytes: the bytes read again stay within 4 times those
// fed, and a token longer than 64 bytes may be answered a little after the
// bytes that end it arrive. The stream drops the bytes before cMark's
// offset, at most half of what it holds, as it is fed.
//
// Note [push owner]: the exact scanner of an exact push scan keeps its
// current token's text in the stream's bytes (cView) and walks tokens
// ahead there for pushToken() (note [tokens walked ahead] in QuorBatch.cpp),
// while feed() may move or drop those bytes. So such a scanner owns the
// stream while it scans it: its cPushOwn names the stream exactly when the
// stream's cOwner names the scanner, and every copy, move, swap, new scan
// and destruction on either side keeps it so. Before feed() changes the
// bytes, the owner moves its token's text into its own buffer, and a
// stream going away does the same for its owner; a copy takes the text
// too and leaves the stream with the original. The tokens walked ahead are
// placed by their place among all the bytes fed (cAheadAbs), and the
// stream keeps them, since its mark stays at the first byte walked; a
// position not counted yet is counted before the bytes move. A copy that
// goes on with the push scan owns the stream from its next pushToken().
//
// Note [pushed UTF-8]: a UTF-8 stream over a push stream that runs dry
// inside a sequence keeps the bytes it read of it and answers 0; it does
// not take that for the end, and decodes the sequence whole once the rest
// is fed, so a sequence cut between chunks is one character. For a
// derived scanner (note [push scan]), offsets count characters, so the
// stream finds the byte where cMark's character starts by grouping the
// bytes after the last mark as the decoder does (see note [surrogate
// escapes] in QuorUtf8Stream.cpp): a well-formed sequence is one character,
// any other byte one escape. The bytes before the new mark were all decoded
// in the scan that made it, none at the end of what was fed (that scan
// would have run out and been dropped), so no group is cut short. Going
// back, the decoder forgets what it read ahead and where it ended.

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <typeinfo>
#include <utility>

#include "QuorInternal.h"
#include "QuorUtf8Group.h"

namespace quor {

namespace {
// See note [push scan].
constexpr size_t kRereadFree = 64;
constexpr size_t kRereadShare = 4;
// Bytes before the mark are dropped once they are this many and half of
// what the stream holds.
constexpr size_t kDropAtLeast = 4096;
}  // namespace

CQuorPushStream::CQuorPushStream()
    : cMarkAt(0), cMarkOff(0), cDone(false), cDry(false), cWaiting(false), cReread(0), cSince(0),
      cDropped(0) {}

bool CQuorPushStream::feed(const char* Data, size_t Size) {
  if (cDone) return false;
  if (Size == 0) return true;
  if (Data == nullptr) return false;
  try {
    // See note [push owner].
    if (cOwner != nullptr) CQuorEngine::of(*cOwner).textOutOfStream();
    const void* nul = std::memchr(Data, 0, Size);
    const size_t n =
        nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - Data) : Size;
    // See note [push scan]: what lies before the mark is read no more.
    const size_t dead = std::min(cMarkAt, static_cast<size_t>(pos));
    if (dead >= kDropAtLeast && dead >= txt.size() / 2) {
      txt.erase(0, dead);
      pos -= static_cast<long>(dead);
      cMarkAt -= dead;
      cDropped += static_cast<long>(dead);
    }
    txt.append(Data, n);
    cSince += n;
    if (nul != nullptr) cDone = true;
    return true;
  } catch (...) {
    return false;
  }
}

CQuorPushStream::~CQuorPushStream() {
  if (cOwner != nullptr) CQuorEngine::of(*cOwner).releasePush(true);
}

void CQuorPushStream::finish() { cDone = true; }

// See note [push owner].
void CQuorEngine::claimPush(CQuorPushStream* push) {
  if (cPushOwn == push && push->cOwner == &S()) return;
  releasePush(false);
  if (push->cOwner != nullptr) of(*push->cOwner).releasePush(true);
  push->cOwner = &S();
  cPushOwn = push;
}

void CQuorEngine::releasePush(bool keepText) {
  if (cPushOwn == nullptr) return;
  if (keepText) textOutOfStream();
  if (cPushOwn->cOwner == &S()) cPushOwn->cOwner = nullptr;
  cPushOwn = nullptr;
}

// The current token's text out of the owned stream's bytes, which may move:
// into the scanner's buffer, where tokenText() and currentToken() then
// find it, its position counted first. Lost, not left dangling, when memory
// runs out.
void CQuorEngine::textOutOfStream() {
  CQuorScanner& s = S();
  if (cLazyPos) countPosition();
  if (s.cView == nullptr || cPushOwn == nullptr) return;
  const std::string& txt = cPushOwn->txt;
  const std::less_equal<const char*> le;
  if (!le(txt.data(), s.cView) || !le(s.cView, txt.data() + txt.size())) return;
  try {
    s.buffer.assign(s.cView, s.cViewLen);
  } catch (...) {
    s.buffer.clear();
  }
  s.cView = nullptr;
}

void CQuorPushStream::setText(std::string ntxt) {
  // The owner's scan stands after its current token, with its text, before
  // the bytes it walked go.
  if (cOwner != nullptr) {
    CQuorEngine::of(*cOwner).rewindAhead();
    CQuorEngine::of(*cOwner).textOutOfStream();
  }
  CQuorStringStream::setText(std::move(ntxt));
  cMarkAt = 0;
  cMarkOff = 0;
  cDone = cDry = cWaiting = false;
  cReread = cSince = 0;
  cDropped = 0;
  cMark = CQuorScanState();
}

int CQuorPushStream::sgetc() {
  if (static_cast<size_t>(pos) < txt.size())
    return static_cast<unsigned char>(txt[static_cast<size_t>(pos++)]);
  if (!cDone) cDry = true;
  return 0;
}


// See note [pushed UTF-8].
void CQuorPushStream::moveMark(long Offset, bool Utf8) {
  if (Offset <= cMarkOff) {
    cMarkOff = Offset;
    return;
  }
  const size_t chars = static_cast<size_t>(Offset - cMarkOff);
  cMarkOff = Offset;
  if (!Utf8) {
    cMarkAt = std::min(cMarkAt + chars, txt.size());
    return;
  }
  const unsigned char* data = reinterpret_cast<const unsigned char*>(txt.data());
  for (size_t k = 0; k < chars && cMarkAt < txt.size(); ++k)
    cMarkAt += utf8Group(data, cMarkAt, txt.size());
}

// The push stream Stream is, or the one the UTF-8 stream Stream decodes
// (then in Utf8); null for any other stream.
CQuorPushStream* CQuorEngine::pushSource(CQuorStream* Stream, CQuorUtf8Stream*& Utf8) {
  Utf8 = nullptr;
  if (Stream == nullptr) return nullptr;
  // The exact class answers without the cost of a cast (0.7 % of a push
  // scan of the C corpus, bench/push_cost.sh at b1330f8); a class derived
  // from either is one too.
  if (&typeid(*Stream) == &typeid(CQuorPushStream)) return static_cast<CQuorPushStream*>(Stream);
  if (CQuorPushStream* push = dynamic_cast<CQuorPushStream*>(Stream)) return push;
  Utf8 = dynamic_cast<CQuorUtf8Stream*>(Stream);
  if (Utf8 == nullptr || Utf8->cSource == nullptr) return nullptr;
  return dynamic_cast<CQuorPushStream*>(Utf8->cSource);
}

bool CQuorScanner::pushStream(CQuorStream* Stream, const std::set<int>& SkipTokens) {
  CQuorEngine& E = CQuorEngine::of(*this);
  CQuorUtf8Stream* utf8;
  CQuorPushStream* const push = CQuorEngine::pushSource(Stream, utf8);
  if (push == nullptr) return false;
  push->cDry = false;
  push->cWaiting = false;
  push->cMarkAt = static_cast<size_t>(push->pos);
  push->cMarkOff = 0;
  if (!scanStream(Stream, SkipTokens)) return false;
  // See note [held walk]: the first character may not have come yet.
  if (&typeid(*this) == &typeid(CQuorScanner) && &typeid(*Stream) == &typeid(CQuorPushStream))
    E.claimPush(push);
  if (E.holdFirst()) {
    cLine = nLine;
    cCol = nCol;
    cOff = E.cIdx + E.cSkipped;
  }
  try {
    E.markState(push->cMark);
    return true;
  } catch (...) {
    cStream = nullptr;
    return false;
  }
}

// See note [held walk]: a push scan by this class whose first character
// had not come when it began (pushStream() or resumeStream() over a push
// stream) waits for it. True when it does.
bool CQuorEngine::holdFirst() {
  if (&typeid(S()) != &typeid(CQuorScanner) || S().cC != 0) return false;
  CQuorUtf8Stream* utf8;
  const CQuorPushStream* const push = pushSource(S().cStream, utf8);
  if (push == nullptr || !push->cDry) return false;
  cHeld.at = kHeldFirst;
  cHeld.tok = cHeld.last = S().cTok;
  S().cShownGroup = S().Group;
  return true;
}

// Back to the state after the last token, its first byte the stream's next.
bool CQuorEngine::rewindPush(CQuorPushStream& Stream, CQuorUtf8Stream* Utf8) {
  Stream.pos = static_cast<long>(Stream.cMarkAt);
  Stream.cDry = false;
  if (Utf8 != nullptr) {
    // See note [pushed UTF-8].
    Utf8->cPendPos = Utf8->cPendEnd = 0;
    Utf8->cDone = false;
    return resumeAt(Utf8, Stream.cMark, S().skipC);
  }
  return resumeAt(&Stream, Stream.cMark, S().skipC);
}

// The character after a read that ran dry (see note [held walk]), read as
// that read would have: with the skip test but for the scan's first
// character. The dry read may have skipped characters and kept their
// place at the text's end; one place then stands for the whole run.
void CQuorEngine::refetch(int at) {
  S().cC = S().cStream->sgetc();
  // A UTF-8 table's position is settled against the character after it
  // (note [UTF-8 columns] in QuorUtf8Group.h); the fast walk moves its own
  // once it ends.
  if (cUtf8Seq != 0 && at != kHeldFast && !(S().cC == 0 && runDry()))
    utf8SettleOn(S().nCol, cUtf8Seq, S().cC);
  if (at == kHeldStart || S().skipC.empty()) return;
  const long skipped = cSkipped;
  S().skipCharacter();
  if (cSkipped == skipped) return;
  const size_t len = static_cast<size_t>(S().currentLength());
  if (!cSkipPos.empty() && SkipPos::last(cSkipPos).at == len) SkipPos::pop(cSkipPos);
  SkipPos::push(cSkipPos, {len, S().nLine, S().nCol, cIdx + cSkipped});
}

// The token routine from where cHeld says.
bool CQuorEngine::resumeHeld() {
  const int at = cHeld.at;
  S().cTok = cHeld.tok;
  S().cLine = cHeld.line;
  S().cCol = cHeld.col;
  S().cOff = cHeld.off;
  S().buffer.swap(cHeld.text);
  S().wbuffer.swap(cHeld.wtext);
  if (exactTypes())
    return S().lookahead ? tokenRoutine<true, true>(true, at) : tokenRoutine<true, false>(true, at);
  return S().lookahead ? tokenRoutine<false, true>(true, at) : tokenRoutine<false, false>(true, at);
}

// What pushToken() answers when the token routine held (see note [held
// walk]): the current token reads as the last one delivered meanwhile, as
// after resumeStream() from the state after it, whose place and group
// Shown holds; the waiting token's own start waits in cHeld.
int CQuorEngine::heldAnswer(CQuorPushStream& Stream, short Last, const Shown& Place) {
  cHeld.tok = S().cTok;
  cHeld.last = Last;
  S().cTok = Last;
  cHeld.line = S().cLine;
  cHeld.col = S().cCol;
  cHeld.off = S().cOff;
  S().cLine = Place.line;
  S().cCol = Place.col;
  S().cOff = Place.off;
  S().cShownGroup = Place.group;
  S().cView = nullptr;
  // The walk's text waits with it, so the current token has none.
  cHeld.text.swap(S().buffer);
  cHeld.wtext.swap(S().wbuffer);
  Stream.keepFrom();
  return SCN_PUSH_MORE;
}

int CQuorScanner::pushToken() {
  CQuorEngine& E = CQuorEngine::of(*this);
  // The common case in few instructions, as nextToken() takes it: this
  // class over exactly a push stream, no token waiting (the checks of the
  // general case cost 12 % of a push scan of the C corpus, bench/push_cost.sh at 4e52bb2).
  if (cStream != nullptr && cStream == E.cPushOwn && E.cHeld.at == kHeldNone) {
    CQuorPushStream& push = *E.cPushOwn;
    E.cFailure = SCN_FAIL_None;
    if (E.cAheadAt < E.cPushLen) {
      E.deliverPushAhead(push);
      return SCN_PUSH_TOKEN;
    }
    const short last = cTok;
    const CQuorEngine::Shown place{nLine, nCol, E.cIdx + E.cSkipped, Group};
    E.cPushing = &push;
    bool ok = false;
    try {
      if (E.cPushLen != 0) E.dropAhead();  // the scan stands after the last one
      // The mark at the first byte walked keeps the bytes of the tokens
      // walked ahead (note [push owner]).
      push.keepFrom();
      if (E.walkAhead()) {
        E.cPushing = nullptr;
        return SCN_PUSH_TOKEN;
      }
      const CQuorEngine::PlainResult plain =
          QUOR_UNLIKELY(E.cUtf8Cols) ? E.plainToken<true>() : E.plainToken<false>();
      ok = plain == CQuorEngine::kPlainReady ||
           (plain != CQuorEngine::kPlainFailed &&
            (lookahead ? E.tokenRoutine<true, true>(plain == CQuorEngine::kPlainStarted)
                       : E.tokenRoutine<true, false>(plain == CQuorEngine::kPlainStarted)));
    } catch (...) {
      E.cFailure = SCN_FAIL_OutOfMemory;
    }
    E.cPushing = nullptr;
    if (!ok) {
      E.tokenFailed();
      return SCN_PUSH_FAILED;
    }
    if (E.cHeld.at != kHeldNone) return E.heldAnswer(push, last, place);
    push.keepFrom();
    return SCN_PUSH_TOKEN;
  }
  return E.pushTokenElse();
}

// pushToken() for all but its common case.
int CQuorEngine::pushTokenElse() {
  CQuorUtf8Stream* utf8 = nullptr;
  CQuorPushStream* const push = pushSource(S().cStream, utf8);
  if (push == nullptr) return SCN_PUSH_FAILED;
  // A derived scanner may override any step: its tokens are read again
  // from their start instead (note [push scan]).
  if (&typeid(S()) != &typeid(CQuorScanner)) return rereadToken(push, utf8);
  // A copy that goes on with the scan owns the stream (note [push owner]).
  if (cPushOwn == nullptr && S().cStream == push && &typeid(*push) == &typeid(CQuorPushStream)) {
    claimPush(push);
    return S().pushToken();
  }
  // See note [held walk]: what the current token shows while one waits is
  // already in place.
  short last = S().cTok;
  Shown place{S().nLine, S().nCol, cIdx + cSkipped, S().Group};
  if (cHeld.at != kHeldNone) {
    if (!push->cDone && static_cast<size_t>(push->pos) >= push->txt.size()) return SCN_PUSH_MORE;
    push->cDry = false;
    last = cHeld.last;
    place = {S().cLine, S().cCol, S().cOff, S().cShownGroup};
  }
  cPushing = push;
  const bool ok = S().nextToken();
  cPushing = nullptr;
  if (!ok) return SCN_PUSH_FAILED;
  if (cHeld.at != kHeldNone) return heldAnswer(*push, last, place);
  push->keepFrom();
  return SCN_PUSH_TOKEN;
}

int CQuorEngine::rereadToken(CQuorPushStream* push, CQuorUtf8Stream* utf8) {
  try {
    if (push->cWaiting || push->cDry) {
      // See note [push scan].
      if (push->cWaiting && !push->cDone &&
          (push->cSince == 0 ||
           (push->cReread > kRereadFree && push->cSince * kRereadShare < push->cReread)))
        return SCN_PUSH_MORE;
      push->cWaiting = false;
      // The character after the mark was not there when the scan went back.
      if (push->cDry) {
        if (!push->cDone && static_cast<size_t>(push->pos) >= push->txt.size())
          return SCN_PUSH_MORE;
        if (!rewindPush(*push, utf8)) {
          S().cStream = nullptr;
          return SCN_PUSH_FAILED;
        }
      }
    }
    const bool ok = S().nextToken();
    if (push->cDry && !push->cDone) {
      push->cWaiting = true;
      push->cReread = push->txt.size() - push->cMarkAt;
      push->cSince = 0;
      if (!rewindPush(*push, utf8)) {
        S().cStream = nullptr;
        return SCN_PUSH_FAILED;
      }
      S().cView = nullptr;
      return SCN_PUSH_MORE;
    }
    if (!ok) return SCN_PUSH_FAILED;
    markState(push->cMark);
    push->moveMark(push->cMark.offset(), utf8 != nullptr);
    return SCN_PUSH_TOKEN;
  } catch (...) {
    S().cStream = nullptr;
    S().cView = nullptr;
    return SCN_PUSH_FAILED;
  }
}

}  // namespace quor
