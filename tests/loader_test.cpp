// Loading table text: line forms, sections, the completeness check, the
// validation of the automaton, and the messages.

#include <gtest/gtest.h>

#include <cstdlib>

#include <climits>
#include <fstream>

#include "TableBuilder.h"

using quortest::get;
using quortest::scannerText;
using quortest::TestScanner;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The smallest complete table: one state, one edge, one token.
const std::string kMinimal = "StaEdg\n0\nStaFin\n0\nEdgeC\n1\nEdgeS\n0\n U\nFlags\n0\n";

TEST(Loader, LineForms) {
  TestScanner s(false);
  ASSERT_TRUE(s.applyLines(kMinimal +
                                "# a comment, Name=not\n"
                                "\n"
                                " Name=viaBlank\n"    // a name line, not a token name
                                "  two\n"             // one blank dropped
                                " \n"                 // the empty name
                                "Flags\n0\n0\n0\n"
                                "Tokens\n"            // a header taking no numbers
                                "42\n"
                                "Hdr Name=lang\n"     // names, leaves object alone
                                "+5\n"                // a header
                                "StaEdg\n"
                                "12abc\n"             // worth 12
                                "-\n"                 // worth 0
                                " tail\r\n"));        // the carriage return stays
  EXPECT_EQ(s.getLanguage(), "lang");
  EXPECT_EQ(s.TokId, (std::vector<std::string>{"U", " two", "", "tail\r"}));
  EXPECT_EQ(s.StaEdg, (std::vector<long>{0, 12, 0}));
}

TEST(Loader, HeaderWithNameKeepsSection) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(kMinimal + "StaFin\nX Name=n\n7\n"));
  EXPECT_EQ(s.getLanguage(), "n");
  EXPECT_EQ(s.StaFin, (std::vector<short>{0, 7}));
}

TEST(Loader, NumbersAreCutPerSection) {
  TestScanner s(false);
  ASSERT_TRUE(s.applyLines(
      kMinimal + "Flags\n256\n257\nStaFin\n65535\n32768\nEdgeC\n-5\n4294967393\nEdgeS\n0\n0\n"
                 "StaEdg\n99999999999999999999999\n-99999999999999999999999\n"
                 " V\n W\n"));
  EXPECT_EQ(s.Flags, (std::vector<unsigned char>{0, 0, 1}));
  EXPECT_EQ(s.StaFin, (std::vector<short>{0, -1, -32768}));
  EXPECT_EQ(s.EdgeC, (std::wstring{L'\x1', static_cast<wchar_t>(-5), L'a'}));
  EXPECT_EQ(s.StaEdg, (std::vector<long>{0, LONG_MAX, LONG_MIN}));
}

// Number lines read as strtol reads them, around the lengths where a long
// can overflow.
TEST(Loader, NumberLinesReadAsStrtol) {
  const char* lines[] = {"0", "007", "-0", "-", "--5", "-+5", "12abc", "1 2",
                         "999999999999999999", "-999999999999999999",
                         "1234567890123456789", "-1234567890123456789",
                         "9223372036854775807", "9223372036854775808",
                         "-9223372036854775808", "-9223372036854775809",
                         "00000000000000000000000042", "18446744073709551616"};
  std::string text = "StaEdg\n";
  std::vector<long> expected;
  for (const char* line : lines) {
    text += std::string(line) + "\n";
    expected.push_back(std::strtol(line, nullptr, 10));
  }
  TestScanner s(false);
  ASSERT_TRUE(s.applyLines(text));
  EXPECT_EQ(s.StaEdg, expected);
}

TEST(Loader, NumbersBeforeAnySectionAreDropped) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString("5\n-3\n" + kMinimal));
  EXPECT_EQ(s.StaEdg, std::vector<long>{0});
}

TEST(Loader, SwitchCountsTokensAcrossGroups) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString("Group\nSwitch\n1\n-1\nGroup\n7\nSwitch\n3\n"));
  ASSERT_EQ(s.GrpScn.size(), 2u);
  EXPECT_EQ(get(s.GrpScn[0], &TestScanner::Switch), (std::map<short, short>{{0, 1}, {1, -1}}));
  // The group line does not reset the count; a new header does.
  EXPECT_EQ(get(s.GrpScn[1], &TestScanner::Switch), (std::map<short, short>{{0, 3}, {2, 7}}));
}

TEST(Loader, DispatchExample) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(
      "Name=calc\nGroup\nName=base\n Ide\nFlags\n2\nSwitch\n-1\nGroup\nDyckToken\n4\nDyck\n"
      "Name=br\nStaEdg\n0\nStaFin\n0\nEdgeC\n1\nEdgeS\n0\n"));
  EXPECT_EQ(s.getLanguage(), "calc");
  EXPECT_EQ(s.GrpScn[0].getLanguage(), "base");
  EXPECT_EQ(get(s.GrpScn[0], &TestScanner::Flags), std::vector<unsigned char>{2});
  EXPECT_EQ(get(s.GrpScn[0], &TestScanner::Switch), (std::map<short, short>{{0, -1}}));
  EXPECT_EQ(get(s.GrpScn[1], &TestScanner::dyckidx), std::vector<short>{4});
  ASSERT_EQ(get(s.GrpScn[1], &TestScanner::dyckpat).size(), 1u);
  EXPECT_EQ(get(s.GrpScn[1], &TestScanner::dyckpat)[0].getLanguage(), "br");
}

TEST(Loader, TwoDyckLinesNestTheSecondInTheFirst) {
  TestScanner s(false);
  // Group 0 has no Dyck tokens, so the nested sub-scanners are never scanned.
  ASSERT_TRUE(s.loadTableString("Group\nDyck\nName=first\nDyck\nName=still\n X\n"));
  quor::CQuorScanner& first = get(s.GrpScn[0], &TestScanner::dyckpat).at(0);
  EXPECT_EQ(first.getLanguage(), "still");
  EXPECT_EQ(get(first, &TestScanner::TokId), std::vector<std::string>{"X"});
  EXPECT_EQ(get(first, &TestScanner::dyckpat).size(), 1u);
}

TEST(Loader, LanguageLineReturnsToTop) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString("Group\nName=g\nLanguage\nName=top\n"));
  EXPECT_EQ(s.getLanguage(), "top");
  EXPECT_EQ(s.getGroupID(0), "g");
}

TEST(Loader, CrLfLines) {
  TestScanner s(false);
  // "Group\r" is a header; "\r" alone is an empty token name; "StaEdg\r" is
  // a section of its own that takes no numbers, while "4\r" still reads 4.
  ASSERT_FALSE(s.loadTableString("Group\r\n\r\nStaEdg\r\n3\r\nStaEdg\n4\r\n"));
  EXPECT_TRUE(s.GrpScn.empty());
  EXPECT_EQ(s.TokId, std::vector<std::string>{""});
  EXPECT_EQ(s.StaEdg, std::vector<long>{4});
}

TEST(Loader, ZeroByteEndsNamesButNotLines) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(kMinimal + std::string(" ab\0cd\nName=x\0y\nFlags\n0\n", 24)));
  EXPECT_EQ(s.TokId.back(), "ab");
  EXPECT_EQ(s.getLanguage(), "x");
}

TEST(Loader, RejectedWithoutMessage) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty text", ""},
      {"no line feed", "StaEdg"},
      {"last line without line feed dropped", kMinimal.substr(0, kMinimal.size() - 1)},
      {"flags differ from names", kMinimal + " V\n"},
      {"one flag too many", kMinimal + "Flags\n0\n"},
      {"no edges", "StaEdg\n0\nStaFin\n0\n U\nFlags\n0\n"},
  };
  for (const Case& c : cases) {
    quor::CQuorScanner s(false);
    CaptureStdout();
    CaptureStderr();
    EXPECT_FALSE(s.loadTableString(c.text)) << c.what;
    EXPECT_EQ(GetCapturedStderr(), "") << c.what;
    EXPECT_EQ(GetCapturedStdout(), "") << c.what;
  }
}

TEST(Loader, EmptyGroupScannerIsAccepted) {
  quor::CQuorScanner s(false);
  EXPECT_TRUE(s.loadTableString("Group\n"));
  EXPECT_EQ(s.getGroups(), 1);
}

TEST(Loader, DyckLineWithoutGroupDyckScanner) {
  TestScanner s(false);
  CaptureStdout();
  EXPECT_FALSE(s.loadTableString("Group\nLanguage\nDyck\nName=lost\n"));
  EXPECT_EQ(GetCapturedStdout(), "2!!!!!!!!!!!!!\n");
  EXPECT_EQ(s.dyckpat.size(), 1u);  // nothing is rolled back
  EXPECT_EQ(s.getLanguage(), "");
}

// A derived class that stores groups elsewhere and has no current group.
class NoGroups : public quor::CQuorScanner {
 public:
  NoGroups() : CQuorScanner(false) {}

 protected:
  CQuorScanner* currentGroupScanner() override { return nullptr; }
};

TEST(Loader, NullGroupScannerFailsTheLine) {
  // The load stops at the failing line: "Name=b" is never applied.
  struct Case {
    std::string text, output, name;
  } cases[] = {{"Name=a\nGroup\nName=b\n", "1!!!!!!!!!!!!!\n", "a"},
               {"DyckToken\n3\nName=b\n", "3!!!!!!!!!!!!!\n", ""}};
  for (const Case& c : cases) {
    NoGroups s;
    CaptureStdout();
    EXPECT_FALSE(s.loadTableString(c.text));
    EXPECT_EQ(GetCapturedStdout(), c.output);
    EXPECT_EQ(s.getLanguage(), c.name) << c.text;
  }
}

TEST(Loader, SecondLoadAppends) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(kMinimal));
  ASSERT_TRUE(s.loadTableString(" V\nFlags\n0\nStaEdg\n1\n"));
  EXPECT_EQ(s.getTokens(-1), 2);
  EXPECT_EQ(s.StaEdg, (std::vector<long>{0, 1}));
}

TEST(Loader, MissingFile) {
  quor::CQuorScanner s(false);
  CaptureStdout();
  CaptureStderr();
  EXPECT_FALSE(s.loadTableFile("/nonexistent/x.ltbl"));
  EXPECT_EQ(GetCapturedStderr(), "couldn't open '/nonexistent/x.ltbl'\n");
  EXPECT_EQ(GetCapturedStdout(), "");
}

// A path that names something that cannot be read as a file is refused as
// a missing one is, never with an exception; an input without end stops at
// the size limit.
TEST(Loader, UnreadablePaths) {
  for (const char* path : {"/", "/proc/self/mem", "/nonexistent"}) {
    quor::CQuorScanner s(false);
    CaptureStderr();
    EXPECT_FALSE(s.loadTableFile(path)) << path;
    EXPECT_EQ(GetCapturedStderr(), std::string("couldn't open '") + path + "'\n");
  }
  quor::CQuorScanner s(false);
  CaptureStderr();
  EXPECT_FALSE(s.loadTableFile("/dev/zero"));
  EXPECT_EQ(GetCapturedStderr(), "couldn't load '/dev/zero': larger than 1073741824 bytes\n");
}

TEST(Loader, FileAndStringLoadAlike) {
  std::string path = testing::TempDir() + "loader_test.ltbl";
  std::string text = scannerText("f", {{"U", ""}, {"A", "a+"}}) + "\0 NUL\n";
  std::ofstream(path, std::ios::binary) << text;
  TestScanner fromFile(false), fromString(false);
  ASSERT_TRUE(fromFile.loadTableFile(path));
  ASSERT_TRUE(fromString.loadTableString(text));
  EXPECT_EQ(fromFile.TokId, fromString.TokId);
  EXPECT_EQ(fromFile.EdgeC, fromString.EdgeC);
  EXPECT_EQ(fromFile.getLanguage(), "f");
}

// Malformed automata in any scanner of the tree are rejected with one line
// naming where they are.
TEST(Loader, MalformedAutomatonIsRejected) {
  const std::string names = " U\n A\nFlags\n0\n0\n";
  const std::string dyckSub = "StaEdg\n0\nStaFin\n0\nEdgeC\n1\nEdgeS\n0\n";
  struct Case {
    std::string text, message;
  } cases[] = {
      {names + "StaEdg\n0\n5\nStaFin\n0\n1\nEdgeC\n97\n1\nEdgeS\n2\n0\n",
       "invalid table: StaEdg[1] = 5 is outside EdgeC (2 entries)\n"},
      {names + "StaEdg\n-1\nStaFin\n0\nEdgeC\n1\nEdgeS\n0\n",
       "invalid table: StaEdg[0] = -1 is outside EdgeC (1 entries)\n"},
      {names + "StaEdg\n0\nStaFin\n0\nEdgeC\n97\n1\nEdgeS\n2\n0\n",
       "invalid table: EdgeS[0] = 2 targets state 1, but StaEdg has 1 and StaFin 1 entries\n"},
      {names + "StaEdg\n0\n1\nStaFin\n0\nEdgeC\n97\n1\nEdgeS\n2\n0\n",
       "invalid table: EdgeS[0] = 2 targets state 1, but StaEdg has 2 and StaFin 1 entries\n"},
      {names + "StaEdg\n0\nStaFin\n0\nEdgeC\n97\n1\nEdgeS\n0\n",
       "invalid table: EdgeC has 2 entries but EdgeS has 1\n"},
      {"Group\nGroup\nStaEdg\n3\n",
       "invalid table: group 1: StaEdg[0] = 3 is outside EdgeC (0 entries)\n"},
      // A group may have fewer flags than names, never more.
      {"Group\n" + names + "0\n" + dyckSub + "Group\n" + names + dyckSub,
       "invalid table: group 0: Flags has 3 entries but there are 2 token names\n"},
      {"Group\n" + names + dyckSub + "Group\n" + names + dyckSub + "Flags\n0\n",
       "invalid table: group 1: Flags has 3 entries but there are 2 token names\n"},
      {names + dyckSub + "DyckToken\n1\n",
       "invalid table: DyckToken[0] = 1 has no Dyck scanner\n"},
      {names + dyckSub + "DyckToken\n1\nDyck\nName=empty\n",
       "invalid table: Dyck scanner 0 (DyckToken 1) has no automaton\n"},
      {"Group\nDyckToken\n1\nDyck\nStaEdg\n0\nStaFin\n0\nEdgeC\n1\nEdgeS\n9\n",
       "invalid table: group 0: Dyck scanner 0: EdgeS[0] = 9 targets state 8, but StaEdg has "
       "1 and StaFin 1 entries\n"},
  };
  for (const Case& c : cases) {
    quor::CQuorScanner s(false);
    CaptureStderr();
    EXPECT_FALSE(s.loadTableString(c.text)) << c.text;
    EXPECT_EQ(GetCapturedStderr(), c.message) << c.text;
  }
}

TEST(Loader, LooseTablesThatStayAccepted) {
  const std::string names = " U\n A\nFlags\n0\n0\n";
  const std::string cases[] = {
      // StaEdg may point at the end of EdgeC: the state has no edges.
      names + "StaEdg\n1\nStaFin\n0\nEdgeC\n1\nEdgeS\n0\n",
      // A final state past the token list is caught when read out.
      names + "StaEdg\n0\nStaFin\n9\nEdgeC\n1\nEdgeS\n-4\n",
      // A sub-scanner no Dyck token is served by is never scanned.
      "Group\nDyck\nDyck\n",
      "Group\nDyck\nStaEdg\n9\n",
      // With groups, the top-level automaton is never walked.
      "StaEdg\n9\nEdgeC\n1\nGroup\n",
  };
  for (const std::string& text : cases) {
    quor::CQuorScanner s(false);
    EXPECT_TRUE(s.loadTableString(text)) << text;
  }
}

}  // namespace

// The comment lines that say what a table needs: read on the way, checked
// against the edges, and skipped by the line forms as any comment.
TEST(Loader, WhatATableNeeds) {
  const std::string bytes = " U\n A\nFlags\n0\n0\nStaEdg\n0\n3\nStaFin\n0\n1\n"
                            "EdgeC\n98\n97\n1\n1\nEdgeS\n0\n2\n0\n0\n";
  const std::string wide = " U\n A\nFlags\n0\n0\nStaEdg\n0\n3\nStaFin\n0\n1\n"
                           "EdgeC\n946\n945\n1\n1\nEdgeS\n0\n2\n0\n0\n";
  struct Case {
    std::string text;
    int alphabet;
    bool lookahead;
  } cases[] = {
      {bytes, quor::SCN_ALPHABET_Bytes, false},
      {wide, quor::SCN_ALPHABET_CodePoints, false},  // an edge above 256 says so
      {"# alphabet: utf8-bytes\n# lookahead: needed\n" + bytes, quor::SCN_ALPHABET_Utf8, true},
      {"# alphabet: code-points\n" + bytes, quor::SCN_ALPHABET_CodePoints, false},
      {"# alphabet: utf8\n" + bytes, quor::SCN_ALPHABET_CodePoints, false},  // the older line
      {"# alphabet: bytes\n# lookahead: not needed\n" + bytes, quor::SCN_ALPHABET_Bytes, false},
      {"# alphabet: utf8-bytes \n# lookahead: needed!\n" + bytes, quor::SCN_ALPHABET_Bytes, false},
  };
  for (const Case& c : cases) {
    quor::CQuorScanner s(false);
    ASSERT_TRUE(s.loadTableString(c.text)) << c.text;
    EXPECT_EQ(s.tableAlphabet(), c.alphabet) << c.text;
    EXPECT_EQ(s.tableNeedsLookahead(), c.lookahead) << c.text;
    EXPECT_EQ(s.getTokens(-1), 2) << c.text;  // the lines added no token
  }
  // A table that says bytes but has an edge above them is refused.
  for (const char* line : {"# alphabet: bytes\n", "# alphabet: utf8-bytes\n"}) {
    quor::CQuorScanner s(false);
    CaptureStderr();
    EXPECT_FALSE(s.loadTableString(line + wide));
    EXPECT_EQ(GetCapturedStderr(),
              std::string("invalid table: its alphabet line says ") +
                  (line[12] == 'u' ? "utf8-bytes" : "bytes") + ", but an edge covers code 946\n");
  }
  // The mode follows the table only while no stream is attached.
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(bytes));
  EXPECT_TRUE(s.setLookahead(true));
  EXPECT_TRUE(s.LookaheadEnabled());
  quor::CQuorStringStream text("ab");
  s.scanStream(&text);
  EXPECT_FALSE(s.setLookahead(false));
  EXPECT_TRUE(s.LookaheadEnabled());
}
