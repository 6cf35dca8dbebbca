// Long ignored tokens and skip runs: an exact scanner lets the text of an
// ignored token go as it walks (note [an ignored token keeps little] in
// QuorEngine.cpp), so its tokens, positions, offsets, lengths and
// walkedCharacters() must be those of a derived scanner, which keeps all,
// over the same text through every stream and every cut of the input, in
// both modes; and the text it held must stay within a window.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

#include "CheckedTable.h"
#include "ScanCases.h"

using quortest::TokenSeen;

namespace {

// Derived, so it takes the general walk and keeps every token's text.
struct GeneralScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

// Reads the token text an exact scanner holds, through a member pointer
// formed in a derived class (no derived object is made).
struct Peek : quor::CQuorScanner {
  static size_t held(const quor::CQuorScanner& s) {
    return std::max((s.*&Peek::buffer).capacity(), (s.*&Peek::wbuffer).capacity() * sizeof(wchar_t));
  }
};

TokenSeen current(quor::CQuorScanner& s) {
  TokenSeen t{s.tokenNumber(), s.tokenGroup(), std::wstring(s.tokenWideText()),
              s.getLine(),     s.getCol(),     s.tokenOffset(),
              s.tokenLength()};
  for (char c : s.tokenText()) t.text += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return t;
}

// The tokens, then a record of walkedCharacters() (or of the failure).
std::vector<TokenSeen> pull(quor::CQuorScanner& s, quor::CQuorStream& in, const std::set<int>& skip) {
  std::vector<TokenSeen> out;
  s.scanStream(&in, skip);
  for (;;) {
    if (!s.nextToken()) {
      out.push_back({-9, -9, L"failed", 0, 0, 0});
      break;
    }
    out.push_back(current(s));
    if (s.eos()) break;
  }
  out.push_back({-8, -8, L"walked", s.walkedCharacters(), 0, 0});
  return out;
}

// A push scan of text fed in chunks of chunk bytes.
std::vector<TokenSeen> pushed(quor::CQuorScanner& s, const std::string& text, size_t chunk,
                              const std::set<int>& skip) {
  std::vector<TokenSeen> out;
  quor::CQuorPushStream in;
  if (!s.pushStream(&in, skip)) return out;
  size_t at = 0;
  for (;;) {
    const int r = s.pushToken();
    if (r == quor::SCN_PUSH_MORE) {
      if (at == text.size()) {
        in.finish();
      } else {
        const size_t n = std::min(chunk, text.size() - at);
        if (!in.feed(text.data() + at, n)) break;
        at += n;
      }
      // What the stream holds stays within what a token may still need.
      EXPECT_LE(in.held(), 2 * chunk + 8192) << "at " << at;
      continue;
    }
    if (r != quor::SCN_PUSH_TOKEN) {
      out.push_back({-9, -9, L"failed", 0, 0, 0});
      break;
    }
    out.push_back(current(s));
    if (s.eos()) break;
  }
  out.push_back({-8, -8, L"walked", s.walkedCharacters(), 0, 0});
  return out;
}

std::string table(const std::string& rules) {
  quor::CQuorTableGen gen;
  EXPECT_TRUE(quortest::compileChecked(gen, rules, "ignored.rules"))
      << ::testing::PrintToString(gen.messages());
  return gen.table();
}

struct Case {
  const char* what;
  std::string rules;
  bool drops;  // the stretch's text may go (else a token may yet need it)
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"blanks", "%language a\nX x\nY y\nBlank [ \\n]+ ignore\n", true},
      // A UTF-8 table: the columns count characters.
      {"utf8", "%language b\n%option utf8\nX x\nY y\nBlank [ \\n]+ ignore\n", true},
      // The first bytes of a character lead to states that accept nothing,
      // where an exact walk may stop: the text stays.
      {"utf8 wide", "%language e\n%option utf8\nX x\nY y\nBlank ([ \\n]|\u00e9|\u4e2d)+ ignore\n", false},
      // A token that may yet take the stretch, and a fallback inside it.
      {"bang", "%language c\nX x\nY y\nBlank [ \\n]+ ignore\nBang [ \\n]+-!\n", false},
  };
  return all;
}

// A character, x, a stretch of n blanks broken by line feeds and characters (and tabs,
// skipped with a skip set), y, and a stretch that falls back.
std::string text(size_t n, bool tabs, bool utf8) {
  std::string s = "\u4e2dx";
  for (size_t i = 0; i < n; ++i) {
    s += (i % 97 == 96) ? '\n' : ' ';
    if (tabs && i % 5 == 0) s += "\t\t";
    if (utf8 && i % 61 == 0) s += i % 2 == 0 ? "\u00e9" : "\u4e2d";
  }
  s += "y  \n  -y";
  for (size_t i = 0; i < n / 3; ++i) s += ' ';
  s += "-!x";
  return s;
}

// Every stream, every cut, both modes: the exact scanner's tokens are the
// derived scanner's.
TEST(IgnoredStretch, TokensAndPositionsAsKept) {
  for (const Case& c : cases()) {
    const std::string t = table(c.rules);
    for (bool lookahead : {false, true}) {
      for (bool tabs : {false, true}) {
        const std::set<int> skip = tabs ? std::set<int>{'\t'} : std::set<int>{};
        const std::string in = text(70000, tabs, std::string(c.what) == "utf8 wide");
        SCOPED_TRACE(std::string(c.what) + (lookahead ? " lookahead" : " exact") + (tabs ? " skip" : ""));
        GeneralScanner kept(lookahead);
        ASSERT_TRUE(kept.loadTableString(t));
        quor::CQuorStringStream ref(in);
        const std::vector<TokenSeen> want = pull(kept, ref, skip);
        ASSERT_GE(want.size(), 5u);
        quor::CQuorScanner s(lookahead);
        ASSERT_TRUE(s.loadTableString(t));
        {
          quor::CQuorStringStream str(in);
          EXPECT_EQ(pull(s, str, skip), want) << "string stream";
        }
        for (size_t buf : {1, 7, 4096, 65536}) {
          std::istringstream is(in);
          quor::CQuorFileStream file(is, "in", buf);
          EXPECT_EQ(pull(s, file, skip), want) << "file stream, buffer " << buf;
        }
        for (size_t chunk : {4099, 65536})
          EXPECT_EQ(pushed(s, in, chunk, skip), want) << "push, chunks of " << chunk;
      }
    }
  }
}

// Pushed a byte at a time, over a shorter stretch.
TEST(IgnoredStretch, PushedByteByByte) {
  for (const Case& c : cases()) {
    const std::string t = table(c.rules);
    for (bool lookahead : {false, true}) {
      for (bool tabs : {false, true}) {
        const std::set<int> skip = tabs ? std::set<int>{'\t'} : std::set<int>{};
        const std::string in = text(3000, tabs, std::string(c.what) == "utf8 wide");
        SCOPED_TRACE(std::string(c.what) + (lookahead ? " lookahead" : " exact") + (tabs ? " skip" : ""));
        GeneralScanner kept(lookahead);
        ASSERT_TRUE(kept.loadTableString(t));
        quor::CQuorStringStream ref(in);
        const std::vector<TokenSeen> want = pull(kept, ref, skip);
        quor::CQuorScanner s(lookahead);
        ASSERT_TRUE(s.loadTableString(t));
        EXPECT_EQ(pushed(s, in, 1, skip), want);
      }
    }
  }
}

// Through the UTF-8 stream (the general walk of an exact scanner) over a
// code-point table.
TEST(IgnoredStretch, Utf8StreamAsKept) {
  quor::CQuorTableGen gen;
  ASSERT_TRUE(quortest::compileChecked(
      gen, "%language d\n%option codepoints\nX x\nY y\nBlank ([ \\n]|\u00e9|\u4e2d)+ ignore\n", "d.rules"));
  for (bool lookahead : {false, true}) {
    const std::string in = text(70000, false, true);
    GeneralScanner kept(lookahead);
    quor::CQuorScanner s(lookahead);
    ASSERT_TRUE(kept.loadTableString(gen.table()));
    ASSERT_TRUE(s.loadTableString(gen.table()));
    quor::CQuorUtf8Stream a(in), b(in);
    const std::vector<TokenSeen> want = pull(kept, a, {});
    EXPECT_EQ(pull(s, b, {}), want) << (lookahead ? "lookahead" : "exact");
    std::istringstream is(in);
    quor::CQuorFileStream file(is, "in", 4096);
    quor::CQuorUtf8Stream c(file);
    EXPECT_EQ(pull(s, c, {}), want) << (lookahead ? "lookahead" : "exact") << " over a file";
  }
}

// After a stretch of 4 MiB the exact scanner has held no more of it than a
// window (the file stream's, a push chunk, the general walk's 64 Ki
// characters): the capacity its text once had shows the largest.
TEST(IgnoredStretch, HeldTextStaysWithinAWindow) {
  const size_t n = size_t(4) << 20, bound = size_t(1) << 19;
  for (const Case& c : cases()) {
    if (!c.drops) continue;
    const std::string t = table(c.rules);
    for (bool lookahead : {false, true}) {
      for (bool tabs : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (lookahead ? " lookahead" : " exact") + (tabs ? " skip" : ""));
        const std::set<int> skip = tabs ? std::set<int>{'\t'} : std::set<int>{};
        const std::string in = text(n, tabs, std::string(c.what) == "utf8 wide");
        {
          quor::CQuorScanner s(lookahead);
          ASSERT_TRUE(s.loadTableString(t));
          std::istringstream is(in);
          quor::CQuorFileStream file(is, "in", 65536);
          EXPECT_GE(pull(s, file, skip).size(), 5u);
          EXPECT_LT(Peek::held(s), bound) << "file stream";
        }
        {
          quor::CQuorScanner s(lookahead);
          ASSERT_TRUE(s.loadTableString(t));
          EXPECT_GE(pushed(s, in, 65536, skip).size(), 5u);
          EXPECT_LT(Peek::held(s), bound) << "push";
        }
      }
    }
  }
  // A token that may yet take the stretch keeps it: the bound above is
  // one the fault would break.
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(table(cases()[3].rules)));
  std::istringstream is(text(n, false, false));
  quor::CQuorFileStream file(is, "in", 65536);
  EXPECT_GE(pull(s, file, {}).size(), 5u);
  EXPECT_GE(Peek::held(s), n);
}

}  // namespace
