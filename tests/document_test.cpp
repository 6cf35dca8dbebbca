// The document's tokens after every edit are those of a fresh scan of the
// whole edited text (number, group, text, line, column, offset, length), for
// every example table, the table of every feature the scan state carries,
// and random tables, in both lookahead modes, with checkpoints from every
// byte to every few hundred, under random insertions, deletions and
// replacements at token boundaries, inside tokens, at the start and the end,
// with texts that open and close comments, strings, groups and nested
// tokens. What an edit says it changed is checked too: the tokens before
// the range are the old ones, those after it the old ones moved.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <quor/QuorDocument.h>
#include <quor/QuorScanner.h>
#include <quor/QuorTableGen.h>

#include "AllocationFailures.h"
#include "CheckedTable.h"
#include "ScanCases.h"
#include "SmallestChange.h"
#include "TableBuilder.h"
#include "TestFiles.h"

using quortest::kFeatures;
using quortest::readFile;
using quortest::scannerText;
using quortest::TokenDef;

namespace {

using quortest::kCase;
using quortest::kIgnore;
using quortest::kPat;
using quortest::kStack;

struct Tok {
  short number, group;
  std::string text;
  long line, col, offset, length;
  bool operator==(const Tok& o) const {
    return number == o.number && group == o.group && text == o.text && line == o.line &&
           col == o.col && offset == o.offset && length == o.length;
  }
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << t.number << "/" << t.group << " '" << t.text << "' " << t.line << ":" << t.col
            << " @" << t.offset << "+" << t.length;
}

// A fresh scan of the whole text, in the mode the document scans in (a
// table that needs lookahead is scanned with it); a failed scan ends with
// number -9.
std::vector<Tok> fullScan(const quor::CQuorScanner& loaded, const std::string& text,
                          const std::set<int>& skip) {
  quor::CQuorScanner s(loaded);
  if (s.tableNeedsLookahead()) {
    EXPECT_TRUE(s.setLookahead(true));
  }
  quor::CQuorStringStream in(text);
  std::vector<Tok> toks;
  EXPECT_TRUE(s.scanStream(&in, skip));
  for (size_t n = 0; n <= text.size() + 2; ++n) {
    if (!s.nextToken()) {
      toks.push_back({-9, -9, "", 0, 0, 0, 0});
      return toks;
    }
    toks.push_back({s.tokenNumber(), s.tokenGroup(), std::string(s.tokenText()), s.getLine(),
                    s.getCol(), s.tokenOffset(), s.tokenLength()});
    if (s.eos()) return toks;
  }
  ADD_FAILURE() << "no end of stream";
  return toks;
}

std::vector<Tok> docTokens(const quor::CQuorDocument& doc) {
  std::vector<Tok> toks;
  for (long i = 0; i < doc.tokens(); ++i) {
    quor::CQuorDocToken t;
    std::string text;
    EXPECT_TRUE(doc.token(i, t, text));
    toks.push_back({t.number, t.group, text, t.line, t.column, t.offset, t.length});
  }
  if (doc.failed()) toks.push_back({-9, -9, "", 0, 0, 0, 0});
  return toks;
}

// The table compiled from rules; empty when they do not compile.
std::string compiled(const std::string& rules) {
  quor::CQuorTableGen gen;
  if (!quortest::compileChecked(gen, rules, "t.rules")) {
    ADD_FAILURE() << rules;
    return std::string();
  }
  return gen.table();
}

// The document's tokens as "number 'text'", the end included.
std::vector<std::string> shownTokens(const quor::CQuorDocument& doc) {
  std::vector<std::string> out;
  for (const Tok& t : docTokens(doc)) out.push_back(std::to_string(t.number) + " '" + t.text + "'");
  return out;
}

// A random edit of text: where (a token boundary, inside a token, the start,
// the end, anywhere), what is removed and what is inserted (pieces of the
// sample, single characters of it, or nothing).
struct Edit {
  long at, removed;
  std::string inserted;
};

Edit randomEdit(std::mt19937& rng, const std::string& text, const std::vector<Tok>& toks,
                const std::string& sample) {
  Edit e{0, 0, ""};
  const long size = static_cast<long>(text.size());
  const unsigned where = rng() % 6;
  if (where == 0) {
    e.at = 0;
  } else if (where == 1) {
    e.at = size;
  } else if (where <= 3 && !toks.empty()) {
    const Tok& t = toks[rng() % toks.size()];
    e.at = t.number == -9 ? 0 : t.offset;
    if (where == 3 && t.length > 1) e.at += 1 + static_cast<long>(rng() % (t.length - 1));
  } else {
    e.at = size == 0 ? 0 : static_cast<long>(rng() % (size + 1));
  }
  e.at = std::min(e.at, size);
  const unsigned kind = rng() % 3;  // insertion, deletion, replacement
  if (kind != 0 && e.at < size) e.removed = 1 + static_cast<long>(rng() % std::min(size - e.at, 8L));
  if (kind != 1) {
    if (rng() % 2 == 0)
      e.inserted = sample.substr(rng() % sample.size(), 1 + rng() % 10);
    else
      e.inserted = std::string(1, sample[rng() % sample.size()]);
  }
  return e;
}

// Applies edits to a document over text and checks it after each one.
void expectEditsAsFullScans(const quor::CQuorScanner& loaded, std::string text,
                            const std::string& sample, const std::set<int>& skip, long span,
                            unsigned seed, int edits) {
  quor::CQuorDocument doc(loaded, skip, span);
  ASSERT_TRUE(doc.setText(text));
  std::vector<Tok> before = fullScan(loaded, text, skip);
  ASSERT_EQ(docTokens(doc), before);
  std::mt19937 rng(seed);
  for (int n = 0; n < edits; ++n) {
    const Edit e = randomEdit(rng, text, before, sample);
    SCOPED_TRACE("edit " + std::to_string(n) + ": at " + std::to_string(e.at) + " remove " +
                 std::to_string(e.removed) + " insert '" + e.inserted + "' into '" + text + "'");
    quor::CQuorDocChange change;
    ASSERT_TRUE(doc.edit(e.at, e.removed, e.inserted, &change));
    const std::string removedText = text.substr(static_cast<size_t>(e.at), static_cast<size_t>(e.removed));
    text.replace(static_cast<size_t>(e.at), static_cast<size_t>(e.removed), e.inserted);
    ASSERT_EQ(doc.text(), text);
    const std::vector<Tok> after = fullScan(loaded, text, skip);
    const std::vector<Tok> got = docTokens(doc);
    ASSERT_EQ(got, after);
    // Outside the range it names, nothing changed but positions.
    const long delta = static_cast<long>(e.inserted.size()) - e.removed;
    // A failed scan's mark is no token.
    const size_t na = after.size() - (after.back().number == -9 ? 1 : 0);
    const size_t nb = before.size() - (before.back().number == -9 ? 1 : 0);
    const long tail = static_cast<long>(na) - change.first - change.inserted;
    ASSERT_GE(change.first, 0);
    ASSERT_GE(tail, 0);
    ASSERT_EQ(static_cast<long>(nb) - change.first - change.removed, tail);
    for (long i = 0; i < change.first; ++i) ASSERT_EQ(after[i], before[i]) << i;
    for (long k = 0; k < tail; ++k) {
      const Tok& a = after[na - 1 - k];
      const Tok& b = before[nb - 1 - k];
      ASSERT_TRUE(a.number == b.number && a.group == b.group && a.text == b.text &&
                  a.length == b.length && (a.number == -9 || a.offset == b.offset + delta))
          << a << " vs " << b;
    }
    ASSERT_GE(change.rescanned, 0);
    // It keeps no token that changed, and all it could.
    const quortest::Kept kept =
        quortest::keptTokens(before, nb, after, na, text, e.at, removedText, e.inserted);
    const long most = static_cast<long>(std::min(kept.prefix + kept.suffix, std::min(na, nb)));
    ASSERT_LE(change.first, static_cast<long>(kept.prefix));
    ASSERT_LE(tail, static_cast<long>(kept.suffix));
    ASSERT_EQ(change.removed, static_cast<long>(nb) - most);
    ASSERT_EQ(change.inserted, static_cast<long>(na) - most);
    before = after;
  }
  // Refused edits change nothing.
  EXPECT_FALSE(doc.edit(-1, 0, "x"));
  EXPECT_FALSE(doc.edit(doc.size() + 1, 0, "x"));
  EXPECT_FALSE(doc.edit(0, doc.size() + 1, ""));
  EXPECT_FALSE(doc.edit(0, -1, ""));
  EXPECT_EQ(doc.text(), text);
  EXPECT_EQ(docTokens(doc), before);
}

void expectTable(const std::string& table, const std::string& sample, unsigned seed, int edits,
                 const std::vector<std::set<int>>& skips = {{}}) {
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner loaded(lookahead);
    ASSERT_TRUE(loaded.loadTableString(table));
    for (const std::set<int>& skip : skips)
      for (long span : {1L, 7L, 64L, 512L}) {
        SCOPED_TRACE(std::string(lookahead ? "lookahead" : "no lookahead") + ", span " +
                     std::to_string(span) + ", skip set of " + std::to_string(skip.size()));
        expectEditsAsFullScans(loaded, sample, sample, skip, span, seed + static_cast<unsigned>(span),
                               edits);
        if (::testing::Test::HasFatalFailure()) return;
      }
  }
}

TEST(Document, EveryExampleAfterEveryEditIsAFullScan) {
  const std::vector<quortest::BuiltExample> examples =
      quortest::builtExamples(QUOR_EXAMPLES, QUOR_BUILT_EXAMPLES);
  for (const quortest::BuiltExample& e : examples) {
    SCOPED_TRACE(e.path);
    expectTable(e.table, e.sample, 7, 120, {{}, {' '}});
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GE(examples.size(), 7u);
}

// Groups with a pattern that saves its group on the stack, a nested comment
// (a Dyck token), a quotient, a fallback in lookahead mode and folding:
// quortest::kFeatures.

TEST(Document, GroupsPatternsAndNestedTokensAfterEveryEdit) {
  const std::string sample =
      "x <<END\n12.#.x (* a (* b *) *) key=v #AbC a b ENDING\n) <<EOT\nEOT\n) y (* \n"
      "z <<AB\n1..2 (* (* *) END\n) q";
  for (unsigned seed = 0; seed < 4; ++seed) expectTable(kFeatures, sample, 100 + seed, 150, {{}, {'#'}});
}


// Over bytes: a table whose classes reach past 0xFF counts as over code
// points, which the document refuses; over bytes they scan the same.
TEST(Document, RandomTablesAfterEveryEdit) {
  std::mt19937 rng(9);
  for (int t = 0; t < 60; ++t) {
    const std::string table = quortest::randomTable(rng, true, 0xFF);
    SCOPED_TRACE(table);
    std::string text;
    for (int k = 0; k < 60; ++k) text += "aab->-abba\n AaB b a"[rng() % 19];
    expectTable(table, text, static_cast<unsigned>(t), 40, {{}, {'-'}});
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A block comment opened in C text re-scans to its end and no further; the
// tokens before the edit are no change.
TEST(Document, OpeningACommentReScansToItsEnd) {
  quor::CQuorScanner loaded(false);
  ASSERT_TRUE(loaded.loadTableString(
      readFile(std::string(QUOR_BUILT_EXAMPLES) + "/clike/clike.ltbl")));
  std::string text;
  for (int i = 0; i < 200; ++i) text += "int x" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  text += "/* a comment */\n";
  const long closeAt = static_cast<long>(text.size()) - 3;
  for (int i = 0; i < 200; ++i) text += "y = y + " + std::to_string(i) + ";\n";
  quor::CQuorDocument doc(loaded, {}, 64);
  ASSERT_TRUE(doc.setText(text));
  const long at = static_cast<long>(text.find("int x100"));
  quor::CQuorDocChange change;
  ASSERT_TRUE(doc.edit(at, 0, "/*", &change));
  text.insert(static_cast<size_t>(at), "/*");
  ASSERT_EQ(docTokens(doc), fullScan(loaded, text, {}));
  // From at most a span and a line before the edit to a little past the
  // comment's old end ("*/" moved by 2).
  EXPECT_LE(change.rescanned, closeAt + 2 - at + 64 + 16 + 2 + 64 + 16);
  EXPECT_GE(change.rescanned, closeAt + 2 - at);
  EXPECT_EQ(change.inserted, 1);  // the comment
  quor::CQuorDocToken first;
  ASSERT_TRUE(doc.token(change.first, first));
  EXPECT_EQ(first.offset, at);
  // Closing it again right away.
  ASSERT_TRUE(doc.edit(at + 2, 0, "*/", &change));
  text.insert(static_cast<size_t>(at + 2), "*/");
  ASSERT_EQ(docTokens(doc), fullScan(loaded, text, {}));
  // What was comment is scanned again, to the first checkpoint after it.
  EXPECT_GE(change.rescanned, closeAt + 2 - at);
  EXPECT_LE(change.rescanned, closeAt + 4 - at + 64 + 16 + 64 + 16);
}

// The change an edit reports is the smallest one, also where the scan ended
// in a failed group switch (the strings example: "}" pops an empty group
// stack) and where a token ends right at the edit.
TEST(Document, AnEditReportsTheSmallestChange) {
  quor::CQuorScanner loaded(false);
  ASSERT_TRUE(loaded.loadTableString(
      readFile(std::string(QUOR_BUILT_EXAMPLES) + "/strings/strings.ltbl")));
  struct {
    const char* text;
    long at, removed;
    const char* inserted;
    long first, removedTokens, insertedTokens;
  } cases[] = {
      // Nothing changes: x, "}" and the failure after it.
      {"x } y", 0, 0, "", 2, 0, 0},
      {"x } y", 2, 1, "}", 2, 0, 0},  // a byte for the same byte
      {"x } y", 4, 1, "y", 2, 0, 0},  // past the failure
      {"x } y", 0, 0, "w ", 0, 0, 1}, // a token before the others, which move
      {"ab cd", 2, 0, " x", 1, 0, 1}, // ab ends at the edit and stays
      {"ab cd", 0, 0, "", 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + ": at " + std::to_string(c.at) + " '" + c.inserted + "'");
    quor::CQuorDocument doc(loaded);
    ASSERT_TRUE(doc.setText(c.text));
    quor::CQuorDocChange change;
    ASSERT_TRUE(doc.edit(c.at, c.removed, c.inserted, &change));
    std::string text = c.text;
    text.replace(static_cast<size_t>(c.at), static_cast<size_t>(c.removed), c.inserted);
    ASSERT_EQ(docTokens(doc), fullScan(loaded, text, {}));
    EXPECT_EQ(change.first, c.first);
    EXPECT_EQ(change.removed, c.removedTokens);
    EXPECT_EQ(change.inserted, c.insertedTokens);
  }
}

// Lookahead that reads far past a token: a token that saw the bytes of an
// edit is scanned again though it ends well before it.
TEST(Document, ATokenThatReadAheadIsScannedAgain) {
  quor::CQuorScanner loaded(true);
  ASSERT_TRUE(loaded.loadTableString(
      scannerText("far", {{"U", ""}, {"A", "a"}, {"Long", "a+b"}, {"B", "b"}})));
  const std::string text(300, 'a');
  quor::CQuorDocument doc(loaded, {}, 4);
  ASSERT_TRUE(doc.setText(text));
  ASSERT_EQ(doc.tokens(), 301);
  quor::CQuorDocChange change;
  ASSERT_TRUE(doc.edit(300, 0, "b", &change));
  EXPECT_EQ(doc.tokens(), 2);  // one long token, then the end
  EXPECT_EQ(change.first, 0);
  EXPECT_EQ(change.removed, 300);  // the end moved, all else changed
  EXPECT_EQ(change.inserted, 1);
  EXPECT_EQ(docTokens(doc), fullScan(loaded, text + "b", {}));
}

// Lines and columns after the edit move by the lines it adds, and columns
// only on the line where the scans met.
TEST(Document, LinesAndColumnsMoveOnlyWhereTheyShould) {
  quor::CQuorScanner loaded(false);
  ASSERT_TRUE(loaded.loadTableString(scannerText(
      "words", {{"U", ""}, {"W", "[a-z]+"}, {"S", " "}, {"N", "\n"}})));
  std::string text;
  for (int i = 0; i < 50; ++i) text += "ab cd ef gh\n";
  quor::CQuorDocument doc(loaded, {}, 8);
  ASSERT_TRUE(doc.setText(text));
  const char* const kInserts[] = {"\n", "xy", "x\ny\nz", "", " q"};
  std::mt19937 rng(3);
  for (int n = 0; n < 200; ++n) {
    const long at = static_cast<long>(rng() % (text.size() + 1));
    const long removed = std::min<long>(static_cast<long>(rng() % 3), static_cast<long>(text.size()) - at);
    const std::string ins = kInserts[rng() % 5];
    ASSERT_TRUE(doc.edit(at, removed, ins));
    text.replace(static_cast<size_t>(at), static_cast<size_t>(removed), ins);
    const std::vector<Tok> want = fullScan(loaded, text, {});
    ASSERT_EQ(docTokens(doc), want) << n;
    // The token at an offset: the first that ends after it.
    const long probe = static_cast<long>(rng() % (text.size() + 2));
    long expect = 0;
    while (expect < static_cast<long>(want.size()) &&
           want[expect].offset + std::max(want[expect].length, 1L) <= probe)
      ++expect;
    ASSERT_EQ(doc.tokenAt(probe), expect) << probe;
  }
}

// Each allocation of an edit fails in turn: no exception gets out, and the
// document is then either empty, or what a scan of its text gives (up to
// where the scan stopped, since a scan that runs out of memory stops as a
// failed group switch does).
TEST(Document, AllocationFailuresLetNoExceptionOut) {
  quor::CQuorScanner loaded(true);
  ASSERT_TRUE(loaded.loadTableString(kFeatures));
  const std::string text = "x <<END\n12.#.x (* a (* b *) *) key=v #AbC a b ENDING\n) <<EOT\nEOT\n) y";
  bool finished = false;
  long failedEdits = 0, failedScans = 0;
  for (long k = 0; k < 100000 && !finished; ++k) {
    SCOPED_TRACE(k);
    quor::CQuorDocument doc(loaded, {}, 4);
    ASSERT_TRUE(doc.setText(text));
    quortest::gAllocationsLeft = k;
    bool ok = false;
    try {
      ok = doc.edit(20, 3, "(* c *)");
    } catch (...) {
      quortest::gAllocationsLeft = -1;
      FAIL() << "an exception got out";
    }
    finished = quortest::gAllocationsLeft >= 0;  // no allocation failed
    quortest::gAllocationsLeft = -1;
    if (!ok) {
      ++failedEdits;
      EXPECT_EQ(doc.size(), 0);
      EXPECT_EQ(doc.tokens(), 0);
      continue;
    }
    const std::vector<Tok> want = fullScan(loaded, doc.text(), {});
    std::vector<Tok> got = docTokens(doc);
    if (finished || !doc.failed()) {
      ASSERT_EQ(got, want);
    } else {
      ++failedScans;
      got.pop_back();  // the failure mark
      ASSERT_LE(got.size(), want.size());
      ASSERT_EQ(got, std::vector<Tok>(want.begin(), want.begin() + static_cast<long>(got.size())));
    }
  }
  EXPECT_TRUE(finished);
  // Both outcomes were met.
  EXPECT_GT(failedEdits, 0);
  EXPECT_GT(failedScans, 0);
}

TEST(Document, EmptyTextsAndNulBytes) {
  quor::CQuorScanner loaded(false);
  ASSERT_TRUE(loaded.loadTableString(scannerText("w", {{"U", ""}, {"W", "[a-z]+"}})));
  quor::CQuorDocument doc(loaded);
  EXPECT_EQ(doc.tokens(), 0);
  EXPECT_FALSE(doc.edit(1, 0, "a"));
  ASSERT_TRUE(doc.setText(""));
  EXPECT_EQ(doc.tokens(), 1);  // the end
  ASSERT_TRUE(doc.edit(0, 0, "ab"));
  EXPECT_EQ(docTokens(doc), fullScan(loaded, "ab", {}));
  // The scan ends at a NUL byte, as the string stream's does.
  ASSERT_TRUE(doc.edit(1, 0, std::string(1, '\0')));
  EXPECT_EQ(doc.tokens(), 2);
  ASSERT_TRUE(doc.edit(1, 1, ""));
  EXPECT_EQ(docTokens(doc), fullScan(loaded, "ab", {}));
  ASSERT_TRUE(doc.edit(0, 2, ""));
  EXPECT_EQ(docTokens(doc), fullScan(loaded, "", {}));
  EXPECT_EQ(doc.tokenAt(0), 0);
}

// The document scans bytes: a table over code points would split every
// character above 0x7F ("caf\xC3" and a stray "\xA9" for "café"), so it is
// refused, and says so; a table over bytes or over UTF-8 bytes is taken.
TEST(Document, RefusesATableOverCodePoints) {
  const std::string word = "W [a-z\\u{E9}\\u{3B1}]+\nS \" \"\n";
  struct {
    const char* what;
    std::string table;
    int alphabet;
    std::vector<std::string> tokens;  // of "café ab", or none when refused
  } cases[] = {
      {"%option codepoints", compiled("%option codepoints\n" + word), quor::SCN_ALPHABET_CodePoints, {}},
      {"a table without its alphabet line and an edge above 256",
       scannerText("old", {{"U", ""}, {"W", "[a-z\\u{E9}\\u{3B1}]+"}, {"S", " "}}), quor::SCN_ALPHABET_CodePoints, {}},
      {"%option utf8", compiled("%option utf8\n" + word), quor::SCN_ALPHABET_Utf8,
       {"1 'caf\xC3\xA9'", "2 ' '", "1 'ab'", "-1 ''"}},
      {"bytes", compiled("W [a-z\\xC3\\xA9]+\nS \" \"\n"), quor::SCN_ALPHABET_Bytes,
       {"1 'caf\xC3\xA9'", "2 ' '", "1 'ab'", "-1 ''"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quor::CQuorScanner loaded(false);
    ASSERT_TRUE(loaded.loadTableString(c.table));
    ASSERT_EQ(loaded.tableAlphabet(), c.alphabet);
    quor::CQuorDocument doc(loaded);
    const bool refused = c.tokens.empty();
    EXPECT_EQ(doc.refused(), refused);
    EXPECT_EQ(doc.setText("caf\xC3\xA9 ab"), !refused);
    EXPECT_EQ(shownTokens(doc), c.tokens);
    if (!refused) continue;
    EXPECT_FALSE(doc.edit(0, 0, "x"));
    EXPECT_EQ(doc.size(), 0);
    EXPECT_EQ(doc.tokens(), 0);
    EXPECT_EQ(doc.tokenAt(0), 0);
  }
}

// A table that needs lookahead ("." and "..." tokens: ".." backs up to the
// first ".") is scanned in lookahead mode whatever the scanner's, also when
// the scanner given has scanned; a table without the line keeps the
// scanner's mode, exact mode delivering ".." as one token 0.
TEST(Document, LookaheadModeWhenTheTableNeedsIt) {
  const std::string needs = compiled("Op (\\.|\\.\\.\\.)\n");
  const std::string unsaid = scannerText("op", {{"U", ""}, {"Op", "(\\.|\\.\\.\\.)"}});
  const std::vector<std::string> twoOps{"1 '.'", "1 '.'", "-1 ''"};
  const std::vector<std::string> oneUnknown{"0 '..'", "-1 ''"};
  struct {
    const char* what;
    const std::string& table;
    bool lookahead;  // the scanner's mode
    bool scanned;    // the scanner has scanned a text to its end
    std::vector<std::string> tokens;
  } cases[] = {
      {"needed, scanner in exact mode", needs, false, false, twoOps},
      {"needed, scanner in exact mode that has scanned", needs, false, true, twoOps},
      {"needed, scanner in lookahead mode", needs, true, false, twoOps},
      {"not said, exact mode", unsaid, false, false, oneUnknown},
      {"not said, lookahead mode", unsaid, true, false, twoOps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quor::CQuorScanner loaded(c.lookahead);
    ASSERT_TRUE(loaded.loadTableString(c.table));
    quor::CQuorStringStream before("...");
    if (c.scanned) {
      ASSERT_TRUE(loaded.scanStream(&before));
      while (loaded.nextToken() && !loaded.eos()) {
      }
    }
    quor::CQuorDocument doc(loaded, {}, 1);
    ASSERT_TRUE(doc.setText(".."));
    EXPECT_EQ(shownTokens(doc), c.tokens);
    // Edits scan on in the same mode: "..." is one token, ".." again two.
    ASSERT_TRUE(doc.edit(2, 0, "."));
    EXPECT_EQ(shownTokens(doc), (std::vector<std::string>{"1 '...'", "-1 ''"}));
    ASSERT_TRUE(doc.edit(0, 1, ""));
    EXPECT_EQ(shownTokens(doc), c.tokens);
    EXPECT_EQ(loaded.LookaheadEnabled(), c.lookahead);  // the caller's scanner is left as it was
  }
}

}  // namespace
