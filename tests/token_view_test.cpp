// The token queries that copy nothing (number, group, text views, offset and
// length): they must agree with the copying read-out, locate each token in
// the input, and answer alike whatever stream, buffer size or walk scanned.

#include <gtest/gtest.h>

#include "CheckedTable.h"

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

#include "QuorReference.h"
#include "TableBuilder.h"
#include "TestFiles.h"

using quortest::readFile;
using quortest::scratch;
using quortest::writeFile;

namespace {

// Derived, so it takes the general walk and copies every token.
struct GeneralScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

// Derived, so the scanner cannot read its text in place.
struct DerivedStringStream : quor::CQuorStringStream {
  using CQuorStringStream::CQuorStringStream;
};

const size_t kBufferSizes[] = {1, 2, 3, 7, 64, 4096, 65536};

// What the queries answer for one token.
struct Answer {
  short number, group;
  std::string name;
  std::wstring text;  // narrow text widened byte by byte
  long offset, length, line, col;
  bool operator==(const Answer& o) const {
    return number == o.number && group == o.group && name == o.name && text == o.text &&
           offset == o.offset && length == o.length && line == o.line && col == o.col;
  }
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  std::string text;
  for (wchar_t c : a.text) text += c < 128 ? static_cast<char>(c) : '?';
  return os << a.number << "/" << a.group << " " << a.name << " '" << text << "' @" << a.offset
            << "+" << a.length << " " << a.line << ":" << a.col;
}

std::wstring widen(std::string_view bytes) {
  std::wstring w;
  for (char c : bytes) w += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

// Scans stream (characters: the codes it delivers, up to its end) to the
// end-of-stream token and checks every token's queries against the copying
// read-out; located: each token's text is input.substr(offset, length).
std::vector<Answer> answers(quor::CQuorScanner& s, quor::CQuorStream& stream,
                            const std::wstring& input, bool located,
                            const std::set<int>& skip = {}) {
  std::vector<Answer> out;
  if (!s.scanStream(&stream, skip)) {
    ADD_FAILURE() << "scanStream";
    return out;
  }
  const bool wide = stream.unicode();
  const bool failedBefore = ::testing::Test::HasFailure();
  long end = 0;  // the end of the token before, in the stream's characters
  for (size_t n = 0; n <= input.size() + 1; ++n) {
    if (!s.nextToken()) {
      ADD_FAILURE() << "nextToken failed after " << out.size() << " tokens";
      return out;
    }
    std::string name, value;
    std::wstring wvalue;
    EXPECT_TRUE(wide ? s.currentToken(name, wvalue) : s.currentToken(name, value));
    Answer a{s.tokenNumber(), s.tokenGroup(), name,
             wide ? std::wstring(s.tokenWideText()) : widen(s.tokenText()),
             s.tokenOffset(), s.tokenLength(), s.getLine(), s.getCol()};
    if (s.getGroups() == 0) {
      EXPECT_EQ(a.group, -1);
    }
    if (s.eos()) {
      EXPECT_EQ(a.number, -1);
      EXPECT_EQ(name, "[EOF]");
      EXPECT_TRUE(s.tokenText().empty());
      EXPECT_TRUE(s.tokenWideText().empty());
      EXPECT_EQ(a.length, 0);
      EXPECT_EQ(a.offset, static_cast<long>(input.size()));  // every character was read
      out.push_back(a);
      return out;
    }
    if (wide) {
      EXPECT_EQ(a.text, wvalue);
      EXPECT_TRUE(s.tokenText().empty());
    } else {
      EXPECT_EQ(s.tokenText(), value);
      EXPECT_TRUE(s.tokenWideText().empty());
    }
    EXPECT_GE(a.number, 0);
    EXPECT_EQ(s.getTokenID(a.number, s.getGroups() == 0 ? -1 : a.group), name);
    EXPECT_GE(a.offset, end) << "after " << (out.empty() ? Answer{} : out.back());
    EXPECT_GE(a.length, static_cast<long>(a.text.size()));
    if (located) {
      EXPECT_EQ(input.substr(static_cast<size_t>(a.offset), static_cast<size_t>(a.length)), a.text);
    }
    end = a.offset + std::max(a.length, 1L);
    out.push_back(a);
    if (!failedBefore && ::testing::Test::HasFailure()) return out;
  }
  ADD_FAILURE() << "no end of stream";
  return out;
}

// The characters a stream delivers, to its end.
std::wstring drain(quor::CQuorStream& stream) {
  std::wstring out;
  for (int c; (c = stream.sgetc()) > 0;) out += static_cast<wchar_t>(c);
  return out;
}

struct ExampleTable {
  std::string table;  // path
  std::string sample;
  bool utf8;  // scanned through the UTF-8 stream
};

// Every table of every example (the source tree's and those the build
// compiled), with the example's sample.
std::vector<ExampleTable> exampleTables() {
  namespace fs = std::filesystem;
  std::vector<ExampleTable> out;
  for (const fs::directory_entry& dir : fs::directory_iterator(QUOR_EXAMPLES)) {
    if (!dir.is_directory()) continue;
    const std::string name = dir.path().filename().string();
    // A program's example that scans another example's table has none.
    if (!fs::exists(dir.path() / (name + ".rules")) && !fs::exists(dir.path() / (name + ".ltbl")))
      continue;
    std::string sample;
    for (const fs::directory_entry& f : fs::directory_iterator(dir.path()))
      if (f.path().filename().string().rfind("sample.", 0) == 0) sample = f.path().string();
    EXPECT_FALSE(sample.empty()) << "no sample in " << dir.path();
    const bool utf8 = readFile((dir.path() / "args").string()).find("--utf8") != std::string::npos;
    size_t found = 0;
    for (const fs::path& table : {dir.path() / (name + ".ltbl"),
                                  fs::path(QUOR_BUILT_EXAMPLES) / name / (name + ".ltbl")})
      if (fs::exists(table)) {
        out.push_back({table.string(), sample, utf8});
        ++found;
      }
    EXPECT_GT(found, 0u) << "no table for " << dir.path();
  }
  return out;
}

TEST(TokenView, ExamplesAgreeWithTheCopyOnEveryStreamAndWalk) {
  const std::vector<ExampleTable> tables = exampleTables();
  ASSERT_GE(tables.size(), 6u);
  const std::string path = scratch("sample");
  for (const ExampleTable& ex : tables) {
    const std::string table = readFile(ex.table), sample = readFile(ex.sample);
    ASSERT_FALSE(sample.empty()) << ex.sample;
    writeFile(path, sample);
    std::wstring input;
    if (ex.utf8) {
      quor::CQuorUtf8Stream decoded(sample);
      input = drain(decoded);
    } else {
      input = widen(sample);
    }
    for (bool lookahead : {false, true}) {
      SCOPED_TRACE(ex.table + (lookahead ? " lookahead" : ""));
      quor::CQuorScanner plain(lookahead);
      GeneralScanner general(lookahead);
      ASSERT_TRUE(plain.loadTableString(table));
      ASSERT_TRUE(general.loadTableString(table));
      std::vector<Answer> want;
      if (ex.utf8) {
        quor::CQuorUtf8Stream s(sample);
        want = answers(plain, s, input, true);
      } else {
        quor::CQuorStringStream s(sample);
        want = answers(plain, s, input, true);
      }
      ASSERT_FALSE(::testing::Test::HasFailure());
      ASSERT_GT(want.size(), 5u);
      for (quor::CQuorScanner* s : {static_cast<quor::CQuorScanner*>(&plain),
                                    static_cast<quor::CQuorScanner*>(&general)}) {
        const char* walk = s == &plain ? "plain" : "derived";
        if (ex.utf8) {
          quor::CQuorUtf8Stream text(sample);
          ASSERT_EQ(answers(*s, text, input, true), want) << walk << " scanner, UTF-8 text";
        } else {
          quor::CQuorStringStream text(sample);
          ASSERT_EQ(answers(*s, text, input, true), want) << walk << " scanner, string stream";
          DerivedStringStream derived(sample);
          ASSERT_EQ(answers(*s, derived, input, true), want) << walk << " scanner, derived stream";
        }
        for (size_t buf : kBufferSizes) {
          quor::CQuorFileStream file(path, buf);
          if (ex.utf8) {
            quor::CQuorUtf8Stream text(file);
            ASSERT_EQ(answers(*s, text, input, true), want) << walk << " scanner, buffer " << buf;
          } else {
            ASSERT_EQ(answers(*s, file, input, true), want) << walk << " scanner, buffer " << buf;
          }
        }
      }
    }
  }
}

std::string compiled(const std::string& rules) {
  quor::CQuorTableGen gen;
  EXPECT_TRUE(quortest::compileChecked(gen, rules, "test.rules")) << ::testing::PrintToString(gen.messages());
  return gen.table();
}

// A long identifier across refills, and a lookahead fallback whose given-back
// characters were read after a refill.
TEST(TokenView, TokenCutByARefill) {
  const std::string table = compiled(
      "%language cut\n"
      "Ident [a-z]+\n"
      "Arrow [a-z]+\"->\"\n"
      "Blank [ ]+ ignore\n");
  std::string text = "ab ";
  for (int i = 0; i < 150; ++i) text += static_cast<char>('a' + i % 26);
  text += " cd longident-x ef-";
  const std::string path = scratch("cut");
  writeFile(path, text);
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner plain(lookahead);
    ASSERT_TRUE(plain.loadTableString(table));
    quor::CQuorStringStream s(text);
    const std::vector<Answer> want = answers(plain, s, widen(text), true);
    ASSERT_FALSE(::testing::Test::HasFailure());
    // The long one is whole, and the fallback gives "-" back in lookahead mode.
    ASSERT_GE(want.size(), 5u);
    EXPECT_EQ(want[1].length, 150);
    EXPECT_EQ(want[3].text, lookahead ? L"longident" : L"longident-");
    for (size_t buf : {2, 5, 7, 16, 64}) {
      quor::CQuorFileStream file(path, buf);
      EXPECT_EQ(answers(plain, file, widen(text), true), want) << "buffer " << buf;
    }
  }
}

const char kInPlaceRules[] =
    "%language inplace\n"
    "Ident [a-z][a-z0-9]*\n"
    "Number [0-9]+\n"
    "Range [0-9]+\"..\"[0-9]+\n"
    "Op [-+=.;]\n"
    "Blank [ \\n]+ ignore\n";

// Scans text with a plain scanner over a string stream; each token's view
// must lie in the stream's own text, at its offset.
void expectInPlace(const std::string& text, bool lookahead) {
  SCOPED_TRACE(quortest::quoted(text) + (lookahead ? " lookahead" : ""));
  quor::CQuorScanner plain(lookahead);
  ASSERT_TRUE(plain.loadTableString(compiled(kInPlaceRules)));
  quor::CQuorStringStream s(text);
  ASSERT_TRUE(plain.scanStream(&s, {}));
  const char* begin = s.getText().data();
  const char* end = begin + s.getText().size();
  size_t tokens = 0;
  while (plain.nextToken() && !plain.eos()) {
    std::string_view v = plain.tokenText();
    ASSERT_FALSE(v.empty());
    const std::less_equal<const char*> le;
    EXPECT_TRUE(le(begin, v.data()) && le(v.data() + v.size(), end)) << "'" << v << "' is a copy";
    EXPECT_EQ(v.data(), begin + plain.tokenOffset());
    ++tokens;
  }
  EXPECT_TRUE(plain.eos());
  EXPECT_GT(tokens, 0u);
}

// A plain scanner reads a string stream's text in place, so a token's view
// needs no copy, in both modes: names, numbers, a range, tokens over lines.
TEST(TokenView, StringStreamTokensPointIntoItsText) {
  for (bool lookahead : {false, true}) {
    expectInPlace("x1 = 42 + y;\n", lookahead);
    expectInPlace("a\nb\n", lookahead);
    expectInPlace("n = 1..2 + 3 ; ", lookahead);
  }
}

// A token at the very end of the text, one a fallback delivers and one
// read again after a fallback gave it back lie in the text whole as well.
TEST(TokenView, LastTokenAndFallbackPointIntoTheText) {
  expectInPlace("abc", false);
  expectInPlace("x1 = 42 + y", true);
  expectInPlace("n = 3. ", true);  // "3." falls back to "3"
}

// Bytes 0x80..0xFF are characters like any other, also as the first byte
// of a refilled buffer: every one at each refill boundary, for buffers of 1
// to 8 bytes.
TEST(TokenView, HighBytesAfterARefill) {
  const std::string tables[] = {
      compiled("%language all\nAll [\\x01-\\xff]+\n"),
      compiled(
          "%language mixed\n"
          "Word [a-z]+\n"
          "High [\\x80-\\xff]+\n"
          "Tail a[\\x80-\\xff]+z\n"),  // "a" and high bytes without "z" fall back
  };
  const std::string path = scratch("high");
  for (size_t buf = 1; buf <= 8; ++buf) {
    for (int v = 0x80; v <= 0xFF; ++v) {
      std::string text;
      for (size_t i = 0; i < 4 * buf + 3; ++i)
        text += i % buf == 0 ? static_cast<char>(v) : static_cast<char>("abz"[i % 3]);
      writeFile(path, text);
      for (const std::string& table : tables) {
        for (bool lookahead : {false, true}) {
          SCOPED_TRACE("buffer " + std::to_string(buf) + ", byte " + std::to_string(v) +
                       (lookahead ? ", lookahead" : ""));
          quor::CQuorScanner plain(lookahead);
          GeneralScanner general(lookahead);
          ASSERT_TRUE(plain.loadTableString(table));
          ASSERT_TRUE(general.loadTableString(table));
          quor::CQuorStringStream s(text);
          const std::vector<Answer> want = answers(plain, s, widen(text), true);
          ASSERT_FALSE(::testing::Test::HasFailure());
          // No token is dropped, so the texts make up the input.
          std::wstring joined;
          for (const Answer& a : want) joined += a.text;
          ASSERT_EQ(joined, widen(text));
          quor::CQuorFileStream file(path, buf);
          ASSERT_EQ(answers(plain, file, widen(text), true), want) << "plain scanner";
          quor::CQuorFileStream again(path, buf);
          ASSERT_EQ(answers(general, again, widen(text), true), want) << "derived scanner";
        }
      }
    }
  }
}

// The tokens of the skip tests: no ignored token, so the tokens' texts are
// the characters the walk read.
const quortest::RefRule kSkipRules[] = {
    {"Short", "ab"}, {"Long", "abcd"}, {"Letter", "[a-d]"}, {"Line", "\\n"}};

// Scans each input with skip and checks each token's offset and length
// against those of its characters in the input, worked out from the places
// of the characters not skipped, and its name, text and position against the
// reference model; a derived scanner and a file stream must answer alike.
void expectSkipOffsets(const std::vector<std::string>& inputs, const std::set<int>& skip,
                       bool lookahead) {
  std::string rules = "%language skip\n%unknown U\n";
  quortest::ReferenceModel model("U");
  for (const quortest::RefRule& r : kSkipRules) {
    rules += r.name + " " + r.expr + "\n";
    ASSERT_TRUE(model.addRule(r)) << model.error();
  }
  const std::string table = compiled(rules);
  quor::CQuorScanner plain(lookahead);
  GeneralScanner general(lookahead);
  ASSERT_TRUE(plain.loadTableString(table));
  ASSERT_TRUE(general.loadTableString(table));
  const std::string path = scratch("skip");
  const bool failedBefore = ::testing::Test::HasFailure();
  for (const std::string& input : inputs) {
    SCOPED_TRACE(quortest::quoted(input) + " skipping " + std::to_string(skip.size()) +
                 (lookahead ? ", lookahead" : ""));
    // The places of the characters the walk reads: all but skipped ones,
    // the very first character always (it is read before the skip set
    // applies).
    std::vector<long> seen;
    for (size_t i = 0; i < input.size(); ++i)
      if (i == 0 || skip.count(static_cast<unsigned char>(input[i])) == 0)
        seen.push_back(static_cast<long>(i));
    const std::vector<quortest::Tok> tokens = model.scan(input, lookahead, skip);
    std::vector<std::pair<long, long>> want;  // offset, length
    size_t k = 0;
    for (const quortest::Tok& t : tokens) {
      if (t.name == "[EOF]") {
        want.push_back({static_cast<long>(input.size()), 0});
        break;
      }
      ASSERT_LE(k + t.text.size(), seen.size());
      want.push_back({seen[k], seen[k + t.text.size() - 1] - seen[k] + 1});
      k += t.text.size();
    }
    ASSERT_EQ(k, seen.size());
    quor::CQuorStringStream s(input);
    const std::vector<Answer> got = answers(plain, s, widen(input), false, skip);
    if (!failedBefore && ::testing::Test::HasFailure()) return;
    ASSERT_EQ(got.size(), tokens.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, tokens[i].name) << i;
      EXPECT_EQ(got[i].text, widen(tokens[i].text)) << i;
      EXPECT_EQ(got[i].line, tokens[i].line) << i;
      EXPECT_EQ(got[i].col, tokens[i].col) << i;
      EXPECT_EQ(got[i].offset, want[i].first) << i << " " << got[i];
      EXPECT_EQ(got[i].length, want[i].second) << i << " " << got[i];
    }
    if (!failedBefore && ::testing::Test::HasFailure()) return;
    quor::CQuorStringStream again(input);
    ASSERT_EQ(answers(general, again, widen(input), false, skip), got) << "derived scanner";
    writeFile(path, input);
    quor::CQuorFileStream file(path, 2);
    ASSERT_EQ(answers(plain, file, widen(input), false, skip), got) << "file stream";
  }
}

std::vector<std::string> randomTexts(const std::string& alphabet, unsigned seed, size_t count) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string t;
    for (size_t n = rng() % 14; n > 0; --n) t += alphabet[rng() % alphabet.size()];
    out.push_back(t);
  }
  return out;
}

// Skipped characters before, inside and after tokens, also where a fallback
// gives back characters read after a skipped one that stays in the token.
TEST(TokenView, OffsetsCountSkippedCharacters) {
  std::vector<std::string> inputs = {"a b c x", "a  bcx", "ab  ", "  ab", "a b\n c d", "x", " ",
                                     "a b c d", "ab c\n\nd"};
  const std::vector<std::string> more = randomTexts("abcdx \n", 5, 200);
  inputs.insert(inputs.end(), more.begin(), more.end());
  for (const std::set<int>& skip : {std::set<int>{' '}, std::set<int>{' ', '\n'}})
    expectSkipOffsets(inputs, skip, false);
  // "a bc" falls back to "a b" and gives "c" back: a skip place stays in the
  // token, another is given back with "c".
  expectSkipOffsets({"a b c d", "a bc a", "a b c a", "ab c a", "  ab ", "x a b"}, {' '}, true);
}

// A give-back that takes every skip place of the token with it: the
// characters given back keep their offsets.
TEST(TokenView, GiveBackAcrossASkippedCharacter) {
  // "abc a" falls back to "ab": "c" is at 2, the skipped blank after it.
  expectSkipOffsets({"abc a", "abc  a", "abcx", "ab c d", "abc a b c"}, {' '}, true);
  expectSkipOffsets(randomTexts("abcdx \n", 7, 200), {' ', '\n'}, true);
  // Trailing context given back: "*" is at 2, "/" at 3 (hand-counted).
  const std::string table = compiled("%language q\nWord [a-z]+/\"*/\"\nStar \\*\nSlash \\/\n");
  for (bool derived : {false, true}) {
    quor::CQuorScanner plain(false);
    GeneralScanner general(false);
    quor::CQuorScanner& s = derived ? static_cast<quor::CQuorScanner&>(general) : plain;
    ASSERT_TRUE(s.loadTableString(table));
    quor::CQuorStringStream text("ab*/ x");
    const std::vector<Answer> got = answers(s, text, widen("ab*/ x"), false, {' '});
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].offset, 0);
    EXPECT_EQ(got[0].length, 2);
    EXPECT_EQ(got[1].offset, 2) << got[1];
    EXPECT_EQ(got[2].offset, 3) << got[2];
    EXPECT_EQ(got[3].offset, 5) << got[3];
  }
}

// A scan that fails leaves what lookahead gave back for the next stream to
// read first (the back buffer carries over), so those tokens do not lie in
// the new stream's text: their views are the scanner's copies.
TEST(TokenView, LeftoversOfAFailedScanAreNotLookedUpInTheNextText) {
  const std::string table =
      "Group\n" + quortest::scannerText("g", {{"U", ""}, {"A", "a"}, {"Abc", "abc"}, {"Z", "[b-z]"}}) +
      "Switch\n-1\n5\n-1\n-1\n";
  quor::CQuorScanner s(true);
  ASSERT_TRUE(s.loadTableString(table));
  quor::CQuorStringStream first("abx");
  s.scanStream(&first, {});
  ASSERT_TRUE(s.nextToken());  // "a", falling back from "ab"
  EXPECT_EQ(s.tokenText(), "a");
  EXPECT_FALSE(s.nextToken());  // its switch to group 5 fails: "bx" stays given back
  quor::CQuorStringStream second("zzzz");
  s.scanStream(&second, {});
  std::string name, text, all;
  while (s.nextToken() && !s.eos()) {
    ASSERT_TRUE(s.currentToken(name, text));
    EXPECT_EQ(s.tokenText(), text);
    all += text;
  }
  EXPECT_NE(all.find('x'), std::string::npos);  // the given-back "x" was read
}

// An empty skip set may be written in place; a const one is taken as given.
TEST(TokenView, ScanStreamWithABracedSkipSet) {
  const std::string table = compiled("%language braced\nWord [a-z]+\nBlank [ ]+ ignore\n");
  const std::string text = "ab cd  e";
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(table));
  // Nothing scanned yet: the end of the stream, with no text.
  EXPECT_EQ(s.tokenNumber(), -1);
  EXPECT_TRUE(s.tokenText().empty());
  EXPECT_TRUE(s.tokenWideText().empty());
  EXPECT_EQ(s.tokenLength(), 0);

  quor::CQuorStringStream braced(text);
  ASSERT_TRUE(s.scanStream(&braced, {}));
  std::vector<std::string> got;
  while (s.nextToken() && !s.eos()) got.emplace_back(s.tokenText());
  EXPECT_EQ(got, (std::vector<std::string>{"ab", "cd", "e"}));

  quor::CQuorStringStream bare(text);
  ASSERT_TRUE(s.scanStream(&bare));
  got.clear();
  while (s.nextToken() && !s.eos()) got.emplace_back(s.tokenText());
  EXPECT_EQ(got, (std::vector<std::string>{"ab", "cd", "e"}));

  const std::set<int> skip = {' '};
  quor::CQuorStringStream skipping(text);
  ASSERT_TRUE(s.scanStream(&skipping, skip));
  got.clear();
  while (s.nextToken() && !s.eos()) got.emplace_back(s.tokenText());
  EXPECT_EQ(got, (std::vector<std::string>{"abcde"}));
  EXPECT_EQ(s.tokenOffset(), static_cast<long>(text.size()));
}

}  // namespace
