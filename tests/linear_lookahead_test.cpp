// Lookahead mode remembers where a walk cannot reach an accepting state and
// stops there the next time (a plain scanner only). The tokens must be
// exactly those of the full walks, which a derived scanner still takes.

#include <gtest/gtest.h>

#include <random>

#include "TableBuilder.h"

using quortest::scanAll;
using quortest::scannerText;
using quortest::Tok;
using quortest::TokenDef;

namespace {

struct FullWalks : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

struct Family {
  const char* what;
  std::string table;
  std::string alphabet;
};

std::vector<Family> families() {
  const unsigned kIgnore = quor::SCN_FLG_IgnoreToken;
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
