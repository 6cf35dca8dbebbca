// The bytes CQuorUtf8Stream makes one character of, for code that counts
// characters and bytes side by side (push scans, QuorScan --offset, the
// columns of a UTF-8 table). Private to the project: not installed.

#ifndef QUOR_UTF8_GROUP_H
#define QUOR_UTF8_GROUP_H

#include <cstddef>

namespace quor {

// What the lead byte b starts: the continuation bytes it needs and the
// range of the first of them. False for a byte that starts no sequence
// (ASCII, a continuation byte, C0, C1, F5..FF).
inline bool utf8Lead(int b, int& need, int& lo, int& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  return true;
}

// Bytes of the character the UTF-8 decoder makes of data[at, end): a
// well-formed sequence, else the lead byte alone (see note [surrogate
// escapes] in QuorUtf8Stream.cpp). Requires at < end.
inline size_t utf8Group(const unsigned char* data, size_t at, size_t end) {
  int need, lo, hi;
  if (!utf8Lead(data[at], need, lo, hi)) return 1;
  for (int k = 1; k <= need; ++k) {
    if (at + static_cast<size_t>(k) >= end) return 1;
    const int c = data[at + static_cast<size_t>(k)];
    if (c < lo || c > hi) return 1;
    lo = 0x80;
    hi = 0xBF;
  }
  return 1 + static_cast<size_t>(need);
}

// Note [UTF-8 columns]: over a UTF-8 table (cUtf8Cols) a column is a
// character as CQuorUtf8Stream decodes the bytes: a well-formed sequence is
// one, every other byte one of its own, so a byte that continues a
// well-formed sequence adds none. Whether it does shows only once the
// sequence is whole or cut short, up to three bytes on. So a position
// carries the sequence it may stand inside (cUtf8Seq: the lead and the
// continuation bytes seen, counted as the one column of the lead), and the
// byte that cuts it short (or the end of the input, or a skipped character:
// one column, which ends any sequence) adds a column for each byte after
// the lead. Each position is settled against the bytes read after it (the
// next character; at a fallback or a trailing context, the bytes given
// back too), so a sequence stays carried only while what was read
// continues it. A token that ends at a character boundary, as every token
// does in lookahead mode but a token 0 that stops inside a character (the
// lead byte of a character no rule takes, or a walk that passed no
// accepting state), thus has the columns of the code-point table over the
// UTF-8 stream. After a token that stops inside a character (that token 0,
// or a walk in exact mode) the sequence stays carried: the next token
// starts at the column after the character's lead, and its continuation
// bytes add the rest once read (none for a well-formed character), so the
// columns after the character are right again.

// A carried sequence: its lead << 2 | the continuation bytes seen (0..2);
// 0 for none.
constexpr unsigned utf8Need(unsigned lead) { return lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3; }

// Whether byte b continues the carried sequence seq (not 0).
constexpr bool utf8Continues(unsigned seq, unsigned b) {
  unsigned lo = 0x80, hi = 0xBF;
  if ((seq & 3) == 0) {
    const unsigned lead = seq >> 2;
    if (lead == 0xE0)
      lo = 0xA0;
    else if (lead == 0xED)
      hi = 0x9F;
    else if (lead == 0xF0)
      lo = 0x90;
    else if (lead == 0xF4)
      hi = 0x8F;
  }
  return b >= lo && b <= hi;
}

// seq after a byte that continues it: 0 once it is whole.
constexpr unsigned utf8Continued(unsigned seq) {
  return (seq & 3) + 1 == utf8Need(seq >> 2) ? 0 : seq + 1;
}

// Moves (line, col, seq) over byte b; see note [UTF-8 columns].
inline void utf8Step(unsigned b, long& line, long& col, unsigned& seq) {
  if (seq != 0) {
    if (utf8Continues(seq, b)) {
      seq = utf8Continued(seq);
      return;
    }
    col += static_cast<long>(seq & 3);  // cut short: a column for each byte after the lead
    seq = 0;
  }
  if (b == '\n') {
    ++line;
    col = 1;
    return;
  }
  ++col;
  if (b - 0xC2u <= 0xF4u - 0xC2u) seq = b << 2;
}

// Settles (col, seq) against the characters known to follow: next[0, n),
// each a byte, or 0 for the end of the input or a skipped character; n may
// end before they decide, and the sequence is then kept.
inline void utf8Settle(long& col, unsigned& seq, const int* next, size_t n) {
  unsigned s = seq;
  for (size_t i = 0; s != 0 && i < n; ++i) {
    if (next[i] <= 0 || !utf8Continues(s, static_cast<unsigned>(next[i]))) {
      col += static_cast<long>(seq & 3);
      seq = 0;
      return;
    }
    s = utf8Continued(s);
  }
}

}  // namespace quor

#endif  // QUOR_UTF8_GROUP_H
