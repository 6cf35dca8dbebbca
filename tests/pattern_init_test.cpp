// Decoding the pattern part of token names into pattern sets and quotients.

#include <gtest/gtest.h>

#include "TableBuilder.h"

using quortest::scannerText;
using quortest::TestScanner;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using quortest::kPat;

TEST(PatternInit, CodeLists) {
  struct Case {
    std::string list;
    bool seq;
    bool ok;
    std::string result, message;
  } cases[] = {
      {"000065.xx090", false, true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", ""},
      {"000097.xx122", false, true, "abcdefghijklmnopqrstuvwxyz", ""},  // range ends the list
      {"000090.xx065", false, true, "Z", ""},    // end below start adds only the start
      {"000321", false, true, "A", ""},          // codes wrap at 8 bits
      {"   066", false, true, "B", ""},          // a first unit of blanks reads as 0
      {"000.65066", false, true, std::string("\0B", 2), ""},  // '.65' reads as 0
      {"034042047", true, true, "\"*/", ""},
      {"039", true, true, "'", ""},              // the kind alone
      {"", true, true, "", ""},
      {"290", true, true, "\"", ""},             // 290 & 0xFF is 34
      // The unit after a range is read as a code, even with its full stop.
      {"034042.xx044.xx", true, true, std::string("\"*+,\0", 5), ""},
      {"0001", false, false, "", "invalid start pattern or quotient token ID\n"},
      {"001065", false, false, "", "invalid pattern token ID"},
      {"040", true, false, "", "invalid quotient token ID"},
      {"000065.xx", false, false, "", "invalid start pattern or quotient token ID"},
      {"000", false, false, "", "missing pattern characters"},
      {"", false, false, "", "missing pattern characters"},
  };
  for (const Case& c : cases) {
    TestScanner s(false);
    std::string result = "stale";
    CaptureStderr();
    EXPECT_EQ(s.initPatternSymbol(c.list, c.seq, result), c.ok) << c.list;
    EXPECT_EQ(GetCapturedStderr(), c.message) << c.list;
    if (c.ok) {
      EXPECT_EQ(result, c.result) << c.list;
    }
  }
}

// Loads a table with one token whose name and flags are given, and returns
// the load result with the maps it filled.
struct Loaded {
  bool ok;
  std::map<long, std::string> pat, quot;
  std::string message;
};

Loaded loadToken(const std::string& name, unsigned flags) {
  TestScanner s(false);
  CaptureStderr();
  bool ok = s.loadTableString(scannerText("p", {{"U", ""}, {name, "a", flags}}));
  return {ok, s.cPatMap, s.cQPatMap, GetCapturedStderr()};
}

const long kKey1 = static_cast<long>(static_cast<int>(0xFFFF0001u));  // token 1, no groups

TEST(PatternInit, PatternPartForms) {
  struct Case {
    std::string name;
    int flags;
    bool ok;
    std::map<long, std::string> pat, quot;
    std::string message;
  } cases[] = {
      {"Here@000065.xx067@034010", kPat, true, {{kKey1, "ABC"}}, {{kKey1, "\"\n"}}, ""},
      {"Here@000065", kPat, true, {{kKey1, "A"}}, {}, ""},
      {"Q@039032", kPat, true, {}, {{kKey1, "' "}}, ""},  // no 000: a quotient only
      {"Q@034042047", 0, true, {}, {{kKey1, "\"*/"}}, ""},
      {"Q@", 0, true, {}, {{kKey1, ""}}, ""},
      {"Plain", kPat, true, {}, {}, ""},
      {"Here@000", kPat, false, {}, {}, "missing pattern characters"},
      {"Here@@034", kPat, false, {}, {}, "missing pattern characters"},
      {"Q@065", kPat, false, {}, {}, "invalid quotient token ID"},
      {"Q@000065", 0, false, {}, {}, "invalid quotient token ID"},
      {"Here@000065@040", kPat, false, {{kKey1, "A"}}, {}, "invalid quotient token ID"},
      {"X@   066@039", kPat, true, {{kKey1, "B"}}, {{kKey1, "'"}}, ""},  // blanks read as 0
  };
  for (const Case& c : cases) {
    Loaded l = loadToken(c.name, c.flags);
    EXPECT_EQ(l.ok, c.ok) << c.name;
    EXPECT_EQ(l.pat, c.pat) << c.name;
    EXPECT_EQ(l.quot, c.quot) << c.name;
    EXPECT_EQ(l.message, c.message) << c.name;
  }
}

TEST(PatternInit, KeysCarryTheGroup) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString("Group\n" + scannerText("g0", {{"U", ""}, {"Q@039065", "a"}}) +
                                "Group\n" + scannerText("g1", {{"U", ""}, {"Q@039066", "a"}})));
  EXPECT_EQ(s.cQPatMap, (std::map<long, std::string>{{0x00001, "'A"}, {0x10001, "'B"}}));
}

// In a table with groups the top-level names are never scanned, so their
// pattern parts are not decoded: a malformed one does not fail the load.
TEST(PatternInit, TopLevelNamesLeftAloneWithGroups) {
  TestScanner s(false);
  CaptureStderr();
  EXPECT_TRUE(s.loadTableString(" Bad@1\n Q@039065\nFlags\n0\n0\nGroup\n" +
                                scannerText("g0", {{"U", ""}, {"A", "a"}})));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(s.cQPatMap.empty());
  EXPECT_TRUE(s.cPatMap.empty());
}

TEST(PatternInit, FirstFaultStopsAndEarlierEntriesStay) {
  TestScanner s(false);
  CaptureStderr();
  EXPECT_FALSE(s.loadTableString(scannerText(
      "p", {{"U", ""}, {"A@039065", "a"}, {"B@040", "b"}, {"C@039066", "c"}})));
  EXPECT_EQ(GetCapturedStderr(), "invalid quotient token ID");
  EXPECT_EQ(s.cQPatMap, (std::map<long, std::string>{{kKey1, "'A"}}));
}

TEST(PatternInit, SecondLoadKeepsExistingKeys) {
  TestScanner s(false);
  ASSERT_TRUE(s.initPatternMap("039065", kKey1, false));
  ASSERT_TRUE(s.initPatternMap("039066", kKey1, false));
  // The second list is not even decoded for a key already present.
  ASSERT_TRUE(s.initPatternMap("bad", kKey1, false));
  EXPECT_EQ(s.cQPatMap[kKey1], "'A");
}

TEST(PatternInit, GroupWithFewerFlagsThanNames) {
  // The second token has no flag entry: read as no flags, so its pattern part
  // is a quotient list.
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString("Group\n U\n Q@039065\nFlags\n64\n"));
  EXPECT_EQ(s.cQPatMap, (std::map<long, std::string>{{1, "'A"}}));
}

}  // namespace
