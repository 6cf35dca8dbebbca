// Stage 3: subset construction. Each deterministic state is the set of the
// automaton's character and accepting states reachable together; its token
// is the lowest rule number accepted there (see note [earlier rule wins]).
// Transitions are computed per state over the code intervals its own moves
// cut, so the work follows the rules, not the size of the alphabet.
//
// Note [start state of its own]: state 0 starts every walk and yields no
// token, since the walk never accepts the empty match. A transition can
// lead back to the start set (after "a" in a*, or the closing quote's
// content in [^"]*), and there a rule that matches the empty string has
// matched something: the state it leads to must accept. So the start set
// is not interned; a transition to it makes a second state with the same
// set that yields its token as every other state does.
//
// Note [one copy of each set]: a state's set is kept once, in one pool of
// all sets, and found again through a hash index of state numbers; a map
// from sets to numbers beside a list of the sets kept each twice, and rules
// like 150 lines of a+{950} hold sets of 150,000 states in each of ~950
// deterministic states. The pool's bytes and the steps of the closures are
// charged to the compile's budget (see Budget), which stops a construction
// long before the state count does when the sets are large.
//
// Note [earlier rule wins]: a state that accepts several rules yields the
// one written first, so "if" before an identifier rule makes "if" a keyword
// while "iff" stays an identifier (longest match comes from the walk).

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "QuorTableGenStages.h"

namespace quor {
namespace tablegen {

namespace {

// Estimated bytes of a state beyond its set: its span, hash, index slots,
// token, run list.
const long long kStateBytes = 16 + 8 + 2 * 4 + 4 + 24;

class SubsetBuilder {
 public:
  SubsetBuilder(const Nfa& nfa, Budget& budget)
      : nfa(nfa), budget(budget), mark(nfa.states.size(), 0), slots(1024, -1) {}

  // The character and accepting states reachable from seeds over Eps
  // states, sorted into out: the identity of a deterministic state.
  void closure(const std::vector<int>& seeds, std::vector<int>& out) {
    ++stamp;
    out.clear();
    stack.clear();
    long long visited = 0;
    for (int s : seeds) visited += push(s);
    while (!stack.empty()) {
      int s = stack.back();
      stack.pop_back();
      const Nfa::State& st = nfa.states[s];
      if (st.kind == Nfa::Eps) {
        if (st.out1 >= 0) visited += push(st.out1);
        if (st.out2 >= 0) visited += push(st.out2);
      } else {
        out.push_back(s);
      }
    }
    std::sort(out.begin(), out.end());
    budget.steps += static_cast<long long>(seeds.size()) + visited + static_cast<long long>(out.size());
  }

  // The number of the state for set, added when new; -1 past a limit.
  int state(const std::vector<int>& set) {
    if (budget.steps > Budget::kMaxSteps) return stop(Budget::Steps);
    const uint64_t h = hashOf(set);
    size_t mask = slots.size() - 1;
    size_t i = h & mask;
    for (; slots[i] >= 0; i = (i + 1) & mask) {
      const int id = slots[i];
      if (hashes[id] == h && sameSet(id, set)) return id;
    }
    if (static_cast<long>(hashes.size()) >= kMaxDfaStates) return stop(Budget::States);
    if (!charge(static_cast<long long>(set.size()) * 4 + kStateBytes)) return -1;
    const int id = add(set, h);
    slots[i] = id;
    if (2 * hashes.size() > slots.size()) grow();
    return id;
  }

  bool run(Dfa& dfa, std::vector<int>& emptyMatch, std::map<int, std::set<int>>& beatenBy) {
    // See note [start state of its own]: its set goes into the pool but not
    // into the index.
    closure({nfa.start}, scratch);
    if (!charge(static_cast<long long>(scratch.size()) * 4 + kStateBytes)) return false;
    add(scratch, hashOf(scratch));
    for (size_t d = 0; d < hashes.size(); ++d) {
      int token = 0;
      accepted.clear();
      moves.clear();
      for (size_t k = 0; k < spans[d].size; ++k) {
        const Nfa::State& st = nfa.states[spans[d].data[k]];
        if (st.kind == Nfa::Accept) {
          if (d == 0) emptyMatch.push_back(st.set);
          if (token == 0 || st.set < token) token = st.set;
          accepted.push_back(st.set);
        } else {
          moves.push_back(&st);
        }
      }
      // An empty match is never a token: the walk never "enters" state 0.
      dfa.token.push_back(d == 0 ? 0 : token);
      if (d > 0)
        for (int t : accepted)
          if (t != token) beatenBy[t].insert(token);
      dfa.runs.emplace_back();
      if (!transitions(moves, dfa.runs.back())) return false;
      budget.runs += static_cast<long long>(dfa.runs.back().size());
      if (budget.maxRuns >= 0 && budget.runs > budget.maxRuns) return stop(Budget::Runs) >= 0;
    }
    return true;
  }

  bool transitions(const std::vector<const Nfa::State*>& moves, std::vector<Dfa::Run>& runs) {
    cuts.clear();
    for (const Nfa::State* st : moves)
      for (const auto& r : nfa.sets[st->set]) {
        cuts.push_back(r.first);
        cuts.push_back(r.second + 1);
      }
    budget.steps += static_cast<long long>(cuts.size());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.empty()) return true;
    // Each move is a seed of every interval its set covers: many moves over
    // wide sets among many cuts make moves times intervals seeds, so they
    // are counted before they are made, into one list by interval.
    const size_t intervals = cuts.size() - 1;
    seedFrom.assign(intervals + 1, 0);
    for (const Nfa::State* st : moves)
      for (const auto& r : nfa.sets[st->set])
        for (size_t i = lowerCut(r.first), e = lowerCut(r.second + 1); i < e; ++i) ++seedFrom[i + 1];
    for (size_t i = 0; i < intervals; ++i) seedFrom[i + 1] += seedFrom[i];
    const long long seedCount = static_cast<long long>(seedFrom[intervals]);
    budget.steps += 2 * seedCount;
    if (!charge(0, seedCount * 4 + static_cast<long long>(intervals) * 16)) return false;
    seeds.resize(seedFrom[intervals]);
    fill.assign(seedFrom.begin(), seedFrom.end() - 1);
    for (const Nfa::State* st : moves)
      for (const auto& r : nfa.sets[st->set])
        for (size_t i = lowerCut(r.first), e = lowerCut(r.second + 1); i < e; ++i)
          seeds[fill[i]++] = st->out1;
    // Intervals with the same seeds lead to the same state: a class of many
    // ranges (\p{L} has hundreds) cuts the codes into intervals that take
    // turns between a few seed lists, each closed once.
    known.clear();
    for (size_t i = 0; i < intervals; ++i) {
      const size_t n = seedFrom[i + 1] - seedFrom[i];
      if (n == 0) continue;
      const int* first = seeds.data() + seedFrom[i];
      uint64_t h = n;
      for (size_t k = 0; k < n; ++k) h = (h ^ static_cast<uint32_t>(first[k])) * 0x9E3779B97F4A7C15ull;
      budget.steps += static_cast<long long>(n);
      int target = -1;
      for (auto range = known.equal_range(h); range.first != range.second; ++range.first) {
        const size_t j = range.first->second.first;
        if (seedFrom[j + 1] - seedFrom[j] == n && std::equal(first, first + n, seeds.data() + seedFrom[j])) {
          target = range.first->second.second;
          break;
        }
      }
      if (target < 0) {
        one.assign(first, first + n);
        closure(one, scratch);
        target = state(scratch);
        if (target < 0) return false;
        known.emplace(h, std::make_pair(i, target));
      }
      long lo = cuts[i], hi = cuts[i + 1] - 1;
      if (!runs.empty() && runs.back().target == target && runs.back().hi + 1 == lo) {
        runs.back().hi = hi;
      } else {
        if (!charge(sizeof(Dfa::Run))) return false;
        runs.push_back({lo, hi, target});
      }
    }
    return true;
  }

 private:
  size_t lowerCut(long code) const {
    return static_cast<size_t>(std::lower_bound(cuts.begin(), cuts.end(), code) - cuts.begin());
  }

  int push(int s) {
    if (mark[s] == stamp) return 0;
    mark[s] = stamp;
    stack.push_back(s);
    return 1;
  }

  static uint64_t hashOf(const std::vector<int>& set) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ set.size();
    for (int s : set) {
      h ^= static_cast<uint32_t>(s);
      h *= 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    return h;
  }

  bool sameSet(int id, const std::vector<int>& set) const {
    const Span& span = spans[static_cast<size_t>(id)];
    return span.size == set.size() && std::equal(set.begin(), set.end(), span.data);
  }

  // Copies set into the pool: into the last chunk when it fits, else into a
  // new one, so that the pool never moves and holds little unused room.
  int add(const std::vector<int>& set, uint64_t h) {
    if (chunks.empty() || chunkFree < set.size()) {
      chunkFree = std::max(set.size(), kChunk);
      chunks.emplace_back(new int[chunkFree]);
      chunkNext = chunks.back().get();
    }
    std::copy(set.begin(), set.end(), chunkNext);
    spans.push_back({chunkNext, set.size()});
    chunkNext += set.size();
    chunkFree -= set.size();
    hashes.push_back(h);
    return static_cast<int>(hashes.size()) - 1;
  }

  void grow() {
    std::vector<int> wider(2 * slots.size(), -1);
    const size_t mask = wider.size() - 1;
    for (size_t id = 1; id < hashes.size(); ++id) {
      size_t i = hashes[id] & mask;
      while (wider[i] >= 0) i = (i + 1) & mask;
      wider[i] = static_cast<int>(id);
    }
    slots.swap(wider);
  }

  // Adds bytes to what the construction holds (or, with a second argument,
  // checks that a passing need of that many more fits) and the steps so far
  // against the budget; false when a limit is passed.
  bool charge(long long bytes, long long passing = 0) {
    held += bytes;
    if (budget.kept + held + passing > Budget::kMaxBytes) return stop(Budget::Bytes) >= 0;
    if (budget.steps > Budget::kMaxSteps) return stop(Budget::Steps) >= 0;
    return true;
  }

  int stop(Budget::Limit limit) {
    budget.hit = limit;
    return -1;
  }

  const Nfa& nfa;
  Budget& budget;
  std::vector<unsigned> mark;  // per automaton state: stamp of the last closure that saw it
  unsigned stamp = 0;          // the current closure
  std::vector<int> stack;      // closure's work list
  std::vector<int> scratch;    // the set being looked up
  // One state's transitions, kept between states for their room:
  std::vector<int> accepted;     // tokens the state accepts
  std::vector<const Nfa::State*> moves;  // its character states
  std::vector<long> cuts;        // codes where some move's set begins or ends
  std::vector<size_t> seedFrom;  // interval -> its first seed; one more at the end
  std::vector<size_t> fill;      // interval -> where its next seed goes
  std::vector<int> seeds;        // the seeds of every interval, interval by interval
  std::vector<int> one;          // the seeds of one interval
  std::unordered_multimap<uint64_t, std::pair<size_t, int>> known;  // seeds' hash -> interval, target
  // See note [one copy of each set].
  struct Span {
    const int* data;
    size_t size;
  };
  static constexpr size_t kChunk = size_t(1) << 20;  // ints in a chunk of the pool
  std::vector<std::unique_ptr<int[]>> chunks;  // the pool: every state's set, each in one piece
  int* chunkNext = nullptr;  // free room of the last chunk
  size_t chunkFree = 0;      // and its size
  std::vector<Span> spans;       // state number -> its set in the pool
  std::vector<uint64_t> hashes;  // state number -> hash of its set
  std::vector<int> slots;        // open addressing over hashes: state number, -1 for none
  long long held = 0;            // estimated bytes of the construction
};

}  // namespace

bool buildDfa(const Nfa& nfa, Dfa& dfa, std::vector<int>& emptyMatch,
              std::map<int, std::set<int>>& beatenBy, Budget* budget) {
  Budget fresh;
  Budget& b = budget != nullptr ? *budget : fresh;
  b.hit = Budget::None;
  return SubsetBuilder(nfa, b).run(dfa, emptyMatch, beatenBy);
}

}  // namespace tablegen
}  // namespace quor
