// Construction, builders, queries and copies of a scanner.

#include <gtest/gtest.h>

#include <memory>

#include "TableBuilder.h"

using quortest::scanAll;
using quortest::scannerText;
using quortest::TestScanner;

namespace {

TEST(Tables, NewScannerIsEmpty) {
  TestScanner s(true);
  EXPECT_EQ(s.getLanguage(), "");
  EXPECT_EQ(s.getGroups(), 0);
  // Group -1 asks for the scanner's own tokens, so an empty scanner answers 0. Group 0 does not
  // exist yet, and that answers -1, which keeps "no tokens" apart from "no such group".
  EXPECT_EQ(s.getTokens(-1), 0);
  EXPECT_EQ(s.getTokens(0), -1);
  EXPECT_EQ(s.getGroupID(0), "");
  EXPECT_EQ(s.getTokenID(0, -1), "");
  EXPECT_TRUE(s.LookaheadEnabled());
  EXPECT_TRUE(s.eos());
  EXPECT_EQ(s.cTok, -1);
  EXPECT_EQ(s.Group, -1);
  EXPECT_EQ(s.cPatTok, -1);
  EXPECT_EQ(s.cPatGrp, -1);

  quor::CQuorScanner named("lang", false);
  EXPECT_EQ(named.getLanguage(), "lang");
  EXPECT_FALSE(named.LookaheadEnabled());
}

TEST(Tables, CurrentGroupAndDyckScanner) {
  TestScanner s(false);
  EXPECT_EQ(s.currentGroupScanner(), &s);
  EXPECT_EQ(s.currentDyckScanner(), nullptr);
  // No group exists at this point, so the Dyck scanner lands in the scanner's own dyckpat.
  s.addDyckScanner();
  EXPECT_EQ(s.currentDyckScanner(), &s.dyckpat.back());

  s.addGroupScanner();
  EXPECT_EQ(s.currentGroupScanner(), &s.GrpScn.back());
  // Once a group exists only its Dyck scanners are found.
  EXPECT_EQ(s.currentDyckScanner(), nullptr);
  s.addGroupScanner();
  EXPECT_EQ(s.currentGroupScanner(), &s.GrpScn[1]);
  EXPECT_EQ(s.GrpScn[1].getLanguage(), "");
  EXPECT_FALSE(s.GrpScn[1].LookaheadEnabled());
}

TEST(Tables, SwitchEntryIsReplaced) {
  TestScanner s(false);
  s.addSwitchToken(5, 2);
  s.addSwitchToken(5, 3);
  // The second add overwrites the entry for 5 (2 becomes 3). An insert that kept the first entry
  // would also leave size 1, so the value is checked too.
  ASSERT_EQ(s.Switch.size(), 1u);
  EXPECT_EQ(s.Switch[5], 3);
}

// The builders append whatever they get: a negative edge index or a state 99 that no table has
// goes in as given. Keeping the arrays consistent is up to the caller.
TEST(Tables, BuildersStoreUnchecked) {
  TestScanner s(false);
  s.addFirstEdge(-7);
  s.addFinalState(-2);
  s.addEdgeChar(L'x');
  s.addEdgeState(99);
  s.addToken("T");
  s.addTokenFlags(255);
  s.addDyckToken(4);
  EXPECT_EQ(s.StaEdg, std::vector<long>{-7});
  EXPECT_EQ(s.StaFin, std::vector<short>{-2});
  EXPECT_EQ(s.EdgeC, std::wstring(L"x"));
  EXPECT_EQ(s.EdgeS, std::vector<long>{99});
  EXPECT_EQ(s.TokId, std::vector<std::string>{"T"});
  EXPECT_EQ(s.Flags, std::vector<unsigned char>{255});
  EXPECT_EQ(s.dyckidx, std::vector<short>{4});
}

TEST(Tables, QueriesOutOfRangeWithTwoGroups) {
  TestScanner s(false);
  // "Own" stands before the first Group line, so it belongs to the scanner itself and is reached
  // with group -1. Tokens after a Group line go to that group, numbered from 0 again.
  ASSERT_TRUE(s.loadTableString("Name=top\n Own\nGroup\nName=g0\n A\n B\nGroup\nName=g1\n C\n"));
  EXPECT_EQ(s.getGroups(), 2);
  EXPECT_EQ(s.getTokens(-1), 1);
  EXPECT_EQ(s.getTokens(0), 2);
  EXPECT_EQ(s.getTokens(1), 1);
  // Of the negative group numbers only -1 has a meaning; -2 and the lowest short must be refused
  // like the too large 2.
  for (short bad : {short(2), short(-2), short(-32768)}) EXPECT_EQ(s.getTokens(bad), -1) << bad;
  EXPECT_EQ(s.getGroupID(1), "g1");
  EXPECT_EQ(s.getGroupID(2), "");
  EXPECT_EQ(s.getGroupID(-1), "");
  EXPECT_EQ(s.getTokenID(0, -1), "Own");
  // The token comes first and the group second: token 1 of group 0 is "B", while token 1 of group
  // 1 is out of range because "g1" holds only "C".
  EXPECT_EQ(s.getTokenID(1, 0), "B");
  EXPECT_EQ(s.getTokenID(-1, 0), "");
  EXPECT_EQ(s.getTokenID(0, 2), "");
  EXPECT_EQ(s.getTokenID(1, 1), "");
}

// The order gives the token numbers: Unknown 0, Ide 1, Blank 2.
const std::string kIdTable = scannerText(
    "ids", {{"Unknown", ""}, {"Ide", "[a-z]+"}, {"Blank", " +", quor::SCN_FLG_IgnoreToken}});

TEST(Tables, CopyBeforeScanAnswersAndScansAlike) {
  quor::CQuorScanner original(false);
  ASSERT_TRUE(original.loadTableString(kIdTable));
  quor::CQuorScanner copy(original);
  // Starts with lookahead on, so the check below that it is off proves assignment carries the mode
  // over.
  quor::CQuorScanner assigned(true);
  assigned = original;
  for (quor::CQuorScanner* s : {&copy, &assigned}) {
    EXPECT_EQ(s->getLanguage(), "ids");
    EXPECT_EQ(s->getTokens(-1), 3);
    EXPECT_EQ(s->getTokenID(1, -1), "Ide");
    EXPECT_FALSE(s->LookaheadEnabled());
    EXPECT_EQ(scanAll(*s, "ab cd?"), scanAll(original, "ab cd?"));
  }
}

// A Dyck token with a sub-scanner: copies and moves of a scanning scanner must
// point at their own sub-scanner, never at the one they came from.
const std::string kCommentTable =
    scannerText("c", {{"Unknown", ""}, {"Ide", "[a-z]+"}, {"Comment", "\\{"}}) +
    "DyckToken\n2\nDyck\n" +
    scannerText("sub", {{"u", ""}, {"open", "\\{"}, {"close", "\\}"}});

TEST(Tables, CopyOfScanningScannerHasItsOwnDyckIndex) {
  // On the heap, so that it can be destroyed while its copies live on.
  auto* original = new TestScanner(false);
  ASSERT_TRUE(original->loadTableString(kCommentTable));
  quor::CQuorStringStream stream("a{b{c}}d");
  std::set<int> skip;
  original->scanStream(&stream, skip);
  ASSERT_TRUE(original->nextToken());  // "a"

  TestScanner copy(*original);
  ASSERT_EQ(copy.dscanner.size(), 1u);
  // The key 2 is the number of the Comment token, named under DyckToken. A memberwise copy of the
  // index would still hold the address of the original's sub-scanner.
  EXPECT_EQ(copy.dscanner[2], &copy.dyckpat[0]);
  TestScanner assigned(false);
  assigned = *original;
  EXPECT_EQ(assigned.dscanner[2], &assigned.dyckpat[0]);
  delete original;  // the copies must not reach into it

  std::string name, text;
  // The copy goes on in the same stream after "a". The nesting runs 1, 2, 1, 0 over the braces of
  // "{b{c}}", so the token ends at the second "}" and "d" is left.
  ASSERT_TRUE(copy.nextToken());
  ASSERT_TRUE(copy.currentToken(name, text));
  EXPECT_EQ(name, "Comment");
  EXPECT_EQ(text, "{b{c}}");

  TestScanner moved(std::move(assigned));
  EXPECT_EQ(moved.dscanner[2], &moved.dyckpat[0]);
  // The source's index must be emptied, since its entries would point at a sub-scanner it no
  // longer owns.
  EXPECT_TRUE(assigned.dscanner.empty());
}

// A scanner moved from has no table left; it must scan like a new one (its
// fast walk once kept a stale "rows ready" and read through a null table),
// and load and scan again like a new one.
TEST(Tables, MovedFromScannerScansLikeANewOne) {
  for (bool byAssignment : {false, true}) {
    quor::CQuorScanner source(false), fresh(false);
    ASSERT_TRUE(source.loadTableString(kIdTable));
    EXPECT_EQ(scanAll(source, "ab cd"), scanAll(source, "ab cd"));  // rows made
    std::unique_ptr<quor::CQuorScanner> target;
    if (byAssignment) {
      target = std::make_unique<quor::CQuorScanner>(true);
      *target = std::move(source);
    } else {
      target = std::make_unique<quor::CQuorScanner>(std::move(source));
    }
    // Neither scanner has a table here: fresh has not loaded one yet and serves as the model of an
    // empty scanner.
    EXPECT_EQ(scanAll(source, "ab cd?"), scanAll(fresh, "ab cd?"));
    ASSERT_TRUE(source.loadTableString(kIdTable));
    ASSERT_TRUE(fresh.loadTableString(kIdTable));
    EXPECT_EQ(scanAll(source, "ab cd?"), scanAll(fresh, "ab cd?"));
    // The target is scanned after the source was loaded anew, so this also shows that the reload
    // did not disturb what was moved out.
    EXPECT_EQ(scanAll(*target, "ab cd?"), scanAll(fresh, "ab cd?"));
  }
}

TEST(Tables, AssignFromOwnSubScanner) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString("Group\nName=g0\n A\nGroup\nName=g1\n B\n"));
  // The source lives inside the destination's own GrpScn. Replacing that list before everything is
  // read from the source would destroy it halfway. The cast selects the base class assignment.
  static_cast<quor::CQuorScanner&>(s) = s.GrpScn[1];
  EXPECT_EQ(s.getLanguage(), "g1");
  // "g1" has no groups itself, so 0 shows that both old groups are gone.
  EXPECT_EQ(s.getGroups(), 0);
  TestScanner t(false);
  ASSERT_TRUE(t.loadTableString("Group\nName=g0\n A\n"));
  static_cast<quor::CQuorScanner&>(t) = std::move(t.GrpScn[0]);
  EXPECT_EQ(t.getLanguage(), "g0");
  EXPECT_EQ(t.getTokenID(0, -1), "A");
}

}  // namespace
