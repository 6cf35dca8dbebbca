// Tables over UTF-8 bytes against their code-point twins: the same rules
// compiled both ways must give the same tokens on any text, well-formed or
// not, the byte table through a string stream and the code-point table
// through the UTF-8 stream.

#include <gtest/gtest.h>

#include <quor/QuorScanner.h>
#include <quor/QuorTableGen.h>

#include <random>
#include <string>
#include <vector>

#include "Utf8RuleSets.h"
#include "Utf8Twins.h"

namespace {

// Pieces of text: ASCII, characters of several scripts and lengths, case
// pairs that fold beyond ASCII, and malformed bytes of every kind.
const char* const kPieces[] = {
    "a", "Z", "x1", "_", "0", "42", "9", " ", "  ", "\n", "\t", "\"", "\\", "(*", "*)", "(", ")",
    "*", ".", "..", "...", "#", "=", "+", "<", ":", "%", ",", "if", "IF",
    "\xC3\xA9",              // é
    "\xC3\x89",              // É
    "\xC3\x9F",              // ß
    "\xC3\x97",              // × (no letter)
    "\xCE\xB1\xCE\xB2",      // αβ
    "\xCE\xA9",              // Ω
    "\xD0\xB6",              // ж
    "\xD9\xA3",              // ٣ (a decimal digit)
    "\xE4\xB8\xAD\xE6\x96\x87",  // 中文
    "\xE2\x82\xAC",          // €
    "\xC2\xA3",              // £
    "\xE2\x84\xAA",          // KELVIN SIGN
    "\xC5\xBF",              // LATIN SMALL LETTER LONG S
    "\xF0\x9F\x98\x80",      // an emoji, four bytes
    "\xF0\x9D\x90\x80",      // a mathematical letter, four bytes
    "\x80",                  // a stray continuation byte
    "\xBF",
    "\xC3",                  // a lead byte cut short
    "\xE2\x82",              // a three-byte sequence cut after two
    "\xF0\x9F\x98",          // a four-byte sequence cut after three
    "\xE9",                  // Latin-1 é
    "\xC0\xAF",              // overlong
    "\xE0\x80\x80",          // overlong
    "\xED\xA0\x80",          // an encoded surrogate
    "\xF4\x90\x80\x80",      // above U+10FFFF
    "\xFF", "\xFE", "\xC1",
};

std::string randomText(std::mt19937& rng, size_t pieces) {
  std::uniform_int_distribution<size_t> pick(0, sizeof kPieces / sizeof kPieces[0] - 1);
  std::string text;
  for (size_t i = 0; i < pieces; ++i) text += kPieces[pick(rng)];
  return text;
}

TEST(Utf8Bytes, TheSameTokensAsTheCodePointTwin) {
  quor::CQuorTableGen warned;
  std::mt19937 rng(20270104);
  for (const quortest::Utf8RuleSet& r : quortest::kUtf8RuleSets) {
    std::string points, bytes;
    ASSERT_TRUE(quortest::compileTwins(r.rules, points, bytes)) << r.what;
    ASSERT_TRUE(warned.compile(r.rules, "t.rules"));
    for (const std::string& m : warned.messages())
      EXPECT_EQ(m.find("takes a malformed byte"), std::string::npos) << r.what << ": " << m;
    quor::CQuorScanner probe(false);
    ASSERT_TRUE(probe.loadTableString(bytes)) << r.what;
    EXPECT_EQ(probe.tableAlphabet(), quor::SCN_ALPHABET_Utf8) << r.what;
    for (int round = 0; round < 60; ++round) {
      const std::string text = randomText(rng, 1 + static_cast<size_t>(round) * 3);
      EXPECT_EQ(quortest::placedBytes(bytes, text, true), quortest::placedPoints(points, text, true))
          << r.what << "\ntext: " << ::testing::PrintToString(text);
      EXPECT_EQ(quortest::placedBytes(bytes, text, false), quortest::placedPoints(points, text, false))
          << r.what << " (exact mode)\ntext: " << ::testing::PrintToString(text);
    }
  }
}

// A rule that takes malformed bytes but not every character that begins
// with them (a run of escapes, a negated class of letters) is warned of:
// where such a byte starts a sequence cut short, the byte table cannot know
// in time that the sequence will not be completed, and ends the token before
// it.
TEST(Utf8Bytes, RulesThatCanCutShortSequencesOtherwiseAreWarnedOf) {
  quor::CQuorTableGen gen;
  ASSERT_TRUE(gen.compile("%option utf8\nBad [\\u{DC80}-\\u{DCFF}]+\nLetters [^\\p{L} \\n]+\nOther .\n",
                          "t.rules"));
  std::vector<std::string> warned;
  for (const std::string& m : gen.messages())
    if (m.find("takes a malformed byte") != std::string::npos) warned.push_back(m.substr(0, m.find(" takes")));
  EXPECT_EQ(warned, (std::vector<std::string>{"t.rules:2:5: warning: rule 'Bad'",
                                              "t.rules:3:9: warning: rule 'Letters'"}));
  // After the escape of a lead byte, one of a continuation byte alone goes
  // on: the scanner cannot count such escapes after a cut.
  ASSERT_TRUE(gen.compile("%option utf8\nId [a-z]\\u{DCF0}\\u{DC9F}\\$\nOther .\n", "t.rules"));
  warned.clear();
  for (const std::string& m : gen.messages())
    if (m.find("takes a malformed byte") != std::string::npos) warned.push_back(m.substr(0, m.find(" takes")));
  EXPECT_EQ(warned, (std::vector<std::string>{"t.rules:2:4: warning: rule 'Id'"}));
  const char* rules = "%option utf8\nBad [\\u{DC80}-\\u{DCFF}]+\nOther .\n";
  std::string points, bytes;
  ASSERT_TRUE(quortest::compileTwins(rules, points, bytes));
  // Two Latin-1 bytes: one run over code points, a token each over bytes.
  EXPECT_EQ(quortest::scanPoints(points, "\xE9\xE8 ", true),
            (quortest::NamedTokens{{"Bad", "\xE9\xE8"}, {"Other", " "}}));
  EXPECT_EQ(quortest::scanBytes(bytes, "\xE9\xE8 ", true),
            (quortest::NamedTokens{{"Bad", "\xE9"}, {"Bad", "\xE8"}, {"Other", " "}}));
  // Well-formed text is the same either way.
  const std::string text = "!\xC3\xA9\xE2\x82\xAC=\xCE\xB1 \xF0\x9F\x98\x80";
  EXPECT_EQ(quortest::placedBytes(bytes, text, true), quortest::placedPoints(points, text, true));
}

}  // namespace

namespace {

// A walk that stops inside a character the rules do not take, where its
// first bytes begin one they do, ends before it: in exact mode with the
// token of the state before it, in lookahead mode with what came before as
// token 0 when no token was passed.
TEST(Utf8Bytes, AWalkThatStopsInsideACharacterEndsBeforeIt) {
  struct {
    const char* rules;
    const char* text;
    bool lookahead;
    quortest::NamedTokens tokens;
  } cases[] = {
      {"%option utf8\nIdent [a-z\\u{E9}]+\n", "ab\xC3\xA8", false,
       {{"Ident", "ab"}, {"Unknown", "\xC3\xA8"}}},
      {"%option utf8\nIdent [a-z\\u{E9}]+\n", "ab\xC3\xA8", true,
       {{"Ident", "ab"}, {"Unknown", "\xC3\xA8"}}},
      {"%option utf8\nAlpha \xCE\xB1\xCE\xB2?\xCE\xB3\n", "\xCE\xB1\xCE\x96", true,
       {{"Unknown", "\xCE\xB1"}, {"Unknown", "\xCE\x96"}}},
      {"%option utf8\nAlpha \xCE\xB1\xCE\xB2?\xCE\xB3\n", "\xCE\xB1\xCE\x96", false,
       {{"Unknown", "\xCE\xB1"}, {"Unknown", "\xCE\x96"}}},
      // Cut short, the lead byte is a character of its own, and the bytes
      // after it too.
      {"%option utf8\nAlpha \xCE\xB1\xCE\xB2?\xCE\xB3\n", "\xCE\xB1\xCE" "a", true,
       {{"Unknown", "\xCE\xB1"}, {"Unknown", "\xCE"}, {"Unknown", "a"}}},
      {"%option utf8\nC \xE4\xB8\xAD\xE6\x96\x87\n", "\xE4\xB8\xAD\xE6\x96" "a", false,
       {{"Unknown", "\xE4\xB8\xAD"}, {"Unknown", "\xE6"}, {"Unknown", "\x96"}, {"Unknown", "a"}}},
      {"%option utf8\nC \xE4\xB8\xAD\xE6\x96\x87\nBad [\\u{DC80}-\\u{DCFF}]\nOther .\n",
       "\xE4\xB8\xAD\xE6\x96" "a", true,
       {{"Other", "\xE4\xB8\xAD"}, {"Bad", "\xE6"}, {"Bad", "\x96"}, {"Other", "a"}}},
      // The escape of the lead byte takes the walk on, and the sequence is
      // cut short two bytes later: over code points the walk stops after
      // that escape, so the token is that far, not before the lead byte.
      {"%option utf8\nId [a-z][\\u{DC80}-\\u{DCFF}]\\$\nOther .\n", "x\xF0\x9F\x98 y", false,
       {{"Unknown", "x\xF0"}, {"Other", "\x9F"}, {"Other", "\x98"}, {"Other", " "},
        {"Other", "y"}}},
      // ...and completed, the character is one the rules do not take.
      {"%option utf8\nId [a-z][\\u{DC80}-\\u{DCFF}]\\$\nOther .\n",
       "x\xF0\x9F\x98\x80 y", false,
       {{"Other", "x"}, {"Other", "\xF0\x9F\x98\x80"}, {"Other", " "}, {"Other", "y"}}},
  };
  for (const auto& c : cases) {
    std::string points, bytes;
    ASSERT_TRUE(quortest::compileTwins(c.rules, points, bytes)) << c.rules;
    EXPECT_EQ(quortest::scanBytes(bytes, c.text, c.lookahead), c.tokens) << c.rules << c.text;
    EXPECT_EQ(quortest::scanPoints(points, c.text, c.lookahead), c.tokens) << c.rules << c.text;
  }
}

}  // namespace

namespace {

// The walk's end is settled over the tables as they are, whatever their
// arrays: a load that fails keeps what it applied, and a scan of it must
// read no further than they hold (the sanitizers watch it), here a group
// whose EdgeS list is shorter than its EdgeC list.
TEST(Utf8Bytes, SettlingAWalkReadsOnlyTheTable) {
  const std::string table =
      "# alphabet: utf8-bytes\nGroup\nName=g\n U\n A\nFlags\n0\n0\nStaEdg\n0\n3\nStaFin\n0\n0\n"
      "EdgeC\n196\n195\n1\n1\nEdgeS\n0\n2\n0\n";
  struct Derived : quor::CQuorScanner {
    using CQuorScanner::CQuorScanner;
  };
  for (bool lookahead : {false, true}) {
    Derived s(lookahead);  // the general walk, a character at a time
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.loadTableString(table));
    testing::internal::GetCapturedStderr();
    for (const char* text : {"\xC3" "A", "\xC3\xA9", "\xC3"}) {
      quor::CQuorStringStream in(text);
      s.scanStream(&in);
      int tokens = 0;
      while (s.nextToken() && !s.eos() && ++tokens < 10) {
      }
      EXPECT_TRUE(s.eos()) << text;
    }
  }
}

}  // namespace
