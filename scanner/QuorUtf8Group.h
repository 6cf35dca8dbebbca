// The bytes CQuorUtf8Stream makes one character of, for code that counts
// characters and bytes side by side (push scans, QuorScan --offset). Private
// to the project: not installed.

#ifndef QUOR_UTF8_GROUP_H
#define QUOR_UTF8_GROUP_H

#include <cstddef>

namespace quor {

// Bytes of the character the UTF-8 decoder makes of data[at, end): a
// well-formed sequence, else the lead byte alone (see note [surrogate
// escapes] in QuorUtf8Stream.cpp). Requires at < end.
inline size_t utf8Group(const unsigned char* data, size_t at, size_t end) {
  const int lead = data[at];
  int need, lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  for (int k = 1; k <= need; ++k) {
    if (at + static_cast<size_t>(k) >= end) return 1;
    const int c = data[at + static_cast<size_t>(k)];
    if (c < lo || c > hi) return 1;
    lo = 0x80;
    hi = 0xBF;
  }
  return 1 + static_cast<size_t>(need);
}

}  // namespace quor

#endif  // QUOR_UTF8_GROUP_H
