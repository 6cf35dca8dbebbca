// Named classes in expressions: POSIX bracket classes (C locale, every
// mode) and Unicode property classes under %option utf8, checked against
// the C library and against code points whose properties the Unicode
// Standard fixes, with the exact message of each mistake.

#include <gtest/gtest.h>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

#include "Utf8Twins.h"

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

std::string utf8(long c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The token names of a scan of text (through the UTF-8 stream when the
// rules say %option utf8, with the byte table checked against it, see
// Utf8Twins.h), one per token, up to the end.
std::vector<std::string> namesOf(const std::string& rules, const std::string& text) {
  if (rules.compare(0, 12, "%option utf8") == 0) return quortest::utf8Names(rules, text);
  quor::CQuorTableGen gen;
  quor::CQuorScanner scanner(false);
  std::vector<std::string> names;
  if (!gen.compile(rules, "t.rules") || !scanner.loadTableString(gen.table())) {
    ADD_FAILURE() << rules << ::testing::PrintToString(gen.messages());
    return names;
  }
  quor::CQuorStringStream narrow(text);
  std::set<int> skip;
  scanner.scanStream(&narrow, skip);
  while (names.size() < 2000 && scanner.nextToken() && !scanner.eos()) {
    std::string name, narrowValue;
    if (!scanner.currentToken(name, narrowValue)) break;
    names.push_back(name);
  }
  return names;
}

struct Posix {
  const char* name;
  int (*is)(int);  // the C library's test, in the C locale of this program
};
const Posix kPosix[] = {
    {"alpha", std::isalpha}, {"digit", std::isdigit}, {"alnum", std::isalnum},
    {"upper", std::isupper}, {"lower", std::islower}, {"space", std::isspace},
    {"blank", std::isblank}, {"punct", std::ispunct}, {"print", std::isprint},
    {"graph", std::isgraph}, {"cntrl", std::iscntrl}, {"xdigit", std::isxdigit},
};

// Every byte 1..255 alone and in a negated class, in both modes: a UTF-8
// table takes the bytes from 0x80 up as the code points U+0080..U+00FF,
// which the C locale puts in no class.
TEST(TableGenClasses, PosixClassesAreTheCLocale) {
  for (const char* mode : {"", "%option utf8\n"}) {
    bool wide = *mode != 0;
    std::string text;
    for (int b = 1; b < 256; ++b) text += wide ? utf8(b) : std::string(1, static_cast<char>(b));
    for (const Posix& p : kPosix) {
      std::string rules = std::string(mode) + "In [[:" + p.name + ":]]\nOut [^[:" + p.name + ":]]\n";
      std::vector<std::string> want;
      for (int b = 1; b < 256; ++b) want.push_back(p.is(b) ? "In" : "Out");
      EXPECT_EQ(namesOf(rules, text), want) << rules;
    }
  }
}

TEST(TableGenClasses, PosixClassesCombine) {
  struct {
    const char* rules;
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"Id [[:alpha:]_][[:alnum:]_]*\nO .\n", "_a1 9", {"Id", "O", "O"}},
      {"W [^[:space:]]+\nS [[:space:]]+\n", "ab \t\ncd", {"W", "S", "W"}},
      {"H [[:digit:][:upper:]-]+\nO .\n", "A-9a", {"H", "O"}},
      // Under nocase a case class takes both cases.
      {"U [[:upper:]]+ nocase\nO .\n", "aBc1", {"U", "O"}},
      // '[' not followed by a name and ':]' is an ordinary member.
      {"B [[:]+\nO .\n", "[:[x", {"B", "O"}},
      {"%option utf8\nI [[:alpha:]\\p{Greek}]+\nO .\n", "a\xCE\xB1\xC3\xA9", {"I", "O"}},
  };
  for (const auto& c : cases) EXPECT_EQ(namesOf(c.rules, c.text), c.names) << c.rules;
}

// Code points whose properties the Unicode Standard fixes, each in and out
// of the property, written as \p and \P and inside brackets.
TEST(TableGenClasses, PropertiesMatchTheirCodePoints) {
  struct {
    const char* name;
    long code;
    bool in;
  } cases[] = {
      {"Lu", 0x41, true}, {"Lu", 0x61, false}, {"Lu", 0x3A9, true}, {"Lu", 0x416, true},
      {"Ll", 0xDF, true}, {"Ll", 0x3C9, true}, {"Ll", 0x41, false},
      {"Lt", 0x1C5, true}, {"Lt", 0x1C4, false}, {"Lm", 0x2B0, true},
      {"Lo", 0x4E2D, true}, {"Lo", 0x5D0, true}, {"Lo", 0x3042, true}, {"Lo", 0x61, false},
      {"L", 0x4E2D, true}, {"L", 0x1C5, true}, {"L", 0x30, false}, {"L", 0x301, false},
      {"LC", 0x1C5, true}, {"LC", 0x4E2D, false},
      {"Mn", 0x301, true}, {"Mc", 0x903, true}, {"Me", 0x20DD, true}, {"M", 0x903, true},
      {"M", 0x41, false},
      {"Nd", 0x30, true}, {"Nd", 0x661, true}, {"Nd", 0x966, true}, {"Nd", 0xFF10, true},
      {"Nd", 0x1D7CE, true}, {"Nd", 0xB2, false}, {"Nd", 0x2167, false},
      {"Nl", 0x2167, true}, {"No", 0xB2, true}, {"No", 0xBD, true}, {"N", 0x2167, true},
      {"N", 0x41, false},
      {"Pc", 0x5F, true}, {"Pd", 0x2D, true}, {"Pd", 0x2014, true}, {"Ps", 0x28, true},
      {"Pe", 0x29, true}, {"Pi", 0xAB, true}, {"Pf", 0xBB, true}, {"Po", 0x21, true},
      {"P", 0x5F, true}, {"P", 0x2B, false},
      {"Sm", 0x2B, true}, {"Sm", 0x2264, true}, {"Sc", 0x24, true}, {"Sc", 0x20AC, true},
      {"Sk", 0x5E, true}, {"So", 0xA9, true}, {"So", 0x1F600, true}, {"S", 0x21, false},
      {"Zs", 0x20, true}, {"Zs", 0x3000, true}, {"Zl", 0x2028, true}, {"Zp", 0x2029, true},
      {"Z", 0x9, false},
      {"Cc", 0x9, true}, {"Cc", 0x7F, true}, {"Cf", 0xAD, true}, {"Cf", 0x200B, true},
      {"Co", 0xE000, true}, {"Cn", 0x378, true}, {"Cn", 0x10FFFF, true}, {"Cn", 0x41, false},
      {"C", 0x378, true}, {"C", 0x20, false},
      // Long names and aliases.
      {"Letter", 0x4E2D, true}, {"Decimal_Number", 0x966, true}, {"digit", 0x661, true},
      {"punct", 0x21, true},
      {"Latin", 0x41, true}, {"Latin", 0xE9, true}, {"Latin", 0x3B1, false},
      {"Greek", 0x3B1, true}, {"Greek", 0x41, false}, {"Grek", 0x3A9, true},
      {"Cyrillic", 0x416, true}, {"Han", 0x4E2D, true}, {"Han", 0x3005, true},
      {"Han", 0x3042, false}, {"Arabic", 0x661, true}, {"Hebrew", 0x5D0, true},
      {"Devanagari", 0x966, true}, {"Hiragana", 0x3042, true}, {"Katakana", 0x30A2, true},
      {"Hangul", 0xAC00, true}, {"Common", 0x30, true}, {"Common", 0x41, false},
      {"Inherited", 0x301, true}, {"Unknown", 0x378, true},
      {"XID_Start", 0x41, true}, {"XID_Start", 0x4E2D, true}, {"XID_Start", 0x2167, true},
      {"XID_Start", 0x5F, false}, {"XID_Start", 0x30, false}, {"XID_Start", 0x301, false},
      {"XID_Continue", 0x5F, true}, {"XID_Continue", 0x30, true}, {"XID_Continue", 0x301, true},
      {"XID_Continue", 0x661, true}, {"XID_Continue", 0xB7, true}, {"XID_Continue", 0x20, false},
      // Loose matching: case, '_' and '-' do not count.
      {"lu", 0x41, true}, {"UPPERCASE_LETTER", 0x41, true}, {"uppercase-letter", 0x61, false},
      {"GREEK", 0x3B1, true}, {"xidstart", 0x41, true}, {"Xid-Continue", 0x30, true},
  };
  for (const auto& c : cases) {
    std::string p = std::string("{") + c.name + "}";
    const std::string forms[] = {
        "In \\p" + p + "\nOut \\P" + p,
        "In [\\p" + p + "]\nOut [^\\p" + p + "]",
        "Out \\P" + p + "\nIn [^\\P" + p + "]",
        "In [x\\p" + p + "x]\nOut [^x\\p" + p + "]",
    };
    for (const std::string& f : forms)
      EXPECT_EQ(namesOf("%option utf8\n" + f + "\n", utf8(c.code)),
                std::vector<std::string>{c.in ? "In" : "Out"})
          << f << " U+" << std::hex << c.code;
  }
}

TEST(TableGenClasses, MistakesNameWhereAndWhat) {
  struct {
    std::string rules;
    std::string message;
  } cases[] = {
      {"A [[:foo:]]",
       "t.rules:1:4: error: unknown character class '[:foo:]' (expected alpha, digit, alnum, "
       "upper, lower, space, blank, punct, print, graph, cntrl or xdigit)"},
      {"%option utf8\nA x[^[:Alpha:]]",
       "t.rules:2:6: error: unknown character class '[:Alpha:]' (expected alpha, digit, alnum, "
       "upper, lower, space, blank, punct, print, graph, cntrl or xdigit)"},
      {"A \\p{L}", "t.rules:1:3: error: '\\p{...}' needs %option utf8"},
      {"A [a\\P{L}]", "t.rules:1:5: error: '\\P{...}' needs %option utf8"},
      {"%option utf8\nA a\\p{Greeek}",
       "t.rules:2:7: error: unknown property 'Greeek' (expected a general category, a script, "
       "XID_Start or XID_Continue)"},
      {"%option utf8\nA [\\p{L}\\P{Lx}]",
       "t.rules:2:12: error: unknown property 'Lx' (expected a general category, a script, "
       "XID_Start or XID_Continue)"},
      {"%option utf8\nA \\pL", "t.rules:2:5: error: expected '{' after '\\p'"},
      {"%option utf8\nA \\p{}", "t.rules:2:6: error: expected a property name and '}' in '\\p{...}'"},
      {"%option utf8\nA \\P{L", "t.rules:2:6: error: expected a property name and '}' in '\\P{...}'"},
      {"%option utf8\nA [a-\\p{L}]",
       "t.rules:2:6: error: '\\p{...}' is a class: it cannot stand in a string or end a range"},
      {"%option utf8\nA \"\\P{L}\"",
       "t.rules:2:4: error: '\\P{...}' is a class: it cannot stand in a string or end a range"},
  };
  for (const auto& c : cases) {
    quor::CQuorTableGen gen;
    EXPECT_FALSE(gen.compile(c.rules, "t.rules")) << c.rules;
    EXPECT_EQ(gen.messages(), std::vector<std::string>{c.message}) << c.rules;
  }
}

}  // namespace

namespace {

// nocase under %option utf8 joins the case forms of Unicode's simple case
// folding (CaseFolding.txt C and S); the pairs are the Unicode Standard's.
// Byte tables keep the ASCII rule.
TEST(TableGenClasses, NocaseFoldsByUnicodeInUtf8) {
  struct {
    const char* expr;
    long code;
    bool plain;   // matched as written
    bool folded;  // matched under nocase
  } cases[] = {
      {"k", 'K', false, true}, {"k", 0x212A, false, true},  // KELVIN SIGN folds to k
      {"K", 0x212A, false, true}, {"\\u{212A}", 'k', false, true},
      {"s", 0x17F, false, true},  // LONG S folds to s
      {"\xCF\x83", 0x3A3, false, true}, {"\xCF\x83", 0x3C2, false, true},  // sigma: capital, final
      {"\xCF\x82", 0x3A3, false, true},
      {"\xC3\x9F", 0x1E9E, false, true},  // CAPITAL SHARP S folds to sharp s
      {"\xC7\x85", 0x1C4, false, true}, {"\xC7\x85", 0x1C6, false, true},  // the forms of DZ caron
      {"\\u{AB70}", 0x13A0, false, true},  // Cherokee small folds to the capital
      {"[\xD0\xB0-\xD1\x8F]", 0x416, false, true},  // [а-я] takes Ж
      {"\\p{Lu}", 'a', false, true}, {"\\p{Lu}", 0xAA, false, false},  // ª has no other case
      // As in byte tables a class is negated first, then folded: A is in
      // [^a], so a joins it.
      {"[^a]", 'A', true, true}, {"[^a]", 'a', false, true},
      {"i", 0x130, false, false}, {"i", 0x131, false, false},  // only T or F entries fold these
      {"\xC3\x9F", 's', false, false},  // simple folding: one code point stays one
      {"x", 'x', true, true},
  };
  for (const auto& c : cases) {
    for (bool nocase : {false, true}) {
      std::string rules = std::string("%option utf8\nW ") + c.expr + (nocase ? " nocase" : "") + "\nO .\n";
      std::vector<std::string> want{(nocase ? c.folded : c.plain) ? "W" : "O"};
      EXPECT_EQ(namesOf(rules, utf8(c.code)), want) << rules << " U+" << std::hex << c.code;
    }
  }
  // A wide byte table (no %option utf8) folds ASCII letters only.
  quor::CQuorTableGen gen;
  gen.setMaxCode(quor::CQuorTableGen::UNICODE_MAX);
  ASSERT_TRUE(gen.compile("W k nocase\n", "t.rules"));
  EXPECT_EQ(gen.table().find("8490"), std::string::npos);  // 0x212A, KELVIN SIGN
  ASSERT_TRUE(gen.compile("%option codepoints\nW k nocase\n", "t.rules"));
  EXPECT_NE(gen.table().find("8490"), std::string::npos);
}

}  // namespace
