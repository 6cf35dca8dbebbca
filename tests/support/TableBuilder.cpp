#include "TableBuilder.h"

#include <algorithm>
#include <deque>
#include <map>
#include <stdexcept>

namespace quortest {

namespace {

const long kMaxChar = 0x10FFFF;

struct Range {
  long lo, hi;
  int to;
};

struct Nfa {
  std::vector<std::vector<int>> eps;
  std::vector<std::vector<Range>> moves;
  std::map<int, int> accept;  // NFA state -> token

  int add() {
    eps.emplace_back();
    moves.emplace_back();
    return static_cast<int>(eps.size()) - 1;
  }
};

struct Frag {
  int in, out;
};

// Recursive descent over one expression, building Thompson fragments.
class Parser {
 public:
  Parser(Nfa& nfa, const std::string& re) : nfa_(nfa), re_(re) {}

  Frag parse() {
    Frag f = alternation();
    if (pos_ != re_.size()) throw std::invalid_argument("regex: unexpected ')' in " + re_);
    return f;
  }

 private:
  Frag alternation() {
    Frag f = sequence();
    while (pos_ < re_.size() && re_[pos_] == '|') {
      ++pos_;
      Frag g = sequence();
      int in = nfa_.add(), out = nfa_.add();
      nfa_.eps[in] = {f.in, g.in};
      nfa_.eps[f.out].push_back(out);
      nfa_.eps[g.out].push_back(out);
      f = {in, out};
    }
    return f;
  }

  Frag sequence() {
    int in = nfa_.add();
    Frag f{in, in};
    while (pos_ < re_.size() && re_[pos_] != '|' && re_[pos_] != ')') {
      Frag g = postfix();
      nfa_.eps[f.out].push_back(g.in);
      f.out = g.out;
    }
    return f;
  }

  Frag postfix() {
    Frag f = atom();
    while (pos_ < re_.size() && (re_[pos_] == '*' || re_[pos_] == '+' || re_[pos_] == '?')) {
      char op = re_[pos_++];
      int in = nfa_.add(), out = nfa_.add();
      nfa_.eps[in].push_back(f.in);
      nfa_.eps[f.out].push_back(out);
      if (op != '+') nfa_.eps[in].push_back(out);
      if (op != '?') nfa_.eps[f.out].push_back(f.in);
      f = {in, out};
    }
    return f;
  }

  long literal() {
    if (re_[pos_] == '\\' && pos_ + 1 < re_.size()) ++pos_;
    return static_cast<unsigned char>(re_[pos_++]);
  }

  Frag charset(std::vector<std::pair<long, long>> ranges) {
    int in = nfa_.add(), out = nfa_.add();
    for (auto& r : ranges) nfa_.moves[in].push_back({r.first, r.second, out});
    return {in, out};
  }

  Frag atom() {
    char c = re_[pos_];
    if (c == '(') {
      ++pos_;
      Frag f = alternation();
      if (pos_ >= re_.size() || re_[pos_] != ')') throw std::invalid_argument("regex: missing )");
      ++pos_;
      return f;
    }
    if (c == '.') {
      ++pos_;
      return charset({{1, kMaxChar}});
    }
    if (c == '[') {
      ++pos_;
      bool negate = pos_ < re_.size() && re_[pos_] == '^';
      if (negate) ++pos_;
      std::vector<std::pair<long, long>> ranges;
      while (pos_ < re_.size() && re_[pos_] != ']') {
        long lo = literal(), hi = lo;
        if (pos_ + 1 < re_.size() && re_[pos_] == '-' && re_[pos_ + 1] != ']') {
          ++pos_;
          hi = literal();
        }
        ranges.push_back({lo, hi});
      }
      if (pos_ >= re_.size()) throw std::invalid_argument("regex: missing ]");
      ++pos_;
      if (negate) {
        std::sort(ranges.begin(), ranges.end());
        std::vector<std::pair<long, long>> rest;
        long from = 1;
        for (auto& r : ranges) {
          if (r.first > from) rest.push_back({from, r.first - 1});
          from = std::max(from, r.second + 1);
        }
        if (from <= kMaxChar) rest.push_back({from, kMaxChar});
        ranges = rest;
      }
      return charset(ranges);
    }
    long l = literal();
    return charset({{l, l}});
  }

  Nfa& nfa_;
  const std::string& re_;
  size_t pos_ = 0;
};

void closure(const Nfa& nfa, std::vector<int>& set) {
  std::vector<int> stack(set.begin(), set.end());
  std::vector<bool> seen(nfa.eps.size(), false);
  for (int s : set) seen[s] = true;
  while (!stack.empty()) {
    int s = stack.back();
    stack.pop_back();
    for (int t : nfa.eps[s])
      if (!seen[t]) {
        seen[t] = true;
        set.push_back(t);
        stack.push_back(t);
      }
  }
  std::sort(set.begin(), set.end());
}

}  // namespace

Automaton buildAutomaton(const std::vector<std::string>& regexes) {
  Nfa nfa;
  int start = nfa.add();
  for (size_t k = 1; k < regexes.size(); ++k) {
    if (regexes[k].empty()) continue;
    Frag f = Parser(nfa, regexes[k]).parse();
    nfa.eps[start].push_back(f.in);
    nfa.accept[f.out] = static_cast<int>(k);
  }
  // Elementary intervals over [1, kMaxChar + 1), split at every bound.
  std::set<long> cuts{1, kMaxChar + 1};
  for (auto& ms : nfa.moves)
    for (auto& r : ms) {
      cuts.insert(r.lo);
      cuts.insert(r.hi + 1);
    }
  std::vector<long> bounds(cuts.begin(), cuts.end());

  std::map<std::vector<int>, int> ids;
  std::vector<std::vector<int>> sets;
  std::vector<int> s0{start};
  closure(nfa, s0);
  ids[s0] = 0;
  sets.push_back(s0);
  Automaton a;
  for (size_t d = 0; d < sets.size(); ++d) {
    std::vector<int> cur = sets[d];
    int tok = 0;
    for (int s : cur) {
      auto it = nfa.accept.find(s);
      if (it != nfa.accept.end() && (tok == 0 || it->second < tok)) tok = it->second;
    }
    a.staFin.push_back(static_cast<short>(tok));
    // Target per elementary interval, from the highest down.
    std::vector<std::pair<long, int>> runs;  // (lower bound, target or -1)
    runs.push_back({kMaxChar + 1, -1});
    for (size_t i = bounds.size() - 1; i-- > 0;) {
      long lo = bounds[i];
      std::vector<int> to;
      for (int s : cur)
        for (auto& r : nfa.moves[s])
          if (r.lo <= lo && lo <= r.hi) to.push_back(r.to);
      int target = -1;
      if (!to.empty()) {
        closure(nfa, to);
        to.erase(std::unique(to.begin(), to.end()), to.end());
        auto it = ids.find(to);
        if (it == ids.end()) {
          it = ids.emplace(to, static_cast<int>(sets.size())).first;
          sets.push_back(to);
        }
        target = it->second;
      }
      if (runs.back().second == target)
        runs.back().first = lo;
      else
        runs.push_back({lo, target});
    }
    a.staEdg.push_back(static_cast<long>(a.edgeC.size()));
    for (auto& r : runs) {
      a.edgeC.push_back(r.first);
      a.edgeS.push_back(r.second + 1);
    }
  }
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

std::string scannerText(const std::string& name, const std::vector<TokenDef>& tokens) {
  std::string t = "Name=" + name + "\n";
  std::vector<std::string> regexes;
  std::vector<unsigned> flags;
  for (auto& tok : tokens) {
    t += " " + tok.name + "\n";
    regexes.push_back(tok.regex);
    flags.push_back(tok.flags);
  }
  t += "Flags\n";
  for (unsigned f : flags) t += std::to_string(f) + "\n";
  return t + automatonText(buildAutomaton(regexes));
}

std::vector<Tok> scanAll(quor::CQuorScanner& scanner, const std::string& text,
                         std::set<int> skip, size_t limit) {
  // The scanner keeps pointing at its stream after the scan, so the streams
  // live until the test program ends.
  static std::deque<quor::CQuorStringStream> streams;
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
    if (scanner.eos()) break;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.name << " '" << t.text << "' " << t.line << ":" << t.col << "}";
}

}  // namespace quortest
