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

#include <cstdint>
#include <cstring>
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
      while (cPendPos < cPendEnd && k < static_cast<int>(sizeof again))
        again[k++] = cPend[cPendPos++];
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

namespace {

// Per lead byte: the continuation bytes its sequence needs (0 for a byte
// that is never a lead) and the range of the first (see note [surrogate
// escapes]).
struct LeadTable {
  unsigned char need[256] = {};
  unsigned char lo[256] = {};
  unsigned char hi[256] = {};
  constexpr LeadTable() {
    for (unsigned b = 0xC2; b <= 0xF4; ++b) {
      need[b] = static_cast<unsigned char>(utf8Need(b));
      lo[b] = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
      hi[b] = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    }
  }
};
constexpr LeadTable kLeads;

// Eight bytes at a time, as a word whose first byte is the lowest (see
// utf8Moved()).
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QUOR_UTF8_WORDS 1
#endif

#ifdef QUOR_UTF8_WORDS
constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;

// Bit 7 of each byte of v that is 0, and of no other.
inline uint64_t zeroBytes(uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); }
#endif

}  // namespace

// See note [UTF-8 columns] in QuorUtf8Group.h: what utf8Step() over each
// byte gives, counted after the last line feed, a character at a time.
Utf8Move utf8Moved(const char* chars, size_t n, long col, unsigned seq, int next) {
  const unsigned char* const text = reinterpret_cast<const unsigned char*>(chars);
  long lines = 0;
  size_t k = 0;
  while (seq != 0 && k < n) utf8Step(text[k++], lines, col, seq);
  // Only the bytes after the last line feed move the column (a line feed
  // ends any sequence), and most of most texts are ASCII: one pass tells.
  size_t from = k;
  unsigned any = 0;
  size_t i = k;
#ifdef QUOR_UTF8_WORDS
  uint64_t high = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, text + i, 8);
    high |= w;
    const uint64_t lf = zeroBytes(w ^ 0x0A0A0A0A0A0A0A0Aull);
    if (lf != 0) {
      lines += static_cast<long>(((lf >> 7) * kOnes) >> 56);
      from = i + static_cast<size_t>((63 - __builtin_clzll(lf)) >> 3) + 1;
    }
  }
  if ((high & 0x8080808080808080ull) != 0) any = 0x80;
#endif
  for (; i < n; ++i) {
    any |= text[i];
    if (text[i] == '\n') ++lines, from = i + 1;
  }
  if (lines > 0) col = 1;
  const unsigned char* const p = text + from;
  const size_t m = n - from;
  if (any < 0x80) {
    col += static_cast<long>(m);
  } else {
    for (size_t j = 0; j < m;) {
      const unsigned b = p[j++];
      ++col;                   // a byte of its own, or a lead and all it holds
      if (b < 0xC2) continue;  // ASCII, a stray continuation byte, C0, C1
      // The common leads first: two bytes, and three but after E0 and ED.
      if (b < 0xE0 && j < m) {
        if ((p[j] & 0xC0) == 0x80) ++j;
        continue;
      }
      if (b < 0xF0 && b != 0xE0 && b != 0xED && j + 1 < m) {
        if ((p[j] & 0xC0) != 0x80) continue;
        if ((p[j + 1] & 0xC0) != 0x80) {
          col += 1;  // cut short after one continuation byte, a stray
          j += 1;
          continue;
        }
        j += 2;
        continue;
      }
      const unsigned need = kLeads.need[b];
      if (need == 0) continue;
      if (j + need > m) {
        // The text ends inside the sequence, or cuts it short.
        seq = b << 2;
        while (j < m) utf8Step(p[j++], lines, col, seq);
        break;
      }
      if (p[j] < kLeads.lo[b] || p[j] > kLeads.hi[b]) continue;  // cut short at once
      if (need >= 2 && (p[j + 1] & 0xC0) != 0x80) {
        col += 1;  // cut short after one continuation byte, a stray
        j += 1;
        continue;
      }
      if (need == 3 && (p[j + 2] & 0xC0) != 0x80) {
        col += 2;
        j += 2;
        continue;
      }
      j += need;  // whole
    }
  }
  if (next != kUtf8NoNext) utf8SettleOn(col, seq, next);
  return {col, lines << 16 | static_cast<long>(seq)};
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
