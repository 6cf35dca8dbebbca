// Quotient and pattern tokens at scan time.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include <quor/QuorStreams.h>

#include "TableBuilder.h"

using quortest::scanAll;
using quortest::scannerText;
using quortest::TestScanner;
using quortest::Tok;
using quortest::WideStream;
using quortest::TokenDef;

namespace {

using quortest::kCase;
using quortest::kIgnore;
using quortest::kPat;

// One table and one input, scanned from the start. The token at index 0, U in these tables, is
// what the text falls back to when no token fits or when its quotient or pattern check fails. The
// four fields of an expected token are name, text, line and column. The lookahead flag comes last
// with a default, so a row can leave it out.
struct Case {
  const char* what;
  std::vector<TokenDef> tokens;
  std::string input;
  std::vector<Tok> expected;
  bool lookahead = false;
};

// A new scanner for each case keeps a pattern left open by one input from reaching the next.
// ASSERT_TRUE returns from this helper alone, so a table that fails to load drops the remaining
// cases of the call while the calling test carries on.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    quor::CQuorScanner s(c.lookahead);
    ASSERT_TRUE(s.loadTableString(scannerText("q", c.tokens))) << c.what;
    EXPECT_EQ(scanAll(s, c.input), c.expected) << c.what;
  }
}

// Trailing context given back across skipped characters is read again at
// the positions it had in the input.
TEST(Quotient, GivenBackAcrossSkippedCharacters) {
  // In the first row "ab+" matches "abb" across the blanks, with the b's at columns 4 and 7. Both
  // are in the set (098 is 'b') and go back, so B starts at column 4, not at column 2 where the
  // joined text would put it, and X still stands at column 10.
  struct SkipCase {
    const char* what;
    std::string input;
    std::set<int> skip;
    std::vector<Tok> expected;
  } cases[] = {
      {"set quotient over blanks",
       "a  b  b  x",
       {' '},
       {{"Q@039098", "a", 1, 1}, {"B", "bb", 1, 4}, {"X", "x", 1, 10}, {"[EOF]", "", 1, 11}}},
      {"set quotient over a skipped line feed",
       "ab\n b x",
       {' ', '\n'},
       {{"Q@039098", "a", 1, 1}, {"B", "bb", 1, 2}, {"X", "x", 2, 4}, {"[EOF]", "", 2, 5}}},
  };
  for (const SkipCase& c : cases) {
    // One expected list serves both settings: lookahead must not change which characters go back
    // or where they stand.
    for (bool lookahead : {false, true}) {
      quor::CQuorScanner s(lookahead);
      ASSERT_TRUE(s.loadTableString(scannerText(
          "q", {{"U", ""}, {"Q@039098", "ab+"}, {"B", "b+"}, {"X", "x"}})));
      EXPECT_EQ(scanAll(s, c.input, c.skip), c.expected) << c.what;
    }
  }
}

// A 034 list is a sequence that must end the text as a whole; a 039 list is a set whose trailing
// run of members goes back, however long. A token is never left empty by this: if the list covers
// the whole text, or a sequence is not found at the end, the text stays in one piece and becomes
// token 0.
TEST(Quotient, SequenceAndSet) {
  // The last row fixes the order of two returns. Long reads "abcd" and fails at 'x', so lookahead
  // falls back to "abc" and returns 'd'; the quotient then returns 'c', which has to be read
  // before that 'd'.
  runCases({
      {"sequence given back",
       {{"U", ""}, {"Word@034042047", "[a-z]+\\*\\/"}, {"Star", "\\*"}, {"Slash", "\\/"}},
       "ab*/",
       {{"Word@034042047", "ab", 1, 1}, {"Star", "*", 1, 3}, {"Slash", "/", 1, 4},
        {"[EOF]", "", 1, 5}}},
      {"sequence is the whole text",
       {{"U", ""}, {"Q@034042047", "\\*\\/"}},
       "*/",
       {{"U", "*/", 1, 1}, {"[EOF]", "", 1, 3}}},
      {"sequence does not match",
       {{"U", ""}, {"Q@034059", "[a-z]+"}},
       "ab",
       {{"U", "ab", 1, 1}, {"[EOF]", "", 1, 3}}},
      {"set with a line feed given back",
       {{"U", ""}, {"Line@039010032", "[a-z]+[\n ]+"}, {"Gap", "[\n ]"}},
       "ab\n cd ",
       {{"Line@039010032", "ab", 1, 1}, {"Gap", "\n", 1, 3}, {"Gap", " ", 2, 1},
        {"Line@039010032", "cd", 2, 2}, {"Gap", " ", 2, 4}, {"[EOF]", "", 2, 5}}},
      {"set covering the whole text",
       {{"U", ""}, {"Sp@039032", " +"}},
       "  ",
       {{"U", "  ", 1, 1}, {"[EOF]", "", 1, 3}}},
      // The set's kind is written as a quote, which is no member.
      {"set quotient text ending in the quote",
       {{"U", ""}, {"Q@039032", "[a-z']+ +"}, {"Sp", " "}},
       "ab' ",
       {{"Q@039032", "ab'", 1, 1}, {"Sp", " ", 1, 4}, {"[EOF]", "", 1, 5}}},
      {"kind alone and empty quotient",
       {{"U", ""}, {"K@039", "k+"}, {"E@", "e+"}},
       "kkee",
       {{"K@039", "kk", 1, 1}, {"E@", "ee", 1, 3}, {"[EOF]", "", 1, 5}}},
      // 'X' is compared folded and goes back as read; read again alone it
      // breaks the quotient, and the token 0 it becomes keeps W's folding.
      {"folded text is compared, the text read given back",
       {{"U", ""}, {"W@034120", "[A-Za-z]+", kCase}},
       "abX",
       {{"W@034120", "ab", 1, 1}, {"U", "x", 1, 3}, {"[EOF]", "", 1, 4}}},
      {"ignored token gives nothing back",
       {{"U", ""}, {"Sp@039032", "a +", kIgnore}, {"B", "b"}},
       "a  b",
       {{"B", "b", 1, 4}, {"[EOF]", "", 1, 5}}},
      {"high bytes given back are read again",
       {{"U", ""}, {"W@039233", "[a-z]+\xE9+"}},
       "ab\xE9\xE9",
       {{"W@039233", "ab", 1, 1}, {"U", "\xE9", 1, 3}, {"U", "\xE9", 1, 4}, {"[EOF]", "", 1, 5}}},
      {"given back before what lookahead gave back",
       {{"U", ""}, {"Q@034099", "abc"}, {"Long", "abcde"}},
       "abcdx",
       {{"Q@034099", "ab", 1, 1}, {"U", "c", 1, 3}, {"U", "d", 1, 4}, {"U", "x", 1, 5},
        {"[EOF]", "", 1, 6}},
       true},
  });
}

TEST(Pattern, WithoutGroups) {
  // Here has a 000 list and so starts a pattern, with A to Z as the characters of its symbol. Line
  // has the same flag but no pattern part, which makes it a follow token: it is accepted only
  // while a pattern is open, and closes it when its text contains the symbol.
  const std::vector<TokenDef> heredoc = {{"U", ""},
                                         {"Here@000065.xx090", "<<[A-Z]+( [A-Z]+)?", kPat},
                                         {"Line", "[a-zA-Z]+;", kPat},
                                         {"Blank", "[ \n]+", kIgnore}};
  // In the second row the symbol is END, the first run of members in "<<END XY". "xEN;" lacks it
  // and stays a Line; "aENDb;" contains it and is reported under the start token's name. In the
  // third row "<<B" becomes token 0 and leaves the symbol at A, so "A;" still closes.
  runCases({
      {"follow token outside a pattern", heredoc, "ab;", {{"U", "ab;", 1, 1}, {"[EOF]", "", 1, 4}}},
      {"first run only; a closing token carries the start token's number",
       heredoc,
       "<<END XY\nxEN; aENDb;",
       {{"Here@000065.xx090", "<<END XY", 1, 1}, {"Line", "xEN;", 2, 1},
        {"Here@000065.xx090", "aENDb;", 2, 6}, {"[EOF]", "", 2, 12}}},
      {"start token inside an open pattern",
       heredoc,
       "<<A\n<<B\nA;",
       {{"Here@000065.xx090", "<<A", 1, 1}, {"U", "<<B", 2, 1},
        {"Here@000065.xx090", "A;", 3, 1}, {"[EOF]", "", 3, 3}}},
      {"start token without a member opens nothing",
       {{"U", ""}, {"Here@000097", "<<[A-Z]+", kPat}, {"Line", "[a-z]+;", kPat}},
       "<<END",
       {{"U", "<<END", 1, 1}, {"[EOF]", "", 1, 6}}},
      {"folded start token looks in the lower-case text",
       {{"U", ""}, {"Here@000097.xx122", "<<[A-Z]+", kPat | kCase}, {"Line", "[a-z]+;", kPat},
        {"Blank", " ", kIgnore}},
       "<<END end;",
       {{"Here@000097.xx122", "<<end", 1, 1}, {"Here@000097.xx122", "end;", 1, 7},
        {"[EOF]", "", 1, 11}}},
      {"quotient first, then the symbol from what is left",
       {{"U", ""}, {"Here@000065.xx090@039090", "<<[A-Z]+", kPat}, {"Z", "Z"},
        {"Line", "[A-Z]+;", kPat}},
       "<<XZ XZ;",
       {{"Here@000065.xx090@039090", "<<X", 1, 1}, {"Z", "Z", 1, 4}, {"U", " ", 1, 5},
        {"Here@000065.xx090@039090", "XZ;", 1, 6}, {"[EOF]", "", 1, 9}}},
  });
}

// Looks at the pattern state between calls, which the token lists of the other tests cannot show.
TEST(Pattern, StatePerStep) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(scannerText(
      "p", {{"U", ""}, {"Here@000065.xx090", "<<[A-Z]+", kPat}, {"Line", "[A-Z]+;", kPat}})));
  quor::CQuorStringStream stream("<<END<<X");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  // Opening stores the symbol and the number of the start token; the group is -1 because the table
  // has none.
  ASSERT_TRUE(s.nextToken());
  EXPECT_EQ(s.cPatSym, "END");
  EXPECT_EQ(s.cPatTok, 1);
  EXPECT_EQ(s.cPatGrp, -1);
  ASSERT_TRUE(s.nextToken());
  EXPECT_EQ(s.cTok, 0);  // a start token inside the pattern
  EXPECT_EQ(s.cPatSym, "END");
  // The open pattern outlives the stream.
  quor::CQuorStringStream next("END;");
  // Attaching another stream must not clear the symbol, or "END;" would be a follow token outside
  // a pattern and come out as token 0.
  s.scanStream(&next, skip);
  ASSERT_TRUE(s.nextToken());
  // The text matched Line, token 2, but a closing token takes the number of the start token.
  EXPECT_EQ(s.cTok, 1);
  EXPECT_EQ(s.cPatSym, "");
  EXPECT_EQ(s.cPatTok, 1);  // without groups nothing forgets it
}

// A here-document: "<<END" in group 0 opens a pattern and enters group 1,
// whose lines run until one contains the symbol.
const std::string kHeredoc =
    "Group\n" +
    scannerText("code", {{"U0", ""}, {"Ide", "[a-z]+"}, {"Here@000065.xx090", "<<[A-Z]+", kPat},
                         {"Blank", "[ \n]+", kIgnore}}) +
    "Switch\n-1\n-1\n1\n-1\nGroup\n" +
    scannerText("body", {{"U1", ""}, {"Line", "[^\n]*\n", kPat}}) + "Switch\n-1\n-1\n";

// The Switch value 1 of Here leads into group 1, where the line feed left over from the first line
// is a Line of its own. The closing line leads back to group 0, which is why 'y' is read as an
// Ide.
TEST(Pattern, HereDocumentWithGroups) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(kHeredoc));
  // "ENDING" holds END: the first line containing the symbol closes.
  std::vector<Tok> expected = {{"Ide", "x", 1, 1},
                               {"Here@000065.xx090", "<<END", 1, 3},
                               {"Line", "\n", 1, 8},
                               {"Here@000065.xx090", "ENDING is not yet\n", 2, 1},
                               {"Ide", "y", 3, 1},
                               {"[EOF]", "", 3, 2}};
  EXPECT_EQ(scanAll(s, "x <<END\nENDING is not yet\ny"), expected);
  // With groups, closing also resets the start token and its group to -1, unlike the scan without
  // groups.
  EXPECT_EQ(s.cPatTok, -1);
  EXPECT_EQ(s.cPatGrp, -1);
  EXPECT_EQ(s.Group, 0);
}

// The symbol must occur as a contiguous run; overlapping near-misses must
// neither hide an occurrence nor make one up.
TEST(Pattern, SymbolSearch) {
  // "AAB" in "AAAB" is the typical trap: after "AA" the third 'A' is a mismatch, and a search that
  // starts afresh behind it misses the match beginning at the second character.
  struct SearchCase {
    const char* symbol;
    const char* line;
    bool closes;
  } cases[] = {
      {"AAB", "AAAB", true},       {"ABAB", "ABAABAB", true},   {"ABAB", "ABAABA", false},
      {"AAA", "AAXAA", false},     {"ABC", "AB", false},        {"AB", "XXAB", true},
      {"ABCABD", "ABCABCABD", true}, {"AABA", "AAABAAB", true}, {"AABA", "AABAB", true},
      {"A", "xyz", false},
  };
  for (const SearchCase& c : cases) {
    TestScanner s(false);
    ASSERT_TRUE(s.loadTableString(kHeredoc));
    std::vector<Tok> tokens =
        scanAll(s, std::string("<<") + c.symbol + "\n" + c.line + "\n");
    // Token 0 is the start token and token 1 the line feed after it, so the line under test is
    // token 2.
    ASSERT_GE(tokens.size(), 3u);
    EXPECT_EQ(tokens[2].name == "Here@000065.xx090", c.closes) << c.symbol << " in " << c.line;
  }
}

// A group switch takes effect at the start of the next call: after "<<EOT" the group is still 0,
// and the following Line is read in group 1. The closing token carries the number of Here, whose
// switch is 1, yet that switch must not be applied again, or 'b' would be read as body text
// instead of an Ide.
TEST(Pattern, CloseDownSkipsTheStartTokensSwitch) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(kHeredoc));
  quor::CQuorStringStream stream("<<EOT\na\nEOT\nb");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  std::vector<std::pair<std::string, short>> seen;  // name, group after the call
  // The end of input is itself delivered as a token, so the eos check keeps it out of the list.
  while (s.nextToken() && !s.eos()) {
    std::string name, text;
    ASSERT_TRUE(s.currentToken(name, text));
    seen.push_back({name, s.Group});
  }
  std::vector<std::pair<std::string, short>> expected = {
      {"Here@000065.xx090", 0}, {"Line", 1}, {"Line", 1}, {"Here@000065.xx090", 0}, {"Ide", 0}};
  EXPECT_EQ(seen, expected);
}

// A folding token compares its trailing context folded but gives back the
// characters it read, so the next token's text is the input's. Every walk:
// plain and lookahead, the in-place one of string and file streams, and the
// general one of a derived stream, a wide stream and a derived scanner.
TEST(Quotient, FoldingTokenGivesBackTheCharactersRead) {
  // Adds nothing to its base; its type alone sets it apart from the plain string stream.
  class DerivedStream : public quor::CQuorStringStream {
   public:
    using CQuorStringStream::CQuorStringStream;
  };
  // "BEGINZ" is compared as "beginz", so 122 ('z') matches its end. The token reads "begin", but
  // the character returned is 'Z', and Id must show it in upper case.
  struct FoldCase {
    const char* what;
    std::vector<TokenDef> tokens;
    std::string input;
    std::vector<Tok> expected;
  } cases[] = {
      {"sequence",
       {{"U", ""}, {"Kw@034122", "[Bb][Ee][Gg][Ii][Nn][Zz]", kCase}, {"Id", "[A-Za-z]+"},
        {"Blank", " +", kIgnore}},
       "BEGINZ beginZ BeGiNz",
       {{"Kw@034122", "begin", 1, 1}, {"Id", "Z", 1, 6}, {"Kw@034122", "begin", 1, 8},
        {"Id", "Z", 1, 13}, {"Kw@034122", "begin", 1, 15}, {"Id", "z", 1, 20},
        {"[EOF]", "", 1, 21}}},
      {"set",
       {{"U", ""}, {"W@039120", "[A-Wa-w]+[Xx]+", kCase}, {"Xs", "[Xx]+"}},
       "AbXxX",
       {{"W@039120", "ab", 1, 1}, {"Xs", "XxX", 1, 3}, {"[EOF]", "", 1, 6}}},
      {"before a pattern symbol taken from the folded text",
       {{"U", ""}, {"Here@000097.xx122@034121", "<<[A-Z]+Y", kPat | kCase}, {"Y", "Y"},
        {"Line", "[a-z]+;", kPat}, {"Blank", "\n", kIgnore}},
       "<<ENDY\nend;",
       {{"Here@000097.xx122@034121", "<<end", 1, 1}, {"Y", "Y", 1, 6},
        {"Here@000097.xx122@034121", "end;", 2, 1}, {"[EOF]", "", 2, 5}}},
  };
  // A failure message prints the kind as its number, so "stream 3" is the wide stream.
  enum Kind { kString, kFile, kDerived, kWide, kDerivedScanner };
  for (const FoldCase& c : cases) {
    for (bool lookahead : {false, true}) {
      for (Kind kind : {kString, kFile, kDerived, kWide, kDerivedScanner}) {
        // Declared before the stream that reads from it, and therefore destroyed after it.
        std::istringstream in(c.input);
        // The inputs are plain ASCII, so copying character by character keeps the codes, and
        // narrowing the token text again further down loses nothing.
        std::wstring wide(c.input.begin(), c.input.end());
        std::unique_ptr<quor::CQuorStream> stream;
        if (kind == kFile)
          stream = std::make_unique<quor::CQuorFileStream>(in, "in", 3);
        else if (kind == kDerived)
          stream = std::make_unique<DerivedStream>(c.input);
        else if (kind == kWide)
          stream = std::make_unique<WideStream>(wide);
        else
          stream = std::make_unique<quor::CQuorStringStream>(c.input);
        TestScanner derived(lookahead);
        quor::CQuorScanner plain(lookahead);
        quor::CQuorScanner& s = kind == kDerivedScanner ? derived : plain;
        ASSERT_TRUE(s.loadTableString(scannerText("f", c.tokens))) << c.what;
        std::set<int> skip;
        s.scanStream(stream.get(), skip);
        std::vector<Tok> got;
        // The longest expected list has 7 tokens. The limit of 20 turns a scan that makes no
        // progress into a failed comparison instead of an endless loop.
        while (got.size() < 20 && s.nextToken()) {
          std::string name, text;
          std::wstring wtext;
          if (kind == kWide) {
            s.currentToken(name, wtext);
            text.assign(wtext.begin(), wtext.end());
          } else {
            s.currentToken(name, text);
          }
          // The text at the end of input is replaced by an empty one to fit the expected lists;
          // its line and column are still compared.
          got.push_back({name, s.eos() ? std::string() : text, s.getLine(), s.getCol()});
          if (s.eos()) break;
        }
        EXPECT_EQ(got, c.expected) << c.what << ", lookahead " << lookahead << ", stream "
                                   << kind;
      }
    }
  }
}

// In wide text only codes 0..127 take part in sets and symbols.
TEST(Quotient, WideCodesAbove127MatchNothing) {
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(scannerText(
      "w", {{"U", ""}, {"W@039233", "[a-z]+\xE9*"}, {"Q@039120", "[A-Z]+x"}})));
  // The narrow counterpart is the high-bytes row in SequenceAndSet, where the same set does give
  // the bytes back.
  WideStream stream(L"ab\xE9 ABx");
  std::set<int> skip;
  s.scanStream(&stream, skip);
  std::string name;
  std::wstring text;
  ASSERT_TRUE(s.nextToken());
  ASSERT_TRUE(s.currentToken(name, text));
  EXPECT_EQ(name, "W@039233");
  EXPECT_EQ(text, L"ab\xE9");  // 233 is in the set, but not for wide text
  // Steps over the blank at column 4, which no token matches.
  ASSERT_TRUE(s.nextToken());
  ASSERT_TRUE(s.nextToken());
  ASSERT_TRUE(s.currentToken(name, text));
  EXPECT_EQ(name, "Q@039120");
  // 'x' has code 120 and still counts as a member in wide text, so it is given back and "AB"
  // remains.
  EXPECT_EQ(text, L"AB");
  EXPECT_EQ(s.getCol(), 5);
}

}  // namespace
