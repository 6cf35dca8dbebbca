// Fuzzes the engine's deep paths: the input drives a generator of well-formed
// tables (random automata over a small alphabet, groups with switches and the
// group stack, Dyck sub-scanners, pattern and quotient names, every flag) and
// a text over the same alphabet, which is then scanned in both lookahead
// modes, narrow and wide, and through a copy taken in the middle of a scan.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <quor/QuorScanner.h>

namespace {

// The alphabet of tables and texts; 233 is a high byte (and, in wide text,
// a code that no pattern set can hold).
const int kAlphabet[] = {'a', 'b', 'E', '(', '*', ')', '"', '<', ' ', '\n', 233};
const size_t kLetters = sizeof kAlphabet / sizeof *kAlphabet;

class TableGen {
 public:
  explicit TableGen(FuzzedDataProvider& fdp) : fdp_(fdp) {}

  std::string table() {
    std::string t = "Name=fuzz\n";
    int groups = fdp_.ConsumeIntegralInRange(0, 3);
    if (groups == 0) return t + scanner(0, false);
    for (int g = 0; g < groups; ++g) t += "Group\n" + scanner(groups, false);
    return t;
  }

 private:
  int letter() { return kAlphabet[fdp_.ConsumeIntegralInRange<size_t>(0, kLetters - 1)]; }

  static std::string unit(int code) {
    std::string u = std::to_string(code);
    return std::string(3 - std::min<size_t>(3, u.size()), '0') + u;
  }

  // A code list of one or two alphabet characters, maybe as a range.
  std::string codes() {
    std::string c = unit(letter());
    if (fdp_.ConsumeBool()) c += fdp_.ConsumeBool() ? ".xx" + unit(letter()) : unit(letter());
    return c;
  }

  // A token name; a start list needs the pattern flag, so needsFlag says so.
  std::string tokenName(int i, bool& needsFlag) {
    std::string name = " T" + std::to_string(i);
    needsFlag = false;
    switch (fdp_.ConsumeIntegralInRange(0, 5)) {
      case 1: needsFlag = true; return name + "@000" + codes();        // pattern start
      case 2: return name + "@034" + codes();                          // sequence quotient
      case 3: return name + "@039" + codes();                          // set quotient
      case 4: needsFlag = true; return name + "@000" + codes() + "@039" + codes();  // both
      default: return name;
    }
  }

  // The four automaton sections; tokens is the number of names.
  std::string automaton(int tokens) {
    int states = fdp_.ConsumeIntegralInRange(1, 8);
    std::string staEdg = "StaEdg\n", staFin = "StaFin\n", edgeC = "EdgeC\n", edgeS = "EdgeS\n";
    long edges = 0;
    for (int s = 0; s < states; ++s) {
      staEdg += std::to_string(edges) + "\n";
      // Now and then a token past the names, which read-out must refuse.
      staFin += std::to_string(fdp_.ConsumeIntegralInRange(0, tokens)) + "\n";
      std::set<int, std::greater<int>> chars;
      for (int k = fdp_.ConsumeIntegralInRange(0, 4); k > 0; --k) chars.insert(letter());
      int above = -1;  // the bound of the edge before, -1 before the first
      auto edge = [&](int bound, int target) {
        edgeC += std::to_string(bound) + "\n";
        edgeS += std::to_string(target) + "\n";
        ++edges;
      };
      for (int c : chars) {
        if (above != c + 1) edge(c + 1, 0);
        edge(c, fdp_.ConsumeIntegralInRange(0, states));
        above = c;
      }
      if (above != 1) edge(1, 0);
    }
    return staEdg + staFin + edgeC + edgeS;
  }

  // One scanner's lines: names, flags, automaton, switches when it is a group
  // scanner, and Dyck tokens with their sub-scanners.
  std::string scanner(int groups, bool dyck) {
    int tokens = dyck ? fdp_.ConsumeIntegralInRange(3, 4) : fdp_.ConsumeIntegralInRange(1, 6);
    std::string t = "Name=s\n", flags = "Flags\n";
    for (int i = 0; i < tokens; ++i) {
      bool needsFlag = false;
      t += (dyck ? " d" + std::to_string(i) : tokenName(i, needsFlag)) + "\n";
      unsigned flag = fdp_.ConsumeIntegral<uint8_t>();
      flags += std::to_string(needsFlag ? flag | quor::SCN_FLG_PatternToken : flag) + "\n";
    }
    t += flags;
    t += automaton(tokens);
    if (dyck) return t;
    if (groups > 0) {
      t += "Switch\n";
      for (int i = 0; i < tokens; ++i)
        t += std::to_string(fdp_.ConsumeIntegralInRange(-2, groups)) + "\n";
    }
    for (int d = fdp_.ConsumeIntegralInRange(0, 2); d > 0 && tokens > 1; --d)
      t += "DyckToken\n" + std::to_string(fdp_.ConsumeIntegralInRange(1, tokens - 1)) +
           "\nDyck\n" + scanner(0, true);
    return t;
  }

  FuzzedDataProvider& fdp_;
};

class WideStream : public quor::CQuorStream {
 public:
  explicit WideStream(const std::vector<int>& text) : text_(text) {}
  int sgetc() override { return pos_ < text_.size() ? text_[pos_++] : 0; }
  bool unicode() override { return true; }

 private:
  std::vector<int> text_;
  size_t pos_ = 0;
};

void scan(quor::CQuorScanner& scanner, quor::CQuorStream& stream, std::set<int>& skip,
          size_t length, bool copyHalfway) {
  scanner.scanStream(&stream, skip);
  std::string name, narrow;
  std::wstring wide;
  for (size_t n = 0; n <= length + 2 && scanner.nextToken(); ++n) {
    scanner.currentToken(name, narrow);
    scanner.currentToken(name, wide);
    if (scanner.eos()) break;
    if (copyHalfway && n == length / 4) {
      // A copy of a scanning scanner goes on with the same stream, and so
      // does a scanner assigned from that copy once the copy is gone.
      quor::CQuorScanner copy(scanner);
      quor::CQuorScanner assigned(false);
      assigned = copy;
      copy = quor::CQuorScanner(false);
      for (size_t m = 0; m <= length + 2 && assigned.nextToken() && !assigned.eos(); ++m)
        assigned.currentToken(name, narrow);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::string table = TableGen(fdp).table();
  std::set<int> skip;
  if (fdp.ConsumeBool()) skip.insert(fdp.ConsumeBool() ? ' ' : '\n');
  std::vector<int> text;
  std::string narrow;
  while (fdp.remaining_bytes() > 0 && text.size() < 400) {
    int c = kAlphabet[fdp.ConsumeIntegral<uint8_t>() % kLetters];
    text.push_back(c);
    narrow.push_back(static_cast<char>(c));
  }
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner scanner(lookahead);
    if (!scanner.loadTableString(table)) __builtin_trap();  // the generator writes valid tables
    quor::CQuorStringStream stream(narrow);
    scan(scanner, stream, skip, text.size(), false);
    quor::CQuorStringStream again(narrow);
    scan(scanner, again, skip, text.size(), true);  // a second stream on the same scanner
    WideStream wide(text);
    scan(scanner, wide, skip, text.size(), false);
  }
  return 0;
}
