/*
 * Compiles one set of rules into a code-point table and a byte table, and scans texts with either.
 * The four scan functions differ only in the stream they choose and in whether they keep byte
 * offsets; all go through placed, which loads a new scanner per call, so no state passes between
 * scans. The caller must pair each table with the function for its alphabet, as utf8Names does.
 */
#include "Utf8Twins.h"

#include <gtest/gtest.h>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

namespace quortest {

// Found by the test framework through PlacedToken's namespace, so a failed comparison prints as
// offset, name and escaped text.
void PrintTo(const PlacedToken& t, std::ostream* os) {
  *os << t.offset << ":" << t.name << " " << ::testing::PrintToString(t.text);
}

bool compileTwins(const std::string& rules, std::string& points, std::string& bytes) {
  quor::CQuorTableGen p, b;
  p.setCodePoints(true);
  // When p fails, b is not compiled at all. The output strings are assigned only after both
  // succeed, so a failure leaves them as they were.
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

PlacedTokens placed(const std::string& table, const std::string& text, bool lookahead, bool wide,
                    size_t limit = 2000) {
  quor::CQuorScanner scanner(lookahead);
  // A table that does not load gives an empty list, just as an empty text can; the recorded
  // failure tells them apart.
  if (!scanner.loadTableString(table)) {
    ADD_FAILURE() << table;
    return PlacedTokens();
  }
  return placedScan(scanner, text, wide, limit);
}

NamedTokens named(const PlacedTokens& placed) {
  NamedTokens out;
  for (const PlacedToken& t : placed) out.push_back({t.name, t.text});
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
  return named(placed(table, text, lookahead, true, limit));
}

NamedTokens scanBytes(const std::string& table, const std::string& text, bool lookahead, size_t limit) {
  return named(placed(table, text, lookahead, false, limit));
}

std::vector<std::string> utf8Names(const std::string& rules, const std::string& text) {
  std::vector<std::string> names;
  std::string points, bytes;
  if (!compileTwins(rules, points, bytes)) return names;
  // A mismatch does not stop the function: the names are still returned. An empty result can also
  // mean that the rules did not compile.
  EXPECT_EQ(placedBytes(bytes, text, true), placedPoints(points, text, true)) << rules;
  for (const auto& t : scanPoints(points, text, false)) names.push_back(t.first);
  return names;
}

}  // namespace quortest
