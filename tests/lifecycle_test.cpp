// Copies, moves and swaps of a scanner in the middle of a scan. All three are
// written from one hand-kept list of the data members (QUOR_SCANNER_MEMBERS in
// scanner/QuorTables.cpp); a member missing from the list is silently dropped
// by all of them. The scan is stopped where every member holds state that the
// rest of the scan needs (see kMidScan), and the result must then answer every
// query and deliver the rest of the tokens exactly as an untouched scanner
// that was scanned to the same point.

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include <quor/QuorTableGen.h>

#include "ScanCases.h"
#include "TableBuilder.h"

using quortest::scannerText;
using quortest::TestScanner;

namespace {

using quortest::kIgnore;

// The table of every feature; the scan below skips '#', so its folded
// token never comes.
const std::string& kTable = quortest::kFeatures;

// '#' is skipped, also inside the text that lookahead gives back.
const std::string kText =
    "x <<END\n12.#.x (* a (* b *) *) key=v a#b ENDING\n) <<EOT\nEOT\n";
// Tokens delivered before the copy: "x", "<<END" and the "12" of "12..x".
// There a pattern is open in group 1, group 0 is on the stack, the comment is
// the active Dyck token and ".x" waits in the back buffer (cC and bbuffer).
const int kMidScan = 3;

// A table without groups, for the other side of a swap.
const std::string kSmallTable =
    scannerText("small", {{"U", ""}, {"Ide", "[a-z]+"}, {"Blank", " +", kIgnore}});
const std::string kSmallText = "ab cd ef";

// Delivers the text's bytes as narrow or as wide codes, with a file name.
class TextStream : public quor::CQuorStream {
 public:
  TextStream(std::string text, bool wide)
      : CQuorStream("dir/input.txt"), text_(std::move(text)), wide_(wide) {}
  int sgetc() override {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
  }
  bool unicode() override { return wide_; }

 private:
  std::string text_;
  size_t pos_ = 0;
  bool wide_;
};

std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c);
  return s;
}

// The current token as both read-outs see it.
std::string readOut(quor::CQuorScanner& s) {
  std::string name = "-", text = "-";
  std::wstring wtext = L"-";
  bool ok = s.currentToken(name, text);
  std::string wname = "-";
  bool wok = s.currentToken(wname, wtext);
  return std::to_string(ok) + " " + name + " '" + text + "' | " + std::to_string(wok) + " " +
         wname + " '" + narrow(wtext) + "' at " + std::to_string(s.getLine()) + ":" +
         std::to_string(s.getCol()) + (s.eos() ? " eos" : "");
}

// Every query's answer, then every later token, one line each.
std::vector<std::string> everything(quor::CQuorScanner& s) {
  std::vector<std::string> out;
  out.push_back("language " + s.getLanguage() + ", groups " + std::to_string(s.getGroups()) +
                ", lookahead " + std::to_string(s.LookaheadEnabled()) + ", file " +
                s.getFile());
  for (short g = -1; g <= s.getGroups(); ++g) {
    std::string line = "group " + std::to_string(g) + " '" + s.getGroupID(g) + "' " +
                       std::to_string(s.getTokens(g)) + ":";
    for (short t = -1; t <= s.getTokens(g); ++t) line += " " + s.getTokenID(t, g);
    out.push_back(line);
  }
  out.push_back("current " + readOut(s));
  for (int i = 0; i < 100 && !s.eos(); ++i) {
    bool ok = s.nextToken();
    out.push_back("next " + std::to_string(ok) + " " + readOut(s));
    if (!ok) break;
  }
  return out;
}

// A scanner of table scanned over text for n tokens, with its own stream.
struct Scan {
  TextStream stream;
  std::unique_ptr<TestScanner> scanner;

  Scan(const std::string& table, const std::string& text, bool wide, bool lookahead,
       std::set<int> skip, int n)
      : stream(text, wide), scanner(new TestScanner(lookahead)) {
    EXPECT_TRUE(scanner->loadTableString(table));
    scanner->scanStream(&stream, skip);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(scanner->nextToken()) << i;
  }
};

Scan midScan(bool wide) { return Scan(kTable, kText, wide, true, {'#'}, kMidScan); }
Scan smallScan(bool wide) { return Scan(kSmallTable, kSmallText, wide, false, {}, 1); }

// Each operation leaves the scan of `from` in the scanner it returns, and
// destroys what it no longer needs, so that nothing can reach back into it.
struct Operation {
  const char* what;
  std::unique_ptr<TestScanner> (*run)(std::unique_ptr<TestScanner> from, bool wide);
};

const Operation kOperations[] = {
    {"copy construction",
     [](std::unique_ptr<TestScanner> from, bool) {
       std::unique_ptr<TestScanner> to(new TestScanner(*from));
       return to;
     }},
    {"copy assignment over a scanning scanner",
     [](std::unique_ptr<TestScanner> from, bool wide) {
       Scan other = smallScan(wide);
       *other.scanner = *from;
       return std::move(other.scanner);
     }},
    {"move construction",
     [](std::unique_ptr<TestScanner> from, bool) {
       std::unique_ptr<TestScanner> to(new TestScanner(std::move(*from)));
       return to;
     }},
    {"move assignment over a scanning scanner",
     [](std::unique_ptr<TestScanner> from, bool wide) {
       Scan other = smallScan(wide);
       *other.scanner = std::move(*from);
       return std::move(other.scanner);
     }},
};

TEST(Lifecycle, MidScanFixtureHoldsStateInEveryPart) {
  Scan mid = midScan(false);
  TestScanner& s = *mid.scanner;
  EXPECT_EQ(s.Group, 1);
  EXPECT_EQ(s.GroupStack, std::vector<short>{0});
  EXPECT_EQ(s.cPatSym, "END");
  EXPECT_EQ(s.cPatTok, 2);
  EXPECT_EQ(s.cPatGrp, 0);
  EXPECT_EQ(s.bbuffer, (std::vector<wchar_t>{L'x', L'.'}));
  ASSERT_EQ(s.dscanner.count(8), 1u);
  EXPECT_FALSE(s.cQPatMap.empty());
  EXPECT_EQ(readOut(s), "1 Num '12' | 0 - '-' at 2:1");
}

TEST(Lifecycle, CopiesAndMovesMidScanCarryOnAsTheOriginal) {
  for (bool wide : {false, true}) {
    for (const Operation& op : kOperations) {
      Scan untouched = midScan(wide);
      Scan mid = midScan(wide);
      std::unique_ptr<TestScanner> result = op.run(std::move(mid.scanner), wide);
      EXPECT_EQ(everything(*result), everything(*untouched.scanner))
          << op.what << (wide ? ", wide stream" : ", narrow stream");
    }
  }
}

TEST(Lifecycle, SwapMidScanExchangesWholeScans) {
  for (bool wide : {false, true}) {
    Scan untouchedMid = midScan(wide), untouchedSmall = smallScan(wide);
    Scan mid = midScan(wide), small = smallScan(wide);
    using std::swap;
    swap(*mid.scanner, *small.scanner);
    EXPECT_EQ(everything(*small.scanner), everything(*untouchedMid.scanner)) << wide;
    EXPECT_EQ(everything(*mid.scanner), everything(*untouchedSmall.scanner)) << wide;
  }
}

// The remaining scan itself, so that the comparisons above compare something.
TEST(Lifecycle, RestOfTheMidScan) {
  Scan mid = midScan(false);
  std::vector<std::string> all = everything(*mid.scanner);
  std::vector<std::string> tokens(all.begin() + 6, all.end());
  std::vector<std::string> expected = {
      "next 1 1 Dot '.' | 0 - '-' at 2:3",
      "next 1 1 Dot '.' | 0 - '-' at 2:5",
      "next 1 1 Word 'x' | 0 - '-' at 2:6",
      "next 1 1 Comment '(* a (* b *) *)' | 0 - '-' at 2:8",
      "next 1 1 Key@034061 'key' | 0 - '-' at 2:24",
      "next 1 1 Eq '=' | 0 - '-' at 2:27",
      "next 1 1 Word 'v' | 0 - '-' at 2:28",
      "next 1 1 Word 'ab' | 0 - '-' at 2:30",
      "next 1 1 Here@000065.xx090 'ENDING' | 0 - '-' at 2:34",
      "next 1 1 Pop ')' | 0 - '-' at 3:1",
      "next 1 1 Here@000065.xx090 '<<EOT' | 0 - '-' at 3:3",
      "next 1 1 Here@000065.xx090 'EOT' | 0 - '-' at 4:1",
      "next 1 1 [EOF] '-' | 0 - '-' at 5:1 eos",
  };
  EXPECT_EQ(tokens, expected);
}

// A UTF-8 table in exact mode whose walk stops inside a character: after
// "a" the walk reads the euro sign's first two bytes (its third starts no
// token there), gives them back and delivers "a", so the copy is taken with
// the sequence's bytes read again after it.
Scan utf8MidScan() {
  quor::CQuorTableGen gen;
  EXPECT_TRUE(gen.compile("%option utf8\nA a\nB a\\u{20AD}\nOther .\n", "t.rules"));
  return Scan(gen.table(), "a\xE2\x82\xACx\xE2\x82\xACy", false, false, {}, 1);
}

TEST(Lifecycle, CopiesAndMovesInsideAUtf8CharacterCarryOnAsTheOriginal) {
  for (const Operation& op : kOperations) {
    Scan untouched = utf8MidScan();
    Scan mid = utf8MidScan();
    std::unique_ptr<TestScanner> result = op.run(std::move(mid.scanner), false);
    EXPECT_EQ(everything(*result), everything(*untouched.scanner)) << op.what;
  }
  // As over code points: the euro signs are one column each.
  Scan mid = utf8MidScan();
  std::vector<std::string> all = everything(*mid.scanner);
  std::vector<std::string> tokens(all.begin() + 4, all.end());
  std::vector<std::string> expected = {
      "next 1 1 Other '\xE2\x82\xAC' | 0 - '-' at 1:2", "next 1 1 Other 'x' | 0 - '-' at 1:3",
      "next 1 1 Other '\xE2\x82\xAC' | 0 - '-' at 1:4", "next 1 1 Other 'y' | 0 - '-' at 1:5",
      "next 1 1 [EOF] '-' | 0 - '-' at 1:6 eos",
  };
  EXPECT_EQ(tokens, expected);
}

// A derived scanner in lookahead mode right after its first fallback over
// a run of a's, with the record of that walk (note [derived walks] in
// scanner/QuorDead.cpp), or without it after forgetFailedWalks(): a copy or
// a move walks on as the original does, to the character, which it does
// only with the record and the marks of the last read, or with none.
TEST(Lifecycle, CopiesAndMovesKeepTheRecordOfFailedWalks) {
  const std::string table = scannerText("ab", {{"U", ""}, {"A", "a"}, {"AB", "a+b"}});
  const std::string text(300, 'a');
  for (bool wide : {false, true}) {
    for (bool forget : {false, true}) {
      auto mid = [&] {
        Scan s(table, text, wide, true, {}, 0);
        if (forget) s.scanner->forgetFailedWalks();
        EXPECT_TRUE(s.scanner->nextToken());
        return s;
      };
      Scan untouched = mid();
      std::vector<std::string> want = everything(*untouched.scanner);
      const long walked = untouched.scanner->walkedCharacters();
      // everything() takes 100 tokens: after the first walk's 300, each
      // walks 2 characters, or to the run's end without the record.
      EXPECT_EQ(walked, forget ? 300 + (299 + 200) * 100 / 2 : 300 + 2 * 100) << wide;
      for (const Operation& op : kOperations) {
        Scan from = mid();
        std::unique_ptr<TestScanner> result = op.run(std::move(from.scanner), wide);
        EXPECT_EQ(everything(*result), want) << op.what << ", " << wide << ", " << forget;
        EXPECT_EQ(result->walkedCharacters(), walked) << op.what << ", " << wide << ", " << forget;
      }
    }
  }
}

}  // namespace
