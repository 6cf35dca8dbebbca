// Push scans: the bytes handed over in chunks, split anywhere, give the
// tokens (number, group, text, line, column, offset, length) of one pull
// scan of the whole text, for every example table, the table of every
// feature and random tables, in both modes, with and without a skip set,
// through the plain and the general walk; and "more input" comes exactly
// while the bytes fed leave the next token open.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include "AllocationFailures.h"
#include "ScanCases.h"
#include "TableBuilder.h"
#include "TestFiles.h"

using quortest::kFeatures;
using quortest::readFile;
using quortest::textsFrom;
using quortest::TokenSeen;

namespace {

// Derived, so it takes the general walk.
struct GeneralScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

TokenSeen current(quor::CQuorScanner& s) {
  TokenSeen t{s.tokenNumber(), s.tokenGroup(), std::wstring(s.tokenWideText()),
              s.getLine(),     s.getCol(),     s.tokenOffset(),
              s.tokenLength()};
  for (char c : s.tokenText()) t.text += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return t;
}

const TokenSeen kFailed{-9, -9, L"failed", 0, 0, 0};

// The tokens of one pull scan of text, its bytes or (utf8) the characters
// they encode.
// With walked, a last record holds the characters the walks read
// (walkedCharacters()) once the scan has ended.
std::vector<TokenSeen> pullScan(quor::CQuorScanner s, const std::string& text,
                                const std::set<int>& skip, bool utf8 = false, bool walked = false) {
  quor::CQuorStringStream bytes(text);
  quor::CQuorUtf8Stream chars(text);
  std::vector<TokenSeen> out;
  s.scanStream(utf8 ? static_cast<quor::CQuorStream*>(&chars) : &bytes, skip);
  for (size_t n = 0; n <= text.size() + 1; ++n) {
    if (!s.nextToken()) {
      out.push_back(kFailed);
      return out;
    }
    out.push_back(current(s));
    if (s.eos()) {
      if (walked) out.push_back({-7, -7, L"walked", s.walkedCharacters(), 0, 0});
      return out;
    }
  }
  ADD_FAILURE() << "no end of stream";
  return out;
}

// Takes tokens until the scan wants more input; false at the end or a failure.
bool takeTokens(quor::CQuorScanner& s, std::vector<TokenSeen>& out, size_t bound) {
  for (size_t n = 0; n <= bound + 2; ++n) {
    const int r = s.pushToken();
    if (r == quor::SCN_PUSH_MORE) return true;
    if (r == quor::SCN_PUSH_FAILED) {
      out.push_back(kFailed);
      return false;
    }
    out.push_back(current(s));
    if (s.eos()) return false;
  }
  ADD_FAILURE() << "no end of stream";
  return false;
}

// The tokens of a push scan of text fed in the chunks that cuts (rising
// offsets) make, then finished.
std::vector<TokenSeen> pushScan(quor::CQuorScanner s, const std::string& text,
                                const std::vector<size_t>& cuts, const std::set<int>& skip,
                                bool utf8 = false, bool walked = false) {
  quor::CQuorPushStream in;
  quor::CQuorUtf8Stream chars(in);
  std::vector<TokenSeen> out;
  EXPECT_TRUE(s.pushStream(utf8 ? static_cast<quor::CQuorStream*>(&chars) : &in, skip));
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const size_t to = k < cuts.size() ? cuts[k] : text.size();
    EXPECT_TRUE(in.feed(text.data() + from, to - from));
    from = to;
    if (!takeTokens(s, out, text.size())) return out;
  }
  in.finish();
  takeTokens(s, out, text.size());
  if (walked && !out.empty() && out.back().number == -1)
    out.push_back({-7, -7, L"walked", s.walkedCharacters(), 0, 0});
  return out;
}

template <class Scanner>
void expectPushAsPull(const std::string& table, const std::vector<std::string>& texts,
                      const std::vector<std::set<int>>& skips, unsigned seed, bool utf8 = false) {
  std::mt19937 rng(seed);
  // This class reads each character once however the bytes come: the
  // walks go on where the bytes ran out.
  const bool walked = std::is_same<Scanner, quor::CQuorScanner>::value;
  for (bool lookahead : {false, true}) {
    Scanner loaded(lookahead);
    ASSERT_TRUE(loaded.loadTableString(table));
    for (const std::set<int>& skip : skips)
      for (const std::string& text : texts) {
        SCOPED_TRACE(std::string(lookahead ? "lookahead" : "no lookahead") + ", skip set of " +
                     std::to_string(skip.size()) + ", text '" + text + "'");
        const std::vector<TokenSeen> want = pullScan(loaded, text, skip, utf8, walked);
        for (size_t cut = 0; cut <= text.size(); ++cut)
          ASSERT_EQ(pushScan(loaded, text, {cut}, skip, utf8, walked), want) << "cut at " << cut;
        std::vector<size_t> bytes;
        for (size_t i = 1; i < text.size(); ++i) bytes.push_back(i);
        ASSERT_EQ(pushScan(loaded, text, bytes, skip, utf8, walked), want) << "a byte a chunk";
        for (int r = 0; r < 4; ++r) {
          std::vector<size_t> cuts;
          for (size_t at = 0; text.size() > 0;) {
            at += 1 + rng() % (r + 1) * 3;
            if (at >= text.size()) break;
            cuts.push_back(at);
          }
          ASSERT_EQ(pushScan(loaded, text, cuts, skip, utf8, walked), want) << "random chunks " << r;
        }
      }
  }
}

TEST(Push, EveryExampleAsOnePullScan) {
  const std::vector<quortest::BuiltExample> examples =
      quortest::builtExamples(QUOR_EXAMPLES, QUOR_BUILT_EXAMPLES);
  for (const quortest::BuiltExample& e : examples) {
    SCOPED_TRACE(e.path);
    // Random pieces of a UTF-8 sample cut sequences short, too.
    std::vector<std::string> texts{e.sample};
    for (const std::string& t : textsFrom(e.sample, 3, 6)) texts.push_back(t);
    expectPushAsPull<quor::CQuorScanner>(e.table, texts, {{}, {' ', '\n'}}, 1, e.utf8);
    expectPushAsPull<GeneralScanner>(e.table, {e.sample}, {{}, {' '}}, 2, e.utf8);
  }
  EXPECT_GE(examples.size(), 7u);
}

TEST(Push, TheTableOfEveryFeatureAsOnePullScan) {
  const std::string& sample = quortest::kFeatureSample;
  std::vector<std::string> texts{sample};
  for (const std::string& t : textsFrom(sample, 11, 40)) texts.push_back(t);
  expectPushAsPull<quor::CQuorScanner>(kFeatures, texts, {{}, {'#'}, {' ', '\n'}}, 3);
  expectPushAsPull<GeneralScanner>(kFeatures, {sample}, {{}, {'#'}}, 4);
}

TEST(Push, RandomTablesAsOnePullScan) {
  std::mt19937 rng(9);
  for (int t = 0; t < 40; ++t) {
    const std::string table = quortest::randomTable(rng);
    SCOPED_TRACE(table);
    expectPushAsPull<quor::CQuorScanner>(
        table, textsFrom("aab->-abba\n AaB b a", static_cast<unsigned>(t), 6), {{}, {'-'}},
        static_cast<unsigned>(t));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// What is delivered before finish(): a token only once the bytes after it
// decide it, in lookahead mode also that no fallback comes.
TEST(Push, MoreInputWhileTheNextTokenIsOpen) {
  const std::string table = quortest::scannerText("open", {{"U", ""},
                                                           {"Ide", "[a-z]+"},
                                                           {"Num", "[0-9]+"},
                                                           {"Ver", "[0-9]+\\.\\.[0-9]+"},
                                                           {"Blank", " +", quortest::kIgnore}});
  struct Case {
    const char* fed;
    const char* before;  // token texts delivered before finish(), '|' between
    const char* after;   // ... and after it
  } cases[] = {
      {"", "", ""},           {"ab", "", "ab"},       {"ab ", "ab", ""},
      {"ab  cd", "ab", "cd"}, {"12", "", "12"},       {"12.", "", "12|."},
      {"12..", "", "12|.|."}, {"12..3", "", "12..3"}, {"12..3 ", "12..3", ""},
      {"12.x", "12|.", "x"},  {"a1", "a", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fed);
    quor::CQuorScanner s(true);
    ASSERT_TRUE(s.loadTableString(table));
    quor::CQuorPushStream in;
    ASSERT_TRUE(s.pushStream(&in));
    ASSERT_TRUE(in.feed(c.fed, std::strlen(c.fed)));
    std::string got[2];
    for (int half = 0; half < 2; ++half) {
      if (half == 1) in.finish();
      for (int r; (r = s.pushToken()) == quor::SCN_PUSH_TOKEN && !s.eos();)
        got[half] += (got[half].empty() ? "" : "|") + std::string(s.tokenText());
      EXPECT_EQ(s.eos(), half == 1);
    }
    EXPECT_EQ(got[0], c.before);
    EXPECT_EQ(got[1], c.after);
  }
}

// Counts the bytes the scanner reads; derived, so the general walk reads
// each through sgetc().
struct CountingPushStream : quor::CQuorPushStream {
  long reads = 0;
  int sgetc() override {
    ++reads;
    return CQuorPushStream::sgetc();
  }
};

// A long token and a long comment fed a byte at a time are read again
// only a few times over, and the stream holds the open token's bytes,
// not the input.
TEST(Push, LongTokensInSmallChunksStayLinear) {
  const std::string table = readFile(QUOR_BUILT_EXAMPLES "/clike/clike.ltbl");
  const std::string sample = readFile(QUOR_EXAMPLES "/clike/sample.c");
  std::string text;
  for (int i = 0; i < 40; ++i) text += sample;
  text += "x" + std::string(20000, 'y') + " /*" + std::string(20000, '*') + "*/ z ";
  for (int i = 0; i < 40; ++i) text += sample;
  for (bool lookahead : {false, true}) {
    SCOPED_TRACE(lookahead ? "lookahead" : "no lookahead");
    quor::CQuorScanner loaded(lookahead);
    ASSERT_TRUE(loaded.loadTableString(table));
    const std::vector<TokenSeen> want = pullScan(loaded, text, {});
    for (size_t chunk : {1, 7, 4096}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      GeneralScanner s(lookahead);
      ASSERT_TRUE(s.loadTableString(table));
      CountingPushStream in;
      ASSERT_TRUE(s.pushStream(&in));
      std::vector<TokenSeen> got;
      size_t most = 0;
      for (size_t at = 0; at < text.size(); at += chunk) {
        ASSERT_TRUE(in.feed(text.data() + at, std::min(chunk, text.size() - at)));
        most = std::max(most, in.held());
        ASSERT_TRUE(takeTokens(s, got, text.size()));
      }
      in.finish();
      takeTokens(s, got, text.size());
      EXPECT_EQ(got, want);
      EXPECT_LE(in.reads, 10 * static_cast<long>(text.size()));
      EXPECT_LE(most, 2 * 20000 + 2 * chunk + 8192);
    }
  }
}

// This class reads a long token fed a byte at a time once, not once a
// chunk: each token comes as soon as the byte after it is fed, the walks
// read what one pull scan reads, and the stream holds a few KiB.
TEST(Push, LongTokensAByteAtATimeComeAtOnce) {
  const std::string table = readFile(QUOR_BUILT_EXAMPLES "/clike/clike.ltbl");
  const std::string text = "x" + std::string(20000, 'y') + " /*" + std::string(20000, '*') +
                           "*/ 12.5e3+z \"" + std::string(9000, 's') + "\";";
  for (bool lookahead : {false, true}) {
    SCOPED_TRACE(lookahead ? "lookahead" : "no lookahead");
    quor::CQuorScanner s(lookahead);
    ASSERT_TRUE(s.loadTableString(table));
    const std::vector<TokenSeen> want = pullScan(s, text, {}, false, true);
    quor::CQuorPushStream in;
    ASSERT_TRUE(s.pushStream(&in));
    std::vector<TokenSeen> got;
    size_t most = 0;
    for (size_t fed = 1; fed <= text.size(); ++fed) {
      ASSERT_TRUE(in.feed(&text[fed - 1], 1));
      most = std::max(most, in.held());
      // Every byte fed is read or still to read, what was dropped included.
      ASSERT_EQ(in.delivered() + in.unread(), static_cast<long>(fed));
      const size_t had = got.size();
      ASSERT_TRUE(takeTokens(s, got, text.size()));
      // A token is decided by the byte after it, and then delivered.
      for (size_t k = had; k < got.size(); ++k)
        EXPECT_EQ(static_cast<size_t>(got[k].offset) + got[k].text.size() + 1, fed)
            << "token " << k;
      if (got.size() == had && fed >= 2 && had < want.size() - 1) {
        const TokenSeen& next = want[had];
        EXPECT_LT(fed, static_cast<size_t>(next.offset) + next.text.size() + 1) << "token " << had;
      }
    }
    in.finish();
    takeTokens(s, got, text.size());
    got.push_back({-7, -7, L"walked", s.walkedCharacters(), 0, 0});
    EXPECT_EQ(got, want);
    EXPECT_LE(most, 9000u);
  }
}

// UTF-8 text long enough that the stream drops what lies behind the scan,
// in chunks that cut its sequences anywhere.
TEST(Push, LongUtf8TextInChunks) {
  const std::string table = readFile(QUOR_BUILT_EXAMPLES "/unicode/unicode.ltbl");
  const std::string sample = readFile(QUOR_EXAMPLES "/unicode/sample.txt");
  std::string text;
  // A four-byte sequence, and one cut short by a blank.
  for (int i = 0; i < 200; ++i) text += sample + "\xF0\x9D\x84\x9E x\xF0\x9D y\n";
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner loaded(lookahead);
    ASSERT_TRUE(loaded.loadTableString(table));
    const std::vector<TokenSeen> want = pullScan(loaded, text, {}, true);
    for (size_t chunk : {1, 5, 4096}) {
      std::vector<size_t> cuts;
      for (size_t at = chunk; at < text.size(); at += chunk) cuts.push_back(at);
      EXPECT_EQ(pushScan(loaded, text, cuts, {}, true), want) << "chunks of " << chunk;
    }
  }
}

// A scanner whose token waits for bytes carries the walk it stopped in
// when it is copied, moved or swapped: the scanner that has it goes on as
// the original would, at every cut of the sample of every feature.
TEST(Push, AWaitingTokenGoesWithCopiesMovesAndSwaps) {
  const std::string& text = quortest::kFeatureSample;
  const char* const kHow[] = {"copy", "copy assignment", "move", "move assignment", "swap"};
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner loaded(lookahead);
    ASSERT_TRUE(loaded.loadTableString(kFeatures));
    const std::vector<TokenSeen> want = pullScan(loaded, text, {'#'}, false, true);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      for (const char* how : kHow) {
        SCOPED_TRACE(std::string(lookahead ? "lookahead" : "no lookahead") + ", cut at " +
                     std::to_string(cut) + ", " + how);
        quor::CQuorPushStream in;
        std::unique_ptr<quor::CQuorScanner> s(new quor::CQuorScanner(loaded));
        ASSERT_TRUE(s->pushStream(&in, {'#'}));
        std::vector<TokenSeen> got;
        ASSERT_TRUE(in.feed(text.data(), cut));
        ASSERT_TRUE(takeTokens(*s, got, text.size()));
        std::unique_ptr<quor::CQuorScanner> other;
        const std::string kind = how;
        if (kind == "copy") {
          other.reset(new quor::CQuorScanner(*s));
        } else if (kind == "move") {
          other.reset(new quor::CQuorScanner(std::move(*s)));
        } else {
          other.reset(new quor::CQuorScanner(loaded));
          if (kind == "copy assignment") {
            *other = *s;
          } else if (kind == "move assignment") {
            *other = std::move(*s);
          } else {
            using std::swap;
            swap(*other, *s);
          }
        }
        s.reset();  // nothing may reach back into it
        ASSERT_TRUE(in.feed(text.data() + cut, text.size() - cut));
        in.finish();
        takeTokens(*other, got, text.size());
        got.push_back({-7, -7, L"walked", other->walkedCharacters(), 0, 0});
        ASSERT_EQ(got, want);
      }
    }
  }
}

// Bytes fed between any two tokens, enough for the stream to move and drop
// what it holds, leave the current token as it was (its text read through
// the copying query too) and the scan that of one pull; so do a copy, a
// move or a swap made there, the scanner going on with the stream, and the
// stream's end before the scanner's.
TEST(Push, FeedingBetweenAnyTwoTokens) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "x" + std::to_string(i) + " = y + 12; ";
  text += "\n\"a b\" z";
  const std::string more = std::string(70000, ' ') + "last";
  const char* const kHow[] = {"none", "copy", "move", "swap"};
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner loaded(lookahead);
    ASSERT_TRUE(loaded.loadTableString(readFile(QUOR_BUILT_EXAMPLES "/clike/clike.ltbl")));
    const std::vector<TokenSeen> want = pullScan(loaded, text + more, {});
    for (size_t at : {size_t(0), size_t(1), size_t(2), size_t(40), size_t(63), size_t(64),
                      size_t(65), size_t(500), size_t(1201)}) {
      for (const char* how : kHow) {
        SCOPED_TRACE(std::string(lookahead ? "lookahead" : "no lookahead") + ", fed after token " +
                     std::to_string(at) + ", " + how);
        auto in = std::make_unique<quor::CQuorPushStream>();
        auto s = std::make_unique<quor::CQuorScanner>(loaded);
        ASSERT_TRUE(s->pushStream(in.get()));
        ASSERT_TRUE(in->feed(text.data(), text.size()));
        std::vector<TokenSeen> got;
        while (got.size() < at && s->pushToken() == quor::SCN_PUSH_TOKEN)
          got.push_back(current(*s));
        ASSERT_EQ(got.size(), at);
        const TokenSeen before = at > 0 ? got.back() : TokenSeen{};
        const std::string kind = how;
        if (kind == "copy") {
          s = std::make_unique<quor::CQuorScanner>(*s);
        } else if (kind == "move") {
          s = std::make_unique<quor::CQuorScanner>(std::move(*s));
        } else if (kind == "swap") {
          auto other = std::make_unique<quor::CQuorScanner>(loaded);
          using std::swap;
          swap(*other, *s);
          s = std::move(other);
        }
        ASSERT_TRUE(in->feed(more.data(), more.size()));
        if (at > 0) {
          EXPECT_EQ(current(*s), before);
          std::string name, value;
          ASSERT_TRUE(s->currentToken(name, value));
          EXPECT_EQ(std::wstring(value.begin(), value.end()), before.text);
        }
        in->finish();
        takeTokens(*s, got, text.size() + more.size());
        EXPECT_EQ(got, want);
        if (kind == "none") {
          // The stream goes first; the scanner keeps its token's text.
          in.reset();
          EXPECT_EQ(current(*s).text, want.back().text);
        }
      }
    }
  }
  // New input for a new scan: the current token keeps its text meanwhile.
  {
    quor::CQuorScanner s(true);
    ASSERT_TRUE(s.loadTableString(readFile(QUOR_BUILT_EXAMPLES "/clike/clike.ltbl")));
    quor::CQuorPushStream in;
    ASSERT_TRUE(s.pushStream(&in));
    ASSERT_TRUE(in.feed(text.data(), text.size()));
    ASSERT_EQ(s.pushToken(), quor::SCN_PUSH_TOKEN);
    ASSERT_EQ(s.pushToken(), quor::SCN_PUSH_TOKEN);
    const TokenSeen second = current(s);
    in.setText(more);
    EXPECT_EQ(current(s), second);
    ASSERT_TRUE(s.pushStream(&in));
    in.finish();
    std::vector<TokenSeen> got;
    takeTokens(s, got, more.size());
    EXPECT_EQ(got, pullScan(s, more, {}));
  }
  // The scanner goes first: the stream takes bytes without it.
  quor::CQuorPushStream in;
  {
    quor::CQuorScanner s(true);
    ASSERT_TRUE(s.loadTableString(readFile(QUOR_BUILT_EXAMPLES "/clike/clike.ltbl")));
    ASSERT_TRUE(s.pushStream(&in));
    ASSERT_TRUE(in.feed(text.data(), text.size()));
    ASSERT_EQ(s.pushToken(), quor::SCN_PUSH_TOKEN);
  }
  EXPECT_TRUE(in.feed(more.data(), more.size()));
}

// A load that fails while a token waits drops the byte rows the walk
// stopped in (here: more flags than token names, refused after they were
// read); the walk goes on over rows made again and gives the tokens of
// one pull scan, at every cut of a sample.
TEST(Push, AFailedLoadWhileATokenWaits) {
  const std::string table = readFile(QUOR_BUILT_EXAMPLES "/clike/clike.ltbl");
  const std::string text = readFile(QUOR_EXAMPLES "/clike/sample.c").substr(0, 300);
  std::string flags = "Flags\n";
  for (int i = 0; i < 40; ++i) flags += "0\n";
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner loaded(lookahead);
    ASSERT_TRUE(loaded.loadTableString(table));
    const std::vector<TokenSeen> want = pullScan(loaded, text, {});
    for (size_t cut = 1; cut < text.size(); ++cut) {
      SCOPED_TRACE(std::string(lookahead ? "lookahead" : "no lookahead") + ", cut at " +
                   std::to_string(cut));
      quor::CQuorScanner s(loaded);
      quor::CQuorPushStream in;
      ASSERT_TRUE(s.pushStream(&in));
      std::vector<TokenSeen> got;
      ASSERT_TRUE(in.feed(text.data(), cut));
      ASSERT_TRUE(takeTokens(s, got, text.size()));
      ASSERT_FALSE(s.loadTableString(flags));
      ASSERT_TRUE(in.feed(text.data() + cut, text.size() - cut));
      in.finish();
      takeTokens(s, got, text.size());
      ASSERT_EQ(got, want);
    }
  }
}

// A scan resumed from a state saved at any token over a push stream is a
// push scan of the rest: fed a byte at a time, nothing fed before the
// resume, it gives the rest of the pull scan's tokens. So does a derived
// scanner's, which reads a waiting token again from the state after the
// last one (note [push scan]): the first is the state it resumed from.
template <class Scanner>
void expectResumedPushAsPull() {
  const std::string& text = quortest::kFeatureSample;
  for (bool lookahead : {false, true})
    for (const std::set<int>& skip : {std::set<int>{}, std::set<int>{' ', '\n'}}) {
      Scanner loaded(lookahead);
      ASSERT_TRUE(loaded.loadTableString(kFeatures));
      quor::CQuorScanner pull(loaded);
      quor::CQuorStringStream whole(text);
      pull.scanStream(&whole, skip);
      std::vector<TokenSeen> want;
      std::vector<quor::CQuorScanState> states;
      do {
        states.emplace_back();
        ASSERT_TRUE(pull.scanState(states.back()));
        ASSERT_TRUE(pull.nextToken());
        want.push_back(current(pull));
      } while (!pull.eos());
      for (size_t k = 0; k < states.size(); ++k) {
        SCOPED_TRACE(std::string(lookahead ? "lookahead" : "no lookahead") + ", skip set of " +
                     std::to_string(skip.size()) + ", before token " + std::to_string(k));
        Scanner s(loaded);
        quor::CQuorPushStream in;
        ASSERT_TRUE(s.resumeStream(&in, states[k], skip));
        const std::string rest = text.substr(static_cast<size_t>(states[k].offset()));
        std::vector<TokenSeen> got;
        for (char c : rest) {
          ASSERT_TRUE(takeTokens(s, got, text.size()));
          ASSERT_TRUE(in.feed(&c, 1));
        }
        in.finish();
        takeTokens(s, got, text.size());
        ASSERT_EQ(got, std::vector<TokenSeen>(want.begin() + static_cast<long>(k), want.end()));
      }
    }
}

TEST(Push, AScanResumedOverAPushStream) {
  expectResumedPushAsPull<quor::CQuorScanner>();
  expectResumedPushAsPull<GeneralScanner>();
}

TEST(Push, WhatAPushScanRefuses) {
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(kFeatures));
  EXPECT_EQ(s.pushToken(), quor::SCN_PUSH_FAILED);  // no stream
  quor::CQuorStringStream pull("x");
  ASSERT_TRUE(s.scanStream(&pull));
  EXPECT_EQ(s.pushToken(), quor::SCN_PUSH_FAILED);  // not a push stream
  EXPECT_FALSE(s.pushStream(nullptr));
  quor::CQuorPushStream in;
  ASSERT_TRUE(s.pushStream(&in));
  EXPECT_EQ(s.pushToken(), quor::SCN_PUSH_MORE);
  // A NUL ends the input; nothing is fed after it.
  ASSERT_TRUE(in.feed("ab\0cd", 5));
  EXPECT_TRUE(in.finished());
  EXPECT_FALSE(in.feed("x", 1));
  ASSERT_EQ(s.pushToken(), quor::SCN_PUSH_TOKEN);
  EXPECT_EQ(s.tokenText(), "ab");
  ASSERT_EQ(s.pushToken(), quor::SCN_PUSH_TOKEN);
  EXPECT_TRUE(s.eos());
  EXPECT_EQ(s.tokenOffset(), 2);
}

// While a token waits for bytes, the current token reads as the last one
// delivered, as after resumeStream() from the state taken after it: its
// number, group and name, no text, and the position after it.
TEST(Push, AWaitingTokenReadsAsTheLastOneDelivered) {
  const std::string text = "x <<END\n12.#.x (* a *) key=v #AbC ENDING\n) y";
  for (bool lookahead : {false, true})
    for (const std::set<int>& skip : {std::set<int>{}, std::set<int>{'#'}}) {
      SCOPED_TRACE(std::string(lookahead ? "lookahead" : "no lookahead") + ", skip set of " +
                   std::to_string(skip.size()));
      quor::CQuorScanner s(lookahead);
      ASSERT_TRUE(s.loadTableString(kFeatures));
      quor::CQuorPushStream in;
      ASSERT_TRUE(s.pushStream(&in, skip));
      quor::CQuorScanState after;
      ASSERT_TRUE(s.scanState(after));
      short number = s.tokenNumber();
      std::string name, value;
      s.currentToken(name, value);
      bool positionsDiffer = false;
      for (size_t fed = 0; fed < text.size(); ++fed) {
        ASSERT_TRUE(in.feed(&text[fed], 1));
        int r;
        while ((r = s.pushToken()) == quor::SCN_PUSH_TOKEN) {
          number = s.tokenNumber();
          ASSERT_TRUE(s.currentToken(name, value));
          ASSERT_TRUE(s.scanState(after));
        }
        ASSERT_EQ(r, quor::SCN_PUSH_MORE);
        SCOPED_TRACE("fed '" + text.substr(0, fed + 1) + "'");
        std::string waitingName, waitingValue;
        s.currentToken(waitingName, waitingValue);
        ASSERT_EQ(waitingName, name);
        ASSERT_EQ(s.tokenNumber(), number);
        ASSERT_EQ(s.tokenGroup(), after.group());
        ASSERT_EQ(s.tokenText(), "");
        if (!positionsDiffer) {
          EXPECT_EQ(s.getLine(), after.line());
          EXPECT_EQ(s.getCol(), after.column());
          EXPECT_EQ(s.tokenOffset(), after.offset());
          positionsDiffer = ::testing::Test::HasFailure();
        }
      }
    }
}

// Memory running out while a waiting token goes on is a failure, not "more
// input": at every allocation of that step in turn, whether the walk held
// in the fast walk (no skip set) or the general one.
TEST(Push, MemoryRunningOutInAWaitingTokenFails) {
  const std::string start(15, 'a');  // fills the text's first storage
  for (const std::set<int>& skip : {std::set<int>{}, std::set<int>{'#'}})
    for (long fail = 0;; ++fail) {
      SCOPED_TRACE("skip set of " + std::to_string(skip.size()) + ", allocation " +
                   std::to_string(fail));
      quor::CQuorScanner s(false);
      ASSERT_TRUE(s.loadTableString(kFeatures));
      quor::CQuorPushStream in;
      ASSERT_TRUE(s.pushStream(&in, skip));
      ASSERT_TRUE(in.feed(start.data(), start.size()));
      ASSERT_EQ(s.pushToken(), quor::SCN_PUSH_MORE);
      ASSERT_TRUE(in.feed("a ", 2));
      quortest::gAllocationsLeft = fail;
      const int r = s.pushToken();
      const bool failed = quortest::gAllocationsLeft < 0;
      quortest::gAllocationsLeft = -1;
      if (!failed) {
        ASSERT_EQ(r, quor::SCN_PUSH_TOKEN);
        EXPECT_EQ(s.tokenText(), start + "a");
        break;
      }
      long line = 0, col = 0;
      EXPECT_EQ(r, quor::SCN_PUSH_FAILED);
      EXPECT_EQ(s.scanFailure(line, col), quor::SCN_FAIL_OutOfMemory);
      EXPECT_EQ(s.pushToken(), quor::SCN_PUSH_FAILED);
    }
}

}  // namespace
