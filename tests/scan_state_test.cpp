// The scan's state as a value: a scan saved at any token and resumed in a
// fresh scanner over a stream that starts at the state's offset delivers the
// same remaining tokens (number, text, line, column, offset) and passes
// through the same states, for every example table, the table of every
// feature and random tables, in both modes and with a skip set; resumed
// with its positions at the most a state may hold, it counts on without
// overflow, and shift() refuses to make more.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include "ScanCases.h"
#include "TableBuilder.h"
#include "TestFiles.h"

using quortest::kFeatures;
using quortest::scannerText;
using quortest::textsFrom;
using quortest::TokenDef;
using quortest::TokenSeen;

namespace {

// Derived, so it takes the general walk.
struct GeneralScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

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

// The current token.
TokenSeen seen(quor::CQuorScanner& s, bool wide) {
  TokenSeen t{s.tokenNumber(), s.tokenGroup(), {}, s.getLine(), s.getCol(), s.tokenOffset()};
  if (wide) {
    t.text = std::wstring(s.tokenWideText());
  } else {
    for (char c : s.tokenText()) t.text += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  return t;
}

// The tokens to the end of the stream, with the state before each (and
// after the last). Started by the caller (scanStream or resumeStream).
void scanOn(quor::CQuorScanner& s, bool wide, size_t bound, std::vector<TokenSeen>& toks,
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
    toks.push_back(seen(s, wide));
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
  std::vector<TokenSeen> want;
  std::vector<quor::CQuorScanState> states;
  scanOn(whole, wide, input.bytes.size(), want, states);
  ASSERT_EQ(states.size(), want.size() + 1);
  const bool failed = want.back().number == -9;
  for (size_t k = 0; k < states.size() - (failed ? 1 : 0); ++k) {
    SCOPED_TRACE("resumed before token " + std::to_string(k));
    Scanner resumed(loaded);
    std::unique_ptr<quor::CQuorStream> rest = input.from(states[k].offset());
    ASSERT_TRUE(resumed.resumeStream(rest.get(), states[k], skip));
    std::vector<TokenSeen> got;
    std::vector<quor::CQuorScanState> gotStates;
    scanOn(resumed, wide, input.bytes.size(), got, gotStates);
    // After the end of the stream, the end of the stream again.
    const size_t from = std::min(k, want.size() - 1);
    ASSERT_EQ(got, std::vector<TokenSeen>(want.begin() + static_cast<long>(from), want.end()));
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

TEST(ScanState, EveryExampleResumesAtEveryToken) {
  const std::vector<quortest::BuiltExample> examples =
      quortest::builtExamples(QUOR_EXAMPLES, QUOR_BUILT_EXAMPLES);
  for (const quortest::BuiltExample& e : examples) {
    SCOPED_TRACE(e.path);
    std::vector<Input> inputs{Input(e.sample, e.utf8)};
    for (const std::string& t : textsFrom(e.sample, 3, 6)) inputs.emplace_back(t, e.utf8);
    expectResumableTable<quor::CQuorScanner>(e.table, inputs, {{}, {' ', '\n'}});
    expectResumableTable<GeneralScanner>(e.table, {inputs.front()}, {{}, {' '}});
  }
  EXPECT_GE(examples.size(), 7u);
}

TEST(ScanState, TheTableOfEveryFeatureResumesAtEveryToken) {
  const std::string& sample = quortest::kFeatureSample;
  std::vector<Input> inputs{Input(sample, false)};
  for (const std::string& t : textsFrom(sample, 11, 60)) inputs.emplace_back(t, false);
  expectResumableTable<quor::CQuorScanner>(kFeatures, inputs, {{}, {'#'}, {' ', '\n'}});
  expectResumableTable<GeneralScanner>(kFeatures, {inputs.front()}, {{}, {'#'}});
}

TEST(ScanState, RandomTablesResumeAtEveryToken) {
  std::mt19937 rng(5);
  for (int t = 0; t < 40; ++t) {
    const std::string table = quortest::randomTable(rng);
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
  std::vector<TokenSeen> toks;
  scanOn(s, false, text.size(), toks, states);
  ASSERT_GE(states.size(), 8u);
  for (size_t i = 0; i < states.size(); ++i)
    for (size_t j = 0; j < states.size(); ++j)
      EXPECT_EQ(states[i] == states[j], i == j) << i << " " << j;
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

// The tokens of a push scan resumed (by the caller) over in, fed the bytes
// of rest one at a time, to the end of the stream.
std::vector<TokenSeen> pushOn(quor::CQuorScanner& s, quor::CQuorPushStream& in,
                              const std::string& rest, bool wide) {
  std::vector<TokenSeen> toks;
  size_t fed = 0;
  for (size_t n = 0; n <= 4 * rest.size() + 4; ++n) {
    const int r = s.pushToken();
    if (r == quor::SCN_PUSH_MORE) {
      if (fed < rest.size()) {
        EXPECT_TRUE(in.feed(&rest[fed++], 1));
      } else {
        in.finish();
      }
      continue;
    }
    if (r == quor::SCN_PUSH_FAILED) {
      toks.push_back({-9, -9, L"failed", 0, 0, 0});
      return toks;
    }
    toks.push_back(seen(s, wide));
    if (s.eos()) return toks;
  }
  ADD_FAILURE() << "no end of stream";
  return toks;
}

// Scans input from its start, moves the state before every token so that
// its offset, line and column are all SCN_POS_MAX, the most resumeStream()
// takes, and resumes from it, pulled and pushed a byte at a time: the
// tokens are the rest of the first scan's, moved as the state was, with no
// position overflowing. The state after a token read past the bound is
// refused.
template <class Scanner>
void expectResumableAtTheBound(const Scanner& loaded, const Input& input,
                               const std::set<int>& skip) {
  const long top = quor::SCN_POS_MAX;
  Scanner whole(loaded);
  std::unique_ptr<quor::CQuorStream> stream = input.from(0);
  const bool wide = stream->unicode();
  ASSERT_TRUE(whole.scanStream(stream.get(), skip));
  std::vector<TokenSeen> want;
  std::vector<quor::CQuorScanState> states;
  scanOn(whole, wide, input.bytes.size(), want, states);
  const size_t tokens = want.back().number == -9 ? want.size() - 1 : want.size();
  for (size_t k = 0; k < tokens; ++k) {
    SCOPED_TRACE("resumed at the bound before token " + std::to_string(k));
    const quor::CQuorScanState& from = states[k];
    const long dOff = top - from.offset(), dLine = top - from.line(), dCol = top - from.column();
    quor::CQuorScanState moved = from;
    ASSERT_TRUE(moved.shift(dOff, dLine, dCol));
    ASSERT_EQ(moved.offset(), top);
    ASSERT_EQ(moved.line(), top);
    ASSERT_EQ(moved.column(), top);
    std::vector<TokenSeen> then(want.begin() + static_cast<long>(k), want.end());
    for (TokenSeen& t : then) {
      if (t.number == -9) break;
      if (t.line == from.line()) t.col += dCol;
      t.line += dLine;
      t.offset += dOff;
    }
    Scanner pulled(loaded);
    std::unique_ptr<quor::CQuorStream> rest = input.from(from.offset());
    ASSERT_TRUE(pulled.resumeStream(rest.get(), moved, skip));
    std::vector<TokenSeen> got;
    std::vector<quor::CQuorScanState> gotStates;
    scanOn(pulled, wide, input.bytes.size(), got, gotStates);
    ASSERT_EQ(got, then);
    Scanner pushed(loaded);
    quor::CQuorPushStream feed;
    quor::CQuorUtf8Stream chars(feed);
    ASSERT_TRUE(
        pushed.resumeStream(wide ? static_cast<quor::CQuorStream*>(&chars) : &feed, moved, skip));
    const size_t at = input.utf8 ? input.byteAt.at(static_cast<size_t>(from.offset()))
                                 : static_cast<size_t>(from.offset());
    ASSERT_EQ(pushOn(pushed, feed, input.bytes.substr(at), wide), then);
    // Past the bound: refused, the scanner left with no stream.
    const quor::CQuorScanState& past = gotStates.at(1);
    if (past.offset() == top && past.line() == top && past.column() == top) continue;
    Scanner again(loaded);
    quor::CQuorScanState unmoved = past, taken;
    EXPECT_FALSE(again.resumeStream(rest.get(), past, skip));
    EXPECT_FALSE(again.scanState(taken));
    EXPECT_FALSE(unmoved.shift(0, 0, 0));
    EXPECT_EQ(unmoved, past);
  }
}

TEST(ScanState, ResumedAtTheBoundOnPositionsEveryExampleCountsOn) {
  const std::vector<quortest::BuiltExample> examples =
      quortest::builtExamples(QUOR_EXAMPLES, QUOR_BUILT_EXAMPLES);
  for (const quortest::BuiltExample& e : examples) {
    SCOPED_TRACE(e.path);
    for (bool lookahead : {false, true}) {
      quor::CQuorScanner loaded(lookahead);
      ASSERT_TRUE(loaded.loadTableString(e.table));
      GeneralScanner general(lookahead);
      ASSERT_TRUE(general.loadTableString(e.table));
      for (const std::set<int>& skip : {std::set<int>{}, std::set<int>{' ', '\n'}}) {
        SCOPED_TRACE(std::string(lookahead ? "lookahead" : "no lookahead") + ", skip set of " +
                     std::to_string(skip.size()));
        expectResumableAtTheBound(loaded, Input(e.sample, e.utf8), skip);
        expectResumableAtTheBound(general, Input(e.sample, e.utf8), skip);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GE(examples.size(), 7u);
}

TEST(ScanState, ResumedAtTheBoundOnPositionsEveryFeatureCountsOn) {
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner loaded(lookahead);
    ASSERT_TRUE(loaded.loadTableString(kFeatures));
    GeneralScanner general(lookahead);
    ASSERT_TRUE(general.loadTableString(kFeatures));
    for (const std::set<int>& skip : {std::set<int>{}, std::set<int>{'#'}}) {
      SCOPED_TRACE(std::string(lookahead ? "lookahead" : "no lookahead") + ", skip set of " +
                   std::to_string(skip.size()));
      expectResumableAtTheBound(loaded, Input(quortest::kFeatureSample, false), skip);
      expectResumableAtTheBound(general, Input(quortest::kFeatureSample, false), skip);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// shift() makes no position past SCN_POS_MAX nor below its least, and no
// sum overflows on the way; a refused move changes nothing.
TEST(ScanState, ShiftRefusesAPositionItCannotHold) {
  quor::CQuorScanner loaded(false);
  ASSERT_TRUE(loaded.loadTableString(kFeatures));
  quor::CQuorStringStream in("x <<END\n");
  ASSERT_TRUE(loaded.scanStream(&in));
  ASSERT_TRUE(loaded.nextToken());
  quor::CQuorScanState first;
  ASSERT_TRUE(loaded.scanState(first));
  ASSERT_EQ(first.offset(), 1);
  ASSERT_EQ(first.line(), 1);
  ASSERT_EQ(first.column(), 2);
  const long top = quor::SCN_POS_MAX;
  struct Case {
    long offset, line, column;
    bool moves;
  };
  const Case cases[] = {
      {LONG_MAX, 0, 0, false},
      {0, LONG_MAX, 0, false},
      {0, 0, LONG_MAX, false},
      {LONG_MIN, 0, 0, false},
      {0, LONG_MIN, 0, false},
      {0, 0, LONG_MIN, false},
      {top, 0, 0, false},
      {0, top, 0, false},
      {0, 0, top - 1, false},
      {top - 1, top - 1, top - 2, true},
      {top - 1, 0, 0, true},
      {0, top - 1, 0, true},
      {0, 0, top - 2, true},
      {-1, 0, -1, true},
      {LONG_MAX - 1, LONG_MAX - 1, LONG_MAX - 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.line) + " " +
                 std::to_string(c.column));
    quor::CQuorScanState s = first;
    ASSERT_EQ(s.shift(c.offset, c.line, c.column), c.moves);
    if (!c.moves) {
      EXPECT_EQ(s, first);
      continue;
    }
    EXPECT_EQ(s.offset(), first.offset() + c.offset);
    EXPECT_EQ(s.line(), first.line() + c.line);
    EXPECT_EQ(s.column(), first.column() + c.column);
    EXPECT_TRUE(s.samePastPosition(first));
  }
  // At the bound: a step up refused, a step down taken.
  quor::CQuorScanState atTop = first;
  ASSERT_TRUE(atTop.shift(top - 1, top - 1, top - 2));
  const quor::CQuorScanState kept = atTop;
  EXPECT_FALSE(atTop.shift(1, 0, 0));
  EXPECT_FALSE(atTop.shift(0, 1, 0));
  EXPECT_FALSE(atTop.shift(0, 0, 1));
  EXPECT_FALSE(atTop.shift(LONG_MAX, LONG_MAX, LONG_MAX));
  EXPECT_EQ(atTop, kept);
  EXPECT_TRUE(atTop.shift(0, 0, 0));
  EXPECT_TRUE(atTop.shift(-1, -1, -1));
  EXPECT_EQ(atTop.offset(), top - 1);
  EXPECT_EQ(atTop.line(), top - 1);
  EXPECT_EQ(atTop.column(), top - 1);
}

}  // namespace

namespace {

// Two scans of the same text behind different prefixes pass through states
// that differ only in position; moved by the prefixes' difference they are
// equal, and the states of one scan at two places differ past position too.
TEST(ScanState, StatesComparePastPositionAndMove) {
  quor::CQuorScanner loaded(true);
  ASSERT_TRUE(loaded.loadTableString(kFeatures));
  const std::string rest = "<<END\n12.#x (* a *) ENDING\n) y";
  std::vector<quor::CQuorScanState> a, b;
  std::vector<TokenSeen> ta, tb;
  quor::CQuorScanner sa(loaded), sb(loaded);
  quor::CQuorStringStream ia("x " + rest), ib("xy\nzz x " + rest);
  ASSERT_TRUE(sa.scanStream(&ia));
  ASSERT_TRUE(sb.scanStream(&ib));
  scanOn(sa, false, 64, ta, a);
  scanOn(sb, false, 64, tb, b);
  ASSERT_EQ(a.size() + 2, b.size());  // "xy" and "zz" are two more tokens
  for (size_t k = 1; k < a.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(a[k].samePastPosition(b[k + 2]));
    EXPECT_NE(a[k], b[k + 2]);
    quor::CQuorScanState moved = a[k];
    ASSERT_TRUE(moved.shift(6, 1, a[k].line() == 1 ? 3 : 0));
    EXPECT_EQ(moved, b[k + 2]);
  }
  EXPECT_FALSE(a[1].samePastPosition(a[2]));
  // Only the token differs.
  quor::CQuorScanner small(false);
  ASSERT_TRUE(small.loadTableString(
      scannerText("small", {{"U", ""}, {"Ide", "[a-z]+"}, {"Num", "[0-9]+"}, {"B", " ", quortest::kIgnore}})));
  quor::CQuorStringStream in("ab cd 12");
  std::vector<quor::CQuorScanState> c;
  std::vector<TokenSeen> tc;
  ASSERT_TRUE(small.scanStream(&in));
  scanOn(small, false, 16, tc, c);
  ASSERT_EQ(c.size(), 5u);
  EXPECT_TRUE(c[1].samePastPosition(c[2]));
  EXPECT_FALSE(c[2].samePastPosition(c[3]));
  quor::CQuorScanState none, first = a[1];
  EXPECT_FALSE(none.shift(1, 0, 0));
  EXPECT_FALSE(first.shift(-first.offset() - 1, 0, 0));
  EXPECT_FALSE(first.shift(0, -first.line(), 0));
  EXPECT_FALSE(first.shift(0, 0, -first.column()));
  EXPECT_EQ(first, a[1]);
  EXPECT_FALSE(none.samePastPosition(a[1]));
  EXPECT_TRUE(none.samePastPosition(quor::CQuorScanState()));
}

}  // namespace
