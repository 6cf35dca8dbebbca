// Stage 4: minimisation. Drops the states from which no final state can be
// reached (a walk that enters one would only lengthen an unrecognised
// stretch, see the runtime's no-backing-up rule), then merges equivalent
// states by Hopcroft's partition refinement, then numbers the states
// breadth-first from state 0 over rising codes, so the output is stable.
//
// Note [runs, not classes]: a splitter's predecessors are found by a sweep
// over the runs into it, in code order. Between two ends of such runs the
// set of sources that move into the splitter stays the same, and after
// splitting by it every block lies wholly inside or outside it; so at each
// end only the sources whose runs begin or end there need marking, and a
// block splits into those and the rest. Expanding each run into the global
// code classes instead cost states times classes: 1,500 code points and a
// rule over all of them made 2.6 s of a 2.6 s compile.

#include <algorithm>
#include <deque>

#include "QuorTableGenStages.h"

namespace quor {
namespace tablegen {

namespace {

// States from which a final state can be reached; state 0 always stays.
std::vector<bool> liveStates(const Dfa& dfa) {
  size_t n = dfa.token.size();
  std::vector<std::vector<int>> from(n);
  for (size_t s = 0; s < n; ++s)
    for (const Dfa::Run& r : dfa.runs[s]) from[r.target].push_back(static_cast<int>(s));
  std::vector<bool> live(n, false);
  std::vector<int> stack;
  for (size_t s = 0; s < n; ++s)
    if (dfa.token[s] > 0 || static_cast<int>(s) == dfa.sink) {
      live[s] = true;
      stack.push_back(static_cast<int>(s));
    }
  while (!stack.empty()) {
    int t = stack.back();
    stack.pop_back();
    for (int s : from[t])
      if (!live[s]) {
        live[s] = true;
        stack.push_back(s);
      }
  }
  live[0] = true;
  return live;
}

// The blocks of a partition of 0..n-1, each contiguous in elems.
class Partition {
 public:
  explicit Partition(size_t n) : elems(n), loc(n), blockOf(n, 0) {
    for (size_t i = 0; i < n; ++i) elems[i] = loc[i] = static_cast<int>(i);
  }

  // Initial blocks: states with equal keys together, in order of first key.
  void byKey(const std::vector<int>& key) {
    std::vector<int> order(elems.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&key](int a, int b) { return key[a] < key[b]; });
    for (size_t i = 0; i < order.size(); ++i) {
      if (i == 0 || key[order[i]] != key[order[i - 1]]) {
        begin.push_back(static_cast<int>(i));
        end.push_back(static_cast<int>(i));
        marked.push_back(0);
      }
      elems[i] = order[i];
      loc[order[i]] = static_cast<int>(i);
      blockOf[order[i]] = static_cast<int>(begin.size()) - 1;
      ++end.back();
    }
  }

  void mark(int s) {
    int b = blockOf[s];
    int at = begin[b] + marked[b];
    if (loc[s] < at) return;  // already marked
    if (marked[b] == 0) touched.push_back(b);
    int other = elems[at];
    std::swap(elems[at], elems[loc[s]]);
    loc[other] = loc[s];
    loc[s] = at;
    ++marked[b];
  }

  // Splits each touched block into its marked and unmarked parts; calls
  // split(old, new) for each new block.
  template <class F>
  void splitTouched(F split) {
    for (int b : touched) {
      int m = marked[b];
      marked[b] = 0;
      if (m == end[b] - begin[b]) continue;
      int nb = static_cast<int>(begin.size());
      begin.push_back(begin[b]);
      end.push_back(begin[b] + m);
      marked.push_back(0);
      begin[b] += m;
      for (int i = begin[nb]; i < end[nb]; ++i) blockOf[elems[i]] = nb;
      split(b, nb);
    }
    touched.clear();
  }

  size_t blocks() const { return begin.size(); }
  int size(int b) const { return end[b] - begin[b]; }

  std::vector<int> elems;    // states, block by block
  std::vector<int> loc;      // state -> index in elems
  std::vector<int> blockOf;  // state -> block
  std::vector<int> begin, end, marked;  // per block: its range in elems, marked prefix
  std::vector<int> touched;  // blocks with marked states
};

// One end of a run into the splitter: from code on, source moves into it
// (delta 1) or no longer does (delta -1).
struct Event {
  long code;
  int delta;
  int source;
};

// A run into a state: codes lo to end - 1 lead there from source.
struct Into {
  long lo, end;
  int source;
};

}  // namespace

Dfa minimise(const Dfa& dfa, Budget* budget) {
  size_t n = dfa.token.size();
  std::vector<bool> live = liveStates(dfa);

  // Inverse transitions: per target, the runs into it with their source,
  // all in one list ordered by target (see note [runs, not classes]).
  std::vector<size_t> intoFrom(n + 1, 0);
  for (size_t s = 0; s < n; ++s)
    for (const Dfa::Run& r : dfa.runs[s])
      if (live[r.target]) ++intoFrom[static_cast<size_t>(r.target) + 1];
  for (size_t t = 0; t < n; ++t) intoFrom[t + 1] += intoFrom[t];
  std::vector<Into> into(intoFrom[n]);
  {
    std::vector<size_t> next(intoFrom.begin(), intoFrom.end() - 1);
    for (size_t s = 0; s < n; ++s)
      for (const Dfa::Run& r : dfa.runs[s])
        if (live[r.target]) into[next[r.target]++] = {r.lo, r.hi + 1, static_cast<int>(s)};
  }

  Partition p(n);
  std::vector<int> key(n);
  for (size_t s = 0; s < n; ++s) key[s] = live[s] ? dfa.token[s] : -1;
  p.byKey(key);

  // Every initial block is a splitter; the missing transitions need no
  // splitter of their own, since each present one lands in some block.
  std::vector<int> work;
  std::vector<bool> inWork(p.blocks(), true);
  for (size_t b = 0; b < p.blocks(); ++b) work.push_back(static_cast<int>(b));
  std::vector<Event> events;
  std::vector<int> count(n, 0), changed;  // per state: runs into the splitter now covering the code
  std::vector<char> in(n, 0), seen(n, 0);  // per state: counted in the last split; in changed
  long long steps = 0;
  while (!work.empty()) {
    int b = work.back();
    work.pop_back();
    inWork[b] = false;
    events.clear();
    for (int i = p.begin[b]; i < p.end[b]; ++i)
      for (size_t k = intoFrom[p.elems[i]]; k < intoFrom[p.elems[i] + 1]; ++k) {
        events.push_back({into[k].lo, 1, into[k].source});
        events.push_back({into[k].end, -1, into[k].source});
      }
    std::sort(events.begin(), events.end(),
              [](const Event& x, const Event& y) { return x.code < y.code; });
    steps += static_cast<long long>(events.size());
    for (size_t i = 0; i < events.size();) {
      // The sources moving into the splitter on codes from here up to the
      // next event differ from those below only in the states of these
      // events: mark those that changed (see note [runs, not classes]).
      size_t j = i;
      for (; j < events.size() && events[j].code == events[i].code; ++j) {
        int s = events[j].source;
        count[s] += events[j].delta;
        if (!seen[s]) {
          seen[s] = 1;
          changed.push_back(s);
        }
      }
      for (int s : changed) {
        seen[s] = 0;
        if ((count[s] > 0) != (in[s] != 0)) {
          in[s] = count[s] > 0;
          p.mark(s);
        }
      }
      changed.clear();
      p.splitTouched([&](int old, int nb) {
        inWork.push_back(false);
        if (inWork[old] || p.size(nb) <= p.size(old)) {
          work.push_back(nb);
          inWork[nb] = true;
        } else {
          work.push_back(old);
          inWork[old] = true;
        }
      });
      i = j;
    }
  }
  if (budget != nullptr) budget->steps += steps;

  // Number the blocks breadth-first from state 0's block.
  Dfa out;
  std::vector<int> number(p.blocks(), -1);
  std::deque<int> queue{p.blockOf[0]};
  number[p.blockOf[0]] = 0;
  while (!queue.empty()) {
    int b = queue.front();
    queue.pop_front();
    int rep = p.elems[p.begin[b]];
    if (dfa.sink >= 0 && p.blockOf[dfa.sink] == b) out.sink = static_cast<int>(out.token.size());
    out.token.push_back(dfa.token[rep]);
    out.runs.emplace_back();
    for (const Dfa::Run& r : dfa.runs[rep]) {
      if (!live[r.target]) continue;
      int tb = p.blockOf[r.target];
      if (number[tb] < 0) {
        number[tb] = static_cast<int>(out.token.size() + queue.size());
        queue.push_back(tb);
      }
      std::vector<Dfa::Run>& runs = out.runs.back();
      if (!runs.empty() && runs.back().target == number[tb] && runs.back().hi + 1 == r.lo)
        runs.back().hi = r.hi;
      else
        runs.push_back({r.lo, r.hi, number[tb]});
    }
  }
  return out;
}

}  // namespace tablegen
}  // namespace quor
