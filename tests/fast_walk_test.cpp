// The fast walk (an exact CQuorScanner over an exact CQuorStringStream) must
// deliver exactly what the general walk delivers, and a derived class must
// still see every call of the operations it overrides.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "TableBuilder.h"

using quortest::scanAll;
using quortest::Tok;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Derived, so it takes the general walk; overrides nothing.
struct GeneralScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

// Counts the reading operations the runtime calls.
struct CountingScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
  long gets = 0, adds = 0;
  void getCharacter() override {
    ++gets;
    CQuorScanner::getCharacter();
  }
  void addCharacter(int c) override {
    ++adds;
    CQuorScanner::addCharacter(c);
  }
};

struct CountingStream : quor::CQuorStringStream {
  using CQuorStringStream::CQuorStringStream;
  long reads = 0;
  int sgetc() override {
    ++reads;
    return CQuorStringStream::sgetc();
  }
};

struct Example {
  const char* table;
  const char* sample;
};

const Example kExamples[] = {
    {QUOR_BUILT_EXAMPLES "/clike/clike.ltbl", QUOR_EXAMPLES "/clike/sample.c"},
    {QUOR_EXAMPLES "/calc/calc.ltbl", QUOR_EXAMPLES "/calc/sample.calc"},
    {QUOR_BUILT_EXAMPLES "/strings/strings.ltbl", QUOR_EXAMPLES "/strings/sample.txt"},
    {QUOR_BUILT_EXAMPLES "/comments/comments.ltbl", QUOR_EXAMPLES "/comments/sample.txt"},
    {QUOR_BUILT_EXAMPLES "/heredoc/heredoc.ltbl", QUOR_EXAMPLES "/heredoc/sample.txt"},
};

// Texts made of pieces of the sample and single bytes of its alphabet, so the
// walks meet fallbacks, unfinished tokens, groups, Dyck tokens and patterns.
std::vector<std::string> textsFrom(const std::string& sample, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> texts = {sample, "", sample.substr(0, sample.size() / 2)};
  for (int i = 0; i < 150; ++i) {
    std::string t;
    int pieces = static_cast<int>(rng() % 8);
    for (int k = 0; k < pieces; ++k) {
      if (rng() % 3 == 0) {
        t += sample[rng() % sample.size()];
      } else {
        size_t at = rng() % sample.size();
        t += sample.substr(at, rng() % 12);
      }
    }
    texts.push_back(t);
  }
  return texts;
}

TEST(FastWalk, SameTokensAsTheGeneralWalk) {
  for (const Example& ex : kExamples) {
    const std::string table = readFile(ex.table), sample = readFile(ex.sample);
    ASSERT_FALSE(table.empty()) << ex.table;
    ASSERT_FALSE(sample.empty()) << ex.sample;
    for (bool lookahead : {false, true}) {
      quor::CQuorScanner fast(lookahead);
      GeneralScanner general(lookahead);
      ASSERT_TRUE(fast.loadTableString(table)) << ex.table;
      ASSERT_TRUE(general.loadTableString(table)) << ex.table;
      for (const std::string& text : textsFrom(sample, 7)) {
        // Scanned one after another, so state left by a scan (a pattern
        // still open, saved groups) carries into the next one alike.
        ASSERT_EQ(scanAll(fast, text), scanAll(general, text))
            << ex.table << (lookahead ? " lookahead" : "") << " on '" << text << "'";
      }
    }
  }
}

TEST(FastWalk, OverridesAreStillCalled) {
  const std::string table = readFile(QUOR_BUILT_EXAMPLES "/clike/clike.ltbl");
  const std::string text = readFile(QUOR_EXAMPLES "/clike/sample.c");
  for (bool lookahead : {false, true}) {
    CountingScanner counting(lookahead);
    quor::CQuorScanner plain(lookahead);
    ASSERT_TRUE(counting.loadTableString(table));
    ASSERT_TRUE(plain.loadTableString(table));
    // Every character that enters a token's text (ignored ones included)
    // goes through getCharacter() and addCharacter(): with no give-back,
    // once per character of the input.
    std::vector<Tok> got = scanAll(counting, text);
    EXPECT_EQ(got, scanAll(plain, text));
    if (!lookahead) {
      EXPECT_EQ(counting.gets, static_cast<long>(text.size()));
      EXPECT_EQ(counting.adds, static_cast<long>(text.size()));
    } else {
      EXPECT_GE(counting.gets, static_cast<long>(text.size()));
    }
    // A derived stream's sgetc() delivers every character, on the plain
    // scanner too.
    CountingStream stream(text);
    std::set<int> skip;
    plain.scanStream(&stream, skip);
    std::vector<Tok> viaStream;
    std::string name, value;
    while (plain.nextToken() && plain.currentToken(name, value)) {
      viaStream.push_back({name, plain.eos() ? "" : value, plain.getLine(), plain.getCol()});
      if (plain.eos()) break;
    }
    EXPECT_EQ(viaStream, got);
    EXPECT_EQ(stream.reads, static_cast<long>(text.size()) + 1);  // and the end
  }
}

}  // namespace
