// The reference model: expression parser, NFA simulation and the walk model.
//
// Note [walk model]: the text the walk sees is the input with every
// skip-set character removed, except the very first character of the input,
// which is read before the skip set applies; characters given back are not
// tested again, so they stay in that sequence as they are. From a start
// position the walk takes the longest stretch that is still a viable prefix
// of some token (a trimmed automaton has a transition exactly then). A stretch
// of length 0 (the character starts nothing) is token 0 of one character.
// Otherwise the token is the earliest rule accepting the whole stretch, else
// token 0 for all of it; in lookahead mode a stretch that no rule accepts
// falls back to its longest accepted prefix (earliest rule on ties), and the
// rest is walked again. Acceptance of the empty string never counts: the
// walk records a token only after a character. Ignored tokens are dropped;
// case-folded ones are lower-cased (ASCII, the C locale). A token's line and
// column are those of its first character in the input, skipped characters
// counted; the "[EOF]" token stands at the position after the whole input.

#include "QuorReference.h"

#include <bitset>
#include <cstdio>
#include <random>
#include <sstream>
#include <utility>

#include <quor/QuorScanner.h>

namespace quortest {

namespace {

using ByteSet = std::bitset<256>;

struct Node;
using NodeP = std::shared_ptr<const Node>;

// The parsed expression. Repeat with max -1 has no upper bound.
struct Node {
  enum Kind { Bytes, Cat, Alt, Repeat } kind = Bytes;
  ByteSet bytes;
  std::vector<NodeP> kids;
  int min = 0, max = 0;
};

const int kMaxCount = 1000;  // counted repetition is expanded, so keep it small
const int kMaxDepth = 32;    // definitions inside definitions; deeper means a cycle

NodeP bytesNode(const ByteSet& b) {
  auto n = std::make_shared<Node>();
  n->bytes = b;
  n->bytes.reset(0);  // the NUL ends every stream
  return n;
}

NodeP listNode(Node::Kind kind, std::vector<NodeP> kids) {
  if (kids.size() == 1) return kids[0];
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->kids = std::move(kids);
  return n;
}

NodeP repeatNode(NodeP kid, int min, int max) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Repeat;
  n->kids = {std::move(kid)};
  n->min = min;
  n->max = max;
  return n;
}

bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNameChar(unsigned char c) { return isNameStart(c) || isDigit(c); }

int hexValue(unsigned char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Adds the other case of every ASCII letter in b.
ByteSet bothCases(ByteSet b) {
  for (int c = 'a'; c <= 'z'; ++c)
    if (b[static_cast<size_t>(c)] || b[static_cast<size_t>(c - 'a' + 'A')]) {
      b.set(static_cast<size_t>(c));
      b.set(static_cast<size_t>(c - 'a' + 'A'));
    }
  return b;
}

// Recursive descent over one expression; nullptr and error() on a fault.
class ExprParser {
 public:
  ExprParser(const std::string& text, bool caseless,
             const std::map<std::string, std::string>& definitions, int depth)
      : text_(text), caseless_(caseless), definitions_(definitions), depth_(depth) {}

  NodeP parse() {
    NodeP n = alternation();
    if (n && pos_ < text_.size()) return fail("unexpected ')'");
    return n;
  }
  const std::string& error() const { return error_; }

 private:
  bool more() const { return pos_ < text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

  std::nullptr_t fail(const std::string& message) {
    if (error_.empty()) error_ = "column " + std::to_string(pos_ + 1) + ": " + message;
    return nullptr;
  }
  bool failed(const std::string& message) {
    fail(message);
    return false;
  }

  NodeP alternation() {
    std::vector<NodeP> alternatives;
    for (;;) {
      NodeP s = sequence();
      if (!s) return nullptr;
      alternatives.push_back(s);
      if (!more() || peek() != '|') return listNode(Node::Alt, std::move(alternatives));
      ++pos_;
    }
  }

  NodeP sequence() {
    std::vector<NodeP> parts;
    while (more() && peek() != '|' && peek() != ')') {
      NodeP p = postfix();
      if (!p) return nullptr;
      parts.push_back(p);
    }
    if (parts.empty()) return fail("expected an expression");
    return listNode(Node::Cat, std::move(parts));
  }

  NodeP postfix() {
    NodeP a = atom();
    while (a && more()) {
      unsigned char c = peek();
      if (c == '*' || c == '+' || c == '?') {
        ++pos_;
        a = repeatNode(a, c == '+' ? 1 : 0, c == '?' ? 1 : -1);
      } else if (c == '{' && pos_ + 1 < text_.size() && isDigit(static_cast<unsigned char>(text_[pos_ + 1]))) {
        int min = 0, max = 0;
        if (!counts(min, max)) return nullptr;
        a = repeatNode(a, min, max);
      } else {
        break;
      }
    }
    return a;
  }

  // {m}, {m,n} or {m,}; pos_ is at the brace.
  bool counts(int& min, int& max) {
    ++pos_;
    if (!number(min)) return false;
    max = min;
    if (more() && peek() == ',') {
      ++pos_;
      max = -1;
      if (more() && isDigit(peek()) && !number(max)) return false;
    }
    if (!more() || peek() != '}') return failed("expected '}' to close the count");
    if (max >= 0 && max < min) return failed("the count's upper bound is below its lower bound");
    ++pos_;
    return true;
  }

  bool number(int& value) {
    if (!more() || !isDigit(peek())) return failed("expected a number");
    value = 0;
    while (more() && isDigit(peek())) {
      value = value * 10 + (peek() - '0');
      ++pos_;
      if (value > kMaxCount) return failed("count above 1000");
    }
    return true;
  }

  NodeP single(int byte) {
    ByteSet b;
    b.set(static_cast<size_t>(byte));
    return bytesNode(caseless_ ? bothCases(b) : b);
  }

  NodeP atom() {
    unsigned char c = peek();
    int byte = 0;
    switch (c) {
      case '(': {
        ++pos_;
        NodeP a = alternation();
        if (!a) return nullptr;
        if (!more() || peek() != ')') return fail("expected ')'");
        ++pos_;
        return a;
      }
      case '"': return quotedString();
      case '[': return byteClass();
      case '{': return definition();
      case '.': {
        ++pos_;
        ByteSet all;
        all.set();
        all.reset('\n');
        return bytesNode(all);
      }
      case '\\':
        if (!escape(byte)) return nullptr;
        return single(byte);
      case '/': return fail("trailing context '/' is not modelled");
      case ']': case '*': case '+': case '?': case '}':
        return fail(std::string("unexpected '") + static_cast<char>(c) + "'");
      default:
        if (isBlank(c)) return fail("white space ends the expression");
        ++pos_;
        return single(c);
    }
  }

  NodeP quotedString() {
    ++pos_;
    std::vector<NodeP> parts;
    while (more() && peek() != '"') {
      int byte = peek();
      if (byte == '\\') {
        if (!escape(byte)) return nullptr;
      } else {
        ++pos_;
      }
      parts.push_back(single(byte));
    }
    if (!more()) return fail("expected '\"' to close the string");
    ++pos_;
    if (parts.empty()) return listNode(Node::Cat, {});  // "" matches the empty string
    return listNode(Node::Cat, std::move(parts));
  }

  bool classByte(int& byte) {
    if (!more()) return failed("expected ']' to close the class");
    if (peek() == '\\') return escape(byte);
    byte = peek();
    ++pos_;
    return true;
  }

  NodeP byteClass() {
    ++pos_;
    bool negate = more() && peek() == '^';
    if (negate) ++pos_;
    ByteSet set;
    for (bool first = true;; first = false) {
      if (!more()) return fail("expected ']' to close the class");
      if (peek() == ']' && !first) break;
      int lo = 0, hi = 0;
      if (!classByte(lo)) return nullptr;
      hi = lo;
      if (pos_ + 1 < text_.size() && peek() == '-' && text_[pos_ + 1] != ']') {
        ++pos_;
        if (!classByte(hi)) return nullptr;
        if (hi < lo) return fail("the range falls");
      }
      for (int b = lo; b <= hi; ++b) set.set(static_cast<size_t>(b));
    }
    ++pos_;
    // Letters take both cases before the complement, so [^a] also excludes 'A'.
    if (caseless_) set = bothCases(set);
    if (negate) set.flip();
    return bytesNode(set);
  }

  // pos_ is at the backslash.
  bool escape(int& byte) {
    ++pos_;
    if (!more()) return failed("expected a character after '\\'");
    unsigned char c = peek();
    ++pos_;
    switch (c) {
      case 'n': byte = '\n'; return true;
      case 't': byte = '\t'; return true;
      case 'r': byte = '\r'; return true;
      case 'f': byte = '\f'; return true;
      case 'v': byte = '\v'; return true;
      case 'a': byte = '\a'; return true;
      case 'e': byte = 27; return true;
      case 'x': {
        if (!more() || hexValue(peek()) < 0) return failed("expected a hex digit after \\x");
        byte = 0;
        for (int n = 0; n < 2 && more() && hexValue(peek()) >= 0; ++n, ++pos_)
          byte = byte * 16 + hexValue(peek());
        return true;
      }
      default:
        if (c >= '0' && c <= '7') {
          byte = c - '0';
          for (int n = 1; n < 3 && more() && peek() >= '0' && peek() <= '7'; ++n, ++pos_)
            byte = byte * 8 + (peek() - '0');
          if (byte > 255) return failed("octal escape above 255");
          return true;
        }
        byte = c;
        return true;
    }
  }

  NodeP definition() {
    ++pos_;
    if (!more() || !isNameStart(peek())) return fail("expected a name or a count after '{'");
    size_t start = pos_;
    while (more() && isNameChar(peek())) ++pos_;
    std::string name = text_.substr(start, pos_ - start);
    if (!more() || peek() != '}') return fail("expected '}' after the name");
    ++pos_;
    auto it = definitions_.find(name);
    if (it == definitions_.end()) return fail("undefined name '" + name + "'");
    if (depth_ >= kMaxDepth) return fail("definitions nest too deep at '" + name + "'");
    ExprParser inner(it->second, caseless_, definitions_, depth_ + 1);
    NodeP n = inner.parse();
    if (!n) return fail("in {" + name + "}: " + inner.error());
    return n;
  }

  const std::string& text_;
  bool caseless_;
  const std::map<std::string, std::string>& definitions_;
  int depth_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// A Thompson NFA: each state has epsilon moves and at most one byte move.
struct ReferenceModel::Nfa {
  struct State {
    std::vector<int> eps;
    ByteSet on;
    int to = -1;
  };
  std::vector<State> states;
  int start = 0, accept = 0;
  std::vector<bool> live;  // an accepting path leaves this state

  using Set = std::vector<bool>;

  int add() {
    states.emplace_back();
    return static_cast<int>(states.size()) - 1;
  }

  void epsilon(int from, int to) { states[static_cast<size_t>(from)].eps.push_back(to); }

  // The fragment of n, as its entry and exit states.
  std::pair<int, int> build(const Node& n) {
    int in = add();
    int cur = in;
    switch (n.kind) {
      case Node::Bytes: {
        int out = add();
        states[static_cast<size_t>(in)].on = n.bytes;
        states[static_cast<size_t>(in)].to = out;
        return {in, out};
      }
      case Node::Cat:
        for (const NodeP& k : n.kids) {
          auto f = build(*k);
          epsilon(cur, f.first);
          cur = f.second;
        }
        return {in, cur};
      case Node::Alt: {
        int out = add();
        for (const NodeP& k : n.kids) {
          auto f = build(*k);
          epsilon(in, f.first);
          epsilon(f.second, out);
        }
        return {in, out};
      }
      case Node::Repeat: {
        for (int i = 0; i < n.min; ++i) {
          auto f = build(*n.kids[0]);
          epsilon(cur, f.first);
          cur = f.second;
        }
        int out = add();
        if (n.max < 0) {
          auto f = build(*n.kids[0]);
          epsilon(cur, f.first);
          epsilon(f.second, cur);
        } else {
          for (int i = n.min; i < n.max; ++i) {
            epsilon(cur, out);
            auto f = build(*n.kids[0]);
            epsilon(cur, f.first);
            cur = f.second;
          }
        }
        epsilon(cur, out);
        return {in, out};
      }
    }
    return {in, in};
  }

  void trim() {
    std::vector<std::vector<int>> into(states.size());
    for (size_t s = 0; s < states.size(); ++s) {
      for (int t : states[s].eps) into[static_cast<size_t>(t)].push_back(static_cast<int>(s));
      if (states[s].to >= 0 && states[s].on.any())
        into[static_cast<size_t>(states[s].to)].push_back(static_cast<int>(s));
    }
    live.assign(states.size(), false);
    std::vector<int> work{accept};
    live[static_cast<size_t>(accept)] = true;
    while (!work.empty()) {
      int s = work.back();
      work.pop_back();
      for (int f : into[static_cast<size_t>(s)])
        if (!live[static_cast<size_t>(f)]) {
          live[static_cast<size_t>(f)] = true;
          work.push_back(f);
        }
    }
  }

  void close(Set& set, int s) const {
    std::vector<int> work{s};
    while (!work.empty()) {
      int q = work.back();
      work.pop_back();
      if (set[static_cast<size_t>(q)]) continue;
      set[static_cast<size_t>(q)] = true;
      for (int t : states[static_cast<size_t>(q)].eps) work.push_back(t);
    }
  }

  Set begin() const {
    Set set(states.size(), false);
    close(set, start);
    return set;
  }

  Set step(const Set& set, char ch) const {
    size_t b = static_cast<unsigned char>(ch);
    Set next(states.size(), false);
    for (size_t q = 0; q < states.size(); ++q)
      if (set[q] && states[q].to >= 0 && states[q].on[b]) close(next, states[q].to);
    return next;
  }

  // The states reached after reading text from the start.
  Set run(const std::string& text) const {
    Set set = begin();
    for (char ch : text) set = step(set, ch);
    return set;
  }

  bool accepting(const Set& set) const { return set[static_cast<size_t>(accept)]; }

  bool anyLive(const Set& set) const {
    for (size_t q = 0; q < set.size(); ++q)
      if (set[q] && live[q]) return true;
    return false;
  }
};

ReferenceModel::ReferenceModel(std::string unrecognised, unsigned flags)
    : unrecognised_(std::move(unrecognised)), unrecognisedFlags_(flags) {}

ReferenceModel::~ReferenceModel() = default;

void ReferenceModel::define(const std::string& name, const std::string& expr) {
  definitions_[name] = expr;
}

bool ReferenceModel::addRule(const RefRule& rule) {
  ExprParser parser(rule.expr, rule.caseless, definitions_, 0);
  NodeP tree = parser.parse();
  if (!tree) {
    error_ = "expression '" + rule.expr + "' " + parser.error();
    return false;
  }
  auto nfa = std::make_unique<Nfa>();
  auto f = nfa->build(*tree);
  nfa->start = f.first;
  nfa->accept = f.second;
  nfa->trim();
  nfas_.push_back(std::move(nfa));
  rules_.push_back(rule);
  error_.clear();
  return true;
}

bool ReferenceModel::accepts(size_t token, const std::string& text) const {
  if (token < 1 || token > nfas_.size()) return false;
  const Nfa& n = *nfas_[token - 1];
  return n.accepting(n.run(text));
}

bool ReferenceModel::viable(const std::string& text) const {
  for (const auto& n : nfas_)
    if (n->anyLive(n->run(text))) return true;
  return false;
}

std::string ReferenceModel::tokenName(int token) const {
  return token == 0 ? unrecognised_ : rules_[static_cast<size_t>(token - 1)].name;
}

unsigned ReferenceModel::flagsOf(int token) const {
  return token == 0 ? unrecognisedFlags_ : rules_[static_cast<size_t>(token - 1)].flags;
}

// See note [walk model].
std::vector<Tok> ReferenceModel::scan(const std::string& text, bool lookahead,
                                      const std::set<int>& skip) const {
  const std::string input = text.substr(0, text.find('\0'));
  std::vector<std::pair<long, long>> at;  // line and column of each character, then of the end
  long line = 1, col = 1;
  for (char c : input) {
    at.push_back({line, col});
    if (c == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  at.push_back({line, col});

  std::vector<size_t> seen;  // indexes into input of what the walk reads
  for (size_t i = 0; i < input.size(); ++i)
    if (i == 0 || skip.count(static_cast<unsigned char>(input[i])) == 0) seen.push_back(i);
  std::vector<Tok> out;
  for (size_t p = 0; p < seen.size();) {
    // Every rule's NFA steps along the stretch while any of them stays
    // live; accepted[j] is the earliest rule accepting its first j characters.
    std::vector<Nfa::Set> sets;
    for (const auto& n : nfas_) sets.push_back(n->begin());
    std::vector<int> accepted{0};
    for (size_t j = p; j < seen.size(); ++j) {
      std::vector<Nfa::Set> next;
      bool live = false;
      for (size_t r = 0; r < nfas_.size(); ++r) {
        next.push_back(nfas_[r]->step(sets[r], input[seen[j]]));
        live = live || nfas_[r]->anyLive(next.back());
      }
      if (!live) break;
      sets.swap(next);
      int token = 0;
      for (size_t r = sets.size(); r-- > 0;)
        if (nfas_[r]->accepting(sets[r])) token = static_cast<int>(r) + 1;
      accepted.push_back(token);
    }
    const size_t walked = accepted.size() - 1;
    int token = accepted[walked];
    size_t length = walked == 0 ? 1 : walked;
    // Lookahead fallback: the longest accepted prefix, at least one character.
    for (size_t j = walked; lookahead && token == 0 && j > 1;) {
      token = accepted[--j];
      if (token != 0) length = j;
    }
    unsigned flags = flagsOf(token);
    if ((flags & quor::SCN_FLG_IgnoreToken) == 0) {
      std::string s;
      for (size_t k = 0; k < length; ++k) s += input[seen[p + k]];
      if ((flags & quor::SCN_FLG_IgnoreCase) != 0)
        for (char& c : s)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      const auto& pos = at[seen[p]];
      out.push_back({tokenName(token), s, pos.first, pos.second});
    }
    p += length;
  }
  out.push_back({"[EOF]", "", at.back().first, at.back().second});
  return out;
}

std::string ReferenceModel::listing() const {
  std::ostringstream os;
  os << "  0 " << unrecognised_ << " flags " << unrecognisedFlags_ << "\n";
  for (size_t r = 0; r < rules_.size(); ++r)
    os << "  " << r + 1 << " " << rules_[r].name << " " << quoted(rules_[r].expr) << " flags "
       << rules_[r].flags << (rules_[r].caseless ? " caseless" : "") << "\n";
  return os.str();
}

std::string compareWithRuntime(const std::string& table, const ReferenceModel& model,
                               const std::vector<std::string>& alphabet, int skip,
                               unsigned seed, size_t texts, size_t maxLength) {
  const size_t kShown = 3;
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> lengthOf(0, maxLength);
  std::uniform_int_distribution<size_t> pieceOf(0, alphabet.size() - 1);
  std::ostringstream report;
  size_t mismatches = 0, runs = 0;
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner scanner(lookahead);
    if (!scanner.loadTableString(table)) return "the table does not load:\n" + table;
    for (const std::set<int>& skipSet : {std::set<int>{}, std::set<int>{skip}}) {
      for (size_t t = 0; t < texts; ++t) {
        std::string text;
        for (size_t length = lengthOf(random); text.size() < length;)
          text += alphabet[pieceOf(random)];
        ++runs;
        std::vector<Tok> got = scanAll(scanner, text, skipSet);
        std::vector<Tok> want = model.scan(text, lookahead, skipSet);
        if (got == want) continue;
        if (++mismatches > kShown) continue;
        report << "mismatch: lookahead " << (lookahead ? "on" : "off") << ", skip set "
               << (skipSet.empty() ? std::string("{}") : quoted(std::string(1, static_cast<char>(skip))))
               << ", text " << quoted(text) << "\nrules:\n" << model.listing()
               << "runtime:\n" << describe(got) << "model:\n" << describe(want);
      }
    }
  }
  if (mismatches > 0) report << mismatches << " of " << runs << " scans differ\n";
  return report.str();
}

std::string describe(const std::vector<Tok>& tokens) {
  std::ostringstream os;
  for (const Tok& t : tokens)
    os << "  " << t.name << " " << quoted(t.text) << " " << t.line << ":" << t.col << "\n";
  return os.str();
}

std::string quoted(const std::string& text) {
  std::string q = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      q += "\\n";
    } else if (c == '"' || c == '\\') {
      q += '\\';
      q += ch;
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      q += hex;
    } else {
      q += ch;
    }
  }
  return q + "\"";
}

}  // namespace quortest
