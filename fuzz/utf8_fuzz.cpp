// Fuzzes tables over UTF-8 bytes with their input: the first byte picks
// one of the rules files of tests/support/Utf8RuleSets.h, the rest is the
// text. Each rules file is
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
#include "Utf8RuleSets.h"

namespace {

const size_t kCount = sizeof quortest::kUtf8RuleSets / sizeof quortest::kUtf8RuleSets[0];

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
      const char* rules = quortest::kUtf8RuleSets[i].rules;
      if (!b.compile(rules, "fuzz.rules") || !p.compile(rules, "fuzz.rules") ||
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
  // Fresh copies of the loaded scanners: a scan keeps what an earlier one
  // gave back, so one input must not see the last.
  quor::CQuorScanner bytes(t.bytes), points(t.points), exactBytes(t.exactBytes),
      exactPoints(t.exactPoints);
  if (quortest::placedScan(bytes, text, false) != quortest::placedScan(points, text, true) ||
      quortest::placedScan(exactBytes, text, false) != quortest::placedScan(exactPoints, text, true))
    __builtin_trap();
  return 0;
}
