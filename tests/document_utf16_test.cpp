// The document's positions in UTF-16 units, as editors speaking the
// Language Server Protocol give them: a table of cases over ASCII, 2-, 3-
// and 4-byte characters, malformed bytes, CR LF, empty lines, the ends of
// lines and offsets past the end; and, on random texts of many pieces with
// lines longer than a piece, under random edits that make and break
// characters, every answer against the characters CQuorUtf8Stream decodes.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <quor/QuorDocument.h>
#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include "TableBuilder.h"

namespace {

// A table over bytes; the positions do not depend on it.
quor::CQuorScanner wordTable() {
  quor::CQuorScanner s(false);
  EXPECT_TRUE(s.loadTableString(quortest::scannerText(
      "w", {{"U", ""}, {"W", "[a-z]+"}, {"N", "\n"}}, 0xFF)));
  return s;
}

struct Position {
  long line, character;
  bool operator==(const Position& o) const { return line == o.line && character == o.character; }
};

std::ostream& operator<<(std::ostream& os, const Position& p) {
  return os << p.line << ":" << p.character;
}

// What the protocol's client sees: the characters of the UTF-8 stream, each
// as many units as it has in UTF-16, the bytes of each found by encoding
// it again. Texts without NUL bytes (the stream ends at one).
struct Expected {
  std::vector<Position> at;               // per offset, 0 to size
  std::vector<std::vector<long>> offset;  // per line, per unit: the offset of its character
  std::vector<long> end;                  // per line: the offset of its end

  explicit Expected(const std::string& text) {
    quor::CQuorUtf8Stream in(text);
    long off = 0, line = 0, units = 0;
    offset.emplace_back();
    std::string bytes;
    for (int c; (c = in.sgetc()) != 0;) {
      bytes.clear();
      EXPECT_TRUE(quor::CQuorUtf8Stream::encode(std::wstring(1, static_cast<wchar_t>(c)), bytes));
      for (size_t k = 0; k < bytes.size(); ++k) at.push_back({line, units});
      if (c == '\n') {
        end.push_back(off);
        offset.emplace_back();
        ++line;
        units = 0;
      } else {
        for (int u = c > 0xFFFF ? 2 : 1; u > 0; --u) offset.back().push_back(off);
        units += c > 0xFFFF ? 2 : 1;
      }
      off += static_cast<long>(bytes.size());
    }
    EXPECT_EQ(off, static_cast<long>(text.size()));
    at.push_back({line, units});
    end.push_back(off);
  }
};

Position positionOf(const quor::CQuorDocument& doc, long offset) {
  Position p{-7, -7};
  EXPECT_TRUE(doc.utf16Position(offset, p.line, p.character)) << offset;
  return p;
}

// The offsets and the lines given, against the stream's characters: for
// each line its units (on a long line the first and last twenty and twenty
// between) and two past its end.
void expectPositions(const quor::CQuorDocument& doc, const std::string& text,
                     const std::vector<long>& offsets, const std::vector<long>& lines) {
  const Expected want(text);
  ASSERT_EQ(doc.lines(), static_cast<long>(want.offset.size()));
  for (long o : offsets) ASSERT_EQ(positionOf(doc, o), want.at[static_cast<size_t>(o)]) << "offset " << o;
  for (long l : lines) {
    const std::vector<long>& units = want.offset[static_cast<size_t>(l)];
    const long n = static_cast<long>(units.size());
    for (long u = 0; u <= n + 1; u += u < 20 || u > n - 20 ? 1 : std::max(1L, n / 20)) {
      const long expected = u < static_cast<long>(units.size()) ? units[static_cast<size_t>(u)]
                                                                 : want.end[static_cast<size_t>(l)];
      ASSERT_EQ(doc.offsetOfUtf16(l, u), expected) << "line " << l << ", unit " << u;
    }
  }
  long line = -1, character = -1;
  ASSERT_FALSE(doc.utf16Position(-1, line, character));
  ASSERT_FALSE(doc.utf16Position(doc.size() + 1, line, character));
  ASSERT_EQ(line, -1);
  ASSERT_EQ(character, -1);
  ASSERT_EQ(doc.offsetOfUtf16(doc.lines(), 0), doc.size());
}

std::vector<long> upTo(long n) {
  std::vector<long> v;
  for (long k = 0; k < n; ++k) v.push_back(k);
  return v;
}

TEST(DocumentUtf16, PositionsOfOffsets) {
  struct {
    const char* what;
    std::string text;
    long offset;
    Position want;
  } cases[] = {
      {"ASCII", "ab\ncd", 4, {1, 1}},
      {"ASCII, the end", "ab\ncd", 5, {1, 2}},
      {"the line feed ends its line", "ab\ncd", 2, {0, 2}},
      {"after the line feed", "ab\ncd", 3, {1, 0}},
      {"after a 2-byte character", "a\xC3\xA9" "b", 3, {0, 2}},
      {"inside a 2-byte character", "a\xC3\xA9" "b", 2, {0, 1}},
      {"after a 3-byte character", "\xE2\x82\xAC" "x", 3, {0, 1}},
      {"inside a 3-byte character", "\xE2\x82\xAC" "x", 2, {0, 0}},
      {"after a 4-byte character: two units", "\xF0\x9F\x98\x80" "x", 4, {0, 2}},
      {"inside a 4-byte character", "\xF0\x9F\x98\x80" "x", 3, {0, 0}},
      {"a stray byte is one unit", "\xFF\x80" "a", 2, {0, 2}},
      {"a cut sequence: one unit a byte", "\xE2\x82" "a", 2, {0, 2}},
      {"a surrogate's bytes", "\xED\xA0\x80" "a", 3, {0, 3}},
      {"an overlong form", "\xC0\xAF" "a", 2, {0, 2}},
      {"cut by the end", "a\xF0\x9F\x98", 4, {0, 4}},
      {"a carriage return is a character", "a\r\nb", 2, {0, 2}},
      {"after CR LF", "a\r\nb", 3, {1, 0}},
      {"a lone carriage return ends no line", "a\rb", 3, {0, 3}},
      {"empty lines", "\n\n", 1, {1, 0}},
      {"empty lines, the end", "\n\n", 2, {2, 0}},
      {"a NUL byte is a character", std::string("a\0b", 3), 2, {0, 2}},
      {"the empty text", "", 0, {0, 0}},
  };
  const quor::CQuorScanner table = wordTable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quor::CQuorDocument doc(table);
    ASSERT_TRUE(doc.setText(c.text));
    EXPECT_EQ(positionOf(doc, c.offset), c.want);
    if (c.text.find('\0') == std::string::npos)
      expectPositions(doc, c.text, upTo(doc.size() + 1), upTo(doc.lines()));
  }
}

TEST(DocumentUtf16, OffsetsOfPositions) {
  struct {
    const char* what;
    std::string text;
    long line, character, want;
  } cases[] = {
      {"ASCII", "ab\ncd", 1, 1, 4},
      {"the start of a line", "ab\ncd", 1, 0, 3},
      {"the end of a line is its line feed", "ab\ncd", 0, 2, 2},
      {"past the end of a line", "ab\ncd", 0, 9, 2},
      {"past the end of the last line", "ab\ncd", 1, 9, 5},
      {"a line past the last", "ab\ncd", 2, 0, 5},
      {"a 2-byte character", "a\xC3\xA9" "b", 0, 2, 3},
      {"a 3-byte character", "\xE2\x82\xAC" "x", 0, 1, 3},
      {"after a 4-byte character", "\xF0\x9F\x98\x80" "x", 0, 2, 4},
      {"between the two units of a 4-byte character", "\xF0\x9F\x98\x80" "x", 0, 1, 0},
      {"malformed bytes, one unit each", "\xFF\x80\xE2\x82" "a", 0, 4, 4},
      {"past the end of a CR LF line: between CR and LF", "a\r\nb", 0, 5, 2},
      {"an empty line", "\n\n", 1, 3, 1},
      {"the empty last line", "\n\n", 2, 0, 2},
      {"a negative line", "ab", -1, 0, -1},
      {"a negative character", "ab", 0, -1, -1},
      {"the empty text", "", 0, 4, 0},
  };
  const quor::CQuorScanner table = wordTable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quor::CQuorDocument doc(table);
    ASSERT_TRUE(doc.setText(c.text));
    EXPECT_EQ(doc.offsetOfUtf16(c.line, c.character), c.want);
  }
}

// Before any text, and for a refused scanner, the text is empty.
TEST(DocumentUtf16, NoText) {
  quor::CQuorScanner wide(false);
  ASSERT_TRUE(wide.loadTableString(quortest::scannerText("w", {{"U", ""}, {"W", "[a-z\\u{3B1}]+"}})));
  for (const quor::CQuorScanner& s : {wordTable(), wide}) {
    quor::CQuorDocument doc(s);
    EXPECT_EQ(doc.lines(), 1);
    EXPECT_EQ(positionOf(doc, 0), (Position{0, 0}));
    EXPECT_EQ(doc.offsetOfUtf16(0, 3), 0);
    EXPECT_EQ(doc.offsetOfUtf16(5, 0), 0);
    long line = -1, character = -1;
    EXPECT_FALSE(doc.utf16Position(1, line, character));
  }
}

// Random pieces of text: characters of each length, malformed bytes, the
// halves of sequences (which edits then join or split), line feeds and
// carriage returns.
std::string randomText(std::mt19937& rng, size_t pieces) {
  static const char* const kBits[] = {
      "a", "bc", " ", "\n", "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
      "\x80", "\xC3", "\xA9", "\xE2\x82", "\xF0\x9F", "\x98\x80", "\xED\xA0\x80", "\xC0\xAF",
      "\xF4\x90\x80\x80", "\xE0\x9F\xBF", "abcdefghij"};
  std::string t;
  for (size_t k = 0; k < pieces; ++k) t += kBits[rng() % (sizeof kBits / sizeof *kBits)];
  return t;
}

// Offsets to probe: random ones, those around the edit, and those around
// every multiple of 4096 (where the text's pieces started).
std::vector<long> probes(std::mt19937& rng, const std::string& text, long at) {
  const long n = static_cast<long>(text.size());
  std::vector<long> v{0, n};
  for (int k = 0; k < 200; ++k) v.push_back(static_cast<long>(rng() % (n + 1)));
  if (n <= 400) v = upTo(n + 1);
  for (long d = -5; d <= 12; ++d) v.push_back(at + d);
  for (long b = 4096; b <= n; b += 4096)
    for (long d = -4; d <= 4; ++d) v.push_back(b + d);
  std::vector<long> in;
  for (long o : v)
    if (o >= 0 && o <= n) in.push_back(o);
  return in;
}

// Edits that make a character of bytes around them, or break one, also
// where the document's pieces meet (the text's first piece holds 4096
// bytes): the counts of the bytes up to three before and after the edit
// change with it.
TEST(DocumentUtf16, EditsThatJoinAndBreakCharacters) {
  struct {
    const char* what;
    std::string text;
    long at, removed;
    std::string inserted;
  } cases[] = {
      {"the last byte of a 4-byte character", "a\xF0\x9F\x98", 4, 0, "\x80"},
      {"a 4-byte lead before stray bytes", "\x9F\x98\x80" "b", 0, 0, "\xF0"},
      {"the last byte of a 4-byte character removed", "a\xF0\x9F\x98\x80" "b", 4, 1, ""},
      {"the lead of a 4-byte character removed", "a\xF0\x9F\x98\x80" "b", 1, 1, ""},
      {"a letter inside a 3-byte character", "a\xE2\x82\xAC" "b", 2, 0, "z"},
      {"a 2-byte character from two halves", "x\xC3" "yy\xA9", 2, 2, ""},
      {"a line feed inside a 2-byte character", "\xC3\xA9", 1, 0, "\n"},
  };
  const quor::CQuorScanner table = wordTable();
  std::mt19937 rng(11);
  for (const auto& c : cases)
    for (long before : {0L, 4092L, 4093L, 4094L, 4095L, 4096L}) {
      SCOPED_TRACE(std::string(c.what) + ", after " + std::to_string(before) + " bytes");
      const std::string head(static_cast<size_t>(before), 'a');
      std::string text = head + c.text + std::string(before > 0 ? 8192 : 0, 'b');
      quor::CQuorDocument doc(table);
      ASSERT_TRUE(doc.setText(text));
      ASSERT_TRUE(doc.edit(before + c.at, c.removed, c.inserted));
      text.replace(static_cast<size_t>(before + c.at), static_cast<size_t>(c.removed), c.inserted);
      expectPositions(doc, text, probes(rng, text, before + c.at), upTo(doc.lines()));
    }
}

TEST(DocumentUtf16, RandomTextsAndEditsAgainstTheStream) {
  const quor::CQuorScanner table = wordTable();
  std::mt19937 rng(5);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Round 1: one line over many pieces.
    std::string text = randomText(rng, round == 0 ? 40 : 9000);
    if (round == 1)
      for (char& c : text)
        if (c == '\n') c = ' ';
    quor::CQuorDocument doc(table);
    ASSERT_TRUE(doc.setText(text));
    for (int n = 0; n < 60; ++n) {
      const long size = static_cast<long>(text.size());
      // Near a piece's boundary half of the time.
      long at = static_cast<long>(rng() % (size + 1));
      if (rng() % 2 == 0 && size > 4096) at = std::min(size, 4096L * (1 + static_cast<long>(rng() % (size / 4096))) - 3 + static_cast<long>(rng() % 7));
      // Now and then more than a piece is removed or inserted.
      const unsigned kind = rng() % 16;
      const long removed = std::min(size - at, static_cast<long>(rng() % (kind == 0 ? 12000 : 6)));
      std::string inserted = randomText(rng, rng() % 4);
      if (kind == 1) inserted = std::string(9000, 'x') + "\n";
      if (round == 1)
        for (char& c : inserted)
          if (c == '\n') c = ' ';
      ASSERT_TRUE(doc.edit(at, removed, inserted));
      text.replace(static_cast<size_t>(at), static_cast<size_t>(removed), inserted);
      ASSERT_EQ(doc.size(), static_cast<long>(text.size()));
      const std::vector<long> offsets = probes(rng, text, at);
      // The lines of the probes, the first and the last.
      std::vector<long> lines{0, doc.lines() - 1};
      for (size_t k = 0; k < offsets.size(); k += 10) lines.push_back(positionOf(doc, offsets[k]).line);
      SCOPED_TRACE("edit " + std::to_string(n) + " at " + std::to_string(at));
      expectPositions(doc, text, offsets, round == 1 ? std::vector<long>{0} : lines);
      if (::testing::Test::HasFatalFailure()) return;
      // Round trips: the offset of an offset's position is the offset, or
      // the start of the character it is in.
      for (long o : offsets) {
        const Position p = positionOf(doc, o);
        const long back = doc.offsetOfUtf16(p.line, p.character);
        ASSERT_LE(back, o);
        ASSERT_GE(back, o - 3);
        ASSERT_EQ(positionOf(doc, back), p);
      }
    }
  }
}

}  // namespace
