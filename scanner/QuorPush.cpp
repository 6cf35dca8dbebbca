// Push scans: the push stream that holds the bytes fed, and the token
// routine of a push scan on top of nextToken().
//
// Note [push scan]: a push scan is a pull scan over the bytes fed so far,
// with its state taken after every token (note [state at a token boundary]
// in QuorState.cpp) into the stream's cMark. When the stream runs out of
// bytes before the scan has finished (cDry: sgetc() answered 0 while more
// may come), the token the scan made of them may be wrong, since more bytes
// could have lengthened it, kept a fallback from falling back, gone on with
// a Dyck token or an ignored run; so it is dropped, the scan is resumed
// from cMark (the stream goes back to cMark's offset, which it still
// holds) and the answer is "more input". The next attempt reads the token
// again from its start: each token is read again once per chunk it spans.
// So that a long token fed in small chunks is not read again per chunk
// (which would be quadratic in its length), an attempt after one that ran
// out waits until the bytes fed since then are a quarter of those it would
// read again, past a first 64 bytes: the bytes read again stay within 4
// times those fed, and a token longer than 64 bytes may be answered a
// little after the bytes that end it arrive. The stream drops the bytes
// before cMark's offset, at most half of what it holds, as it is fed.

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <cstring>
#include <typeinfo>

#include "QuorInternal.h"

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
    : cPos(0), cBase(0), cDone(false), cDry(false), cWaiting(false), cReread(0), cSince(0) {}

bool CQuorPushStream::feed(const char* Data, size_t Size) {
  if (cDone) return false;
  if (Size == 0) return true;
  if (Data == nullptr) return false;
  try {
    const void* nul = std::memchr(Data, 0, Size);
    const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - Data) : Size;
    // See note [push scan]: what lies before the mark is read no more.
    const long mark = cMark.offset() - cBase;
    if (mark > 0) {
      const size_t dead = std::min(static_cast<size_t>(mark), cPos);
      if (dead >= kDropAtLeast && dead >= cData.size() / 2) {
        cData.erase(0, dead);
        cPos -= dead;
        cBase += static_cast<long>(dead);
      }
    }
    cData.append(Data, n);
    cSince += n;
    if (nul != nullptr) cDone = true;
    return true;
  } catch (...) {
    return false;
  }
}

void CQuorPushStream::finish() { cDone = true; }

int CQuorPushStream::sgetc() {
  if (cPos < cData.size()) return static_cast<unsigned char>(cData[cPos++]);
  if (!cDone) cDry = true;
  return 0;
}

bool CQuorScanner::pushStream(CQuorPushStream* Stream, const std::set<int>& SkipTokens) {
  if (Stream == nullptr) return false;
  Stream->cDry = false;
  Stream->cWaiting = false;
  if (!scanStream(Stream, SkipTokens)) return false;
  try {
    markState(Stream->cMark);
    return true;
  } catch (...) {
    cStream = nullptr;
    return false;
  }
}

// Back to the state after the last token, its offset the stream's next byte.
bool CQuorScanner::rewindPush(CQuorPushStream& Stream) {
  const long at = Stream.cMark.offset() - Stream.cBase;
  if (at < 0 || static_cast<size_t>(at) > Stream.cData.size()) return false;  // cannot happen
  Stream.cPos = static_cast<size_t>(at);
  Stream.cDry = false;
  return resumeStream(&Stream, Stream.cMark, skipC);
}

int CQuorScanner::pushToken() {
  // A class derived from the push stream is a push stream too.
  CQuorPushStream* const push = dynamic_cast<CQuorPushStream*>(cStream);
  if (push == nullptr) return SCN_PUSH_FAILED;
  try {
    if (push->cWaiting && !push->cDone) {
      // See note [push scan].
      if (push->cSince == 0 ||
          (push->cReread > kRereadFree && push->cSince * kRereadShare < push->cReread))
        return SCN_PUSH_MORE;
    }
    push->cWaiting = false;
    // The character after the mark was not there when the scan went back.
    if (push->cDry) {
      if (!push->cDone && push->cPos >= push->cData.size()) return SCN_PUSH_MORE;
      if (!rewindPush(*push)) {
        cStream = nullptr;
        return SCN_PUSH_FAILED;
      }
    }
    const bool ok = nextToken();
    if (push->cDry && !push->cDone) {
      push->cWaiting = true;
      push->cReread = push->cData.size() - static_cast<size_t>(push->cMark.offset() - push->cBase);
      push->cSince = 0;
      if (!rewindPush(*push)) {
        cStream = nullptr;
        return SCN_PUSH_FAILED;
      }
      cView = nullptr;
      return SCN_PUSH_MORE;
    }
    if (!ok) return SCN_PUSH_FAILED;
    markState(push->cMark);
    return SCN_PUSH_TOKEN;
  } catch (...) {
    cStream = nullptr;
    cView = nullptr;
    return SCN_PUSH_FAILED;
  }
}

}  // namespace quor
