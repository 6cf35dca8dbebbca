// Test support: writes scanner table text from regular expressions, so that
// tests state their tokens rather than hand-computed automata, and a scanner
// subclass that exposes the protected members to the tests.
//
// The expressions are compiled by the table compiler (quor::CQuorTableGen),
// in the rules files' syntax: "\"" for a double quote, "(.|\n)" for any
// character. Classes and '.' cover codes up to 0x10FFFF, for wide streams,
// unless a maxCode of 255 asks for a table over bytes (one with an edge
// above 256 counts as over code points, see tableAlphabet()).

#ifndef QUOR_TESTS_TABLE_BUILDER_H
#define QUOR_TESTS_TABLE_BUILDER_H

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <quor/QuorScanner.h>

namespace quortest {

struct TokenDef {
  std::string name;   // written after one blank, pattern part included
  std::string regex;  // empty: the token is never recognised (token 0)
  unsigned flags = 0;
};

// Short names for the SCN_FLG_ bits the tests' tables set, for TokenDef::flags.
const unsigned kIgnore = quor::SCN_FLG_IgnoreToken;
const unsigned kCase = quor::SCN_FLG_IgnoreCase;
const unsigned kPat = quor::SCN_FLG_PatternToken;
const unsigned kStack = quor::SCN_FLG_GroupStack;

// A deterministic automaton in the table's own representation.
struct Automaton {
  std::vector<long> staEdg;
  std::vector<short> staFin;
  std::vector<long> edgeC;
  std::vector<long> edgeS;
};

// The longest-match automaton of the expressions; expression k yields token k
// (k from 1; element 0 is ignored), the lowest number winning a tie. Throws
// std::invalid_argument with the compiler's messages on a bad expression.
Automaton buildAutomaton(const std::vector<std::string>& regexes, long maxCode = 0x10FFFF);

// "Name=" line, token names, Flags and the four automaton sections of one
// scanner, each line ended by a line feed. tokens[0] is token 0.
std::string scannerText(const std::string& name, const std::vector<TokenDef>& tokens,
                        long maxCode = 0x10FFFF);

// The same for a Dyck sub-scanner: names and automaton, no flags needed.
std::string automatonText(const Automaton& a);

// A scanner whose protected members the tests may read.
class TestScanner : public quor::CQuorScanner {
 public:
  using CQuorScanner::CQuorScanner;
  using CQuorScanner::addDyckScanner;
  using CQuorScanner::addDyckToken;
  using CQuorScanner::addEdgeChar;
  using CQuorScanner::addEdgeState;
  using CQuorScanner::addFinalState;
  using CQuorScanner::addFirstEdge;
  using CQuorScanner::addGroupScanner;
  using CQuorScanner::addSwitchToken;
  using CQuorScanner::addToken;
  using CQuorScanner::addTokenFlags;
  using CQuorScanner::bbuffer;
  using CQuorScanner::cPatGrp;
  using CQuorScanner::cPatMap;
  using CQuorScanner::cPatSym;
  using CQuorScanner::cPatTok;
  using CQuorScanner::cQPatMap;
  using CQuorScanner::cTok;
  using CQuorScanner::currentDyckScanner;
  using CQuorScanner::currentGroupScanner;
  using CQuorScanner::dscanner;
  using CQuorScanner::dyckidx;
  using CQuorScanner::dyckpat;
  using CQuorScanner::EdgeC;
  using CQuorScanner::EdgeS;
  using CQuorScanner::forgetFailedWalks;
  using CQuorScanner::Flags;
  using CQuorScanner::Group;
  using CQuorScanner::GroupStack;
  using CQuorScanner::GrpScn;
  using CQuorScanner::initPatternMap;
  using CQuorScanner::initPatternSymbol;
  using CQuorScanner::nCol;
  using CQuorScanner::nLine;
  using CQuorScanner::StaEdg;
  using CQuorScanner::StaFin;
  using CQuorScanner::Switch;
  using CQuorScanner::switchGroup;
  using CQuorScanner::TokId;

  // Applies each line of text through loadTableLine, as a load does, but
  // without the checks that follow the last line. False at a failing line.
  bool applyLines(const std::string& text) {
    std::string line, object;
    CQuorScanner* target = this;
    short tokidx = 0;
    for (char c : text) {
      if (c != '\n') {
        line += c;
      } else if (!loadTableLine(line, target, object, tokidx)) {
        return false;
      }
    }
    return true;
  }
};

// Member m of any scanner of a tree, group and Dyck scanners included:
// get(s.GrpScn[0], &TestScanner::Switch).
template <class M>
M& get(quor::CQuorScanner& s, M quor::CQuorScanner::*m) {
  return s.*m;
}

// A wide stream over wide character codes, as a program would derive one.
class WideStream : public quor::CQuorStream {
 public:
  explicit WideStream(std::wstring text, std::string path = std::string())
      : CQuorStream(std::move(path)), text_(std::move(text)) {}
  int sgetc() override { return pos_ < text_.size() ? static_cast<int>(text_[pos_++]) : 0; }
  bool unicode() override { return true; }

 private:
  std::wstring text_;
  size_t pos_ = 0;
};

// One delivered token as the tests compare it.
struct Tok {
  std::string name;
  std::string text;
  long line;
  long col;
  bool operator==(const Tok& o) const {
    return name == o.name && text == o.text && line == o.line && col == o.col;
  }
};

// Scans text to the end-of-stream token (included) or to a failure, which is
// appended as the token named "!failed". Stops after limit tokens. The
// stream stays alive until the program ends.
std::vector<Tok> scanAll(quor::CQuorScanner& scanner, const std::string& text,
                         std::set<int> skip = {}, size_t limit = 10000);

std::ostream& operator<<(std::ostream& os, const Tok& t);

}  // namespace quortest

#endif
