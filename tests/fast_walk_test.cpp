// The fast walk (an exact CQuorScanner over an exact CQuorStringStream) must
// deliver exactly what the general walk delivers, and a derived class must
// still see every call of the operations it overrides.

#include <gtest/gtest.h>

#include "CheckedTable.h"

#include <fstream>
#include <iterator>
#include <random>

#include <quor/QuorTableGen.h>

#include "TableBuilder.h"
#include "TestFiles.h"

using quortest::get;
using quortest::scanAll;
using quortest::Tok;

namespace {

using quortest::readFile;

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

// Ignored tokens that switch groups, push and pop, folded and unknown
// tokens inside groups, and fallbacks: the plain token path hands over to
// the token routine in the middle of a run of ignored tokens and after a
// switch, and must still deliver what a derived scanner delivers.
TEST(FastWalk, IgnoredTokensThatSwitchGroups) {
  const char* rules =
      "%language switching\n"
      "%group code\n"
      "Ident  [a-z]+\n"
      "Num    [0-9]+(\\.[0-9]+)?\n"
      "Up     [A-Z]+      fold\n"
      "Open   \\(          ignore push inner\n"
      "Quote  \\\"          ignore goto str\n"
      "Blank  [ \\n]+      ignore\n"
      "%group inner\n"
      "Word   [a-z]+\n"
      "Close  \\)          ignore pop\n"
      "Deeper \\(          ignore push inner\n"
      "Blank  [ ]+        ignore\n"
      "%group str\n"
      "%unknown Bad\n"
      "Chars  [a-z ]+\n"
      "End    \\\"          ignore goto code\n";
  quor::CQuorTableGen gen;
  ASSERT_TRUE(quortest::compileChecked(gen, rules, "switching.rules")) << ::testing::PrintToString(gen.messages());
  const std::string sample = "ab (cd (ef) gh) 1.5 1. X \"str ing\" (x)) \"a\n\" y\n(z";
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner fast(lookahead);
    GeneralScanner general(lookahead);
    ASSERT_TRUE(fast.loadTableString(gen.table()));
    ASSERT_TRUE(general.loadTableString(gen.table()));
    for (const std::string& text : textsFrom(sample, 11))
      ASSERT_EQ(scanAll(fast, text), scanAll(general, text))
          << (lookahead ? "lookahead" : "") << " on '" << text << "'";
  }
}

// Copies of a scanner share the byte rows made for its table. A load adds
// to a scanner's table and so drops its rows: neither the copy that loads
// nor the scanner it was copied from may lose what the other scans with
// (under the address sanitizer, rows freed too early are a failure).
TEST(FastWalk, CopiesScanOnWhenTheOtherLoads) {
  const std::string clike = readFile(QUOR_BUILT_EXAMPLES "/clike/clike.ltbl");
  const std::string calc = readFile(QUOR_EXAMPLES "/calc/calc.ltbl");
  const std::string text = readFile(QUOR_EXAMPLES "/clike/sample.c") +
                           readFile(QUOR_EXAMPLES "/calc/sample.calc");
  for (bool lookahead : {false, true}) {
    GeneralScanner one(lookahead), both(lookahead);
    ASSERT_TRUE(one.loadTableString(clike));
    ASSERT_TRUE(both.loadTableString(clike));
    ASSERT_TRUE(both.loadTableString(calc));
    const std::vector<Tok> wantOne = scanAll(one, text), wantBoth = scanAll(both, text);

    quor::CQuorScanner original(lookahead);
    ASSERT_TRUE(original.loadTableString(clike));
    EXPECT_EQ(scanAll(original, text), wantOne);  // its rows are made
    quor::CQuorScanner copy(original);
    ASSERT_TRUE(copy.loadTableString(calc));
    EXPECT_EQ(scanAll(copy, text), wantBoth);
    EXPECT_EQ(scanAll(original, text), wantOne);

    quor::CQuorScanner kept(original);
    ASSERT_TRUE(original.loadTableString(calc));
    EXPECT_EQ(scanAll(original, text), wantBoth);
    EXPECT_EQ(scanAll(kept, text), wantOne);
    kept = copy;
    copy = quor::CQuorScanner(lookahead);
    EXPECT_EQ(scanAll(kept, text), wantBoth);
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

namespace {

// A plain scanner exchanges tables with the group it switches to; a copy
// made in the middle (of a plain or a derived scanner) must scan on alike,
// and its groups must hold their own tables again.
TEST(FastWalk, CopyInsideAGroup) {
  const std::string table = readFile(QUOR_BUILT_EXAMPLES "/strings/strings.ltbl");
  const std::string text = "ab \"xy ${ cd } zz\" ef \"q\"";
  quor::CQuorScanner plain(false), reference(false);
  ASSERT_TRUE(plain.loadTableString(table));
  ASSERT_TRUE(reference.loadTableString(table));
  std::vector<Tok> whole = scanAll(reference, text);
  quor::CQuorStringStream stream(text);
  std::set<int> skip;
  plain.scanStream(&stream, skip);
  std::vector<Tok> head;
  std::string name, value;
  // Up to the string's text, so the string group is active.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(plain.nextToken());
    ASSERT_TRUE(plain.currentToken(name, value));
    head.push_back({name, value, plain.getLine(), plain.getCol()});
  }
  auto rest = [](quor::CQuorScanner& s) {
    std::vector<Tok> out;
    std::string n, v;
    while (s.nextToken() && s.currentToken(n, v)) {
      out.push_back({n, s.eos() ? "" : v, s.getLine(), s.getCol()});
      if (s.eos()) break;
    }
    return out;
  };
  quor::CQuorScanner copy(plain);
  quortest::TestScanner derived(false), loaded(false);
  static_cast<quor::CQuorScanner&>(derived) = plain;
  ASSERT_TRUE(loaded.loadTableString(table));
  // A derived class sees every group's own tables, and the active ones.
  for (size_t g = 0; g < loaded.GrpScn.size(); ++g) {
    EXPECT_EQ(get(derived.GrpScn[g], &quortest::TestScanner::StaEdg),
              get(loaded.GrpScn[g], &quortest::TestScanner::StaEdg));
    EXPECT_EQ(get(derived.GrpScn[g], &quortest::TestScanner::EdgeC),
              get(loaded.GrpScn[g], &quortest::TestScanner::EdgeC));
  }
  EXPECT_EQ(derived.StaEdg, get(loaded.GrpScn[1], &quortest::TestScanner::StaEdg));
  std::vector<Tok> tail = rest(copy);
  head.insert(head.end(), tail.begin(), tail.end());
  EXPECT_EQ(head, whole);
}

}  // namespace

#include <quor/QuorStreams.h>

namespace {

// The file stream's buffer is read in place too, refilled as the walk goes:
// tokens across refills, fallbacks across them, a NUL in the middle.
TEST(FastWalk, FileStreamBufferInPlace) {
  const std::string path = testing::TempDir() + "fast_walk_file.txt";
  for (const Example& ex : kExamples) {
    const std::string table = readFile(ex.table), sample = readFile(ex.sample);
    for (bool lookahead : {false, true}) {
      quor::CQuorScanner fast(lookahead), fromString(lookahead);
      GeneralScanner general(lookahead);
      ASSERT_TRUE(fast.loadTableString(table));
      ASSERT_TRUE(fromString.loadTableString(table));
      ASSERT_TRUE(general.loadTableString(table));
      std::vector<std::string> texts = textsFrom(sample, 11);
      texts.push_back(sample.substr(0, sample.size() / 3) + std::string(1, '\0') + sample);
      for (size_t t = 0; t < texts.size(); t += 7) {
        const std::string& text = texts[t];
        { std::ofstream(path, std::ios::binary) << text; }
        for (size_t buf : {1, 2, 3, 7, 64, 65536}) {
          auto scan = [&](quor::CQuorScanner& s) {
            quor::CQuorFileStream stream(path, buf);
            std::set<int> skip;
            s.scanStream(&stream, skip);
            std::vector<Tok> out;
            std::string name, value;
            while (out.size() <= text.size() + 1) {
              if (!s.nextToken() || !s.currentToken(name, value)) {
                out.push_back({"!failed", "", 0, 0});  // as scanAll() records it
                break;
              }
              out.push_back({name, s.eos() ? "" : value, s.getLine(), s.getCol()});
              if (s.eos()) break;
            }
            return out;
          };
          std::vector<Tok> got = scan(fast);
          ASSERT_EQ(got, scan(general)) << ex.table << " buffer " << buf << " on '" << text << "'";
          ASSERT_EQ(got, scanAll(fromString, text)) << ex.table << " buffer " << buf;
        }
      }
    }
  }
}

}  // namespace

namespace {

// A table loaded into a scanning plain scanner with groups: the load is
// checked and answered, and the scan goes on, exactly as for a derived one
// (whose active tables stay a copy of the group's until the next switch).
TEST(FastWalk, LoadWhileScanningInAGroup) {
  const std::string table =
      "Name=g\nGroup\nName=only\n U\n A\nFlags\n0\n0\nSwitch\n-1\n-1\n"
      "StaEdg\n0\n2\nStaFin\n0\n1\nEdgeC\n98\n97\nEdgeS\n0\n2\n";
  const std::string withDyck = table + "Dyck\n U\n P\n S\nFlags\n0\n0\n0\n"
                                       "StaEdg\n0\nStaFin\n0\nEdgeC\n1\nEdgeS\n0\n";
  struct Case {
    const char* what;
    std::string table, extra;
  } cases[] = {
      {"a load that is valid for the group's own tables", table, "EdgeC\n1\nEdgeS\n2\n"},
      {"a load that breaks the group's automaton", withDyck, "DyckToken\n5\nEdgeS\n999\nEdgeC\n1\n"},
  };
  for (const Case& c : cases) {
    auto run = [&](quor::CQuorScanner& s) {
      std::vector<std::string> out;
      if (!s.loadTableString(c.table)) return out;
      quor::CQuorStringStream stream("a0a0");
      std::set<int> skip;
      s.scanStream(&stream, skip);
      std::string name, value;
      for (int i = 0; i < 10; ++i) {
        if (!s.nextToken() || !s.currentToken(name, value)) {
          out.push_back("!failed");
          break;
        }
        out.push_back(name + " '" + (s.eos() ? "" : value) + "'");
        if (i == 0) {
          testing::internal::CaptureStderr();
          bool loaded = s.loadTableString(c.extra);
          out.push_back(std::string(loaded ? "loaded " : "refused ") +
                        testing::internal::GetCapturedStderr());
        }
        if (s.eos()) break;
      }
      return out;
    };
    quor::CQuorScanner plain(false);
    GeneralScanner general(false);
    std::vector<std::string> got = run(plain);
    ASSERT_GT(got.size(), 2u) << c.what;
    EXPECT_EQ(got, run(general)) << c.what;
  }
}

}  // namespace
