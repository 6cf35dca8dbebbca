// The table compiler over code points: \u{...} escapes, UTF-8 in expressions
// under %option utf8, '.' and negated classes covering the surrogate
// escapes, and the exact message of each mistake.

#include <gtest/gtest.h>

#include "CheckedTable.h"
#include "Utf8Twins.h"

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(TableGenUtf8, MistakesNameWhereAndWhat) {
  struct {
    std::string rules;
    std::string message;
  } cases[] = {
      {"A \\u{110000}", "t.rules:1:3: error: code point above 0x10FFFF"},
      {"A a\\u{FFFFFFFFFFFF}", "t.rules:1:4: error: code point above 0x10FFFF"},
      {"A \\u{3B1}", "t.rules:1:3: error: code point above 0xFF in a byte table (add %option utf8)"},
      {"A [a-\\u{100}]", "t.rules:1:6: error: code point above 0xFF in a byte table (add %option utf8)"},
      {"%option utf8\nA \\u3B1", "t.rules:2:5: error: expected '{' after '\\u'"},
      {"%option utf8\nA \\u{}", "t.rules:2:6: error: expected hex digits and '}' in '\\u{...}'"},
      {"%option utf8\nA \\u{3B1", "t.rules:2:9: error: expected hex digits and '}' in '\\u{...}'"},
      {"%option utf8\nA \\u{0}", "t.rules:2:3: error: the code point 0 never matches (it ends every stream)"},
      {"%option utf8\nA \xCE", "t.rules:2:3: error: malformed UTF-8 in the expression"},
      {"%option utf8\nA x\xED\xA0\x80", "t.rules:2:4: error: malformed UTF-8 in the expression"},
      {"%option utf8\nA [\xCF\x89-\xCE\xB1]",
       "t.rules:2:4: error: class range '\xCF\x89-\xCE\xB1' is out of order"},
      {"%option wide", "t.rules:1:9: error: unknown option 'wide' (expected utf8 or codepoints)"},
      {"%option utf8 x", "t.rules:1:14: error: expected the end of the line after the option"},
      {"A a\n%option utf8", "t.rules:2:1: error: %option utf8 must come before the first rule or definition"},
      {"%define d a\n%option utf8", "t.rules:2:1: error: %option utf8 must come before the first rule or definition"},
  };
  for (const auto& c : cases) {
    quor::CQuorTableGen gen;
    EXPECT_FALSE(gen.compile(c.rules, "t.rules")) << c.rules;
    EXPECT_EQ(gen.messages(), std::vector<std::string>{c.message}) << c.rules;
  }
}

// The token names with the code-point table, the byte table checked
// against it (see Utf8Twins.h).
std::vector<std::string> namesOf(const std::string& rules, const std::string& text) {
  return quortest::utf8Names(rules, text);
}

// With the alphabet the code points, every character and every escaped byte
// of malformed input is matched by '.' and by a negated class: nothing is
// left to token 0.
TEST(TableGenUtf8, DotAndNegatedClassesCoverTheEscapes) {
  const std::string text = "a\xCE\xB1\xF0\x9F\x98\x80\xFF\xC3\xED\xA0\x80z";
  EXPECT_EQ(namesOf("%option utf8\nAny .\n", text), std::vector<std::string>(9, "Any"));
  EXPECT_EQ(namesOf("%option utf8\nNotB [^b]\n", text), std::vector<std::string>(9, "NotB"));
  // The escapes alone, by their range.
  EXPECT_EQ(namesOf("%option utf8\nBad [\\u{DC80}-\\u{DCFF}]+\nOk [^\\u{DC80}-\\u{DCFF}]+\n", text),
            (std::vector<std::string>{"Ok", "Bad", "Ok"}));
}

// The same code point written three ways, in a class and alone.
TEST(TableGenUtf8, EscapesAndLiteralsAreTheSameCodePoint) {
  struct {
    const char* expr;
    const char* third;  // the token of the last character, rho
  } cases[] = {
      {"\\u{3C0}", "Other"},
      {"\xCF\x80", "Other"},
      {"[\\u{3BF}-\\u{3C1}]", "Pi"},
      {"[\xCE\xBF-\xCF\x81]", "Pi"},
  };
  for (const auto& c : cases) {
    std::string rules = std::string("%option utf8\nPi ") + c.expr + "\nOther .\n";
    EXPECT_EQ(namesOf(rules, "\xCF\x80x\xCF\x81"), (std::vector<std::string>{"Pi", "Other", c.third}))
        << c.expr;
  }
  // Without the option a wide table (setMaxCode) takes \u{...} too.
  quor::CQuorTableGen gen;
  gen.setMaxCode(quor::CQuorTableGen::UNICODE_MAX);
  EXPECT_TRUE(quortest::compileChecked(gen, "Pi \\u{3C0}\n", "t.rules"));
}

// What makes a table one for code points, read as the loader reads lines.
TEST(TableGenUtf8, CodePointTablesAreRecognised) {
  const std::string byteTable = "Name=a\n Unknown\n A\nFlags\n0\n0\nStaEdg\n0\n3\n"
                                "StaFin\n0\n1\nEdgeC\n98\n97\n1\n1\nEdgeS\n0\n2\n0\n0\n";
  struct {
    std::string table;
    bool codePoints;
  } cases[] = {
      {byteTable, false},
      {"# alphabet: utf8\n" + byteTable, true},  // written before tables over UTF-8 bytes
      {"# alphabet: code-points\n" + byteTable, true},
      {"# alphabet: utf8-bytes\n" + byteTable, false},
      {"# Generated\n# alphabet: utf8\n" + byteTable, true},
      {"# alphabet: utf8\r\n" + byteTable, false},   // not the line the compiler writes
      {"# alphabet: utf8 \n" + byteTable, false},
      {byteTable + "# alphabet: utf8", false},       // a last line without its end is ignored
      {"Name=a\nEdgeC\n256\n1\nEdgeS\n0\n0\n", false},  // a byte table's "none" edge
      {"Name=a\nEdgeC\n257\n1\nEdgeS\n0\n0\n", true},
      {"Name=a\nEdgeC\n1114112\n1\nEdgeS\n0\n0\n", true},
      {"Name=a\nEdgeS\n300\nEdgeC\n1\n", false},  // a large number outside EdgeC
      {"Name=a\nEdgeC \n300\n", false},              // an unknown section, dropped
      {"Group\nName=g\nEdgeC\n1\nDyck\nName=d\nEdgeC\n70000\n1\n", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quor::CQuorTableGen::isCodePointTable(c.table), c.codePoints) << c.table;
  // The compiler marks a code-point table, also when no edge is above 0xFF;
  // %option utf8 tables are over bytes, and say so.
  struct {
    const char* rules;
    const char* alphabet;
    bool codePoints;
  } compiled[] = {
      {"%option codepoints\nA [a-z]+\n", "code-points", true},
      {"%option utf8\nA [a-z]+\n", "utf8-bytes", false},
      {"A [a-z]+\n", "bytes", false},
  };
  for (const auto& c : compiled) {
    quor::CQuorTableGen gen;
    ASSERT_TRUE(gen.compile(c.rules, "t.rules"));
    EXPECT_EQ(gen.table().find(std::string("\n# alphabet: ") + c.alphabet + "\n# lookahead: not needed\nName=t\n"),
              gen.table().find('\n'))
        << c.rules;
    EXPECT_EQ(quor::CQuorTableGen::isCodePointTable(gen.table()), c.codePoints) << c.rules;
  }
}

}  // namespace
