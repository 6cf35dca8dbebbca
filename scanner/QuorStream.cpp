// Character streams and the scanning interface: attaching a stream, the
// dispatch of nextToken() and the read-out of the current token. The token
// walk itself lives in QuorEngine.cpp.

#include <quor/QuorScanner.h>

#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "QuorInternal.h"

namespace quor {

// ---- CQuorStream

CQuorStream::CQuorStream() : cEof(0) {}

CQuorStream::CQuorStream(std::string Path) : File(std::move(Path)), cEof(0) {
  // The slash wins over the backslash, even when a backslash follows it. Cut
  // in place: erasing never allocates, so the constructor cannot throw.
  size_t cut = File.rfind('/');
  if (cut == std::string::npos) cut = File.rfind('\\');
  if (cut != std::string::npos) File.erase(0, cut + 1);
}

CQuorStream::~CQuorStream() = default;

int CQuorStream::sgetc() { return 0; }

bool CQuorStream::eof(int c) { return c <= cEof; }

bool CQuorStream::unicode() { return false; }

std::string& CQuorStream::getFile() { return File; }

// ---- CQuorStringStream

namespace {
// Cuts text at its first NUL in place: the text is often the whole input, so
// it is moved in and never copied.
std::string upToNul(std::string text) {
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}
}  // namespace

CQuorStringStream::CQuorStringStream() : CQuorStream(std::string()), pos(0) {}

CQuorStringStream::CQuorStringStream(std::string ntxt)
    : CQuorStream(std::string()), txt(upToNul(std::move(ntxt))), pos(0) {}

int CQuorStringStream::sgetc() {
  if (pos < 0 || static_cast<size_t>(pos) >= txt.size()) return 0;
  return static_cast<unsigned char>(txt[static_cast<size_t>(pos++)]);
}

void CQuorStringStream::setText(std::string ntxt) {
  txt = upToNul(std::move(ntxt));
  pos = 0;
}

std::string& CQuorStringStream::getText() { return txt; }

// ---- Scanning interface of CQuorScanner

// See note [no exception escapes] in QuorLoader.cpp: the public operations
// below turn an allocation failure into their failure result.
bool CQuorScanner::scanStream(CQuorStream* Stream, std::set<int>& SkipTokens) {
  CQuorEngine& E = CQuorEngine::of(*this);
  try {
    cStream = Stream;
    next = &CQuorScanner::nextToken_default;
    skipC = SkipTokens;
    if (!GrpScn.empty()) {
      // Entries of an earlier scan stay unless group 0 sets the same key.
      E.installGroup(0, false);
    } else {
      Group = -1;
      E.enterDyckTokens(*this);
    }
    // What an earlier scan gave back is read before this stream's text
    // (the back buffer carries over), so offsets then do not place tokens
    // in the text.
    E.spillAgain();  // see note [read again] in QuorEngine.cpp
    E.cTextBase = -1;
    if (bbuffer.empty() && &typeid(*cStream) == &typeid(CQuorStringStream)) {
      const CQuorStringStream& text = *static_cast<CQuorStringStream*>(cStream);
      if (text.pos >= 0 && static_cast<size_t>(text.pos) < text.txt.size()) E.cTextBase = text.pos;
    }
    E.dropHeld();
    E.releasePush(false);
    E.dropAhead();
    // The first character is read without the skip test.
    E.cUtf8Cols = E.cAlphabet == SCN_ALPHABET_Utf8 && !cStream->unicode();
    cC = cStream->sgetc();
    E.cIdx = 0;
    E.cGivenBack = 0;
    E.cSkipped = 0;
    cOff = 0;
    cView = nullptr;
    E.cDead.clear();
    E.cRecordOff = false;  // see note [derived walks] in QuorDead.cpp
    E.markRead();
    E.cFailure = SCN_FAIL_None;
    cTok = 0;
    nLine = 1;
    nCol = 1;
    E.cUtf8Seq = E.cUtf8SeqAt = 0;
    return true;
  } catch (...) {
    cStream = nullptr;
    return false;
  }
}

bool CQuorScanner::nextToken() {
  CQuorEngine& E = CQuorEngine::of(*this);
  // See note [tokens walked ahead] in QuorBatch.cpp: most tokens come from
  // here, in a few instructions, and the rest from the call below.
  // cFailure is SCN_FAIL_None from the call that walked them on: only the
  // token routine sets it, and none runs while they last.
  if (E.cAheadAt < E.cAheadLen && cStream != nullptr) {
    E.deliverAhead();
    return true;
  }
  return E.nextTokenElse();
}

bool CQuorEngine::nextTokenElse() {
  CQuorScanner& s = S();
  if (s.cStream == nullptr) {
    cFailure = SCN_FAIL_NoStream;
    return false;
  }
  cFailure = SCN_FAIL_None;
  // The scan stands after the last one walked ahead; for pushToken(),
  // whose tokens this does not deliver, maybe ahead of the current one.
  if (cAheadLen != 0 || cPushLen != 0) {
    if (cAheadAt < cPushLen)
      rewindAhead();
    else
      dropAhead();
  }
  // Out of the way of every other token (8 instructions a token here:
  // quor_views_la, at f85ff14).
  if (cHeld.at != kHeldNone) return heldToken();
  try {
    if (s.next == &CQuorScanner::nextToken_default && exactTypes()) {
      // An exact CQuorScanner cannot have overridden nextToken_default(); see
      // note [fast walk] in QuorEngine.cpp.
      // See note [plain tokens] in QuorEngine.cpp.
      if (walkAhead()) return true;
      const PlainResult plain = QUOR_UNLIKELY(cUtf8Cols) ? plainToken<true>() : plainToken<false>();
      if (plain == kPlainReady) return true;
      if (plain != kPlainFailed) {
        const bool started = plain == kPlainStarted;
        if (s.lookahead ? tokenRoutine<true, true>(started) : tokenRoutine<true, false>(started))
          return true;
      }
    } else if (s.next == &CQuorScanner::nextToken_default && &typeid(s) == &typeid(CQuorScanner) &&
               s.cStream != nullptr && &typeid(*s.cStream) == &typeid(CQuorUtf8Stream)) {
      const PlainResult plain = plainUtf8Token();
      if (plain == kPlainReady) return true;
      if (plain != kPlainFailed &&
          (s.lookahead ? tokenRoutine<false, true>(plain == kPlainStarted)
                       : tokenRoutine<false, false>(plain == kPlainStarted)))
        return true;
    } else if ((s.*s.next)()) {
      return true;
    }
  } catch (...) {
    // Out of memory in the middle of a token: the scan cannot go on.
    cFailure = SCN_FAIL_OutOfMemory;
  }
  tokenFailed();
  return false;
}

// nextToken() for a push scan's token that waits for bytes: it goes on
// where it stopped (note [held walk] in QuorPush.cpp).
bool CQuorEngine::heldToken() {
  try {
    if (cHeld.at == kHeldFirst) {
      // The scan's first character had not come when it began; it is read
      // without the skip test, and the token is then any first token.
      S().cC = S().cStream->sgetc();
      if (S().cC == 0 && runDry()) return true;
      S().cTok = cHeld.tok;
      dropHeld();
      return S().nextToken();
    }
    if (resumeHeld()) return true;
  } catch (...) {
    cFailure = SCN_FAIL_OutOfMemory;
  }
  tokenFailed();
  return false;
}

// The end of a scan whose token routine failed.
void CQuorEngine::tokenFailed() {
  // The steps that fail in this class say why; an override's false does not.
  if (cFailure == SCN_FAIL_None) cFailure = SCN_FAIL_Step;
  S().cStream = nullptr;
  S().cView = nullptr;
  dropHeld();
}

bool CQuorScanner::scanStream(CQuorStream* Stream, const std::set<int>& SkipTokens) {
  try {
    std::set<int> skip(SkipTokens);
    return scanStream(Stream, skip);
  } catch (...) {
    cStream = nullptr;
    cView = nullptr;
    return false;
  }
}

long CQuorScanner::walkedCharacters() const {
  const CQuorEngine& E = CQuorEngine::of(*this);
  // Tokens walked ahead are not read yet (note [tokens walked ahead]).
  const long idx = E.cAheadLen != 0 || E.cPushLen != 0
                       ? cOff + static_cast<long>(cViewLen) - E.cSkipped
                       : E.cIdx;
  return idx + E.cGivenBack;
}

bool CQuorScanner::tableNeedsLookahead() const { return CQuorEngine::of(*this).cNeedsLookahead; }

int CQuorScanner::scanFailure(long& Line, long& Col) const {
  const CQuorEngine& E = CQuorEngine::of(*this);
  if (E.cFailure != SCN_FAIL_None) {
    Line = nLine;
    Col = nCol;
  }
  return E.cFailure;
}

std::string_view CQuorScanner::bufferText() const {
  const CQuorEngine& E = CQuorEngine::of(*this);
  if (cStream == nullptr || cTok == -1 || E.wideStream()) return std::string_view();
  return std::string_view(buffer);
}

std::wstring_view CQuorScanner::tokenWideText() const {
  const CQuorEngine& E = CQuorEngine::of(*this);
  if (cStream == nullptr || cTok == -1 || !E.wideStream()) return std::wstring_view();
  return std::wstring_view(wbuffer);
}

long CQuorScanner::tokenLength() const {
  const CQuorEngine& E = CQuorEngine::of(*this);
  if (cStream == nullptr || cTok == -1) return 0;
  const size_t n = cView != nullptr ? cViewLen : E.wideStream() ? wbuffer.size() : buffer.size();
  // Skipped characters inside the text: those before its last skip place.
  SkipPlace p;
  if (n > 0 && CQuorEngine::SkipPos::atMost(E.cSkipPos, n - 1, p))
    return p.off - cOff + static_cast<long>(n - p.at);
  return static_cast<long>(n);
}

QUOR_ALWAYS_INLINE const std::string* CQuorEngine::currentTokenName() const {
  const std::vector<std::string>* names = &S().TokId;
  if (!S().GrpScn.empty()) {
    const short g = S().tokenGroup();  // while a push token waits, the last token's
    if (g < 0 || static_cast<size_t>(g) >= S().GrpScn.size()) return nullptr;
    names = &S().GrpScn[static_cast<size_t>(g)].TokId;
  }
  if (S().cTok < 0 || static_cast<size_t>(S().cTok) >= names->size()) return nullptr;
  return &(*names)[static_cast<size_t>(S().cTok)];
}

// Whether the attached stream is wide; the exact narrow streams answer
// without a call. Requires a stream.
inline bool CQuorEngine::wideStream() const {
  // Not exactStream(): with its third test the read-out of a token of a
  // pull scan costs 4 instructions more (quor_views_la, at b1330f8); a push stream asks unicode().
  const std::type_info* type = &typeid(*S().cStream);
  return type != &typeid(CQuorStringStream) && type != &typeid(CQuorFileStream) &&
         S().cStream->unicode();
}

namespace {

// Both read-outs: wide is the stream width the overload serves, streamWide
// the attached stream's, name the current token's name (null when the list
// does not hold it), text its text.
// Text = View, the copy that callers reusing their strings make once a
// token: the bytes go over what the string holds, and only its tail goes
// through the library's append (the general assignment checks for
// overlap and costs about twice as much).
// Most token texts and names are short: up to 16 bytes as two moves of a
// fixed size that may overlap, without a library call.
QUOR_ALWAYS_INLINE void copyShort(char* to, const char* from, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}
QUOR_ALWAYS_INLINE void copyShort(wchar_t* to, const wchar_t* from, size_t n) {
  std::char_traits<wchar_t>::copy(to, from, n);
}

template <class Text, class View>
QUOR_ALWAYS_INLINE void copyInto(Text& dst, View src) {
  const size_t n = src.size(), had = dst.size();
  if (n <= had) {
    if (n > 0) copyShort(&dst[0], src.data(), n);
    if (n < had) dst.erase(n);  // sets the length, inline
  } else {
    if (had > 0) copyShort(&dst[0], src.data(), had);
    dst.append(src.data() + had, n - had);
  }
}

template <class View, class Text>
QUOR_ALWAYS_INLINE bool readOut(bool wide, bool streamWide, short tok, const std::string* name,
                                View text, std::string& Token, Text& Value) {
  if (streamWide != wide) return false;
  if (tok == -1) {
    Token = "[EOF]";
    return true;
  }
  if (name == nullptr) return false;
  copyInto(Token, std::string_view(*name));
  copyInto(Value, text);
  return true;
}

}  // namespace

bool CQuorScanner::currentToken(std::string& Token, std::string& Value) {
  CQuorEngine& E = CQuorEngine::of(*this);
  try {
    if (cStream == nullptr) return false;
    return readOut(false, E.wideStream(), cTok, E.currentTokenName(),
                   cView != nullptr ? std::string_view(cView, cViewLen) : std::string_view(buffer),
                   Token, Value);
  } catch (...) {
    return false;
  }
}

bool CQuorScanner::currentToken(std::string& Token, std::wstring& Value) {
  CQuorEngine& E = CQuorEngine::of(*this);
  try {
    if (cStream == nullptr) return false;
    return readOut(true, E.wideStream(), cTok, E.currentTokenName(), std::wstring_view(wbuffer),
                   Token, Value);
  } catch (...) {
    return false;
  }
}

long CQuorScanner::getLine() {
  CQuorEngine& E = CQuorEngine::of(*this);
  if (E.cLazyPos) E.countPosition();
  return cLine;
}

long CQuorScanner::getCol() {
  CQuorEngine& E = CQuorEngine::of(*this);
  if (E.cLazyPos) E.countPosition();
  return cCol;
}

std::string CQuorScanner::getFile() {
  try {
    return cStream == nullptr ? std::string() : cStream->getFile();
  } catch (...) {
    return std::string();
  }
}

std::string CQuorScanner::externalTokenID(std::string& Token) {
  try {
    return Token.substr(0, Token.find(SCN_SEP_TOK_ID_PATTERN));
  } catch (...) {
    return std::string();
  }
}

}  // namespace quor
