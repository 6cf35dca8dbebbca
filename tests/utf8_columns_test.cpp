// The columns of a UTF-8 table: the rules compiled with %option utf8 (a
// table over bytes) and with %option codepoints (scanned through the UTF-8
// stream) must deliver the same tokens, texts, lines, columns, offsets and
// lengths in bytes over the same text, in lookahead mode, through every
// path that moves a position: the string stream, the file stream with
// refills that cut sequences, push scans fed in chunks cut at every byte,
// scans resumed from the state after each token, and a document edited at
// every byte. The texts hold sequences of 2, 3 and 4 bytes and malformed
// input of every kind; the rules give back (inside a sequence too), skip,
// cut a trailing context and nest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <quor/QuorDocument.h>
#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

#include "CheckedTable.h"

namespace {

struct Tok {
  short number;
  std::string text;  // bytes
  long line, col, offset, length;
  bool operator==(const Tok& o) const {
    return number == o.number && text == o.text && line == o.line && col == o.col &&
           offset == o.offset && length == o.length;
  }
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  os << t.number << " '";
  for (unsigned char c : t.text) {
    if (c >= 0x20 && c < 0x7F) {
      os << c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      os << hex;
    }
  }
  return os << "' " << t.line << ":" << t.col << " @" << t.offset << "+" << t.length;
}

// The rules compiled as a table over UTF-8 bytes, or over code points.
quor::CQuorScanner loaded(const std::string& rules, bool codePoints, bool lookahead = true) {
  quor::CQuorTableGen gen;
  quor::CQuorScanner s(lookahead);
  const std::string text = (codePoints ? "%option codepoints\n" : "%option utf8\n") + rules;
  if (!quortest::compileChecked(gen, text, "t.rules") || !s.loadTableString(gen.table()))
    ADD_FAILURE() << rules;
  EXPECT_EQ(s.tableAlphabet(),
            codePoints ? quor::SCN_ALPHABET_CodePoints : quor::SCN_ALPHABET_Utf8);
  return s;
}

// The current token of a scan over a narrow stream, or (wide) over the
// UTF-8 stream with its text encoded back to bytes.
Tok current(const quor::CQuorScanner& s, bool wide) {
  Tok t{s.tokenNumber(), std::string(s.tokenText()), 0, 0, s.tokenOffset(), s.tokenLength()};
  if (wide) quor::CQuorUtf8Stream::encode(std::wstring(s.tokenWideText()), t.text);
  quor::CQuorScanner& q = const_cast<quor::CQuorScanner&>(s);
  t.line = q.getLine();
  t.col = q.getCol();
  return t;
}

// The tokens of a pull scan to the end of the stream.
std::vector<Tok> pulled(quor::CQuorScanner& s, bool wide, size_t limit) {
  std::vector<Tok> toks;
  while (toks.size() <= limit) {
    if (!s.nextToken()) {
      ADD_FAILURE() << "nextToken failed";
      break;
    }
    toks.push_back(current(s, wide));
    if (s.eos()) break;
  }
  return toks;
}

// The code-point twin's tokens over the UTF-8 stream, with offsets and
// lengths turned into bytes: what every scan of the byte table must give.
std::vector<Tok> reference(const quor::CQuorScanner& twin, const std::string& text,
                           const std::set<int>& skip) {
  // byteAt[i]: the offset of character i's first byte.
  std::vector<long> byteAt{0};
  quor::CQuorUtf8Stream chars(text);
  for (int c; (c = chars.sgetc()) != 0;) {
    std::string bytes;
    quor::CQuorUtf8Stream::encode(std::wstring(1, static_cast<wchar_t>(c)), bytes);
    byteAt.push_back(byteAt.back() + static_cast<long>(bytes.size()));
  }
  quor::CQuorScanner s(twin);
  quor::CQuorUtf8Stream in(text);
  s.scanStream(&in, skip);
  std::vector<Tok> toks = pulled(s, true, text.size());
  for (Tok& t : toks) {
    const long end = t.offset + t.length;
    t.offset = byteAt.at(static_cast<size_t>(t.offset));
    t.length = byteAt.at(static_cast<size_t>(end)) - t.offset;
  }
  return toks;
}

// A push scan of text fed in the chunks that cuts (rising offsets) make.
std::vector<Tok> pushed(quor::CQuorScanner s, const std::string& text, std::vector<size_t> cuts,
                        const std::set<int>& skip) {
  cuts.push_back(text.size());
  quor::CQuorPushStream in;
  EXPECT_TRUE(s.pushStream(&in, skip));
  std::vector<Tok> toks;
  size_t fed = 0, next = 0;
  for (size_t step = 0; step < 4 * text.size() + 16; ++step) {
    const int r = s.pushToken();
    if (r == quor::SCN_PUSH_MORE) {
      if (next == cuts.size()) {
        in.finish();
      } else {
        EXPECT_TRUE(in.feed(text.data() + fed, cuts[next] - fed));
        fed = cuts[next++];
      }
      continue;
    }
    if (r != quor::SCN_PUSH_TOKEN) {
      ADD_FAILURE() << "pushToken failed";
      break;
    }
    toks.push_back(current(s, false));
    if (s.eos()) return toks;
  }
  ADD_FAILURE() << "no end of the push scan";
  return toks;
}

// Every scan of the byte table over text gives want: over a string, over
// files read through buffers of 1 to 4 bytes, pushed a byte at a time and
// in two chunks cut at every byte, and resumed from the state after each
// token (over a string and pushed a byte at a time).
void expectEveryScan(const quor::CQuorScanner& bytes, const std::string& text,
                     const std::set<int>& skip, const std::vector<Tok>& want) {
  const std::string where = "text '" + text + "'";
  std::vector<quor::CQuorScanState> states;
  {
    quor::CQuorScanner s(bytes);
    quor::CQuorStringStream in(text);
    s.scanStream(&in, skip);
    std::vector<Tok> got;
    quor::CQuorScanState state;
    while (got.size() <= text.size()) {
      EXPECT_TRUE(s.scanState(state));
      states.push_back(state);
      if (!s.nextToken()) break;
      got.push_back(current(s, false));
      if (s.eos()) break;
    }
    EXPECT_EQ(got, want) << "string, " << where;
  }
  for (size_t buffer = 1; buffer <= 4; ++buffer) {
    quor::CQuorScanner s(bytes);
    std::istringstream file(text);
    quor::CQuorFileStream in(file, "t.txt", buffer);
    s.scanStream(&in, skip);
    EXPECT_EQ(pulled(s, false, text.size()), want) << "file, buffer " << buffer << ", " << where;
  }
  std::vector<size_t> everyByte;
  for (size_t k = 1; k < text.size(); ++k) everyByte.push_back(k);
  EXPECT_EQ(pushed(bytes, text, everyByte, skip), want) << "pushed a byte at a time, " << where;
  for (size_t cut = 0; cut <= text.size(); ++cut)
    EXPECT_EQ(pushed(bytes, text, {cut}, skip), want) << "pushed, cut at " << cut << ", " << where;
  for (size_t i = 0; i < states.size() && i < want.size(); ++i) {
    const std::vector<Tok> rest(want.begin() + static_cast<long>(i), want.end());
    const std::string after = text.substr(static_cast<size_t>(states[i].offset()));
    quor::CQuorScanner s(bytes);
    quor::CQuorStringStream in(after);
    ASSERT_TRUE(s.resumeStream(&in, states[i], skip));
    EXPECT_EQ(pulled(s, false, text.size()), rest) << "resumed after token " << i << ", " << where;
    quor::CQuorScanner p(bytes);
    quor::CQuorPushStream feed;
    ASSERT_TRUE(p.resumeStream(&feed, states[i], skip));
    std::vector<Tok> got;
    for (size_t at = 0, step = 0; step < 4 * text.size() + 16 && (got.empty() || !p.eos());
         ++step) {
      const int r = p.pushToken();
      if (r == quor::SCN_PUSH_TOKEN) {
        got.push_back(current(p, false));
      } else if (r != quor::SCN_PUSH_MORE) {
        break;
      } else if (at < after.size()) {
        feed.feed(after.data() + at++, 1);
      } else {
        feed.finish();
      }
    }
    EXPECT_EQ(got, rest) << "resumed and pushed after token " << i << ", " << where;
  }
}

struct Case {
  const char* what;
  std::string rules;
  std::set<int> skip;
  std::vector<std::string> texts;
};

// e acute, alpha, the CJK "middle", an emoji: sequences of 2, 3 and 4 bytes.
#define E_ACUTE "\xC3\xA9"
#define ALPHA "\xCE\xB1"
#define CJK "\xE4\xB8\xAD"
#define SMILE "\xF0\x9F\x98\x80"

// ".." falls back to ".", "ab" and another character than the euro sign
// to "ab", and a pair of malformed bytes from inside the second (an emoji's
// first three bytes before ASCII, whose first two, Esc2, accept); block
// comments span lines.
const std::string kWords =
    "Word   [a-z\\u{E9}\\u{3B1}-\\u{3C9}\\u{4E00}-\\u{9FFF}]+\n"
    "Num    [0-9]+\n"
    "Dots   \\.\\.\\.\n"
    "Euro   ab\\u{20AC}\n"
    "Pic    [\\u{1F000}-\\u{1FFFF}]+\n"
    "Esc2   [\\u{DC80}-\\u{DCFF}]{2}\n"
    "Note   #[^\\n]*\n"
    "Block  \"/*\"([^*]|\\*+[^*/])*\\*+\\/\n"
    "Str    \\\"[^\\\"\\n]*\\\"\n"
    "Blank  [ \\t\\n]+  ignore\n"
    "Other  .\n";

// The texts write a letter after a byte escape only where it cannot be
// read as a hex digit of it (g and above).
const Case kCases[] = {
    {"multibyte characters",
     kWords,
     {},
     {"caf" E_ACUTE " " ALPHA "x" CJK "1 " SMILE SMILE "z",
      "\"" E_ACUTE CJK "\" " SMILE "\n" ALPHA " " CJK "\n\n  " E_ACUTE "x",
      E_ACUTE "\t" CJK "\t" SMILE ".\n" CJK,
      "/* " E_ACUTE "\n\n" ALPHA "\n" CJK CJK CJK "\n " SMILE " */" E_ACUTE}},
    // Stray continuation bytes; sequences cut short by the end, after
    // three bytes, before ASCII and by a lead; overlong forms; surrogates;
    // values above U+10FFFF and F5..FF; Latin-1 in a comment and a word;
    // the edges of the well-formed ranges.
    {"malformed input",
     kWords,
     {},
     {"g\x80h\xBF\xBFi", "g\xE2\x82", "x\xF0\x9F\x98", "\xE2\x82g\xC3h\xF0\x9Fi",
      "\xC3" E_ACUTE "\xE4\xB8" CJK, "\xC0\xAF-\xE0\x80\x80-\xF0\x80\x80\x80z",
      "\xED\xA0\x80x\xED\xBF\xBF", "\xF4\x90\x80\x80\xF5\x80\xFFy",
      "# caf\xE9 na\xEFve \xFC\nol\xE9x",
      "\xC1\xBF\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\x80"}},
    // Fallbacks after and before sequences, out of another character and
    // out of a cut one, back from inside a cut sequence, and unterminated
    // strings, all read again.
    {"give-backs",
     kWords,
     {},
     {"..." E_ACUTE "..x.." CJK, " ab\xE2\x82\xAD ab\xE2\x82 ab" E_ACUTE,
      "\xF0\x9F\x98x\xF0\x9F\xC3" E_ACUTE, "\xF0\x9F" SMILE "\xF0\x9F\x98" SMILE,
      "\"" E_ACUTE CJK SMILE " x\n" ALPHA "\"" CJK}},
    // A skipped byte cuts a sequence; given back, and pushed, after a cut.
    {"a skip set",
     kWords,
     {'\r'},
     {E_ACUTE "\r\n" ALPHA "\r" CJK "\r\r" SMILE "\r", "ab\r" E_ACUTE "..\r." CJK "\r\n\xE2\x82\rx",
      "\"" E_ACUTE "\r" CJK "\"\rcaf" E_ACUTE "\r\n", "\"\xE2\x82\rx\n\r\xF0\x9Fz"}},
    {"a trailing context",
     "Word   [a-z\\u{E9}\\u{4E2D}]+/\"!\"\n"
     "Id     [a-z\\u{3B1}]+/[\\ ]+\n"
     "Bang   !\n"
     "Blank  [ \\n]+  ignore\n"
     "Other  .\n",
     {},
     {"caf" E_ACUTE "! " ALPHA "a " CJK E_ACUTE "!!\n" E_ACUTE "x!",
      ALPHA "  " ALPHA CJK "! \xC3g!"}},
    {"nested comments",
     "Comment  \"(*\"  close=\"*)\"\n"
     "Id       [a-z\\u{E9}\\u{3B1}-\\u{3C9}]+\n"
     "Blank    [ \\n]+  ignore\n"
     "Other    .\n",
     {},
     {"(* " E_ACUTE " (* " CJK " *)\n" SMILE " *) " ALPHA "x (*\xE2\x82*)" E_ACUTE,
      E_ACUTE "(*(*\x80*) " CJK}},
    {"a pattern",
     "%group code\n"
     "Word   [a-z\\u{E9}]+\n"
     "Here   \"<<\"[A-Z]+   pattern-start=[A-Z]   goto body\n"
     "Blank  [\\ \\n]+      ignore\n"
     "Other  .\n"
     "%group body\n"
     "Line   [^\\n]*\\n     pattern-follow\n",
     {},
     {"caf" E_ACUTE " <<EOF\n" CJK "x\n" E_ACUTE "EOF\n" ALPHA SMILE}},
};

TEST(Utf8Columns, EveryScanCountsCharactersAsTheUtf8Stream) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const quor::CQuorScanner bytes = loaded(c.rules, false);
    const quor::CQuorScanner twin = loaded(c.rules, true);
    for (const std::string& text : c.texts)
      expectEveryScan(bytes, text, c.skip, reference(twin, text, c.skip));
  }
}

// Texts drawn from pieces of every kind, long comments over lines among
// them, so that sequences and line feeds fall at every place of the
// words the columns are counted in. Without Esc2: a pair of malformed
// bytes whose second is a lead cut short scans as two tokens over bytes
// (the compiler's rules manual says why), which these texts hold often.
TEST(Utf8Columns, RandomTextsCountAsTheUtf8Stream) {
  std::string rules = kWords;
  rules.erase(rules.find("Esc2"), rules.find('\n', rules.find("Esc2")) + 1 - rules.find("Esc2"));
  const char* const pieces[] = {"a",        " ",          "\n",        "\n\n",         "/*",
                                "*/",       "..",         "\"",        E_ACUTE,        ALPHA,
                                CJK,        SMILE,        "\x80",      "\xBF",         "\xE2\x82",
                                "\xF0\x9F", "\xC3",       "\xE0\x80",  "\xED\xA0\x80", "\xF4\x90",
                                "\xFF",     "# " E_ACUTE, "ab\xE2\x82"};
  const quor::CQuorScanner bytes = loaded(rules, false);
  const quor::CQuorScanner twin = loaded(rules, true);
  std::mt19937 rng(20270104);
  for (int t = 0; t < 150; ++t) {
    std::string text = "/*";
    for (int k = static_cast<int>(rng() % 24); k > 0; --k)
      text += pieces[rng() % std::size(pieces)];
    if (rng() % 2 == 0) text.erase(0, 2);
    expectEveryScan(bytes, text, {}, reference(twin, text, {}));
  }
}

// A document edited at every byte, a sequence cut in two and joined again.
TEST(Utf8Columns, DocumentEditsThatCutASequence) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const quor::CQuorScanner bytes = loaded(c.rules, false);
    const quor::CQuorScanner twin = loaded(c.rules, true);
    const std::string& text = c.texts.front();
    quor::CQuorDocument doc(bytes, c.skip, 3);
    auto tokens = [&doc]() {
      std::vector<Tok> toks;
      for (long i = 0; i < doc.tokens(); ++i) {
        quor::CQuorDocToken t;
        std::string s;
        EXPECT_TRUE(doc.token(i, t, s));
        toks.push_back({t.number, s, t.line, t.column, t.offset, t.length});
      }
      return toks;
    };
    ASSERT_TRUE(doc.setText(text));
    EXPECT_EQ(tokens(), reference(twin, text, c.skip)) << "set";
    for (long at = 0; at <= static_cast<long>(text.size()); ++at) {
      std::string edited = text;
      edited.insert(static_cast<size_t>(at), "x");
      ASSERT_TRUE(doc.edit(at, 0, "x"));
      EXPECT_EQ(tokens(), reference(twin, edited, c.skip)) << "x inserted at " << at;
      ASSERT_TRUE(doc.edit(at, 1, ""));
      EXPECT_EQ(tokens(), reference(twin, text, c.skip)) << "x removed at " << at;
    }
  }
}

// A walk may stop inside a character: in exact mode one that passed an
// accepting state where the code-point table stops before the character,
// and in both modes one that passed none. It ends before the character
// (see note [a walk ends inside a character] in scanner/QuorEngine.cpp), so
// no token starts inside one, and every token has the line and column of
// the code-point table's token at its first byte; every scan, and every
// scan resumed between the pieces, gives the same, also where a trailing
// context is cut off.
TEST(Utf8Columns, WalksThatStopInsideACharacterEndBeforeIt) {
  const struct {
    bool lookahead;
    std::string rules, text;
    size_t inside;  // tokens that start inside a character
  } cases[] = {
      {false,
       "A     a\n"
       "B     a\\u{20AD}\n"
       "Tail  [\\u{DC80}-\\u{DCBF}][a-z]+/\"!\"\n"
       "Nl    \\n\n"
       "Other .\n",
       "a\xE2\x82\xACx\na\xE2\x82\xACxy!\na\xE2\x82\xACz", 0},
      {true, "A a\nNl \\n\n", "a" E_ACUTE "a\n" CJK "a" SMILE, 0},
  };
  for (const auto& c : cases) {
    const quor::CQuorScanner bytes = loaded(c.rules, false, c.lookahead);
    const quor::CQuorScanner twin = loaded(c.rules, true, c.lookahead);
    const std::vector<Tok> points = reference(twin, c.text, {});
    quor::CQuorScanner s(bytes);
    quor::CQuorStringStream in(c.text);
    s.scanStream(&in);
    const std::vector<Tok> got = pulled(s, false, c.text.size());
    size_t inside = 0;
    for (const Tok& t : got) {
      // The code points' token holding the token's first byte.
      size_t p = 0;
      while (p + 1 < points.size() && points[p + 1].offset <= t.offset) ++p;
      const bool atStart = points[p].offset == t.offset;
      inside += atStart ? 0 : 1;
      EXPECT_EQ(t.line, points[p].line) << t;
      EXPECT_EQ(t.col, points[p].col + (atStart ? 0 : 1)) << t;
    }
    EXPECT_EQ(inside, c.inside) << c.text;
    EXPECT_EQ(got.back(), points.back()) << c.text;
    expectEveryScan(bytes, c.text, {}, got);
  }
}

}  // namespace
