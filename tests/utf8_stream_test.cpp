// CQuorUtf8Stream: well-formed sequences of every length and their bounds,
// every class of malformed input as surrogate escapes, the way back to the
// original bytes, sequences split across a file stream's buffer, and
// columns in characters when a table scans the decoded text.

#include <gtest/gtest.h>

#include "CheckedTable.h"

#include <random>

#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "TableBuilder.h"

using quortest::scannerText;

namespace {

// What the stream delivers up to its end.
std::vector<int> codes(quor::CQuorStream& s) {
  std::vector<int> out;
  for (int c; (c = s.sgetc()) != 0 && out.size() < 1000;) out.push_back(c);
  return out;
}

std::vector<int> decode(const std::string& bytes) {
  quor::CQuorUtf8Stream s(bytes);
  return codes(s);
}

std::wstring wide(const std::vector<int>& cs) {
  std::wstring w;
  for (int c : cs) w += static_cast<wchar_t>(c);
  return w;
}

const int E = 0xDC00;  // E + byte: the escape of a malformed byte

struct Case {
  const char* what;
  std::string bytes;
  std::vector<int> codes;
};

const Case kWellFormed[] = {
    {"ASCII", "az~\x7F", {'a', 'z', '~', 0x7F}},
    {"2 bytes, lowest", "\xC2\x80", {0x80}},
    {"2 bytes", "\xC3\xA9", {0xE9}},
    {"2 bytes, highest", "\xDF\xBF", {0x7FF}},
    {"3 bytes, lowest", "\xE0\xA0\x80", {0x800}},
    {"3 bytes", "\xE2\x82\xAC", {0x20AC}},
    {"3 bytes, below the surrogates", "\xED\x9F\xBF", {0xD7FF}},
    {"3 bytes, above the surrogates", "\xEE\x80\x80", {0xE000}},
    {"3 bytes, highest", "\xEF\xBF\xBF", {0xFFFF}},
    {"4 bytes, lowest", "\xF0\x90\x80\x80", {0x10000}},
    {"4 bytes", "\xF0\x9D\x84\x9E", {0x1D11E}},
    {"4 bytes, highest", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
    {"mixed", "a\xCE\xB1\xE4\xB8\xAD\xF0\x9F\x98\x80z", {'a', 0x3B1, 0x4E2D, 0x1F600, 'z'}},
};

const Case kMalformed[] = {
    {"stray continuation", "\x80", {E + 0x80}},
    {"stray continuations between letters", "a\x80\xBF" "b", {'a', E + 0x80, E + 0xBF, 'b'}},
    {"C0 and C1 never lead", "\xC0\xAF\xC1\xBF", {E + 0xC0, E + 0xAF, E + 0xC1, E + 0xBF}},
    {"overlong 3 bytes", "\xE0\x80\xAF", {E + 0xE0, E + 0x80, E + 0xAF}},
    {"overlong 3 bytes, highest", "\xE0\x9F\xBF", {E + 0xE0, E + 0x9F, E + 0xBF}},
    {"overlong 4 bytes", "\xF0\x80\x80\xAF", {E + 0xF0, E + 0x80, E + 0x80, E + 0xAF}},
    {"overlong 4 bytes, highest", "\xF0\x8F\xBF\xBF", {E + 0xF0, E + 0x8F, E + 0xBF, E + 0xBF}},
    {"surrogate, lowest", "\xED\xA0\x80", {E + 0xED, E + 0xA0, E + 0x80}},
    {"surrogate, highest", "\xED\xBF\xBF", {E + 0xED, E + 0xBF, E + 0xBF}},
    {"above 0x10FFFF after F4", "\xF4\x90\x80\x80", {E + 0xF4, E + 0x90, E + 0x80, E + 0x80}},
    {"above 0x10FFFF, F5 lead", "\xF5\x80\x80\x80", {E + 0xF5, E + 0x80, E + 0x80, E + 0x80}},
    {"F8 to FF never lead", "\xF8\xFE\xFF", {E + 0xF8, E + 0xFE, E + 0xFF}},
    {"truncated at the end, 2 of 3", "a\xE2\x82", {'a', E + 0xE2, E + 0x82}},
    {"truncated at the end, 3 of 4", "\xF0\x9D\x84", {E + 0xF0, E + 0x9D, E + 0x84}},
    {"truncated at the end, lead alone", "\xC3", {E + 0xC3}},
    {"truncated by ASCII", "\xE2\x82" "a", {E + 0xE2, E + 0x82, 'a'}},
    {"truncated by a new lead", "\xC3\xC3\xA9", {E + 0xC3, 0xE9}},
    {"4 bytes cut by 3 bytes", "\xF0\x9D\xE2\x82\xAC", {E + 0xF0, E + 0x9D, 0x20AC}},
    {"cut by a lead that is cut too", "\xF0\x9D\xE2\x82" "b", {E + 0xF0, E + 0x9D, E + 0xE2, E + 0x82, 'b'}},
    {"too many continuations", "\xC3\xA9\xA9", {0xE9, E + 0xA9}},
};

TEST(Utf8Stream, WellFormedSequences) {
  for (const Case& c : kWellFormed) EXPECT_EQ(decode(c.bytes), c.codes) << c.what;
}

TEST(Utf8Stream, MalformedBytesBecomeOneEscapeEach) {
  for (const Case& c : kMalformed) EXPECT_EQ(decode(c.bytes), c.codes) << c.what;
}

TEST(Utf8Stream, EncodeGivesBackTheOriginalBytes) {
  auto roundTrip = [](const Case& c) {
    std::string back = "kept:";
    EXPECT_TRUE(quor::CQuorUtf8Stream::encode(wide(decode(c.bytes)), back));
    EXPECT_EQ(back, "kept:" + c.bytes) << c.what;
  };
  for (const Case& c : kWellFormed) roundTrip(c);
  for (const Case& c : kMalformed) roundTrip(c);
}

TEST(Utf8Stream, EncodeReplacesWhatUtf8CannotHold) {
  std::wstring w;
  for (int c : {0xD800, 0xDBFF, 0xDC7F, 0xDD00, 0xDFFF, 0x110000, -5}) w += static_cast<wchar_t>(c);
  std::string out;
  ASSERT_TRUE(quor::CQuorUtf8Stream::encode(w, out));
  std::string want;
  for (int i = 0; i < 7; ++i) want += "\xEF\xBF\xBD";
  EXPECT_EQ(out, want);
}

TEST(Utf8Stream, EndsAtNulAndStaysAtTheEnd) {
  quor::CQuorUtf8Stream s(std::string("\xCE\xB1\0\xCE\xB2", 5));
  EXPECT_EQ(s.sgetc(), 0x3B1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.sgetc(), 0);
  EXPECT_TRUE(s.unicode());
  EXPECT_EQ(s.getFile(), "");
  // A lead byte cut by the NUL is an escape, and the NUL still ends it.
  EXPECT_EQ(decode(std::string("\xE2\x82\0z", 4)), (std::vector<int>{E + 0xE2, E + 0x82}));
}

// A temporary file holding content.
struct TempFile {
  explicit TempFile(const std::string& content) {
    path = ::testing::TempDir() + "quor_utf8_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter++) + ".txt";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string path;
  static int counter;
};
int TempFile::counter = 0;

// Over a file stream, every buffer size splits the sequences somewhere, the
// 4-byte ones included; the code points are those decoded from the string.
TEST(Utf8Stream, SequencesSplitAcrossTheFileBuffer) {
  std::string text = "a\xF0\x9D\x84\x9E" "b\xE2\x82\xAC\xCE\xB1\xF0\x9F\x98\x80\xE2\x82" "c\x80";
  std::vector<int> want = decode(text);
  ASSERT_EQ(want.size(), 10u);
  TempFile f(text);
  for (size_t buffer = 1; buffer <= 8; ++buffer) {
    quor::CQuorFileStream file(f.path, buffer);
    quor::CQuorUtf8Stream s(file);
    EXPECT_EQ(codes(s), want) << "buffer " << buffer;
    EXPECT_EQ(s.getFile(), file.getFile());
  }
}

TEST(Utf8Stream, OverANarrowStreamItEndsWhereTheSourceEnds) {
  quor::CQuorStringStream source(std::string("\xC3\xA9x\xC3", 4));
  quor::CQuorUtf8Stream s(source);
  EXPECT_EQ(codes(s), (std::vector<int>{0xE9, 'x', E + 0xC3}));
  EXPECT_EQ(s.sgetc(), 0);
}

// A token as the tests compare it: the text back in its original bytes.
struct WTok {
  std::string name;
  std::string bytes;
  long line;
  long col;
  bool operator==(const WTok& o) const {
    return name == o.name && bytes == o.bytes && line == o.line && col == o.col;
  }
};
std::ostream& operator<<(std::ostream& os, const WTok& t) {
  return os << "{" << t.name << " '" << t.bytes << "' " << t.line << ":" << t.col << "}";
}

std::vector<WTok> scanWide(quor::CQuorScanner& scanner, quor::CQuorStream& stream) {
  std::set<int> skip;
  std::vector<WTok> out;
  scanner.scanStream(&stream, skip);
  while (out.size() < 100 && scanner.nextToken()) {
    std::string name, narrow;
    std::wstring text;
    EXPECT_FALSE(scanner.currentToken(name, narrow));  // a wide stream
    if (!scanner.currentToken(name, text)) break;
    if (scanner.eos()) text.clear();
    std::string bytes;
    EXPECT_TRUE(quor::CQuorUtf8Stream::encode(text, bytes));
    out.push_back({name, bytes, scanner.getLine(), scanner.getCol()});
    if (scanner.eos()) break;
  }
  return out;
}

// A table over code points: the columns count characters, a malformed byte
// is a character a class can match, and its token's text encodes back to the
// input's bytes.
TEST(Utf8Stream, ColumnsCountCharactersInAScan) {
  const std::string table = scannerText(
      "words", {{"Unknown", ""}, {"Word", "[^ \n]+"}, {"Blank", " +", quor::SCN_FLG_IgnoreToken}, {"NL", "\n"}});
  const std::string text = "\xCE\xB1\xCE\xB2\xCE\xB3 \xE4\xB8\xAD\n\xF0\x9F\x98\x80x a\xFF" "b";
  quor::CQuorScanner scanner(false);
  ASSERT_TRUE(scanner.loadTableString(table));
  quor::CQuorUtf8Stream stream(text);
  std::vector<WTok> want = {
      {"Word", "\xCE\xB1\xCE\xB2\xCE\xB3", 1, 1},
      {"Word", "\xE4\xB8\xAD", 1, 5},
      {"NL", "\n", 1, 6},
      {"Word", "\xF0\x9F\x98\x80x", 2, 1},
      {"Word", "a\xFF" "b", 2, 4},  // the escape of 0xFF is one character
      {"[EOF]", "", 2, 7},
  };
  EXPECT_EQ(scanWide(scanner, stream), want);
}

// Identifiers in Greek and CJK letters from rules over code points: each
// letter is one column, and a malformed byte is a token of its own kind.
TEST(Utf8Stream, GreekAndCjkIdentifiersFromRules) {
  const char* rules =
      "%option codepoints\n"
      "%define letter [A-Za-z_\\u{391}-\\u{3A9}\xCE\xB1-\xCF\x89\\u{4E00}-\\u{9FFF}]\n"
      "Ident  {letter}({letter}|[0-9])*\n"
      "Number [0-9]+\n"
      "Op     [=+]\n"
      "Bad    [\\u{DC80}-\\u{DCFF}]\n"
      "Blank  [ \\n]+  ignore\n";
  quor::CQuorTableGen gen;
  ASSERT_TRUE(quortest::compileChecked(gen, rules, "ids.rules")) << gen.messages()[0];
  quor::CQuorScanner scanner(false);
  ASSERT_TRUE(scanner.loadTableString(gen.table()));
  // "αβγ = 变量1 + Δx\n  λ 42 <FF>中"
  const std::string text =
      "\xCE\xB1\xCE\xB2\xCE\xB3 = \xE5\x8F\x98\xE9\x87\x8F" "1 + \xCE\x94x\n"
      "  \xCE\xBB 42 \xFF\xE4\xB8\xAD";
  quor::CQuorUtf8Stream stream(text);
  std::vector<WTok> want = {
      {"Ident", "\xCE\xB1\xCE\xB2\xCE\xB3", 1, 1},
      {"Op", "=", 1, 5},
      {"Ident", "\xE5\x8F\x98\xE9\x87\x8F" "1", 1, 7},
      {"Op", "+", 1, 11},
      {"Ident", "\xCE\x94x", 1, 13},
      {"Ident", "\xCE\xBB", 2, 3},
      {"Number", "42", 2, 5},
      {"Bad", "\xFF", 2, 8},
      {"Ident", "\xE4\xB8\xAD", 2, 9},
      {"[EOF]", "", 2, 10},
  };
  EXPECT_EQ(scanWide(scanner, stream), want);
}


// A derived scanner reads every character through the virtual operations;
// the plain one walks ASCII runs in place. On random text of ASCII,
// multibyte and malformed bytes, over a string and over a narrow source,
// in both modes, they must agree on every token, its text and position.
struct GeneralScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

TEST(Utf8Stream, PlainWalkAgreesWithTheGeneralOne) {
  // Tokens that need lookahead to fall back ("a-" before a letter, "1e"
  // without digits), multibyte letters inside ASCII runs and at their ends.
  const char* rules =
      "%option utf8\n"
      "Ident  [a-z\xCE\xB1-\xCF\x89]+\n"
      "Range  [a-z]+-[a-z]+\n"
      "Num    [0-9]+(e[0-9]+)?\n"
      "Str    \\\"[^\"\\n]*\\\"\n"
      "Bad    [\\u{DC80}-\\u{DCFF}]\n"
      "Blank  [ \\n]+  ignore\n";
  quor::CQuorTableGen gen;
  ASSERT_TRUE(quortest::compileChecked(gen, rules, "mixed.rules")) << gen.messages()[0];
  const char* pieces[] = {"a", "b", "-", "1", "e", "9", " ", "\n", "\"", "\xCE\xB1",
                          "\xCF\x89", "\xE4\xB8\xAD", "\xFF", "\xCE", "\x80", "x-", "z"};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    for (bool lookahead : {false, true}) {
      quor::CQuorScanner plain(lookahead);
      GeneralScanner general(lookahead);
      ASSERT_TRUE(plain.loadTableString(gen.table()));
      ASSERT_TRUE(general.loadTableString(gen.table()));
      quor::CQuorUtf8Stream a(text), b(text);
      const std::vector<WTok> want = scanWide(general, b);
      EXPECT_EQ(scanWide(plain, a), want) << "text '" << text << "' lookahead " << lookahead;
      // Offsets and lengths, in code points, token by token.
      quor::CQuorUtf8Stream c(text), d(text);
      plain.scanStream(&c, {});
      general.scanStream(&d, {});
      for (size_t k = 0; k <= text.size() + 1; ++k) {
        ASSERT_TRUE(plain.nextToken());
        ASSERT_TRUE(general.nextToken());
        EXPECT_EQ(plain.tokenOffset(), general.tokenOffset()) << "'" << text << "' token " << k;
        EXPECT_EQ(plain.tokenLength(), general.tokenLength()) << "'" << text << "' token " << k;
        EXPECT_EQ(plain.tokenWideText(), general.tokenWideText());
        if (plain.eos()) break;
      }
      quor::CQuorStringStream bytes(text);
      quor::CQuorUtf8Stream over(bytes);
      EXPECT_EQ(scanWide(plain, over), want) << "over a source: '" << text << "'";
    }
  }
}

}  // namespace
