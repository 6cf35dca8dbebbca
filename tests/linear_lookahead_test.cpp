// Lookahead mode remembers where a walk cannot reach an accepting state and
// stops there the next time, also for a derived scanner whose overrides
// leave the reading to the base. The tokens must be exactly those of the
// full walks, which a scanner takes after forgetFailedWalks() and after a
// step that changes the reading.

#include <gtest/gtest.h>
#include <quor/QuorStreams.h>

#include <deque>
#include <memory>
#include <random>
#include <set>

#include "TableBuilder.h"

using quortest::scanAll;
using quortest::scannerText;
using quortest::Tok;
using quortest::TokenDef;

namespace {

// Walks without the record: the reference for its tokens.
struct FullWalks : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
  void beginToken() override {
    CQuorScanner::beginToken();
    forgetFailedWalks();
  }
};

struct Family {
  const char* what;
  std::string table;
  std::string alphabet;
};

std::vector<Family> families() {
  using quortest::kIgnore;
  std::string groups =
      "Group\n" + scannerText("g0", {{"U0", ""}, {"A", "a"}, {"AB", "a+b"}}) + "Switch\n-1\n1\n-1\n" +
      "Group\n" + scannerText("g1", {{"U1", ""}, {"A", "a"}, {"AC", "a+c"}}) + "Switch\n-1\n0\n-1\n";
  std::string dyck = scannerText("m", {{"U", ""}, {"Open", "\\(\\*"}, {"Star", "\\(\\**x"}}) +
                     "DyckToken\n1\nDyck\n" +
                     scannerText("sub", {{"u", ""}, {"open", "\\(\\*"}, {"close", "\\*\\)"}});
  return {
      {"a against a+b", scannerText("ab", {{"U", ""}, {"A", "a"}, {"AB", "a+b"}}), "ab"},
      // After "b" and after "a" the automaton is in the same state, so a
      // later walk meets the pairs an earlier one left dead before it has
      // accepted anything; it must go on.
      {"dead pair before any accepting state",
       scannerText("ba", {{"U", ""}, {"B", "b"}, {"L", "b?a+c"}}), "abc"},
      {"dead pairs in varying states",
       scannerText("v", {{"U", ""}, {"A", "a"}, {"X", "a(ba)*c"}, {"Y", "ab(ab)*d"}}), "abcd"},
      {"comment opener falls back",
       scannerText("c", {{"U", ""}, {"Slash", "\\/"}, {"Star", "\\*"}, {"Comment", "\\/\\*([^*]|\\*+[^*/])*\\*+\\/"},
                         {"Blank", " +", kIgnore}}),
       "/* "},
      {"groups switched by the fallback token", groups, "aabc"},
      {"Dyck token after a fallback", dyck, "(*)x "},
      // A table may give a state a negative token (65535 stores -1): a walk
      // stopping at a dead pair in such a state must fall back all the same.
      {"dead pair in a state with a negative token",
       " U\n A\nFlags\n0\n0\nStaEdg\n0\n3\n6\n10\nStaFin\n0\n1\n65535\n0\n"
       "EdgeC\n98\n97\n1\n98\n97\n1\n99\n98\n97\n1\n1\n"
       "EdgeS\n0\n2\n0\n0\n3\n0\n0\n4\n3\n0\n0\n",
       "ab"},
      {"quotient inside the stretch",
       scannerText("q", {{"U", ""}, {"W@039098", "ab+"}, {"B", "b"}, {"L", "ab+c"}}), "abbc"},
  };
}

// Each token with its offset and length, which count skipped characters.
std::vector<std::string> placed(quor::CQuorScanner& s, const std::string& text,
                                const std::set<int>& skip) {
  static std::deque<quor::CQuorStringStream> streams;  // the scanner keeps pointing at its stream
  streams.emplace_back(text);
  std::set<int> skipSet = skip;
  s.scanStream(&streams.back(), skipSet);
  std::vector<std::string> out;
  for (;;) {
    std::string name, value;
    if (!s.nextToken() || !s.currentToken(name, value)) {
      out.push_back("!failed");
      break;
    }
    out.push_back(name + " '" + value + "' " + std::to_string(s.getLine()) + ":" +
                  std::to_string(s.getCol()) + " @" + std::to_string(s.tokenOffset()) + "+" +
                  std::to_string(s.tokenLength()));
    if (s.eos()) break;
  }
  return out;
}

TEST(LinearLookahead, SameTokensAsFullWalks) {
  std::mt19937 rng(13);
  for (const Family& f : families()) {
    quor::CQuorScanner plain(true);
    FullWalks full(true);
    ASSERT_TRUE(plain.loadTableString(f.table)) << f.what;
    ASSERT_TRUE(full.loadTableString(f.table)) << f.what;
    for (int i = 0; i < 300; ++i) {
      std::string text;
      // Pieces of repeated runs make walks fall back far; single random
      // letters sometimes let a long token end after all.
      while (text.size() < rng() % 60) {
        if (rng() % 2 == 0) {
          text += f.alphabet[rng() % f.alphabet.size()];
        } else {
          std::string piece(1 + rng() % 3, ' ');
          for (char& c : piece) c = f.alphabet[rng() % f.alphabet.size()];
          for (unsigned r = rng() % 8; r > 0; --r) text += piece;
        }
      }
      for (std::set<int> skip : {std::set<int>{}, std::set<int>{' '}})
        ASSERT_EQ(scanAll(plain, text, skip), scanAll(full, text, skip))
            << f.what << " on '" << text << "'" << (skip.empty() ? "" : " skipping blanks");
      // Skipped blanks and line feeds strewn in: every place they move the
      // position goes back and forth with the text given back.
      std::string strewn;
      for (char c : text) {
        for (unsigned r = rng() % 4 == 0 ? rng() % 3 : 0; r > 0; --r) strewn += rng() % 3 == 0 ? '\n' : ' ';
        strewn += c;
      }
      const std::set<int> blanks{' ', '\n'};
      ASSERT_EQ(placed(plain, strewn, blanks), placed(full, strewn, blanks))
          << f.what << " on '" << strewn << "' skipping blanks and line feeds";
    }
  }
}

// The long family itself: every token is one 'a', found without walking to
// the end each time (the benchmark shows the time; here, the tokens).
TEST(LinearLookahead, LongRunOfTheShortToken) {
  quor::CQuorScanner s(true);
  ASSERT_TRUE(s.loadTableString(scannerText("ab", {{"U", ""}, {"A", "a"}, {"AB", "a+b"}})));
  const std::string text(50000, 'a');
  std::vector<Tok> tokens = scanAll(s, text, {}, text.size() + 1);
  ASSERT_EQ(tokens.size(), text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i)
    ASSERT_EQ(tokens[i], (Tok{"A", "a", 1, static_cast<long>(i) + 1})) << i;
  EXPECT_EQ(tokens.back(), (Tok{"[EOF]", "", 1, 50001}));
}

}  // namespace

namespace {

// The reference for the walks' cost: longest match with a record of every
// (index, state) pair a failed walk went through after its last accepting
// state, read off the table's edge lists. It counts the characters each walk
// reads, as walkedCharacters() does.
struct Model : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
  long step(long s, int c) const {
    if (s < 0 || static_cast<size_t>(s) >= StaEdg.size() || StaEdg[s] < 0) return -1;
    for (size_t e = static_cast<size_t>(StaEdg[s]); e < EdgeC.size(); ++e)
      if (static_cast<int>(EdgeC[e]) <= c) return EdgeS[e] > 0 ? EdgeS[e] - 1 : -1;
    return -1;
  }
  short fin(long s) const { return static_cast<size_t>(s) < StaFin.size() ? StaFin[s] : 0; }

  long cost(const std::string& text) const {
    std::set<std::pair<long, long>> dead;
    long cost = 0;
    const long n = static_cast<long>(text.size());
    for (long pos = 0; pos < n;) {
      long s = 0, i = pos, last = -1;
      std::vector<std::pair<long, long>> path;
      bool stopped = false;
      while (i < n) {
        const long t = step(s, static_cast<unsigned char>(text[static_cast<size_t>(i)]));
        if (t < 0) break;
        s = t;
        ++i;
        ++cost;
        path.push_back({i, s});
        if (fin(s) > 0) last = i;
        if (last >= 0 && dead.count({i, s}) != 0) {
          stopped = true;
          break;
        }
      }
      if (i == pos) {  // a character that starts no token
        ++cost;
        pos = i + 1;
      } else if (last < 0 || (!stopped && last == i)) {
        pos = i;
      } else {
        for (const auto& p : path)
          if (p.first > last) dead.insert(p);
        pos = last;
      }
    }
    return cost;
  }
};

// A walk that repeats a failed one must stop where that one was found dead:
// a pair recorded at the wrong index, or not at all, gives the same tokens
// and longer walks.
TEST(LinearLookahead, WalksReadWhatTheRecordAllows) {
  std::mt19937 rng(29);
  for (const Family& f : families()) {
    Model model(true);
    quor::CQuorScanner plain(true);
    ASSERT_TRUE(model.loadTableString(f.table)) << f.what;
    ASSERT_TRUE(plain.loadTableString(f.table)) << f.what;
    // One automaton, positive tokens, no later steps: groups, Dyck tokens
    // and trailing contexts read more than the walks.
    if (f.table.find("Group\n") != std::string::npos || f.table.find("DyckToken") != std::string::npos ||
        f.table.find('@') != std::string::npos || f.table.find("65535") != std::string::npos)
      continue;
    for (int i = 0; i < 300; ++i) {
      std::string text;
      while (text.size() < rng() % 80) {
        std::string piece(1 + rng() % 3, ' ');
        for (char& c : piece) c = f.alphabet[rng() % f.alphabet.size()];
        for (unsigned r = rng() % 12; r > 0; --r) text += piece;
      }
      scanAll(plain, text, {});
      ASSERT_EQ(plain.walkedCharacters(), model.cost(text)) << f.what << " on '" << text << "'";
    }
  }
}

}  // namespace

namespace {

// Stretches longer than the record's blocks (crossed in one state or in
// several), and walks that cycle through
// several states over one character, so that several states die at each
// index: a repeat of a failed walk reads at most 8 characters past the
// place where the earlier one was found dead.
TEST(LinearLookahead, LongStretchesStayLinear) {
  struct Case {
    const char* what;
    std::string table;
    size_t length;
    bool exact;  // one state dies at each index: the record is complete
  };
  const Case cases[] = {
      {"a against a+b over more than 131,072 a's",
       scannerText("ab", {{"U", ""}, {"A", "a"}, {"AB", "a+b"}}), 140000, true},
      {"a against (aaa)+b", scannerText("k3", {{"U", ""}, {"A", "a"}, {"B", "(aaa)+b"}}), 140000,
       false},
      {"a against (a{40})+b", scannerText("k40", {{"U", ""}, {"A", "a"}, {"B", "(a{40})+b"}}), 4000,
       false},
  };
  for (const Case& c : cases) {
    Model model(true);
    quor::CQuorScanner plain(true);
    ASSERT_TRUE(model.loadTableString(c.table)) << c.what;
    ASSERT_TRUE(plain.loadTableString(c.table)) << c.what;
    const std::string text(c.length, 'a');
    const std::vector<Tok> tokens = scanAll(plain, text, {}, text.size() + 1);
    ASSERT_EQ(tokens.size(), text.size() + 1) << c.what;
    EXPECT_EQ(tokens[text.size() - 1], (Tok{"A", "a", 1, static_cast<long>(text.size())})) << c.what;
    const long least = model.cost(text);
    if (c.exact)
      EXPECT_EQ(plain.walkedCharacters(), least) << c.what;
    else
      EXPECT_LE(plain.walkedCharacters(), least + 8 * static_cast<long>(text.size())) << c.what;
    EXPECT_GE(plain.walkedCharacters(), least) << c.what;
  }
}

}  // namespace

namespace {

std::vector<Tok> rest(quor::CQuorScanner& s) {
  std::vector<Tok> out;
  for (;;) {
    std::string name, value;
    if (!s.nextToken() || !s.currentToken(name, value)) {
      out.push_back({"!failed", "", 0, 0});
      break;
    }
    out.push_back({name, value, s.getLine(), s.getCol()});
    if (s.eos()) break;
  }
  return out;
}

// Right after a fallback the characters given back wait to be read again;
// a scanner copied, moved or swapped then, with the original gone, reads
// them as the original would have, and a new scan reads them first.
TEST(LinearLookahead, GivenBackTextTravelsWithTheScanner) {
  const std::string table = scannerText("ab", {{"U", ""}, {"A", "a"}, {"AB", "a+b"}, {"L", "\\n"}});
  const std::string text = "aaaaaaa\naab";
  quor::CQuorScanner whole(true);
  ASSERT_TRUE(whole.loadTableString(table));
  std::vector<Tok> expected = scanAll(whole, text, {});
  expected.erase(expected.begin(), expected.begin() + 2);
  for (int how = 0; how < 3; ++how) {
    quor::CQuorStringStream stream(text);
    auto from = std::make_unique<quor::CQuorScanner>(true);
    ASSERT_TRUE(from->loadTableString(table));
    std::set<int> none;
    from->scanStream(&stream, none);
    ASSERT_TRUE(from->nextToken() && from->nextToken());
    quor::CQuorScanner to(true);
    if (how == 0) to = *from;
    if (how == 1) to = std::move(*from);
    if (how == 2) std::swap(to, *from);
    from.reset();
    EXPECT_EQ(rest(to), expected) << how;
  }
  // What the first stream gave back carries over to the second one, as it
  // does for a derived scanner (which keeps it in bbuffer).
  auto acrossStreams = [&](quor::CQuorScanner& s) {
    quor::CQuorStringStream first("aaaa\naa"), second("ab\na");
    std::set<int> none;
    EXPECT_TRUE(s.loadTableString(table));
    s.scanStream(&first, none);
    EXPECT_TRUE(s.nextToken());
    s.scanStream(&second, none);
    return rest(s);
  };
  quor::CQuorScanner plain(true);
  FullWalks derived(true);
  EXPECT_EQ(acrossStreams(plain), acrossStreams(derived));
}

}  // namespace

namespace {

// A class derived from the scanner that changes nothing, and one that
// watches every reading step and calls the base: both keep the record.
struct NoChange : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

struct Watcher : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
  long reads = 0, givebacks = 0, begins = 0, lengths = 0, added = 0, skips = 0;
  void getCharacter() override {
    ++reads;
    CQuorScanner::getCharacter();
  }
  void addCharacter(int c) override {
    ++added;
    CQuorScanner::addCharacter(c);
  }
  void skipCharacter() override {
    ++skips;
    CQuorScanner::skipCharacter();
  }
  long currentLength() override {
    ++lengths;
    return CQuorScanner::currentLength();
  }
  void backbufLookahead(long cBackLen, long nBackLin, long nBackCol) override {
    givebacks += currentLength() - cBackLen;
    CQuorScanner::backbufLookahead(cBackLen, nBackLin, nBackCol);
  }
  void beginToken() override {
    ++begins;
    CQuorScanner::beginToken();
  }
};

// The tokens of a push scan of text fed in chunks of chunk bytes (all at
// once for 0), then walkedCharacters() as a last token.
std::vector<Tok> pushAll(quor::CQuorScanner& s, const std::string& text, size_t chunk) {
  static std::deque<quor::CQuorPushStream> streams;
  streams.emplace_back();
  quor::CQuorPushStream& in = streams.back();
  std::vector<Tok> out;
  if (!s.pushStream(&in)) return {{"!failed", "", 0, 0}};
  size_t at = 0;
  if (chunk == 0) {
    in.feed(text.data(), text.size());
    in.finish();
    at = text.size();
  }
  for (size_t guard = 0; guard < 4 * text.size() + 64; ++guard) {
    const int r = s.pushToken();
    if (r == quor::SCN_PUSH_MORE) {
      if (at == text.size()) {
        in.finish();
      } else {
        const size_t n = std::min(chunk, text.size() - at);
        in.feed(text.data() + at, n);
        at += n;
      }
      continue;
    }
    std::string name, value;
    if (r != quor::SCN_PUSH_TOKEN || !s.currentToken(name, value)) break;
    out.push_back({name, s.eos() ? std::string() : value, s.getLine(), s.getCol()});
    if (s.eos()) {
      out.push_back({"walked", "", s.walkedCharacters(), 0});
      return out;
    }
  }
  out.push_back({"!failed", "", 0, 0});
  return out;
}

// The derived scanners walk what the plain one walks, character for
// character, on every family (groups, Dyck tokens, trailing contexts, skip
// sets): their counts are the plain scanner's, pulled and pushed.
TEST(LinearLookahead, DerivedScannersKeepTheRecord) {
  std::mt19937 rng(41);
  for (const Family& f : families()) {
    quor::CQuorScanner plain(true);
    NoChange none(true);
    Watcher watcher(true);
    ASSERT_TRUE(plain.loadTableString(f.table)) << f.what;
    ASSERT_TRUE(none.loadTableString(f.table)) << f.what;
    ASSERT_TRUE(watcher.loadTableString(f.table)) << f.what;
    for (int i = 0; i < 200; ++i) {
      std::string text;
      while (text.size() < rng() % 80) {
        std::string piece(1 + rng() % 3, ' ');
        for (char& c : piece) c = f.alphabet[rng() % f.alphabet.size()];
        for (unsigned r = rng() % 12; r > 0; --r) text += piece;
      }
      for (std::set<int> skip : {std::set<int>{}, std::set<int>{' '}}) {
        const std::vector<Tok> want = scanAll(plain, text, skip);
        const long walked = plain.walkedCharacters();
        for (quor::CQuorScanner* s : {static_cast<quor::CQuorScanner*>(&none),
                                      static_cast<quor::CQuorScanner*>(&watcher)}) {
          const char* which = s == &none ? "no change" : "watcher";
          ASSERT_EQ(scanAll(*s, text, skip), want) << f.what << ", " << which << " on '" << text << "'";
          ASSERT_EQ(s->walkedCharacters(), walked) << f.what << ", " << which << " on '" << text << "'";
        }
      }
      std::vector<Tok> pushed = scanAll(plain, text, {});
      pushed.push_back({"walked", "", plain.walkedCharacters(), 0});
      ASSERT_EQ(pushAll(none, text, 0), pushed) << f.what << " pushed whole on '" << text << "'";
      // In chunks the derived scan goes back to its last token when one
      // runs out (note [push scan]), so only the tokens compare.
      std::vector<Tok> chunked = pushAll(watcher, text, 1 + rng() % 7);
      chunked.pop_back();
      pushed.pop_back();
      ASSERT_EQ(chunked, pushed) << f.what << " pushed in chunks on '" << text << "'";
    }
  }
  // The long family at two lengths: the counts of the plain scanner, at
  // most 3 characters an 'a' (the first walk reads the run, each token 2).
  const std::string table = scannerText("ab", {{"U", ""}, {"A", "a"}, {"AB", "a+b"}});
  for (size_t n : {size_t{4096}, size_t{8192}}) {
    const std::string text(n, 'a');
    quor::CQuorScanner plain(true);
    NoChange none(true);
    Watcher watcher(true);
    ASSERT_TRUE(plain.loadTableString(table) && none.loadTableString(table) &&
                watcher.loadTableString(table));
    const std::vector<Tok> want = scanAll(plain, text, {}, n + 1);
    EXPECT_LE(plain.walkedCharacters(), 3 * static_cast<long>(n));
    EXPECT_EQ(scanAll(none, text, {}, n + 1), want) << n;
    EXPECT_EQ(none.walkedCharacters(), plain.walkedCharacters()) << n;
    EXPECT_EQ(scanAll(watcher, text, {}, n + 1), want) << n;
    EXPECT_EQ(watcher.walkedCharacters(), plain.walkedCharacters()) << n;
    EXPECT_EQ(watcher.reads, plain.walkedCharacters()) << n;  // every character read, once
    std::vector<Tok> pushed = want;
    pushed.push_back({"walked", "", plain.walkedCharacters(), 0});
    EXPECT_EQ(pushAll(none, text, 0), pushed) << n;
    EXPECT_EQ(pushAll(watcher, text, 0), pushed) << n;
  }
}

// Overrides that change what the walks read: the record is dropped, so
// each scan is that of full walks (the same class after
// forgetFailedWalks()): to the token, and to the character walked on the
// long texts, where each override acts before any walk could stop at a
// dead pair (on texts where it never acts, the record stays, so only the
// tokens compare).
struct Altered : quor::CQuorScanner {
  enum How { kMapsB, kReadsTwice, kAddsFolded, kAddsToBack, kGivesBackLess } how;
  bool full;
  long tokens = 0;
  Altered(How h, bool f) : CQuorScanner(true), how(h), full(f) {}
  void getCharacter() override {
    CQuorScanner::getCharacter();
    if (how == kMapsB && cC == 'b') cC = 'a';
    if (how == kReadsTwice && cC == 'b') CQuorScanner::getCharacter();
  }
  void addCharacter(int c) override {
    CQuorScanner::addCharacter(how == kAddsFolded && c == 'b' ? 'a' : c);
  }
  void beginToken() override {
    CQuorScanner::beginToken();
    if (full) forgetFailedWalks();
    // Every 5th token, a 'b' to be read next, as a macro would be.
    if (how == kAddsToBack && ++tokens % 5 == 0 && cC > 0) {
      bbuffer.push_back(static_cast<wchar_t>(cC));
      cC = 'b';
    }
  }
  void backbufLookahead(long cBackLen, long nBackLin, long nBackCol) override {
    // One character more kept where the fallback gives back two or more.
    if (how == kGivesBackLess && currentLength() - cBackLen >= 2) ++cBackLen;
    CQuorScanner::backbufLookahead(cBackLen, nBackLin, nBackCol);
  }
};

TEST(LinearLookahead, StepsThatChangeTheReadingDropTheRecord) {
  const struct {
    Altered::How how;
    const char* what;
  } cases[] = {
      {Altered::kMapsB, "getCharacter() reads a b as an a"},
      {Altered::kReadsTwice, "getCharacter() reads twice after a b"},
      {Altered::kAddsFolded, "addCharacter() adds a b as an a"},
      {Altered::kAddsToBack, "beginToken() adds to bbuffer"},
      {Altered::kGivesBackLess, "backbufLookahead() gives back less"},
  };
  const std::string table = scannerText("ab", {{"U", ""}, {"A", "a"}, {"AB", "a+b"}, {"B", "b"}});
  std::mt19937 rng(43);
  const std::vector<std::string> runs{"abbbbbb" + std::string(2000, 'a'), std::string(2000, 'b')};
  std::vector<std::string> texts = runs;
  for (int i = 0; i < 300; ++i) {
    std::string text;
    while (text.size() < rng() % 60) text += std::string(1 + rng() % 9, "ab"[rng() % 2]);
    texts.push_back(text);
  }
  for (const auto& c : cases) {
    Altered memo(c.how, false), full(c.how, true);
    ASSERT_TRUE(memo.loadTableString(table) && full.loadTableString(table)) << c.what;
    for (const std::string& text : texts) {
      const bool same = scanAll(memo, text, {}, text.size() + 2) == scanAll(full, text, {}, text.size() + 2);
      EXPECT_TRUE(same) << c.what << " on '" << text.substr(0, 80) << "'";
      if (text.size() >= runs[1].size())
        EXPECT_EQ(memo.walkedCharacters(), full.walkedCharacters()) << c.what << " on " << text.substr(0, 8);
      if (!same) break;
    }
  }
}

}  // namespace
