#include "Utf8Twins.h"

#include <gtest/gtest.h>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>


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

PlacedTokens placed(const std::string& table, const std::string& text, bool lookahead, bool wide) {
  quor::CQuorScanner scanner(lookahead);
  if (!scanner.loadTableString(table)) {
    ADD_FAILURE() << table;
    return PlacedTokens();
  }
  return placedScan(scanner, text, wide);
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
