// Character streams and the scanning interface around the token walk.

#include <gtest/gtest.h>

#include "TableBuilder.h"

using quortest::scanAll;
using quortest::scannerText;
using quortest::TestScanner;
using quortest::Tok;
using quortest::WideStream;

namespace {

TEST(Streams, StringStreamDeliversUnsignedBytesThenZero) {
  // The byte 0xE9 must come back as 233. Where char is signed, passing it on unconverted would
  // give -23, and a negative value counts as the end of a stream.
  quor::CQuorStringStream s("ab\xE9");
  EXPECT_EQ(s.sgetc(), 97);
  EXPECT_EQ(s.sgetc(), 98);
  int e9 = s.sgetc();
  EXPECT_EQ(e9, 233);
  EXPECT_FALSE(s.eof(e9));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.sgetc(), 0);
}

TEST(Streams, TextStopsAtNulAndSetTextRestarts) {
  // The explicit length 5 keeps the NUL and "cd" inside the std::string; built from the literal
  // alone it would already end after "ab".
  quor::CQuorStringStream s(std::string("ab\0cd", 5));
  EXPECT_EQ(s.getText(), "ab");
  // Reading to the end first shows that setText also rewinds: the read position is past "ab" when
  // the new text arrives, yet the next character is 'x'.
  while (s.sgetc() != 0) {
  }
  s.setText(std::string("xy\0z", 4));
  EXPECT_EQ(s.getText(), "xy");
  EXPECT_EQ(s.sgetc(), 'x');
}

TEST(Streams, EofBoundAndBaseStream) {
  quor::CQuorStream base;
  EXPECT_TRUE(base.eof(0));
  EXPECT_TRUE(base.eof(-1));
  EXPECT_FALSE(base.eof(1));
  EXPECT_EQ(base.sgetc(), 0);
  EXPECT_FALSE(base.unicode());
}

TEST(Streams, FileNameFromPath) {
  // The last '/' decides where the name starts, and a backslash separates only in a path without
  // '/', so "a/b\\c" gives "b\\c" while "C:\\dir\\f" gives "f".
  struct Case {
    const char* path;
    const char* file;
  } cases[] = {{"dir/sub/f.txt", "f.txt"}, {"C:\\dir\\f", "f"}, {"a/b\\c", "b\\c"},
               {"name", "name"},           {"dir/", ""},       {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(quor::CQuorStream(c.path).getFile(), c.file) << c.path;
  EXPECT_EQ(quor::CQuorStringStream("x").getFile(), "");
}

const std::string kTable = scannerText(
    "t", {{"Unknown", ""}, {"Ide", "[a-z]+"}, {"Blank", " +", quor::SCN_FLG_IgnoreToken}});

TEST(Scanning, NothingWorksBeforeScanStream) {
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(kTable));
  // Both strings are filled beforehand so that a failed currentToken that wrote to its arguments
  // would show up.
  std::string name = "keep", text = "keep";
  EXPECT_TRUE(s.eos());
  EXPECT_FALSE(s.nextToken());
  EXPECT_FALSE(s.currentToken(name, text));
  EXPECT_EQ(name, "keep");
  EXPECT_EQ(s.getFile(), "");
}

TEST(Scanning, EndOfStreamRepeatsAndLeavesValue) {
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(kTable));
  quor::CQuorStringStream stream("ab");
  std::set<int> skip;
  ASSERT_TRUE(s.scanStream(&stream, skip));
  EXPECT_FALSE(s.eos());
  ASSERT_TRUE(s.nextToken());
  // The end token can be fetched repeatedly. Each round succeeds again at column 3, just past the
  // two characters of "ab", and fills in the name but not the value.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(s.nextToken());
    EXPECT_TRUE(s.eos());
    std::string name, value = "caller's";
    ASSERT_TRUE(s.currentToken(name, value));
    EXPECT_EQ(name, "[EOF]");
    EXPECT_EQ(value, "caller's");
    EXPECT_EQ(s.getCol(), 3);
  }
}

TEST(Scanning, WideStreamUsesWideText) {
  // Identifiers are runs of a Greek letter range.
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(scannerText(
      "w", {{"Unknown", ""}, {"Greek", "[a-z]+"}, {"Blank", " ", quor::SCN_FLG_IgnoreToken}})));
  // Columns count wide characters: 'a' is 1, 'b' 2, the blank 3, the Greek letter 4 and 'z' 5. The
  // escape \x3b1 ends before 'z' because that is no hex digit.
  WideStream stream(L"ab \x3b1z", "in/wide.txt");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  EXPECT_EQ(s.getFile(), "wide.txt");
  std::string name, narrow;
  std::wstring wide;
  ASSERT_TRUE(s.nextToken());
  // Asking for narrow text on a wide stream fails without using up the token, so the wide call
  // after it still gets "ab".
  EXPECT_FALSE(s.currentToken(name, narrow));
  ASSERT_TRUE(s.currentToken(name, wide));
  EXPECT_EQ(name, "Greek");
  EXPECT_EQ(wide, L"ab");
  ASSERT_TRUE(s.nextToken());
  ASSERT_TRUE(s.currentToken(name, wide));
  EXPECT_EQ(name, "Unknown");
  EXPECT_EQ(wide, L"\x3b1");  // kept whole, not cut to a byte
  EXPECT_EQ(s.getCol(), 4);
  ASSERT_TRUE(s.nextToken());
  ASSERT_TRUE(s.currentToken(name, wide));
  EXPECT_EQ(wide, L"z");

  // The same scanner and loaded table then serve a narrow stream, and now the wide overload is the
  // one refused.
  quor::CQuorStringStream narrowStream("a");
  s.scanStream(&narrowStream, skip);
  ASSERT_TRUE(s.nextToken());
  EXPECT_FALSE(s.currentToken(name, wide));
}

TEST(Scanning, ExternalTokenID) {
  quor::CQuorScanner s(false);
  // The external name is what stands before the first '@', so "Str@000065@034042" gives "Str" and
  // a name that starts with '@' gives an empty string.
  struct Case {
    std::string name, external;
  } cases[] = {{"Ide", "Ide"}, {"@000065", ""}, {"Str@000065@034042", "Str"}, {"", ""}};
  for (Case& c : cases) EXPECT_EQ(s.externalTokenID(c.name), c.external) << c.name;
}

TEST(Scanning, FirstCharacterIsNotSkipped) {
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(kTable));
  // 'x' is in the skip set: the first one reaches the automaton, later ones
  // only count for the column.
  std::vector<Tok> expected = {{"Ide", "xab", 1, 1}, {"Ide", "cd", 1, 6}, {"[EOF]", "", 1, 8}};
  // The second 'x' sits at column 4 and the blank at 5, so "cd" starts at 6 and the end stands at
  // 8. The dropped 'x' leaves no trace in the text "xab".
  EXPECT_EQ(scanAll(s, "xabx cd", {'x'}), expected);
}

TEST(Scanning, FailedNextTokenDetaches) {
  // Group 0's token 1 switches to group 5, which does not exist.
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString("Group\n" + scannerText("g", {{"U", ""}, {"A", "a"}}) +
                                "Switch\n0\n5\n"));
  quor::CQuorStream named("dir/input.txt");
  quor::CQuorStringStream stream("aa");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  // The first token is still delivered; the missing group makes only the following call fail, and
  // the failure then persists.
  ASSERT_TRUE(s.nextToken());
  EXPECT_FALSE(s.nextToken());
  EXPECT_FALSE(s.nextToken());
  EXPECT_FALSE(s.eos());  // the last token delivered was not the end
  std::string name, text;
  EXPECT_FALSE(s.currentToken(name, text));
  EXPECT_EQ(s.getFile(), "");
  // A new scanStream starts again.
  s.scanStream(&named, skip);
  EXPECT_EQ(s.getFile(), "input.txt");
  // The base stream yields 0 at once, so the first token is already the end.
  ASSERT_TRUE(s.nextToken());
  EXPECT_TRUE(s.eos());
}

}  // namespace

namespace {

// Runs out of memory after a few characters, as a huge token would.
struct FailingStream : quor::CQuorStringStream {
  explicit FailingStream(long after) : CQuorStringStream("abcdefgh"), after_(after) {}
  int sgetc() override {
    // The count is tested before it is lowered: with 3, the reads of 'a', 'b' and 'c' succeed and
    // the fourth throws.
    if (after_-- <= 0) throw std::bad_alloc();
    return CQuorStringStream::sgetc();
  }
  long after_;
};

TEST(Scanning, AllocationFailureIsAFailureNotAnException) {
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(scannerText("f", {{"U", ""}, {"W", "[a-z]+"}})));
  std::set<int> skip;
  // With no read allowed, scanStream itself fails, since it already fetches the first character.
  FailingStream atStart(0);
  EXPECT_FALSE(s.scanStream(&atStart, skip));
  EXPECT_FALSE(s.nextToken());
  // Three reads get past scanStream, and the exception then strikes inside nextToken while [a-z]+
  // is still matching.
  FailingStream midToken(3);
  ASSERT_TRUE(s.scanStream(&midToken, skip));
  EXPECT_FALSE(s.nextToken());  // the stream is detached, as after any failure
  EXPECT_EQ(s.getFile(), "");
  std::string name, text;
  EXPECT_FALSE(s.currentToken(name, text));
}

}  // namespace
