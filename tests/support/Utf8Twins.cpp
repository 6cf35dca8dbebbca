#include "Utf8Twins.h"

#include <gtest/gtest.h>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

#include "../../scanner/QuorUtf8Group.h"

namespace quortest {

void PrintTo(const PlacedToken& t, std::ostream* os) {
  *os << t.offset << ":" << t.name << " " << ::testing::PrintToString(t.text);
}

bool compileTwins(const std::string& rules, std::string& points, std::string& bytes) {
  quor::CQuorTableGen p, b;
  p.setCodePoints(true);
  if (!p.compile(rules, "t.rules") || !b.compile(rules, "t.rules")) {
    ADD_FAILURE() << rules << ::testing::PrintToString(p.messages())
                  << ::testing::PrintToString(b.messages());
    return false;
  }
  points = p.table();
  bytes = b.table();
  return true;
}

namespace {

NamedTokens scan(const std::string& table, quor::CQuorStream& stream, bool lookahead, size_t limit) {
  NamedTokens out;
  quor::CQuorScanner scanner(lookahead);
  if (!scanner.loadTableString(table)) {
    ADD_FAILURE() << table;
    return out;
  }
  scanner.scanStream(&stream);
  while (out.size() < limit && scanner.nextToken() && !scanner.eos()) {
    std::string name, text;
    std::wstring wide;
    if (stream.unicode() ? !scanner.currentToken(name, wide) : !scanner.currentToken(name, text)) break;
    if (stream.unicode()) quor::CQuorUtf8Stream::encode(wide, text);
    out.push_back({name, text});
  }
  return out;
}

// Byte offsets inside a sequence cut short: after its lead byte, at the
// continuation bytes that a well-formed sequence would have had so far.
std::vector<bool> insideCutShort(const std::string& text) {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::vector<bool> at(n + 1, false);
  for (size_t i = 0; i < n;) {
    const size_t g = quor::utf8Group(d, i, n);
    if (g == 1 && d[i] >= 0xC2 && d[i] <= 0xF4)
      for (size_t k = i + 1; k < n && k < i + 4 && d[k] >= 0x80 && d[k] <= 0xBF; ++k) at[k] = true;
    i += g;
  }
  return at;
}

PlacedTokens placed(const std::string& table, const std::string& text, bool lookahead, bool wide) {
  PlacedTokens out;
  quor::CQuorScanner scanner(lookahead);
  if (!scanner.loadTableString(table)) {
    ADD_FAILURE() << table;
    return out;
  }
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
  const std::vector<bool> inside = insideCutShort(text);
  bool lastUnknown = false;
  while (out.size() < 2000 && scanner.nextToken() && !scanner.eos()) {
    PlacedToken t;
    std::wstring w;
    if (wide ? !scanner.currentToken(t.name, w) : !scanner.currentToken(t.name, t.text)) break;
    if (wide) quor::CQuorUtf8Stream::encode(w, t.text);
    // The pattern part of a name says how the table checks a trailing
    // context, in bytes or in code points: not what the token is.
    t.name = scanner.externalTokenID(t.name);
    const long off = scanner.tokenOffset();
    t.offset = wide ? (off >= 0 && static_cast<size_t>(off) < byteOf.size() ? byteOf[static_cast<size_t>(off)] : -1) : off;
    // See placedPoints(): the pieces of one unrecognised cut-short sequence.
    const bool unknown = scanner.tokenNumber() == 0;
    if (unknown && lastUnknown && t.offset >= 0 && static_cast<size_t>(t.offset) < inside.size() &&
        inside[static_cast<size_t>(t.offset)] &&
        out.back().offset + static_cast<long>(out.back().text.size()) == t.offset) {
      out.back().text += t.text;
      continue;
    }
    lastUnknown = unknown;
    out.push_back(t);
  }
  return out;
}

}  // namespace

PlacedTokens placedPoints(const std::string& table, const std::string& text, bool lookahead) {
  return placed(table, text, lookahead, true);
}

PlacedTokens placedBytes(const std::string& table, const std::string& text, bool lookahead) {
  return placed(table, text, lookahead, false);
}

NamedTokens scanPoints(const std::string& table, const std::string& text, bool lookahead, size_t limit) {
  quor::CQuorUtf8Stream stream(text);
  return scan(table, stream, lookahead, limit);
}

NamedTokens scanBytes(const std::string& table, const std::string& text, bool lookahead, size_t limit) {
  quor::CQuorStringStream stream(text);
  return scan(table, stream, lookahead, limit);
}

std::vector<std::string> utf8Names(const std::string& rules, const std::string& text) {
  std::vector<std::string> names;
  std::string points, bytes;
  if (!compileTwins(rules, points, bytes)) return names;
  EXPECT_EQ(placedBytes(bytes, text, true), placedPoints(points, text, true)) << rules;
  for (const auto& t : scanPoints(points, text, false)) names.push_back(t.first);
  return names;
}

}  // namespace quortest
