// Fuzzes the table compiler with arbitrary rules text. A compile that fails
// must say why with an error message and leave no table; one that succeeds
// must report no error, give the same table and messages a second time,
// write a table the runtime loads and the table checker finds nothing wrong
// with, and that table must scan a fixed text and a part of the rules text
// alike with a plain scanner (the fast walk) and a derived one (the general
// walk), in both lookahead modes, with and without a skip set. A table
// over UTF-8 bytes must also give the tokens of its code-point twin (the
// same rules compiled with setCodePoints(true), scanned through the UTF-8
// stream) in both modes, placed in bytes, on every text but one with a
// sequence cut short when the compiler warned of a rule that may cut it
// otherwise (see "Malformed input" in tablegen/README.md).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <quor/QuorScanner.h>
#include <quor/QuorTableGen.h>
#include <quor/QuorTableTools.h>

#include "FuzzTokens.h"
#include "Utf8Placed.h"

namespace {

// Longer rules only slow the runs down; the parser's paths are all reached
// by short ones.
const size_t kMaxRules = 1024;
// Counted repetitions multiply the automaton; these bounds keep a run in
// milliseconds while still nesting counts.
const long kMaxCount = 8;
const int kMaxCounts = 3;
// The part of the rules text scanned as input.
const size_t kMaxScanned = 256;

const char kFixedText[] =
    "x1 = (42 + y) * 7;\n\"s\\\"t\" /* c */ // d\n0x1F aaa ab_9 \t\\n <<E\nE\n\xE9\xC3\xA9\x01\xFF";

// True when the text holds more or larger counts {m,n} than the bounds allow.
// Anything that merely looks like one counts: rejecting too much is harmless.
bool countsTooLarge(const std::string& rules) {
  int counts = 0;
  for (size_t i = 0; i + 1 < rules.size(); ++i) {
    if (rules[i] != '{' || rules[i + 1] < '0' || rules[i + 1] > '9') continue;
    if (i > 0 && rules[i - 1] == 'u') continue;  // \u{H...}, a code point
    if (++counts > kMaxCounts) return true;
    long value = 0;
    for (size_t j = i + 1; j < rules.size() && rules[j] != '}'; ++j) {
      if (rules[j] >= '0' && rules[j] <= '9') {
        value = value * 10 + (rules[j] - '0');
        if (value > kMaxCount) return true;
      } else if (rules[j] == ',') {
        value = 0;
      } else {
        break;
      }
    }
  }
  return false;
}

bool hasError(const std::vector<std::string>& messages) {
  for (const std::string& m : messages)
    if (m.find(": error: ") != std::string::npos) return true;
  return false;
}

// One file for the checker, which reads tables from a path.
const std::string& checkPath() {
  static const std::string path = [] {
    char name[] = "/tmp/rules_fuzz_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    std::string p = name;
    static std::string removed;
    removed = p;
    std::atexit([] { std::remove(removed.c_str()); });
    return p;
  }();
  return path;
}

// The checker must find no error in a compiled table, and warn of nothing
// but tokens that no state yields (a rule that an earlier one always beats,
// which the compiler warns of too).
void checkClean(const std::string& table) {
  {
    std::ofstream out(checkPath(), std::ios::binary | std::ios::trunc);
    out << table;
    if (!out) std::abort();
  }
  std::ostringstream report;
  const int result = quor::checkTable(checkPath(), report);
  if (result == 0) return;
  if (result != 2) __builtin_trap();
  std::istringstream lines(report.str());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(": error: ") != std::string::npos) __builtin_trap();
    if (line.find(": warning: ") != std::string::npos &&
        line.find("is yielded by no reachable state") == std::string::npos &&
        line.find("more like the above") == std::string::npos)
      __builtin_trap();
  }
}

// Malformed UTF-8 of every kind, between characters of several lengths.
const char kMalformedText[] =
    "a\xC3\xA9 \x80z \xC3 \xE2\x82 x\xF0\x9F\x98 \xE9t\xE9 \xC0\xAF \xED\xA0\x80 "
    "\xF4\x90\x80\x80 \xFF\xFE \xCE\xB1\xCE\xB2\xE4\xB8\xAD \xF0\x9F\x98\x80 \"\xE9\" #\xE9\n";

// Whether text holds a sequence cut short.
bool cutShort(const std::string& text) {
  for (bool at : quortest::cutShortBytes(text))
    if (at) return true;
  return false;
}

// The byte table against its code-point twin.
void sameAsCodePoints(const std::string& rules, const quor::CQuorTableGen& gen,
                      const std::string& part) {
  quor::CQuorScanner bytes(true), exactBytes(false);
  if (!bytes.loadTableString(gen.table()) || !exactBytes.loadTableString(gen.table()))
    __builtin_trap();
  if (bytes.tableAlphabet() != quor::SCN_ALPHABET_Utf8) return;
  bool warned = false;  // a rule that may cut a cut-short sequence otherwise
  for (const std::string& m : gen.messages())
    warned = warned || m.find("takes a malformed byte") != std::string::npos;
  quor::CQuorTableGen twin;
  twin.setCodePoints(true);
  // A byte table takes trailing contexts above 0xFF, which a table over
  // code points cannot hold: such rules have no twin.
  if (!twin.compile(rules, "fuzz.rules")) return;
  quor::CQuorScanner points(true), exactPoints(false);
  if (!points.loadTableString(twin.table()) || !exactPoints.loadTableString(twin.table()))
    __builtin_trap();
  for (const std::string text : {std::string(kFixedText), std::string(kMalformedText), part}) {
    if (warned && cutShort(text)) continue;
    if (quortest::placedScan(bytes, text, false) != quortest::placedScan(points, text, true) ||
        quortest::placedScan(exactBytes, text, false) != quortest::placedScan(exactPoints, text, true))
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxRules) return -1;
  const std::string rules(reinterpret_cast<const char*>(data), size);
  if (countsTooLarge(rules)) return -1;

  quor::CQuorTableGen gen;
  const bool compiled = gen.compile(rules, "fuzz.rules");
  if (!compiled) {
    if (!gen.table().empty() || !hasError(gen.messages())) __builtin_trap();
    return 0;
  }
  if (gen.table().empty() || hasError(gen.messages())) __builtin_trap();
  // No state survives a compile: a second one gives the same.
  quor::CQuorTableGen again;
  if (!again.compile(rules, "fuzz.rules") || again.table() != gen.table() ||
      again.messages() != gen.messages())
    __builtin_trap();

  checkClean(gen.table());

  const std::string part = rules.substr(0, kMaxScanned);
  sameAsCodePoints(rules, gen, part);
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner scanner(lookahead);
    quorfuzz::GeneralScanner general(lookahead);
    if (!scanner.loadTableString(gen.table()) || !general.loadTableString(gen.table()))
      __builtin_trap();
    std::set<int> skip;
    auto bothAlike = [&](const std::string& text) {
      if (quorfuzz::tokensOf(scanner, text, skip) != quorfuzz::tokensOf(general, text, skip))
        __builtin_trap();
    };
    bothAlike(kFixedText);
    bothAlike(part);
    skip = {' ', '\n'};
    bothAlike(kFixedText);
    bothAlike(part);
  }
  return 0;
}
