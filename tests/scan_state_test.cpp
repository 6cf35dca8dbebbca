// The scan's state as a value: a scan saved at any token and resumed in a
// fresh scanner over a stream that starts at the state's offset delivers the
// same remaining tokens (number, text, line, column, offset) and passes
// through the same states, for every example table, the table of every
// feature and random tables, in both modes and with a skip set.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include "TableBuilder.h"
#include "TestFiles.h"

using quortest::readFile;
using quortest::scannerText;
using quortest::TokenDef;

namespace {

using quortest::kCase;
using quortest::kIgnore;
using quortest::kPat;
using quortest::kStack;

// Derived, so it takes the general walk.
struct GeneralScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

struct Tok {
  short number, group;
  std::wstring text;
  long line, col, offset;
  bool operator==(const Tok& o) const {
    return number == o.number && group == o.group && text == o.text && line == o.line &&
           col == o.col && offset == o.offset;
  }
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  std::string text;
  for (wchar_t c : t.text) text += c < 128 ? static_cast<char>(c) : '?';
  return os << t.number << "/" << t.group << " '" << text << "' " << t.line << ":" << t.col
            << " @" << t.offset;
}

// An input and the streams over it from any of its characters on.
struct Input {
  std::string bytes;
  bool utf8 = false;
  std::vector<size_t> byteAt;  // per character (and one past the last): its byte

  Input(std::string text, bool isUtf8) : bytes(std::move(text)), utf8(isUtf8) {
    if (!utf8) return;
    // The decoder gives back the bytes each character came from.
    quor::CQuorUtf8Stream in(bytes);
    std::wstring chars;
    for (int c; (c = in.sgetc()) > 0;) chars += static_cast<wchar_t>(c);
    std::string upTo;
    for (size_t i = 0; i <= chars.size(); ++i) {
      byteAt.push_back(upTo.size());
      if (i < chars.size()) quor::CQuorUtf8Stream::encode(chars.substr(i, 1), upTo);
    }
  }
  std::unique_ptr<quor::CQuorStream> from(long offset) const {
    const size_t at = static_cast<size_t>(offset);
    if (utf8) return std::make_unique<quor::CQuorUtf8Stream>(bytes.substr(byteAt.at(at)));
    return std::make_unique<quor::CQuorStringStream>(bytes.substr(at));
  }
};

// The tokens to the end of the stream, with the state before each (and
// after the last). Started by the caller (scanStream or resumeStream).
void scanOn(quor::CQuorScanner& s, bool wide, size_t bound, std::vector<Tok>& toks,
            std::vector<quor::CQuorScanState>& states) {
  for (size_t n = 0; n <= bound + 2; ++n) {
    quor::CQuorScanState state;
    EXPECT_TRUE(s.scanState(state));
    states.push_back(state);
    if (!s.nextToken()) {
      toks.push_back({-9, -9, L"failed", 0, 0, 0});
      states.emplace_back();  // no scan goes on
      return;
    }
    Tok t{s.tokenNumber(), s.tokenGroup(), {}, s.getLine(), s.getCol(), s.tokenOffset()};
    if (wide) {
      t.text = std::wstring(s.tokenWideText());
    } else {
      for (char c : s.tokenText()) t.text += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    toks.push_back(t);
    if (s.eos()) {
      states.emplace_back();
      EXPECT_TRUE(s.scanState(states.back()));
      return;
    }
  }
  ADD_FAILURE() << "no end of stream";
}

// Scans input with a copy of loaded, saves the state before every token and
// resumes from it in another fresh copy: the rest must be the same.
template <class Scanner>
void expectResumable(const Scanner& loaded, const Input& input, const std::set<int>& skip) {
  Scanner whole(loaded);
  std::unique_ptr<quor::CQuorStream> stream = input.from(0);
  const bool wide = stream->unicode();
  ASSERT_TRUE(whole.scanStream(stream.get(), skip));
  std::vector<Tok> want;
  std::vector<quor::CQuorScanState> states;
  scanOn(whole, wide, input.bytes.size(), want, states);
  ASSERT_EQ(states.size(), want.size() + 1);
  const bool failed = want.back().number == -9;
  for (size_t k = 0; k < states.size() - (failed ? 1 : 0); ++k) {
    SCOPED_TRACE("resumed before token " + std::to_string(k));
    Scanner resumed(loaded);
    std::unique_ptr<quor::CQuorStream> rest = input.from(states[k].offset());
    ASSERT_TRUE(resumed.resumeStream(rest.get(), states[k], skip));
    std::vector<Tok> got;
    std::vector<quor::CQuorScanState> gotStates;
    scanOn(resumed, wide, input.bytes.size(), got, gotStates);
    // After the end of the stream, the end of the stream again.
    const size_t from = std::min(k, want.size() - 1);
    ASSERT_EQ(got, std::vector<Tok>(want.begin() + static_cast<long>(from), want.end()));
    std::vector<quor::CQuorScanState> then(states.begin() + static_cast<long>(from), states.end());
    if (k == want.size()) then.front() = states.back();
    ASSERT_EQ(gotStates, then);
  }
}

template <class Scanner>
void expectResumableTable(const std::string& table, const std::vector<Input>& inputs,
                          const std::vector<std::set<int>>& skips) {
  for (bool lookahead : {false, true}) {
    Scanner loaded(lookahead);
    ASSERT_TRUE(loaded.loadTableString(table));
    for (const std::set<int>& skip : skips)
      for (const Input& input : inputs) {
        SCOPED_TRACE(std::string(lookahead ? "lookahead" : "no lookahead") + ", skip set of " +
                     std::to_string(skip.size()) + ", text '" + input.bytes + "'");
        expectResumable(loaded, input, skip);
        if (::testing::Test::HasFatalFailure()) return;
      }
  }
}

// Texts of pieces of sample and single characters of it.
std::vector<std::string> textsFrom(const std::string& sample, unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string t;
    for (int k = static_cast<int>(rng() % 10); k > 0; --k) {
      if (rng() % 3 == 0)
        t += sample[rng() % sample.size()];
      else
        t += sample.substr(rng() % sample.size(), rng() % 12);
    }
    texts.push_back(t);
  }
  return texts;
}

TEST(ScanState, EveryExampleResumesAtEveryToken) {
  namespace fs = std::filesystem;
  size_t tables = 0;
  for (const fs::directory_entry& dir : fs::directory_iterator(QUOR_EXAMPLES)) {
    const std::string name = dir.path().filename().string();
    const fs::path table = fs::path(QUOR_BUILT_EXAMPLES) / name / (name + ".ltbl");
    if (!dir.is_directory() || !fs::exists(table)) continue;
    std::string sample;
    for (const fs::directory_entry& f : fs::directory_iterator(dir.path()))
      if (f.path().filename().string().rfind("sample.", 0) == 0) sample = readFile(f.path().string());
    ASSERT_FALSE(sample.empty()) << dir.path();
    const bool utf8 = readFile((dir.path() / "args").string()).find("--utf8") != std::string::npos;
    SCOPED_TRACE(table.string());
    std::vector<Input> inputs{Input(sample, utf8)};
    for (const std::string& t : textsFrom(sample, 3, 6)) inputs.emplace_back(t, utf8);
    const std::string text = readFile(table.string());
    expectResumableTable<quor::CQuorScanner>(text, inputs, {{}, {' ', '\n'}});
    expectResumableTable<GeneralScanner>(text, {inputs.front()}, {{}, {' '}});
    ++tables;
  }
  EXPECT_GE(tables, 7u);
}

std::string group(const std::string& name, const std::vector<TokenDef>& tokens,
                  const std::string& rest) {
  return "Group\n" + scannerText(name, tokens) + rest;
}

// Every feature the state carries: group 0 opens a pattern ("<<" and
// capitals, the symbol) into group 1, saving group 0 on the stack; ")"
// returns from it. Group 1 has a nested comment (a Dyck token), a quotient
// "key=" giving back its "=", a number that lookahead finds by falling back
// from "12..", a folded token and capitals that close the pattern.
const std::string kFeatures =
    "Name=features\n Own\n" +
    group("code",
          {{"U0", ""},
           {"Ide", "[a-z]+"},
           {"Here@000065.xx090", "<<[A-Z]+", kPat | kStack},
           {"Pop", "\\)", kStack},
           {"Blank", "[ \n]+", kIgnore}},
          "Switch\n-1\n-1\n1\n-1\n-1\n") +
    group("body",
          {{"U1", ""},
           {"Word", "[a-z]+", kPat},
           {"Key@034061", "[a-z]+="},
           {"Eq", "="},
           {"Num", "[0-9]+"},
           {"Ver", "[0-9]+\\.\\.[0-9]+"},
           {"Dot", "\\."},
           {"Up", "[A-Z]+", kPat},
           {"Comment", "\\(\\*"},
           {"Blank", "[ \n]+", kIgnore},
           {"Fold", "#[A-Za-z]+", kCase}},
          "Switch\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\nDyckToken\n8\nDyck\n" +
              scannerText("brackets", {{"u", ""}, {"open", "\\(\\*"}, {"close", "\\*\\)"}}));

TEST(ScanState, TheTableOfEveryFeatureResumesAtEveryToken) {
  const std::string sample =
      "x <<END\n12.#.x (* a (* b *) *) key=v #AbC a b ENDING\n) <<EOT\nEOT\n) y (* ";
  std::vector<Input> inputs{Input(sample, false)};
  for (const std::string& t : textsFrom(sample, 11, 60)) inputs.emplace_back(t, false);
  expectResumableTable<quor::CQuorScanner>(kFeatures, inputs, {{}, {'#'}, {' ', '\n'}});
  expectResumableTable<GeneralScanner>(kFeatures, {inputs.front()}, {{}, {'#'}});
}

// A random table of a few tokens over "ab-> \n", some ignored, folded or a
// quotient, so that fallbacks and give-backs meet token boundaries.
std::string randomTable(std::mt19937& rng) {
  static const char* const kPatterns[] = {"a",     "b+",     "ab",     "[ab]*b", "a+->", "-",
                                          "->",    "[ \n]+", "b[ab]a", "a-*",    "A[aB]+", " "};
  std::vector<TokenDef> defs{{"U", ""}};
  for (int i = 1 + static_cast<int>(rng() % 6); i > 0; --i) {
    std::string name = "T" + std::to_string(defs.size());
    const unsigned kind = rng() % 8;
    if (kind == 0) name += "@034062";  // gives back a trailing ">"
    if (kind == 1) name += "@039098";  // gives back trailing "b"s
    defs.push_back({name, kPatterns[rng() % (sizeof kPatterns / sizeof *kPatterns)],
                    kind == 2 ? kIgnore : kind == 3 ? kCase : 0u});
  }
  return scannerText("random", defs);
}

TEST(ScanState, RandomTablesResumeAtEveryToken) {
  std::mt19937 rng(5);
  for (int t = 0; t < 40; ++t) {
    const std::string table = randomTable(rng);
    SCOPED_TRACE(table);
    std::vector<Input> inputs;
    for (const std::string& text : textsFrom("aab->-abba\n AaB b a", static_cast<unsigned>(t), 8))
      inputs.emplace_back(text, false);
    expectResumableTable<quor::CQuorScanner>(table, inputs, {{}, {'-'}});
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Equal states hold the same; each part of the state makes two differ.
TEST(ScanState, StatesCompareByWhatTheyHold) {
  quor::CQuorScanner loaded(true);
  ASSERT_TRUE(loaded.loadTableString(kFeatures));
  const std::string text = "x <<END\nEND\n) <<EOT\n12..a";
  std::vector<quor::CQuorScanState> states;
  quor::CQuorScanner s(loaded);
  quor::CQuorStringStream in(text);
  ASSERT_TRUE(s.scanStream(&in));
  std::vector<Tok> toks;
  scanOn(s, false, text.size(), toks, states);
  ASSERT_GE(states.size(), 8u);
  for (size_t i = 0; i < states.size(); ++i)
    for (size_t j = 0; j < states.size(); ++j) EXPECT_EQ(states[i] == states[j], i == j) << i << " " << j;
  quor::CQuorScanState copy = states[3];
  EXPECT_EQ(copy, states[3]);
  EXPECT_NE(copy, quor::CQuorScanState());
}

TEST(ScanState, RefusesAStateItCannotGoOnFrom) {
  quor::CQuorScanner loaded(false);
  ASSERT_TRUE(loaded.loadTableString(kFeatures));
  quor::CQuorScanState none, state;
  quor::CQuorStringStream in("x <<END\n");
  EXPECT_FALSE(loaded.scanState(state));  // no stream
  EXPECT_FALSE(loaded.resumeStream(&in, none));
  ASSERT_TRUE(loaded.scanStream(&in));
  ASSERT_TRUE(loaded.nextToken());
  ASSERT_TRUE(loaded.scanState(state));
  EXPECT_EQ(state.offset(), 1);
  EXPECT_EQ(state.group(), 0);
  quor::CQuorStringStream rest(" <<END\n");
  EXPECT_FALSE(loaded.resumeStream(nullptr, state));
  quor::CQuorScanner other(true);  // the other mode
  ASSERT_TRUE(other.loadTableString(kFeatures));
  EXPECT_FALSE(other.resumeStream(&rest, state));
  quor::CQuorScanner noGroups(false);
  ASSERT_TRUE(noGroups.loadTableString(scannerText("small", {{"U", ""}, {"Ide", "[a-z]+"}})));
  EXPECT_FALSE(noGroups.resumeStream(&rest, state));
  EXPECT_TRUE(loaded.resumeStream(&rest, state));
  EXPECT_EQ(loaded.tokenNumber(), 1);  // the state's token, no text
  EXPECT_TRUE(loaded.tokenText().empty());
  ASSERT_TRUE(loaded.nextToken());
  EXPECT_EQ(loaded.tokenNumber(), 2);
  EXPECT_EQ(loaded.tokenOffset(), 2);
}

}  // namespace
