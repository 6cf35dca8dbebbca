// The tokens of a scan placed in the input's bytes, for comparing a table
// over UTF-8 bytes (read from a string stream) with its code-point twin
// (read through the UTF-8 stream). Header only and free of the test
// framework, so the fuzzers use it too.

#ifndef QUOR_TEST_UTF8_PLACED_H
#define QUOR_TEST_UTF8_PLACED_H

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <string>
#include <vector>

#include "QuorUtf8Group.h"

namespace quortest {

// A token: its name without the pattern part (which says how the table
// checks a trailing context, in bytes or in code points, not what the token
// is), its text as the input's bytes, and its byte offset.
struct PlacedToken {
  std::string name, text;
  long offset;
  bool operator==(const PlacedToken& o) const {
    return name == o.name && text == o.text && offset == o.offset;
  }
  bool operator!=(const PlacedToken& o) const { return !(*this == o); }
};
typedef std::vector<PlacedToken> PlacedTokens;

// Byte offsets of a sequence cut short: its lead byte and the
// continuation bytes that a well-formed sequence would have had so far.
inline std::vector<bool> cutShortBytes(const std::string& text) {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::vector<bool> at(n + 1, false);
  for (size_t i = 0; i < n;) {
    const size_t g = quor::utf8Group(d, i, n);
    if (g == 1 && d[i] >= 0xC2 && d[i] <= 0xF4) {
      at[i] = true;
      for (size_t k = i + 1; k < n && k < i + 4 && d[k] >= 0x80 && d[k] <= 0xBF; ++k) at[k] = true;
    }
    i += g;
  }
  return at;
}

// Scans text with a loaded scanner, through the UTF-8 stream with wide,
// else as bytes, up to the end or limit tokens.
inline PlacedTokens placedScan(quor::CQuorScanner& scanner, const std::string& text, bool wide,
                               size_t limit = 2000) {
  PlacedTokens out;
  // Character offsets of the UTF-8 stream to byte offsets.
  std::vector<long> byteOf;
  const unsigned char* d = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size(); i += quor::utf8Group(d, i, text.size()))
    byteOf.push_back(static_cast<long>(i));
  byteOf.push_back(static_cast<long>(text.size()));
  quor::CQuorUtf8Stream points(text);
  quor::CQuorStringStream bytes(text);
  quor::CQuorStream& stream = wide ? static_cast<quor::CQuorStream&>(points) : bytes;
  scanner.scanStream(&stream);
  while (out.size() < limit && scanner.nextToken() && !scanner.eos()) {
    PlacedToken t;
    std::wstring w;
    if (wide ? !scanner.currentToken(t.name, w) : !scanner.currentToken(t.name, t.text)) break;
    if (wide) quor::CQuorUtf8Stream::encode(w, t.text);
    t.name = scanner.externalTokenID(t.name);
    const long off = scanner.tokenOffset();
    t.offset = !wide ? off
               : off >= 0 && static_cast<size_t>(off) < byteOf.size() ? byteOf[static_cast<size_t>(off)]
                                                                       : -1;
    out.push_back(t);
  }
  return out;
}

}  // namespace quortest

#endif  // QUOR_TEST_UTF8_PLACED_H
