// Stage 4b, for %option utf8: the minimal automaton over code points becomes
// an automaton over the bytes of UTF-8 text, so the scanner reads a UTF-8
// table as it reads any byte table, in place and without decoding.
//
// Note [the decoder in the automaton]: the byte automaton must give the
// tokens that the code-point automaton gives through CQuorUtf8Stream, whose
// decoder takes a well-formed sequence as its code point and each byte of
// anything else as one character 0xDC00 + byte (a stray continuation byte,
// C0, C1, F5..FF, or a lead byte whose sequence is cut short, by a byte that
// does not continue it or by the end of the input; the bytes after such a
// lead are then read again on their own). So its states are pairs: a state
// q of the code-point automaton at a character boundary (kept under its own
// number), or q with a valid but unfinished prefix P of a sequence (a
// "pending" state). From a pending state, a byte that continues P goes on
// (to the code point's target once the sequence is whole); any other byte
// means P was cut short, so the walk is where q goes over the escapes of
// P's bytes, r, and that byte is read from r as from a boundary.
//
// Note [where a pending state accepts]: the position after P is a character
// boundary only if P is cut short, which the automaton cannot know yet. It
// yields r's token when r accepts and every code point that completes P
// leads to an accepting state: then a walk over a whole character passes an
// accepting state right after it, so a fallback never lands inside the
// character. Otherwise it yields none, and a token that would end inside a
// cut-short sequence there ends before its lead byte instead (documented in
// the rules manual). A walk never ends inside a well-formed character in
// lookahead mode; in exact mode it can (a character the rules do not take
// where its lead byte starts one they do), which is why such a table records
// that it needs lookahead mode.
//
// Note [a character that starts no token]: the scanner makes one token 0 of
// a character that no token starts with. Over bytes that takes the whole
// sequence, so from the start state every well-formed sequence is read: to
// its target, or into a state that accepts nothing and goes nowhere (the
// automaton's sink), where the walk ends with the character read.
//
// Note [a chain that only counts]: where q moves on the lead's escape, a
// walk over code points stops past the lead if the sequence is cut short
// and before it if the sequence is whole, however early the escapes stop.
// So the pending states go on over continuation bytes to the sequence's
// end or cut even where neither reading takes the walk further, and a
// whole character q does not take leads into the sink: the scanner then
// sees which it was (note [a walk ends inside a character] in
// scanner/QuorEngine.cpp), cutting before the lead after a whole character
// and counting the escapes over the chain after a cut one. Such states
// accept nothing and are shared, so they cost a few states a table.
//
// Note [escapes the scanner cannot count]: after a cut, the scanner counts
// the escapes the walk over code points takes by the pending states: one
// goes on where its r accepts or moves on a byte that cannot continue the
// sequence. An r that moves on the escapes of continuation bytes alone
// looks like none, so the rule it leads to is warned of as one that may
// make other tokens where a sequence is cut short.
//
// Pending states after the first byte are shared by their content, so a
// class's byte structure is built once however many states use it.

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

#include "QuorUtf8Group.h"
#include "QuorTableGenStages.h"

namespace quor {
namespace tablegen {

namespace {

const long kEscape = 0xDC00;

class Utf8Builder {
 public:
  Utf8Builder(const Dfa& cp, Budget& budget) : cp(cp), budget(budget) {
    out.token = cp.token;
    out.runs.resize(cp.token.size());
    // See note [a character that starts no token].
    out.sink = static_cast<int>(out.token.size());
    out.token.push_back(0);
    out.runs.emplace_back();
  }

  bool run() {
    const size_t n = cp.token.size();
    for (size_t q = 0; q < n; ++q) {
      std::vector<int> edges(256, -1);
      for (int b = 1; b < 256; ++b) edges[static_cast<size_t>(b)] = boundaryEdge(static_cast<long>(q), b);
      if (failed) return false;
      out.runs[q] = toRuns(edges);
    }
    while (!work.empty() && !failed) {
      const Pending p = work.back();
      work.pop_back();
      int tok = 0;
      std::vector<int> edges = pendingEdges(p.q, p.lead, 1, p.lo, p.hi, p.r, p.r >= 0, tok);
      if (failed) return false;
      out.token[static_cast<size_t>(p.id)] = tok;
      out.runs[static_cast<size_t>(p.id)] = toRuns(edges);
    }
    return !failed;
  }

  Dfa out;
  std::set<int> unsure;  // tokens of pending states that accept nothing, see note [where a pending state accepts]

 private:
  struct Pending {
    int id;
    long q, r;
    int lead;
    long lo, hi;
  };

  // Target of the code-point automaton from q on c, -1 for none.
  long delta(long q, long c) const {
    if (q < 0) return -1;
    const std::vector<Dfa::Run>& runs = cp.runs[static_cast<size_t>(q)];
    auto it = std::upper_bound(runs.begin(), runs.end(), c,
                               [](long v, const Dfa::Run& r) { return v < r.lo; });
    if (it == runs.begin()) return -1;
    --it;
    return c <= it->hi ? it->target : -1;
  }

  // Whether q has a transition on some code in [lo, hi].
  bool anyIn(long q, long lo, long hi) const {
    const std::vector<Dfa::Run>& runs = cp.runs[static_cast<size_t>(q)];
    auto it = std::upper_bound(runs.begin(), runs.end(), hi,
                               [](long v, const Dfa::Run& r) { return v < r.lo; });
    return it != runs.begin() && (it - 1)->hi >= lo;
  }

  // Whether every code in [lo, hi] leads from q to an accepting state.
  bool allAccept(long q, long lo, long hi) const {
    const std::vector<Dfa::Run>& runs = cp.runs[static_cast<size_t>(q)];
    auto it = std::upper_bound(runs.begin(), runs.end(), lo,
                               [](long v, const Dfa::Run& r) { return v < r.lo; });
    if (it == runs.begin()) return false;
    --it;
    long next = lo;  // lowest code not yet seen accepted
    for (; it != runs.end() && it->lo <= hi; ++it) {
      if (it->lo > next || cp.token[static_cast<size_t>(it->target)] <= 0) return false;
      next = it->hi + 1;
      if (next > hi) return true;
    }
    return false;
  }

  // The one target of q over [lo, hi] (-1 for none), or -2 when it differs.
  long uniform(long q, long lo, long hi) const {
    const std::vector<Dfa::Run>& runs = cp.runs[static_cast<size_t>(q)];
    auto it = std::upper_bound(runs.begin(), runs.end(), lo,
                               [](long v, const Dfa::Run& r) { return v < r.lo; });
    if (it != runs.begin() && (it - 1)->hi >= lo) {
      --it;
      return it->hi >= hi ? it->target : -2;
    }
    return it != runs.end() && it->lo <= hi ? -2 : -1;
  }

  // The byte edge from q at a character boundary.
  int boundaryEdge(long q, int b) {
    if (q < 0) return -1;
    if (b < 0x80) return static_cast<int>(delta(q, b));
    int need, lo = 0x80, hi = 0xBF;
    if (!utf8Lead(b, need, lo, hi)) return static_cast<int>(delta(q, kEscape + b));
    return pendingFirst(q, b, need);
  }

  // The code points whose sequences begin with the lead b.
  static void leadRange(int b, int need, long& lo, long& hi) {
    if (need == 1) {
      lo = static_cast<long>(b & 0x1F) << 6;
      hi = lo | 0x3F;
    } else if (need == 2) {
      lo = static_cast<long>(b & 0x0F) << 12;
      hi = lo | 0xFFF;
      if (b == 0xE0) lo = 0x800;
      if (b == 0xED) hi = 0xD7FF;
    } else {
      lo = static_cast<long>(b & 0x07) << 18;
      hi = lo | 0x3FFFF;
      if (b == 0xF0) lo = 0x10000;
      if (b == 0xF4) hi = 0x10FFFF;
    }
  }

  // The pending state after the lead b from q, made on first use; -1 when
  // no walk through it can go anywhere.
  int pendingFirst(long q, int b, int need) {
    const long r = delta(q, kEscape + b);
    long lo, hi;
    leadRange(b, need, lo, hi);
    if (q != 0 && r < 0 && !anyIn(q, lo, hi)) return -1;
    // The state depends on q only through its runs over the lead's code
    // points, r, and whether q starts the walk: states alike there share
    // it (thousands of states that each move on every character would
    // otherwise each have their own).
    std::string key;
    key.reserve(64);
    for (long v : {r, static_cast<long>(b), static_cast<long>(q == 0)})
      key.append(reinterpret_cast<const char*>(&v), sizeof v);
    const std::vector<Dfa::Run>& runs = cp.runs[static_cast<size_t>(q)];
    auto it = std::upper_bound(runs.begin(), runs.end(), lo,
                               [](long v, const Dfa::Run& run) { return v < run.lo; });
    if (it != runs.begin() && (it - 1)->hi >= lo) --it;
    for (; it != runs.end() && it->lo <= hi; ++it) {
      const long v[3] = {std::max(it->lo, lo), std::min(it->hi, hi), static_cast<long>(it->target)};
      key.append(reinterpret_cast<const char*>(v), sizeof v);
    }
    budget.steps += static_cast<long long>(key.size() / 8);
    auto found = first.find(key);
    if (found != first.end()) return found->second;
    const int id = newState();
    if (id < 0) return -1;
    budget.kept += static_cast<long long>(key.size() + 64);
    first.emplace(std::move(key), id);
    work.push_back({id, q, r, b, lo, hi});
    return id;
  }

  int newState() {
    if (out.token.size() >= static_cast<size_t>(kMaxStates)) return fail(Budget::States);
    out.token.push_back(0);
    out.runs.emplace_back();
    return static_cast<int>(out.token.size()) - 1;
  }

  int fail(Budget::Limit limit) {
    failed = true;
    if (budget.hit == Budget::None) budget.hit = limit;
    return -1;
  }

  // The edges of the pending state of q whose prefix covers the code points
  // [lo, hi], with depth bytes read of a sequence that starts with lead;
  // r is q over the escapes of those bytes, tookLead whether q moves on the
  // lead's escape. Its token goes to tok.
  std::vector<int> pendingEdges(long q, int lead, int depth, long lo, long hi, long r,
                                bool tookLead, int& tok) {
    int need = 0, nlo = 0, nhi = 0;
    utf8Lead(lead, need, nlo, nhi);
    if (depth > 1) {
      nlo = 0x80;
      nhi = 0xBF;
    }
    budget.steps += 256;
    if (budget.steps > Budget::kMaxSteps) fail(Budget::Steps);
    tok = 0;
    if (r >= 0 && cp.token[static_cast<size_t>(r)] > 0) {
      if (allAccept(q, lo, hi))
        tok = cp.token[static_cast<size_t>(r)];
      else
        unsure.insert(cp.token[static_cast<size_t>(r)]);
    }
    std::vector<int> edges(256, -1);
    bool movesOutside = false;  // on a byte that does not continue the sequence
    for (int b = 1; b < 256 && !failed; ++b) {
      if (b >= nlo && b <= nhi) continue;
      edges[static_cast<size_t>(b)] = boundaryEdge(r, b);
      movesOutside = movesOutside || edges[static_cast<size_t>(b)] >= 0;
    }
    // See note [escapes the scanner cannot count].
    if (r >= 0 && tok == 0 && cp.token[static_cast<size_t>(r)] <= 0 && !movesOutside)
      unsure.insert(firstTokenFrom(r));
    const int shift = 6 * (need - depth);  // bits below the next byte's
    for (int b = nlo; b <= nhi && !failed; ++b) {
      const long clo = lo + (static_cast<long>(b - nlo) << shift);
      const long chi = std::min(hi, clo + (1L << shift) - 1);
      if (depth == need) {
        const long t = delta(q, clo);
        edges[static_cast<size_t>(b)] =
            t >= 0 ? static_cast<int>(t) : q == 0 || tookLead ? out.sink : -1;
      } else {
        const long rr = r < 0 ? -1 : delta(r, kEscape + b);
        edges[static_cast<size_t>(b)] = inner(q, lead, depth + 1, clo, chi, rr, tookLead);
      }
    }
    return edges;
  }

  // The first rule of the tokens a walk from q can reach, 0 for none.
  int firstTokenFrom(long q) {
    if (firstToken.empty()) {
      // Over the reversed edges from the accepting states, the lowest token
      // first: a state is named once, by the lowest token it reaches.
      const size_t n = cp.token.size();
      std::vector<std::vector<int>> from(n);
      std::vector<std::pair<int, int>> accepting;  // token, state
      for (size_t s = 0; s < n; ++s) {
        for (const Dfa::Run& run : cp.runs[s])
          from[static_cast<size_t>(run.target)].push_back(static_cast<int>(s));
        if (cp.token[s] > 0) accepting.emplace_back(cp.token[s], static_cast<int>(s));
        budget.steps += static_cast<long long>(cp.runs[s].size()) + 1;
      }
      std::sort(accepting.begin(), accepting.end());
      firstToken.assign(n, 0);
      std::vector<int> stack;
      for (const auto& a : accepting) {
        if (firstToken[static_cast<size_t>(a.second)] != 0) continue;
        firstToken[static_cast<size_t>(a.second)] = a.first;
        stack.push_back(a.second);
        while (!stack.empty()) {
          const int t = stack.back();
          stack.pop_back();
          for (int s : from[static_cast<size_t>(t)])
            if (firstToken[static_cast<size_t>(s)] == 0) {
              firstToken[static_cast<size_t>(s)] = a.first;
              stack.push_back(s);
            }
        }
      }
    }
    return q >= 0 && static_cast<size_t>(q) < firstToken.size() ? firstToken[static_cast<size_t>(q)]
                                                                : 0;
  }

  // A pending state past the first continuation byte, shared by content.
  // Where neither the code points nor the escapes go on, the walk may still
  // have to read on: see note [a chain that only counts].
  int inner(long q, int lead, int depth, long lo, long hi, long r, bool tookLead) {
    if (q != 0 && r < 0 && !tookLead && !anyIn(q, lo, hi)) return -1;
    int need = 0, nlo = 0, nhi = 0;
    utf8Lead(lead, need, nlo, nhi);
    // Over a range of one target the content depends on that target alone.
    const long t = uniform(q, lo, hi);
    std::string key;
    if (t != -2) {
      key.reserve(40);
      key += 'u';
      for (long v : {t, r, static_cast<long>(need - depth), hi - lo, static_cast<long>(q == 0),
                     static_cast<long>(tookLead),
                     static_cast<long>(r >= 0 && cp.token[static_cast<size_t>(r)] > 0 &&
                                       t >= 0 && cp.token[static_cast<size_t>(t)] > 0)})
        key.append(reinterpret_cast<const char*>(&v), sizeof v);
      auto found = shared.find(key);
      if (found != shared.end()) return found->second;
    }
    int tok = 0;
    std::vector<int> edges = pendingEdges(q, lead, depth, lo, hi, r, tookLead, tok);
    if (failed) return -1;
    std::vector<Dfa::Run> runs = toRuns(edges);
    std::string content;
    content.reserve(8 + runs.size() * 12);
    content += 'c';
    content.append(reinterpret_cast<const char*>(&tok), sizeof tok);
    for (const Dfa::Run& run : runs) {
      content += static_cast<char>(run.lo);
      content += static_cast<char>(run.hi);
      content.append(reinterpret_cast<const char*>(&run.target), sizeof run.target);
    }
    auto found = shared.find(content);
    int id;
    if (found != shared.end()) {
      id = found->second;
    } else {
      id = newState();
      if (id < 0) return -1;
      out.token[static_cast<size_t>(id)] = tok;
      budget.kept += static_cast<long long>(runs.size() * sizeof(Dfa::Run) + content.size() + 64);
      if (budget.kept > Budget::kMaxBytes) return fail(Budget::Bytes);
      out.runs[static_cast<size_t>(id)] = std::move(runs);
      shared.emplace(std::move(content), id);
    }
    if (!key.empty()) shared.emplace(std::move(key), id);
    return id;
  }

  std::vector<Dfa::Run> toRuns(const std::vector<int>& edges) {
    std::vector<Dfa::Run> runs;
    for (int b = 1; b < 256; ++b) {
      const int t = edges[static_cast<size_t>(b)];
      if (t < 0) continue;
      if (!runs.empty() && runs.back().target == t && runs.back().hi == b - 1)
        runs.back().hi = b;
      else
        runs.push_back({b, b, t});
    }
    budget.kept += static_cast<long long>(runs.size() * sizeof(Dfa::Run));
    if (budget.kept > Budget::kMaxBytes) fail(Budget::Bytes);
    return runs;
  }

  // Before minimisation the byte automaton may hold several times the
  // states it keeps; past this it cannot fit the limit afterwards either
  // often enough to be worth the memory.
  static const long kMaxStates = 8 * kMaxDfaStates;

  const Dfa& cp;
  Budget& budget;
  bool failed = false;
  std::unordered_map<std::string, int> first;  // see pendingFirst()
  std::vector<int> firstToken;                  // see firstTokenFrom()
  std::unordered_map<std::string, int> shared;        // content -> pending state
  std::vector<Pending> work;
};

}  // namespace

bool toUtf8Bytes(const Dfa& codePoints, Dfa& bytes, Budget& budget, std::set<int>& unsure) {
  Utf8Builder b(codePoints, budget);
  if (!b.run()) return false;
  bytes = std::move(b.out);
  unsure = std::move(b.unsure);
  return true;
}

}  // namespace tablegen
}  // namespace quor
