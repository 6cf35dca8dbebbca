// Shared by the harnesses that scan generated tables: the alphabet of
// tables and texts and the generator of well-formed tables over it (random
// automata, groups with switches and the group stack, Dyck sub-scanners,
// pattern and quotient names, every flag).

#ifndef QUOR_FUZZ_TABLE_GEN_H
#define QUOR_FUZZ_TABLE_GEN_H

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include <quor/QuorScanner.h>

namespace quorfuzz {

// The alphabet of tables and texts; 233 is a high byte (and, in wide text,
// a code that no pattern set can hold). An edge on 233 also takes every code
// above it, which only the UTF-8 stream delivers: so wide codes walk on too.
inline const int kAlphabet[] = {'a', 'b', 'E', '(', '*', ')', '"', '<', ' ', '\n', 233};
inline const size_t kLetters = sizeof kAlphabet / sizeof *kAlphabet;

class TableGen {
 public:
  explicit TableGen(FuzzedDataProvider& fdp) : fdp_(fdp) {}

  std::string table() {
    plain_ = fdp_.ConsumeBool();
    std::string t = "Name=fuzz\n";
    int groups = fdp_.ConsumeIntegralInRange(0, 3);
    if (groups == 0) return t + scanner(0, false);
    for (int g = 0; g < groups; ++g) t += "Group\n" + scanner(groups, false);
    return t;
  }

  // No token drops or folds its text and there are no Dyck tokens.
  bool plain() const { return plain_; }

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
        if (above != c + 1 && c != 233) edge(c + 1, 0);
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
      if (plain_) flag &= ~unsigned(quor::SCN_FLG_IgnoreToken | quor::SCN_FLG_IgnoreCase);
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
    for (int d = plain_ ? 0 : fdp_.ConsumeIntegralInRange(0, 2); d > 0 && tokens > 1; --d)
      t += "DyckToken\n" + std::to_string(fdp_.ConsumeIntegralInRange(1, tokens - 1)) +
           "\nDyck\n" + scanner(0, true);
    return t;
  }

  FuzzedDataProvider& fdp_;
  bool plain_ = false;
};

}  // namespace quorfuzz

#endif
