// The table tools: --check finds each mistake of a small fixture at its line,
// --dot draws the automaton as the runtime searches it, --trace follows the
// runtime's walk and delivers the tokens a plain scan delivers.

#include <gtest/gtest.h>
#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>
#include <quor/QuorTableTools.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QuorTableModel.h"
#include "TestFiles.h"

namespace {

// Drives the table checker, the graph drawer and the tracer in-process, handing them string
// streams and comparing the return value and the text that comes back. Tables come from fixture
// files, from shipped examples, from literals written out number by number, or from the table
// compiler; the literal and compiled ones go through a temporary file when the tool under test
// takes a path. Checker results are mostly searched for one expected line, while several drawings
// and traces are compared whole, so a change of wording in a tool shows up here. The tracer is
// also held against an independent scan by reducing both to a list of names and positions.
const std::string kCheck = std::string(QUOR_FIXTURES) + "/check/";

// Binary mode keeps carriage returns and other bytes as they are on disk. A file that cannot be
// opened yields an empty string, not a failure, so a wrong path shows up only in the expectations
// that use the text.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The same name gives the same path, and a second call overwrites the first content. Nothing
// deletes the file afterwards.
std::string writeTemp(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + "tablegen_tools_" + name;
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before the caller gets the path.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Splits at line feeds. "a\n" and "a" both give one element, so comparisons made through this
// helper cannot tell whether the final line feed is there.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Matches a whole line, not a part of one, and ignores where it stands. An expected finding must
// therefore be spelled out completely, path prefix included.
bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : lines(text))
    if (l == line) return true;
  return false;
}

// ---- --check

struct CheckCase {
  // File name below kCheck; the test joins the two, and the checker repeats that joined path at
  // the front of its finding.
  const char* fixture;
  int status;           // 0 clean, 1 errors, 2 warnings only
  const char* finding;  // the line it must print after "<path>:"
};

// Each row pins one finding, and further lines in the report do not fail the test. The wording,
// the line number and the status are all fixed here, so a reworded message or a line added to a
// fixture needs the matching row changed.
const CheckCase kCheckCases[] = {
    {"clean.ltbl", 0, nullptr},
    {"crlf.ltbl", 1,
     "1: error: line ends with a carriage return (CR LF line ends, 45 lines): headers such as "
     "'StaEdg' and 'Group' then carry the carriage return and no longer match; save the table "
     "with LF line ends"},
    {"no-final-lf.ltbl", 1, "45: error: last line '0' has no line feed, so it is ignored"},
    {"misspelled-section.ltbl", 1,
     "15: error: unknown section 'Stafin' (did you mean 'StaFin'?): its 3 number(s) are dropped"},
    {"missing-section.ltbl", 1,
     "1: error: the table: no StaEdg section (per state, its first edge)"},
    {"flags-count.ltbl", 1, "7: error: the table: Flags has 2 values but there are 3 token names"},
    {"trailing-junk.ltbl", 1, "22: error: number '97a' has trailing characters; it is read as 97"},
    {"rising-edges.ltbl", 2,
     "28: warning: the table: edge list of state 1 does not fall: 97 is not below 1 (line 27), so "
     "this edge is never taken; list edges from the highest bound down"},
    {"no-covering-edge.ltbl", 2,
     "24: warning: the table: state 0 has no covering edge (a last edge with EdgeC 1): characters "
     "below 32 run on into the edges of state 1 (line 26)"},
    {"unreachable.ltbl", 2, "15: warning: the table: state(s) 3 cannot be reached from state 0"},
    {"idle-token.ltbl", 2,
     "7: warning: the table: token 3 'Digit' is yielded by no reachable state"},
    {"zero-based.ltbl", 2,
     "34: warning: the table: EdgeS values look zero-based: none is 3 (the last state + 1), and "
     "read as plain state numbers they would reach 3 of 3 states instead of 2; EdgeS holds target "
     "state + 1 (0: no transition)"},
    {"group-switch.ltbl", 1,
     "91: error: group 0 (code): token 2 switches to group 5, which does not exist (2 groups); the "
     "scan stops there"},
    {"group-idle-token.ltbl", 2,
     "103: warning: group 1 (string): token 6 'Spare' is yielded by no reachable state"},
    {"dyck-orphan.ltbl", 1,
     "96: error: the table: DyckToken 3 has no Dyck scanner (a 'Dyck' line)"},
    {"dyck-never-closes.ltbl", 2,
     "101: warning: Dyck scanner 0 (nesting) of the table: token 2 'close' is yielded by no "
     "reachable state"},
};

TEST(CheckTable, FindsEachMistakeAtItsLine) {
  for (const CheckCase& c : kCheckCases) {
    // The expectations below are the same source lines for each fixture, so a failure needs the
    // fixture's name to be traceable.
    SCOPED_TRACE(c.fixture);
    const std::string path = kCheck + c.fixture;
    std::ostringstream out;
    EXPECT_EQ(quor::checkTable(path, out), c.status);
    // Without a finding the summary line is demanded instead, so a clean table must report zero of
    // both kinds and not merely return 0.
    if (c.finding != nullptr)
      EXPECT_TRUE(hasLine(out.str(), path + ":" + c.finding)) << out.str();
    else
      EXPECT_TRUE(hasLine(out.str(), "0 errors, 0 warnings")) << out.str();
  }
}

TEST(CheckTable, ReportsGroupsTokensStatesAndEdges) {
  const std::string path = std::string(QUOR_EXAMPLES) + "/strings/strings.ltbl";
  std::ostringstream out;
  EXPECT_EQ(quor::checkTable(path, out), 0);
  const std::vector<std::string> got = lines(out.str());
  // Compared as a whole and in order, so any additional line in the report of a clean table fails
  // here, unlike in the fixture test above.
  const std::vector<std::string> want = {
      path + ": language 'strings', loaded by the runtime",
      "  2 groups",
      "  group 0 (code): 6 tokens, 6 states, 24 edges",
      "  group 1 (string): 6 tokens, 7 states, 28 edges",
      "0 errors, 0 warnings",
  };
  EXPECT_EQ(got, want);
}

// Every shipped example's table is clean, whoever wrote or generated it.
TEST(CheckTable, ExamplesAreClean) {
  // Directory and file share the name: "calc" becomes calc/calc.ltbl below the examples directory.
  // A further example has to be added to this list by hand.
  for (const char* name : {"calc", "comments", "heredoc", "strings"}) {
    const std::string path = std::string(QUOR_EXAMPLES) + "/" + name + "/" + name + ".ltbl";
    std::ostringstream out;
    EXPECT_EQ(quor::checkTable(path, out), 0) << out.str();
  }
}

// Whatever the file holds, the check answers with a report and a status.
TEST(CheckTable, SurvivesHostileFiles) {
  // The first byte is a NUL and the next ones are no valid text. The oversized number stands on
  // the seventh line (the odd bytes, Group, Dyck, Dyck, -, +5, then the number), which is where
  // the finding below expects it.
  static const char kGarbage[] =
      "\0\xff\r\nGroup\nDyck\nDyck\n-\n+5\n99999999999999999999\nDyckToken\n7\nStaEdg\n-4\n";
  // The length is passed explicitly because the array starts with a NUL: built from the pointer
  // alone the string would be empty. The 1 taken off is the terminator the compiler adds.
  const std::string garbage(kGarbage, sizeof kGarbage - 1);
  struct Case {
    std::string path;
    // Unlike CheckCase's finding, this includes the colon after the path, because the message for
    // a file that cannot be opened has no line number.
    const char* finding;
  };
  const Case cases[] = {
      {kCheck + "no-such-table.ltbl", ": cannot open the table file"},
      {writeTemp("empty.ltbl", ""),
       ":1: error: the table: no token names (lines starting with a blank)"},
      {writeTemp("garbage.ltbl", garbage),
       ":7: error: number '99999999999999999999' is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::ostringstream out;
    // Status 1 is expected for a missing file too, so a caller cannot tell it from a faulty table
    // by the status alone.
    EXPECT_EQ(quor::checkTable(c.path, out), 1);
    EXPECT_TRUE(hasLine(out.str(), c.path + c.finding)) << out.str();
  }
}

// ---- --dot

TEST(DotTable, DrawsRangesAndFinalStates) {
  std::ostringstream out;
  std::string error;
  // -1 stands for no group chosen, which also works for a table without groups. In the expected
  // text four backslashes in C++ are two in the DOT source, and Graphviz shows those as one, so
  // the blank reads \x20 in the picture.
  ASSERT_TRUE(quor::dotTable(readFile(kCheck + "clean.ltbl"), -1, out, error)) << error;
  EXPECT_EQ(out.str(),
            "digraph \"tiny\" {\n"
            "  rankdir=LR;\n"
            "  node [shape=circle];\n"
            "  start [shape=point];\n"
            "  start -> 0;\n"
            "  0;\n"
            "  1 [shape=doublecircle, label=\"1\\nWord\"];\n"
            "  2 [shape=doublecircle, label=\"2\\nBlank\"];\n"
            "  0 -> 1 [label=\"a-z\"];\n"
            "  0 -> 2 [label=\"\\\\x20\"];\n"
            "  1 -> 1 [label=\"a-z\"];\n"
            "  2 -> 2 [label=\"\\\\x20\"];\n"
            "}\n");
}

// Quote, backslash, range dash and comma are escaped; a list that rises
// hides the edge it shadows, as the runtime's search does.
TEST(DotTable, EscapesLabelsAndDrawsTheRuntimesSearch) {
  // State 0 owns edges 0 to 8, since state 1 starts at edge 9. An edge covers the characters from
  // its bound up to the bound before it, and EdgeS is the target state plus 1. So 92 leads to
  // state 1 for the backslash alone, 44 for 44 and 45 (comma and dash, ended by 46), 34 for the
  // quote and 9 for the tab; the edges with EdgeS 0 lead nowhere and close those ranges.
  const std::string table =
      "Name=sym\n Unknown\n Sym\nFlags\n0\n0\nStaEdg\n0\n9\nStaFin\n0\n1\n"
      "EdgeC\n93\n92\n46\n44\n35\n34\n10\n9\n1\n1\n"
      "EdgeS\n0\n2\n0\n2\n0\n2\n0\n2\n0\n0\n";
  std::ostringstream out;
  std::string error;
  ASSERT_TRUE(quor::dotTable(table, 0, out, error)) << error;
  // The label lists the ranges from low to high: tab, quote, comma to dash, backslash. The
  // unescaped dash in the middle is the range sign, the escaped one the character itself. The raw
  // string holds the DOT source exactly as written.
  EXPECT_TRUE(hasLine(out.str(), R"(  0 -> 1 [label="\\t,\",\\,-\\-,\\\\"];)")) << out.str();

  // 98 after 97 can never be taken: only a-z from 97 goes to state 1.
  const std::string rising =
      "Name=r\n Unknown\n A\nFlags\n0\n0\nStaEdg\n0\n4\nStaFin\n0\n1\n"
      "EdgeC\n123\n97\n98\n1\n1\nEdgeS\n0\n2\n2\n0\n0\n";
  // For 'b' (98) the search passes 123 and stops at 97, the first bound not above it, and EdgeS 2
  // there means state 1. The bound 123 with EdgeS 0 ends the range after 'z' (122).
  std::ostringstream drawn;
  ASSERT_TRUE(quor::dotTable(rising, 0, drawn, error)) << error;
  EXPECT_TRUE(hasLine(drawn.str(), R"(  0 -> 1 [label="a-z"];)")) << drawn.str();
}

TEST(DotTable, PicksTheGroupAndIsStable) {
  const std::string text = readFile(std::string(QUOR_EXAMPLES) + "/heredoc/heredoc.ltbl");
  std::string first, error;
  // The first round only stores the drawing and compares it with itself; the second is the real
  // test that the same table gives the same bytes, for instance that no unordered container
  // decides the order.
  for (int run = 0; run < 2; ++run) {
    std::ostringstream out;
    ASSERT_TRUE(quor::dotTable(text, 1, out, error)) << error;
    if (run == 0) first = out.str();
    EXPECT_EQ(out.str(), first);
  }
  EXPECT_EQ(lines(first)[0], "digraph \"body\" {");
  // In a raw string \n is a backslash and an n, which is what the DOT source must contain for a
  // line break inside a label. A real line feed would split the line and hasLine would not find
  // it.
  EXPECT_TRUE(hasLine(first, R"(  2 [shape=doublecircle, label="2\nLine"];)")) << first;

  std::ostringstream group0, byDefault;
  ASSERT_TRUE(quor::dotTable(text, 0, group0, error));
  // On a table with groups -1 draws group 0, so both calls must agree byte for byte.
  ASSERT_TRUE(quor::dotTable(text, -1, byDefault, error));
  EXPECT_EQ(group0.str(), byDefault.str());
  EXPECT_EQ(lines(group0.str())[0], "digraph \"code\" {");
  // The pattern part of Here@000065.xx090 is not part of the name drawn.
  EXPECT_NE(group0.str().find("\\nHere\"]"), std::string::npos) << group0.str();
}

TEST(DotTable, RefusesWhatItCannotDraw) {
  struct Case {
    std::string text;
    // Counted from 0, so 2 is the first number past a table with two groups. A table without
    // groups still accepts 0 and -1, as the drawings above show, and refuses 1.
    int group;
    const char* error;
  };
  const Case cases[] = {
      {readFile(std::string(QUOR_EXAMPLES) + "/heredoc/heredoc.ltbl"), 2,
       "the table has 2 groups (0 to 1), so there is no group 2"},
      {readFile(kCheck + "clean.ltbl"), 1, "the table has no groups, so there is no group 1"},
      {readFile(kCheck + "flags-count.ltbl"), 0,
       "the runtime does not load the table (QuorTableGen --check names the reason)"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::string error;
    // A refusal is a false return with the reason in error.
    EXPECT_FALSE(quor::dotTable(c.text, c.group, out, error));
    EXPECT_EQ(error, c.error);
  }
}

// ---- --trace

TEST(TraceTable, ShowsEachCharacterAndEachToken) {
  // The input meets each outcome once or more: a word ended by another character, a run of blanks
  // that is ignored, and characters without an edge from state 0, which come out singly as token
  // 0. The final line feed is one of these, and it moves the end of input to 2:1.
  const std::string input = writeTemp("words.txt", "ab  c+\n");
  std::ostringstream out, err;
  EXPECT_EQ(quor::traceTable(kCheck + "clean.ltbl", input, false, out, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(),
            "token at 1:1\n"
            "  state 0 'a' -> 1  accepts Word\n"
            "  state 1 'b' -> 1  accepts Word\n"
            "  state 1 has no edge for ' '\n"
            "deliver Word \"ab\" at 1:1\n"
            "token at 1:3\n"
            "  state 0 ' ' -> 2  accepts Blank\n"
            "  state 2 ' ' -> 2  accepts Blank\n"
            "  state 2 has no edge for 'c'\n"
            "ignore Blank \"  \"\n"
            "token at 1:5\n"
            "  state 0 'c' -> 1  accepts Word\n"
            "  state 1 has no edge for '+'\n"
            "deliver Word \"c\" at 1:5\n"
            "token at 1:6\n"
            "  state 0 '+' no edge: one character of token 0\n"
            "deliver Unknown \"+\" at 1:6\n"
            "token at 1:7\n"
            "  state 0 '\\n' no edge: one character of token 0\n"
            "deliver Unknown \"\\n\" at 1:7\n"
            "deliver [EOF] at 2:1\n");
}

// "a" and "abc" are tokens, "ab" is not: on "abx" lookahead falls back to
// "a"; without it the walk yields token 0 for "ab".
TEST(TraceTable, ShowsTheLookaheadFallback) {
  // States 0 to 3 stand for nothing read, "a", "ab" and "abc", and StaFin 0 1 0 2 makes only the
  // second and the last accepting. Each step is a pair of bounds that lets one character through:
  // in state 0, 97 leads to state 1 (EdgeS 2) and 98 cuts it off, so just 'a' passes.
  const std::string table = writeTemp(
      "abc.ltbl",
      "Name=abc\n Unknown\n A\n Abc\nFlags\n0\n0\n0\nStaEdg\n0\n3\n6\n9\nStaFin\n0\n1\n0\n2\n"
      "EdgeC\n98\n97\n1\n99\n98\n1\n100\n99\n1\n1\nEdgeS\n0\n2\n0\n0\n3\n0\n0\n4\n0\n0\n");
  const std::string input = writeTemp("abx.txt", "abx");
  std::ostringstream on, off, err;
  EXPECT_EQ(quor::traceTable(table, input, true, on, err), 0) << err.str();
  EXPECT_EQ(quor::traceTable(table, input, false, off, err), 0) << err.str();
  // State 2 accepts nothing, so the trace names the token it could still fall back to. The 'x'
  // then has no edge, and the 'b' is given back.
  EXPECT_TRUE(hasLine(on.str(), "  state 1 'b' -> 2  (last accepted A)")) << on.str();
  EXPECT_TRUE(
      hasLine(on.str(), "  back to the last accepting state: A of 1 characters, 1 given back"))
      << on.str();
  EXPECT_TRUE(hasLine(on.str(), "deliver A \"a\" at 1:1")) << on.str();
  EXPECT_TRUE(hasLine(off.str(), "deliver Unknown \"ab\" at 1:1")) << off.str();
}

// A table for code points is traced through the UTF-8 stream, as QuorScan
// scans it: one step per character, columns in characters.
TEST(TraceTable, ReadsUtf8ForACodePointTable) {
  quor::CQuorTableGen gen;
  ASSERT_TRUE(gen.compile("%option codepoints\nIdent [a-z]+\n", "u.rules"));
  const std::string table = writeTemp("u.ltbl", gen.table());
  // Four bytes but three characters: C3 B6 is the UTF-8 form of code point F6. Read as bytes, 'z'
  // would be in column 4; the trace must put it at 1:3.
  const std::string input = writeTemp("u.txt", "a\xC3\xB6z");
  std::ostringstream out, err;
  EXPECT_EQ(quor::traceTable(table, input, false, out, err), 0) << err.str();
  // The note about UTF-8 belongs to the trace output and is not an error, so the error stream must
  // stay empty.
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(),
            "reading " + input + " as UTF-8: the table is for code points\n"
            "token at 1:1\n"
            "  state 0 'a' -> 1  accepts Ident\n"
            "  state 1 has no edge for '\\xF6'\n"
            "deliver Ident \"a\" at 1:1\n"
            "token at 1:2\n"
            "  state 0 '\\xF6' no edge: one character of token 0\n"
            "deliver Unknown \"\\xF6\" at 1:2\n"
            "token at 1:3\n"
            "  state 0 'z' -> 1  accepts Ident\n"
            "  state 1 at the end of the input\n"
            "deliver Ident \"z\" at 1:3\n"
            "deliver [EOF] at 1:4\n");
}

// Read "deliver NAME ... at L:C" lines back as "NAME L:C".
std::vector<std::string> deliveredTokens(const std::string& trace) {
  std::vector<std::string> out;
  for (const std::string& l : lines(trace)) {
    // Drops the steps, the "token at" headings and the ignored tokens, since a plain scan does not
    // hand those out.
    if (l.compare(0, 8, "deliver ") != 0) continue;
    size_t name = l.find_first_of(" ", 8);
    // Searched from the end because the quoted token text may itself contain " at ". In 'deliver
    // Word "ab" at 1:1' the name ends at index 12, so the result is "Word 1:1".
    size_t at = l.rfind(" at ");
    out.push_back(l.substr(8, name - 8) + " " + l.substr(at + 4));
  }
  return out;
}

// The trace delivers exactly the tokens a plain scan delivers, groups, Dyck
// and pattern tokens included, in both lookahead modes.
TEST(TraceTable, DeliversWhatThePlainScanDelivers) {
  for (const char* name : {"calc", "comments", "heredoc", "strings"}) {
    for (bool lookahead : {false, true}) {
      SCOPED_TRACE(std::string(name) + (lookahead ? " -L" : ""));
      const std::string dir = std::string(QUOR_EXAMPLES) + "/" + name + "/";
      const std::string table = dir + name + ".ltbl";
      const std::string input = dir + (std::string(name) == "calc" ? "sample.calc" : "sample.txt");

      std::vector<std::string> plain;
      // A new scanner for each combination, so neither the table nor the group reached in one run
      // can influence the next. The lookahead mode must equal the one given to the tracer, or the
      // two lists may rightly differ.
      quor::CQuorScanner scanner(lookahead);
      ASSERT_TRUE(scanner.loadTableFile(table));
      quor::CQuorStringStream stream(readFile(input));
      std::set<int> skip;
      scanner.scanStream(&stream, skip);
      while (scanner.nextToken()) {
        std::string tok, text;
        ASSERT_TRUE(scanner.currentToken(tok, text));
        // The tracer prints names without their pattern part, so the scanner's name has to go
        // through externalTokenID before the two can be equal.
        plain.push_back(scanner.externalTokenID(tok) + " " + std::to_string(scanner.getLine()) +
                        ":" + std::to_string(scanner.getCol()));
        // Tested only after the token is recorded: the trace ends with a delivered [EOF], and
        // leaving earlier would make the plain list one entry short.
        if (scanner.eos()) break;
      }

      std::ostringstream out, err;
      EXPECT_EQ(quor::traceTable(table, input, lookahead, out, err), 0) << err.str();
      // Names and positions are compared, not the token texts, which deliveredTokens leaves out.
      EXPECT_EQ(deliveredTokens(out.str()), plain);
    }
  }
}

// The trace keeps the runtime's record of failed walks (note [traced walk]):
// it shows the walks the scan takes, a walk that stops at a dead pair
// saying so. Over a run of a's with the tokens a and a+b the first walk
// reads the run and every later one two characters.
TEST(TraceTable, ShowsTheWalksTheScanTakes) {
  quor::CQuorTableGen gen;
  ASSERT_TRUE(gen.compile("A a\nAB a+b\n", "ab.rules"));
  const std::string table = writeTemp("ab.ltbl", gen.table());
  std::ostringstream out, err;
  EXPECT_EQ(quor::traceTable(table, writeTemp("a4.txt", "aaaa"), true, out, err), 0) << err.str();
  // The first walk stays in state 2 through the third and fourth 'a' and accepts nothing there.
  // The second walk starts at 1:2 and reaches state 2 before the fourth 'a', a pair already known
  // to fail, so it stops. The third reaches state 2 only at the end of the input, and the trace
  // reports that instead of a dead pair.
  EXPECT_EQ(out.str(),
            "token at 1:1\n"
            "  state 0 'a' -> 1  accepts A\n"
            "  state 1 'a' -> 2  (last accepted A)\n"
            "  state 2 'a' -> 2  (last accepted A)\n"
            "  state 2 'a' -> 2  (last accepted A)\n"
            "  state 2 at the end of the input\n"
            "  back to the last accepting state: A of 1 characters, 3 given back\n"
            "deliver A \"a\" at 1:1\n"
            "token at 1:2\n"
            "  state 0 'a' -> 1  accepts A\n"
            "  state 1 'a' -> 2  (last accepted A)\n"
            "  stops at a dead pair: an earlier walk went on from state 2 at this 'a' and "
            "accepted nothing\n"
            "  back to the last accepting state: A of 1 characters, 1 given back\n"
            "deliver A \"a\" at 1:2\n"
            "token at 1:3\n"
            "  state 0 'a' -> 1  accepts A\n"
            "  state 1 'a' -> 2  (last accepted A)\n"
            "  state 2 at the end of the input\n"
            "  back to the last accepting state: A of 1 characters, 1 given back\n"
            "deliver A \"a\" at 1:3\n"
            "token at 1:4\n"
            "  state 0 'a' -> 1  accepts A\n"
            "  state 1 at the end of the input\n"
            "deliver A \"a\" at 1:4\n"
            "deliver [EOF] at 1:5\n");

  // Twice the a's, about twice the trace (the full walks would make it 4
  // times), with the tokens of a plain scan.
  size_t size[2];
  // Runs over 4096 and then 8192 characters. The size is counted in lines of trace, so longer line
  // and column numbers do not disturb the comparison.
  for (int k = 0; k < 2; ++k) {
    const std::string text(static_cast<size_t>(4096) << k, 'a');
    std::ostringstream trace;
    EXPECT_EQ(quor::traceTable(table, writeTemp("run.txt", text), true, trace, err), 0) << err.str();
    size[k] = lines(trace.str()).size();
    std::vector<std::string> plain;
    quor::CQuorScanner scanner(true);
    ASSERT_TRUE(scanner.loadTableString(gen.table()));
    quor::CQuorStringStream stream(text);
    std::set<int> skip;
    scanner.scanStream(&stream, skip);
    while (scanner.nextToken()) {
      std::string tok, value;
      ASSERT_TRUE(scanner.currentToken(tok, value));
      // The token names A and AB carry no pattern part, so they are used here without
      // externalTokenID.
      plain.push_back(tok + " " + std::to_string(scanner.getLine()) + ":" +
                      std::to_string(scanner.getCol()));
      if (scanner.eos()) break;
    }
    EXPECT_EQ(deliveredTokens(trace.str()), plain) << text.size();
  }
  // With the line pattern shown above, n characters give 7n - 3 lines: 25 for the four a's, 28669
  // for 4096, under the limit of 32768. Walks that always read to the end would need millions.
  EXPECT_LT(size[0], 8u * 4096);
  // By the same count 8192 characters give 57341 lines, 3 more than twice 28669. The margin of 16
  // leaves room for the fixed parts at both ends, and the lower bound catches a trace that was cut
  // short.
  EXPECT_GT(size[1], 2 * size[0] - 16);
  EXPECT_LT(size[1], 2 * size[0] + 16);
}

TEST(TraceTable, ReportsFailures) {
  // The last case fails in mid-scan, so the input must lead the scanner to the token that switches
  // groups. The other cases fail at opening or loading, before its content matters.
  const std::string input = writeTemp("quote.txt", "a \"x\"");
  struct Case {
    // The message starts with the path of the file at fault: the table's if it cannot be opened or
    // loaded, the input's if that cannot be opened or the scan over it stops.
    std::string table, input, message;
  };
  const Case cases[] = {
      {kCheck + "flags-count.ltbl", input,
       kCheck + "flags-count.ltbl: the runtime does not load the table (QuorTableGen --check "
                "names the reason)\n"},
      {kCheck + "no-such-table.ltbl", input, kCheck + "no-such-table.ltbl: cannot open the table\n"},
      {kCheck + "clean.ltbl", kCheck + "no-such-input.txt",
       kCheck + "no-such-input.txt: cannot open the input\n"},
      // Open switches to group 5, which does not exist.
      {kCheck + "group-switch.ltbl", input, input + ": the scan stopped: a group switch failed\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(quor::traceTable(c.table, c.input, false, out, err), 1);
    // Compared whole, so exactly one message with its line feed is allowed. The trace written
    // before the failure is not looked at.
    EXPECT_EQ(err.str(), c.message);
  }
}

// The table tools read at most the loader's limit of a file: a file
// without end is refused with a message, not read until memory runs out.
TEST(TableTools, ReadsStopAtTheLimit) {
  const std::string path = quortest::scratch("table");
  quortest::writeFile(path, std::string(100, 'x'));
  std::string text, error;
  // The limit is inclusive: 100 bytes pass a limit of 100, and the call below refuses the same
  // file at 99.
  EXPECT_TRUE(quor::tabletools::readWholeFile(path, "the table file", text, error, 100)) << error;
  EXPECT_EQ(text.size(), 100u);
  EXPECT_FALSE(quor::tabletools::readWholeFile(path, "the table file", text, error, 99));
  EXPECT_EQ(error, "the table file is larger than 99 bytes");
  // The string still held the 100 characters of the successful call, so this shows that a refused
  // read clears it and leaves no old or partial content behind.
  EXPECT_TRUE(text.empty());
  // A device without end stops at the limit as well.
  EXPECT_FALSE(quor::tabletools::readWholeFile("/dev/zero", "the input", text, error, 1 << 20));
  // 1 << 20 is 1048576. The name passed in opens the message, so the same function serves tables
  // and inputs.
  EXPECT_EQ(error, "the input is larger than 1048576 bytes");
  std::remove(path.c_str());
}

}  // namespace
