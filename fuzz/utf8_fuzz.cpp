// Fuzzes tables over UTF-8 bytes with their input: the first byte picks
// one of a few rules files written with %option utf8 (identifiers of many
// scripts, case folding, strings and comments, groups, nested comments and
// trailing contexts, backing up), the rest is the text. Each rules file is
// compiled twice, over UTF-8 bytes and over code points; the byte table
// read from a string stream must give the tokens of the code-point table
// read through the UTF-8 stream, in both modes, placed in the text's
// bytes, but for the case the manual lists for sequences cut short (see
// "Malformed input" in tablegen/README.md): rules the compiler warned of
// are not compared on a text with one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <quor/QuorScanner.h>
#include <quor/QuorTableGen.h>

#include "Utf8Placed.h"

namespace {

const char* const kRules[] = {
    "%option utf8\n"
    "Greek   \\p{Greek}+\n"
    "Ident   [\\p{L}_][\\p{L}\\p{Nd}_]*\n"
    "Number  \\p{Nd}+\n"
    "Op      [-+*/=<>]+\n"
    "Blank   [ \\t\\n]+  ignore\n"
    "Other   .\n",
    "%option utf8\n"
    "Strasse stra\xC3\x9F" "e  nocase\n"
    "Kelvin  k+        nocase\n"
    "Word    [\\p{Ll}\\p{Lu}]+\n",
    "%option utf8\n"
    "Str      \\\"([^\"\\\\\\n]|\\\\.)*\\\"\n"
    "Comment  \"#\"[^\\n]*\n"
    "Bad      [\\u{DC80}-\\u{DCFF}]\n"
    "Name     [^\\u{DC80}-\\u{DCFF}\\x01-\\x7F]+\n"
    "Other    .\n",
    "%option utf8\n"
    "Float  [0-9]+\\.[0-9]+\n"
    "Int    [0-9]+\n"
    "Ell    \"...\"\n"
    "Dot    \\.\n"
    "Euro   \xE2\x82\xAC(\xE2\x82\xAC\xE2\x82\xAC)?\n"
    "Alpha  \xCE\xB1\xCE\xB2?\xCE\xB3\n",
    "%option utf8\n"
    "%group code\n"
    "Open   \\\"  goto str\n"
    "Ident  \\p{L}+\n"
    "Blank  [ \\n]+  ignore\n"
    "%group str\n"
    "Body   [^\"\\n]+\n"
    "Close  \\\"  goto code\n"
    "Eol    \\n   goto code\n",
    "%option utf8\n"
    "Comment  \"(*\"  close=\"*)\"\n"
    "Kw       if/\"(\"\n"
    "Word     \\p{L}+/[ ,;]\n"
    "Ident    \\p{L}+\n"
    "Run      [\\u{DC80}-\\u{DCFF}]+\n"
    "Other    .\n",
};
const size_t kCount = sizeof kRules / sizeof kRules[0];

struct Twins {
  quor::CQuorScanner bytes{true}, points{true}, exactBytes{false}, exactPoints{false};
  bool warned = false;  // the compiler warned of a rule that may cut a cut-short sequence otherwise
};

std::vector<Twins>& twins() {
  static std::vector<Twins> all = [] {
    std::vector<Twins> t(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      quor::CQuorTableGen b, p;
      p.setCodePoints(true);
      if (!b.compile(kRules[i], "fuzz.rules") || !p.compile(kRules[i], "fuzz.rules") ||
          !t[i].bytes.loadTableString(b.table()) || !t[i].points.loadTableString(p.table()) ||
          !t[i].exactBytes.loadTableString(b.table()) || !t[i].exactPoints.loadTableString(p.table()))
        __builtin_trap();
      for (const std::string& m : b.messages())
        t[i].warned = t[i].warned || m.find("takes a malformed byte") != std::string::npos;
    }
    return t;
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return -1;
  Twins& t = twins()[data[0] % kCount];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (t.warned)
    for (bool at : quortest::cutShortBytes(text))
      if (at) return 0;
  if (quortest::placedScan(t.bytes, text, false) != quortest::placedScan(t.points, text, true) ||
      quortest::placedScan(t.exactBytes, text, false) != quortest::placedScan(t.exactPoints, text, true))
    __builtin_trap();
  return 0;
}
