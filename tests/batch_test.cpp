// Tokens in batches: nextTokens() must deliver the tokens of nextToken(),
// in order, with the scan left after each batch as after the nextToken()
// of its last record, whatever the table, mode, stream or batch size.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

#include "TestFiles.h"

namespace {

// Derived, so every token takes the token routine.
struct DerivedScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

// What the scan says of one token, and of the scan after it.
struct Seen {
  short token, group;
  // Where the next token would start, as scanState() reports it after this token. Comparing it
  // shows that the scan was left in the same place, which equal tokens alone would not prove.
  long offset, length, line, col, nextLine, nextCol;
  std::string text;
  // Compares each field, so one EXPECT_EQ covers the token and the scan position after it.
  bool operator==(const Seen& o) const {
    return token == o.token && group == o.group && offset == o.offset && length == o.length &&
           line == o.line && col == o.col && nextLine == o.nextLine && nextCol == o.nextCol &&
           text == o.text;
  }
};

// Lets a failed EXPECT_EQ print readable values. A token 1 in group 0 with text ab at the start
// prints its offset and length as @0+2.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.token << "/" << s.group << " '" << s.text << "' @" << s.offset << "+" << s.length
            << " " << s.line << ":" << s.col << " then " << s.nextLine << ":" << s.nextCol;
}

// Takes its answers through the base class, so plain and derived scanners are recorded alike. The
// text is copied into a string, so a record stays valid while the scanner moves on.
Seen seen(quor::CQuorScanner& s) {
  quor::CQuorScanState state;
  // These stay -1 when scanState() refuses, so two scanners that both refuse still compare equal.
  long nl = -1, nc = -1;
  if (s.scanState(state)) {
    nl = state.line();
    nc = state.column();
  }
  return {s.tokenNumber(), s.tokenGroup(), s.tokenOffset(), s.tokenLength(), s.getLine(), s.getCol(),
          nl, nc, std::string(s.tokenText())};
}

// The failure trace prints these as numbers: 0 for Text, 1 for File, 2 for Utf8.
enum class Source { Text, File, Utf8 };

// Opens text as the chosen kind of stream. Only File uses path, and it rewrites that file on every
// call, so two streams alive at once need different paths.
std::unique_ptr<quor::CQuorStream> open(Source source, const std::string& text, const std::string& path) {
  switch (source) {
    case Source::Text:
      return std::make_unique<quor::CQuorStringStream>(text);
    case Source::File:
      quortest::writeFile(path, text);
      return std::make_unique<quor::CQuorFileStream>(path, 7);  // refills inside tokens
    case Source::Utf8:
      // Leaves the switch for the return below it, which gives the function a value on every path.
      break;
  }
  return std::make_unique<quor::CQuorUtf8Stream>(text);
}

// One rule set with the texts to scan by it; skip is handed to scanStream() unchanged.
struct Case {
  const char* name;
  const char* rules;
  std::vector<std::string> texts;
  std::set<int> skip;
};

// Each row aims at a different path. In the second, aaa starts like a+b but never meets its b, so
// a longest-match scan has to go back to single A tokens, while aab is one AB. In the group row,
// "x } y" pops with no group pushed before, so the scan ends in a failure and the failure codes
// get compared too.
const Case kCases[] = {
    {"plain tokens, ignored blanks and comments",
     "A [a-z]+\nN [0-9]+\nC \"/*\"([^*]|\\*+[^*/])*\\*+\"/\" ignore\nS \\\"[^\"\\n]*\\\"\nB [ \\t\\n]+ ignore\n"
     "O [\\x01-\\xff]\n",
     {"ab 12 /* x\ny */ \"s t\" cd\n\n  9", "", "   ", "a", "/* open", "x\0y", "\"unclosed\nab"},
     {}},
    {"fallbacks (lookahead) and token 0",
     "A a\nAB a+b\nD \\.\\.\\.\nP \\.\nB [ ]+ ignore\n", {"aaa aab .. ... aaaa", "a.a..b", "zz a"}, {}},
    {"folded tokens", "K (if|then) nocase\nI [a-z]+ fold\nU [A-Z]+\nB [ \\n]+ ignore\n",
     {"IF x THEN\nyY if Zz"}, {}},
    {"groups that switch",
     "%group code\nIdent [a-z]+\nOpen \\\" goto string\nClose \\} pop\nBlank [ \\t\\n]+ ignore\n"
     "%group string\n%unknown Bad\nText [^\"\\\\$\\n]+\nInterp \"${\" push code\nEnd \\\" goto code\n",
     {"ab \"cd ${ef} g\" hi \"x\"", "x } y", "\"${\"${a}\"}\""}, {}},
    {"a skip set", "A [a-z]+\nB [ ]+ ignore\nN [0-9]+\n", {"ab-c 1-2 -x- y"}, {'-'}},
};

// The tokens of one nextToken() scan.
std::vector<Seen> oneByOne(quor::CQuorScanner& s, quor::CQuorStream& in, const std::set<int>& skip,
                           int& failure) {
  std::vector<Seen> out;
  // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that returns
  // void.
  EXPECT_TRUE(s.scanStream(&in, skip));
  while (s.nextToken()) {
    // Recorded before the eos() test, so the end token is the last entry of a complete scan. The
    // batch side counts it too.
    out.push_back(seen(s));
    if (s.eos()) break;
  }
  long l = 0, c = 0;
  // Read after the loop whichever way it ended, so the caller can tell a scan that reached the end
  // from one that stopped on an error.
  failure = s.scanFailure(l, c);
  return out;
}

TEST(Batch, RecordsAreTheOneByOneTokens) {
  for (const Case& k : kCases) {
    quor::CQuorTableGen gen;
    ASSERT_TRUE(gen.compile(k.rules, "t")) << k.name;
    const std::string path = quortest::scratch("batch.txt");
    // Two modes, two scanner types, three sources and three batch sizes make 36 runs for each text
    // of a case.
    for (bool lookahead : {false, true})
      for (int derived = 0; derived < 2; ++derived)
        for (Source source : {Source::Text, Source::File, Source::Utf8})
          for (size_t max : {size_t(1), size_t(3), size_t(256)})
            for (const std::string& text : k.texts) {
              SCOPED_TRACE(std::string(k.name) + ", lookahead " + std::to_string(lookahead) +
                           ", derived " + std::to_string(derived) + ", source " +
                           std::to_string(static_cast<int>(source)) + ", batches of " +
                           std::to_string(max) + ", text '" + text + "'");
              quor::CQuorScanner plainA(lookahead), plainB(lookahead);
              DerivedScanner derivedA(lookahead), derivedB(lookahead);
              // Binds to one of the existing objects without copying, so a derived scanner keeps
              // its own type behind the base reference.
              quor::CQuorScanner& a = derived ? derivedA : plainA;
              quor::CQuorScanner& b = derived ? derivedB : plainB;
              ASSERT_TRUE(a.loadTableString(gen.table()));
              ASSERT_TRUE(b.loadTableString(gen.table()));
              // The suffixes keep the two file streams apart; with one path, opening the second
              // would rewrite the file the first is reading.
              auto inA = open(source, text, path + "a");
              auto inB = open(source, text, path + "b");
              int failure = 0;
              const std::vector<Seen> want = oneByOne(a, *inA, k.skip, failure);

              ASSERT_TRUE(b.scanStream(inB.get(), k.skip));
              std::vector<quor::CQuorTokenRecord> records(max);
              // Runs on across batches as the index into want, while r starts again in each batch.
              size_t at = 0;
              for (;;) {
                const size_t n = b.nextTokens(records.data(), max);
                // A batch may be shorter than max; only a longer one is an error here.
                ASSERT_LE(n, max);
                for (size_t r = 0; r < n; ++r, ++at) {
                  // Stops the test before want is read past its end when the batches deliver too
                  // many tokens.
                  ASSERT_LT(at, want.size());
                  const quor::CQuorTokenRecord& rec = records[r];
                  EXPECT_EQ(rec.token, want[at].token) << at;
                  EXPECT_EQ(rec.group, want[at].group) << at;
                  EXPECT_EQ(rec.offset, want[at].offset) << at;
                  EXPECT_EQ(rec.length, want[at].length) << at;
                  // A record that is not the last of its batch is the stream's own text.
                  if (r + 1 < n) EXPECT_TRUE(rec.own) << at;
                  // Checked for the string stream only, where the offset is used directly as an
                  // index into text. The end token, -1, has no text to compare.
                  if (rec.own && source == Source::Text && rec.token != -1)
                    EXPECT_EQ(text.substr(static_cast<size_t>(rec.offset), static_cast<size_t>(rec.length)),
                              want[at].text)
                        << at;
                }
                long l = 0, c = 0;
                // Must come before the lines below: with n at 0, records[n - 1] would index far
                // outside the vector. After a failure the scan state is not compared, only the
                // failure code after the loop.
                if (n == 0 || b.scanFailure(l, c) != quor::SCN_FAIL_None) break;  // failed, or done
                // at already points past the batch, so at - 1 is its last record, the token the
                // scanner should now report as current.
                EXPECT_EQ(seen(b), want[at - 1]) << "after the batch ending at " << at - 1;
                if (records[n - 1].token == -1) break;
              }
              // Catches batches that stop too early; too many tokens were caught inside the loop.
              EXPECT_EQ(at, want.size());
              long l = 0, c = 0;
              EXPECT_EQ(b.scanFailure(l, c), failure);
            }
  }
}

// A failed group switch ends the batch where nextToken() fails: the
// records before it stand.
TEST(Batch, AFailedSwitchEndsTheBatch) {
  // In "x } y" the x is at offset 0 and the brace at 2. The brace is still delivered although its
  // pop finds no group to return to, so two records stand and y is never reached. Asking again
  // yields no records.
  quor::CQuorTableGen gen;
  ASSERT_TRUE(gen.compile("%group code\nIdent [a-z]+\nClose \\} pop\nBlank [ ]+ ignore\n", "t"));
  quor::CQuorScanner s(true);
  ASSERT_TRUE(s.loadTableString(gen.table()));
  quor::CQuorStringStream in("x } y");
  ASSERT_TRUE(s.scanStream(&in));
  quor::CQuorTokenRecord r[8];
  const size_t n = s.nextTokens(r, 8);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(r[0].offset, 0);
  EXPECT_EQ(r[1].offset, 2);
  long l = 0, c = 0;
  EXPECT_EQ(s.scanFailure(l, c), quor::SCN_FAIL_EmptyGroupStack);
  EXPECT_EQ(s.nextTokens(r, 8), 0u);
}

// Long runs of comment and string bodies, cut at every place against the
// end of the text, so the bulk skips meet the window's end at every offset
// from it.
TEST(Batch, BodiesSkippedInBulkEndWhereTheByteWalkEnds) {
  quor::CQuorTableGen gen;
  // Comments are not ignored here, so their lengths can be compared. O takes any single character
  // the other rules leave over.
  ASSERT_TRUE(gen.compile("C \"/*\"([^*]|\\*+[^*/])*\\*+\"/\"\nS \\\"[^\"\\\\\\n]*\\\"\nL \"//\"[^\\n]*\n"
                          "B [ \\n]+ ignore\nO [\\x01-\\xff]\n",
                          "t"));
  // A fixed seed gives the same letters in every run. The longest use is at cut 70, which takes 70
  // letters and then 30 more, well within the 200.
  std::mt19937 rng(7);
  std::string body;
  for (int i = 0; i < 200; ++i) body += static_cast<char>('a' + rng() % 26);
  for (const std::string& open : {std::string("/*"), std::string("\""), std::string("//")})
    for (size_t cut = 0; cut <= 70; ++cut) {
      const std::string close = open == "/*" ? "*/" : open == "\"" ? "\"" : "\n";
      // Only every third cut closes the first body. At cut 4 an open comment runs on through the
      // second opener to the final close and becomes one token; an open quote instead ends at the
      // second quote, leaving the letters after it as single O tokens.
      std::string text = open + body.substr(0, cut) + (cut % 3 == 0 ? close : "") + " x" +
                         open + body.substr(cut, cut % 40) + close;
      quor::CQuorScanner a(true), b(true);
      ASSERT_TRUE(a.loadTableString(gen.table()));
      ASSERT_TRUE(b.loadTableString(gen.table()));
      quor::CQuorStringStream inA(text), inB(text);
      int failure = 0;
      const std::vector<Seen> want = oneByOne(a, inA, {}, failure);
      ASSERT_TRUE(b.scanStream(&inB));
      // Large enough for one call to take the whole text. The worst case is an open quote at cut
      // 38: one string, 38 single letters, the last quote and the end token, 41 records.
      quor::CQuorTokenRecord r[64];
      const size_t n = b.nextTokens(r, 64);
      ASSERT_EQ(n, want.size()) << text;
      for (size_t k = 0; k < n; ++k) {
        EXPECT_EQ(r[k].token, want[k].token) << text << " " << k;
        EXPECT_EQ(r[k].length, want[k].length) << text << " " << k;
      }
    }
}

}  // namespace

namespace {

// A scan that, between its tokens, looks at the scan in the ways that
// put tokens walked ahead back: each way at random, the same answers as a
// derived scanner's, which never walks ahead.
// The rules: a byte table; one with groups that switch on quotes; one
// with UTF-8 columns.
const char* const kAheadRules[] = {
    "A [a-z]+\nN [0-9]+\nB [ \\t\\n]+ ignore\nO [\\x01-\\xff]\n",
    "%group code\nA [a-z]+\nN [0-9]+\nQ \\\" goto str\nB [ \\t\\n]+ ignore\nO [\\x01-\\xff]\n"
    "%group str\nT [^\"\\n]+\nE \\\" goto code\nL \\n goto code\n",
    "%option utf8\nA [a-z\u00e9\u4e2d]+\nN [0-9]+\nB [ \\t\\n]+ ignore\nO [\\x01-\\xff]\n",
};

// Runs a plain and a derived scanner in step over one random text, and between tokens does the
// same random thing to both. Any difference in token, position or count fails.
TEST(Batch, TokensWalkedAheadAnswerAsTheOneByOnePath) {
  for (const char* rules : kAheadRules) {
    SCOPED_TRACE(rules);
    quor::CQuorTableGen gen;
    ASSERT_TRUE(gen.compile(rules, "t")) << gen.messages().size();
    // Also picks the actions in the loop below and is not seeded again, so the four runs over one
    // text each get a different sequence of them.
    std::mt19937 rng(11);
    std::string text;
    for (int i = 0; i < 3000; ++i) {
      const int k = static_cast<int>(rng() % 11);
      // Of eleven draws, four add a run of one letter, two a number, three blanks, one a multibyte
      // character and one a single symbol. The multibyte ones are the UTF-8 forms of the two
      // characters in the third rule set; one brings the quote that switches groups in the second.
      // The last arm may add a lone C3 byte, the start of a character without its rest.
      text += k < 4    ? std::string(1 + rng() % 6, static_cast<char>('a' + rng() % 26))
              : k < 6  ? std::to_string(rng() % 1000)
              : k < 9  ? std::string(1 + rng() % 3, " \n\t"[rng() % 3])
              : k < 10 ? std::string(rng() % 2 ? "\xC3\xA9" : "\xE4\xB8\xAD\"")
                       : std::string(1, ";,.(\xC3"[rng() % 5]);
    }
    const std::string path = quortest::scratch("ahead.txt");
    quortest::writeFile(path, text);
    for (bool file : {false, true})
      for (bool lookahead : {false, true}) {
        SCOPED_TRACE(std::string(file ? "file" : "text") + (lookahead ? ", lookahead" : ""));
        quor::CQuorScanner s(lookahead);
        DerivedScanner d(lookahead);
        ASSERT_TRUE(s.loadTableString(gen.table()));
        ASSERT_TRUE(d.loadTableString(gen.table()));
        std::unique_ptr<quor::CQuorStream> in, din;
        if (file) {
          in = std::make_unique<quor::CQuorFileStream>(path, 4096);
          din = std::make_unique<quor::CQuorFileStream>(path, 4096);
        } else {
          in = std::make_unique<quor::CQuorStringStream>(text);
          din = std::make_unique<quor::CQuorStringStream>(text);
        }
        ASSERT_TRUE(s.scanStream(in.get()));
        ASSERT_TRUE(d.scanStream(din.get()));
        std::unique_ptr<quor::CQuorScanner> copy;  // a copy made mid-scan scans on instead
        quor::CQuorScanner* live = &s;
        // n counts rounds, not tokens, since a round that takes a batch moves further.
        for (size_t n = 0;; ++n) {
          ASSERT_TRUE(live->nextToken()) << n;
          ASSERT_TRUE(d.nextToken()) << n;
          ASSERT_EQ(live->tokenNumber(), d.tokenNumber()) << n;
          ASSERT_EQ(live->tokenOffset(), d.tokenOffset()) << n;
          ASSERT_EQ(live->tokenText(), d.tokenText()) << n;
          // Asking one scanner is enough, because their tokens have just compared equal.
          if (d.eos()) break;
          // Values 6 and 7 do nothing, so some rounds go straight on to the next token.
          switch (rng() % 8) {
            case 0:
              ASSERT_EQ(live->getLine(), d.getLine()) << n;
              ASSERT_EQ(live->getCol(), d.getCol()) << n;
              break;
            case 1: {
              quor::CQuorScanState a, b;
              ASSERT_TRUE(live->scanState(a));
              ASSERT_TRUE(d.scanState(b));
              EXPECT_TRUE(a == b) << n;
              break;
            }
            case 2: EXPECT_EQ(live->walkedCharacters(), d.walkedCharacters()) << n; break;
            case 3:
              // About one round in 64. Both scanners reload to stay in step, and neither gets a
              // new scanStream(), so the load has to leave the scan where it was.
              if (rng() % 8 == 0) {  // the same tables again, mid-scan
                ASSERT_TRUE(live->loadTableString(gen.table()));
                ASSERT_TRUE(d.loadTableString(gen.table()));
              }
              break;
            case 4: {
              quor::CQuorTokenRecord r[5];
              // Takes one to five tokens at once; the derived scanner then catches up one by one
              // for as many as were delivered. If the batch took the end token, the next round
              // asks both once more and still expects success.
              const size_t k = live->nextTokens(r, 1 + rng() % 5);
              for (size_t j = 0; j < k; ++j) {
                ASSERT_TRUE(d.nextToken());
                ASSERT_EQ(r[j].token, d.tokenNumber()) << n;
                ASSERT_EQ(r[j].offset, d.tokenOffset()) << n;
              }
              break;
            }
            case 5:
              // About one round in 128, and at most once in a run. The copy gets no scanStream()
              // of its own, so it must carry the scan over; s is not advanced after that.
              if (copy == nullptr && rng() % 16 == 0) {
                copy = std::make_unique<quor::CQuorScanner>(*live);
                live = copy.get();
              }
              break;
            default: break;
          }
        }
        // At the end the totals must agree as well, whatever was walked ahead and put back on the
        // way.
        EXPECT_EQ(live->walkedCharacters(), d.walkedCharacters());
      }
  }
}

}  // namespace
