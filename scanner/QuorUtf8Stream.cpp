// CQuorUtf8Stream: UTF-8 bytes in, code points out, with every byte of
// malformed input kept as a surrogate escape; and encode(), its inverse.
//
// Note [surrogate escapes]: a sequence is checked byte by byte against the
// well-formed ranges (the second byte's range depends on the lead: E0 A0..BF
// leaves out overlong forms, ED 80..9F the surrogates, F0 90..BF overlong
// forms, F4 80..8F values above 0x10FFFF). At the first byte out of range
// only the lead byte is escaped; the bytes read after it are decoded again,
// so a continuation byte among them becomes an escape of its own and the
// byte that broke the sequence may start the next character. So every
// malformed byte is one escape and no byte is dropped or read twice.

#include <quor/QuorStreams.h>

#include <utility>

#include "QuorInternal.h"

namespace quor {

namespace {

const int kEscapeBase = 0xDC00;
const int kReplacement = 0xFFFD;

std::string upToNul(std::string text) {
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

// Appends the UTF-8 form of code point c (0..0x10FFFF, no surrogate).
void appendUtf8(std::string& out, long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

CQuorUtf8Stream::CQuorUtf8Stream(std::string Text)
    : cSource(nullptr), cText(upToNul(std::move(Text))), cTextPos(0), cDone(false),
      cPend(), cPendPos(0), cPendEnd(0) {}

CQuorUtf8Stream::CQuorUtf8Stream(CQuorStream& Source)
    : cSource(&Source), cTextPos(0), cDone(false), cPend(), cPendPos(0), cPendEnd(0) {}

int CQuorUtf8Stream::nextByte() {
  if (cPendPos < cPendEnd) return cPend[cPendPos++];
  if (cDone) return 0;
  if (cSource == nullptr) {
    if (cTextPos < cText.size()) return static_cast<unsigned char>(cText[cTextPos++]);
  } else {
    int c = cSource->sgetc();
    // A code above 255 cannot come from a narrow source; it ends the text.
    if (!cSource->eof(c) && c <= 0xFF) return c;
    // A push stream that has no byte yet has not ended (see note [pushed
    // UTF-8] in QuorPush.cpp).
    if (c == 0) {
      const CQuorPushStream* push = dynamic_cast<const CQuorPushStream*>(cSource);
      if (push != nullptr && push->cDry) return 0;
    }
  }
  cDone = true;
  return 0;
}

// See note [surrogate escapes].
int CQuorUtf8Stream::sgetc() {
  int lead = nextByte();
  if (lead < 0x80) return lead;  // ASCII, or 0 at the end
  int need;  // continuation bytes that follow
  int lo = 0x80, hi = 0xBF;  // range of the next byte
  long code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return kEscapeBase + lead;  // a continuation byte, C0, C1 or F5..FF
  }
  unsigned char seen[3];
  int n = 0;
  for (; n < need; ++n) {
    int c = nextByte();
    if (c == 0 && !cDone) {
      // A push stream's bytes end inside the sequence for now: it is read
      // again whole once more bytes are fed.
      cPend[0] = static_cast<unsigned char>(lead);
      for (int i = 0; i < n; ++i) cPend[i + 1] = seen[i];
      cPendPos = 0;
      cPendEnd = n + 1;
      return 0;
    }
    if (c < lo || c > hi) {
      // Decode again what followed the lead: the bytes seen, then c (unless
      // it is the end), then whatever was still pending.
      unsigned char again[sizeof cPend];
      int k = 0;
      for (int i = 0; i < n; ++i) again[k++] = seen[i];
      if (c != 0) again[k++] = static_cast<unsigned char>(c);
      // Pending bytes are continuation bytes and at most one lead, which is
      // the last, so a lead read from them has left none behind.
      while (cPendPos < cPendEnd && k < static_cast<int>(sizeof again)) again[k++] = cPend[cPendPos++];
      for (int i = 0; i < k; ++i) cPend[i] = again[i];
      cPendPos = 0;
      cPendEnd = k;
      return kEscapeBase + lead;
    }
    seen[n] = static_cast<unsigned char>(c);
    code = (code << 6) | (c & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return static_cast<int>(code);
}

bool CQuorUtf8Stream::unicode() { return true; }

std::string& CQuorUtf8Stream::getFile() { return cSource != nullptr ? cSource->getFile() : File; }

bool CQuorUtf8Stream::encode(const std::wstring& Text, std::string& Bytes) {
  size_t was = Bytes.size();
  try {
    Bytes.reserve(was + Text.size());
    for (wchar_t w : Text) {
      long c = static_cast<long>(w);
      if (c >= SCN_UTF8_ESCAPE_FIRST && c <= SCN_UTF8_ESCAPE_LAST)
        Bytes += static_cast<char>(c - kEscapeBase);
      else if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        appendUtf8(Bytes, kReplacement);
      else
        appendUtf8(Bytes, c);
    }
    return true;
  } catch (...) {
    Bytes.resize(was);
    return false;
  }
}

}  // namespace quor
