/*
 * Turns lists of regular expressions into the text of a scanner table, and runs a scanner over a
 * string to collect its tokens. scannerText splits the token definitions into names, flags and
 * expressions, has buildAutomaton compile the expressions and appends the result through
 * automatonText. buildAutomaton also uses automatonText, to give the checker a throwaway table, so
 * an automaton is checked before its text reaches a test.
 */
#include "TableBuilder.h"

#include <deque>
#include <stdexcept>

#include <gtest/gtest.h>
#include <quor/QuorTableGen.h>

#include "CheckedTable.h"

namespace quortest {

Automaton buildAutomaton(const std::vector<std::string>& regexes, long maxCode) {
  // Token k is expression k; element 0 names token 0, which no expression
  // yields, so it is left out.
  std::vector<std::string> exprs(regexes.begin() + (regexes.empty() ? 0 : 1), regexes.end());
  quor::CQuorTableGen gen;
  gen.setMaxCode(maxCode);
  quor::CQuorAutomaton out;
  if (!gen.compileExpressions(exprs, out)) {
    std::string why;
    for (const std::string& m : gen.messages()) why += m + "\n";
    throw std::invalid_argument(why);
  }
  // Filled by position, so the order must follow Automaton's fields: edgeC and edgeS have one
  // type, and a swap would still compile.
  Automaton a{out.StaEdg, out.StaFin, out.EdgeC, out.EdgeS};
  // The automaton alone, in a table of plain tokens, for the checker.
  std::string table = "Name=checked\n";
  std::string flags = "Flags\n";
  // The bound is inclusive because token 0 needs a name and a flag too: two expressions give T0,
  // T1 and T2 with three zero flags.
  for (size_t t = 0; t <= exprs.size(); ++t) {
    table += " T" + std::to_string(t) + "\n";
    flags += "0\n";
  }
  const std::string problems = tableProblems(table + flags + automatonText(a));
  // This failure is not fatal: the automaton is still returned and the test goes on, whereas a bad
  // expression throws above.
  if (!problems.empty()) ADD_FAILURE() << "the checker on the automaton:\n" << problems;
  return a;
}

std::string automatonText(const Automaton& a) {
  std::string t;
  auto section = [&t](const char* name, const auto& values) {
    t += name;
    t += '\n';
    for (auto v : values) t += std::to_string(v) + "\n";
  };
  section("StaEdg", a.staEdg);
  section("StaFin", a.staFin);
  section("EdgeC", a.edgeC);
  section("EdgeS", a.edgeS);
  return t;
}

std::string scannerText(const std::string& name, const std::vector<TokenDef>& tokens,
                        long maxCode) {
  std::string t = "Name=" + name + "\n";
  std::vector<std::string> regexes;
  std::vector<unsigned> flags;
  for (auto& tok : tokens) {
    t += " " + tok.name + "\n";
    // Token 0's expression is pushed as well, to keep each index equal to its token number;
    // buildAutomaton drops it.
    regexes.push_back(tok.regex);
    flags.push_back(tok.flags);
  }
  t += "Flags\n";
  for (unsigned f : flags) t += std::to_string(f) + "\n";
  return t + automatonText(buildAutomaton(regexes, maxCode));
}

std::vector<Tok> scanAll(quor::CQuorScanner& scanner, const std::string& text,
                         std::set<int> skip, size_t limit) {
  // The scanner keeps pointing at its stream after the scan, so the streams
  // live until the test program ends.
  static std::deque<quor::CQuorStringStream> streams;
  // Appending to a deque leaves its elements where they are, so pointers held by scanners from
  // earlier calls stay valid; a vector could move them.
  streams.emplace_back(text);
  std::vector<Tok> out;
  scanner.scanStream(&streams.back(), skip);
  while (out.size() < limit) {
    std::string name, value;
    if (!scanner.nextToken() || !scanner.currentToken(name, value)) {
      out.push_back({"!failed", "", 0, 0});
      break;
    }
    out.push_back({name, scanner.eos() ? std::string() : value, scanner.getLine(),
                   scanner.getCol()});
    // Tested after the push, so the end token is in the list; a scan stopped by limit ends without
    // one.
    if (scanner.eos()) break;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.name << " '" << t.text << "' " << t.line << ":" << t.col << "}";
}

}  // namespace quortest
