// Inputs chosen by an attacker must scan in time linear in their size. Run
// with --benchmark_filter=Heredoc; the reported complexity should be O(N).
//
// Here-document close: "cat <<" + A*m opens a pattern with the symbol A*m;
// the one body line (A*(m-1) + B) twice holds many near-misses of it, and
// the last line A*m closes it. Searching each line naively is quadratic in m.
//
// Lookahead fallbacks (--benchmark_filter=Lookahead): with the tokens a and
// a+b over a run of a's, and with the C-like table over "/* " repeated, every
// token falls back from the end of the input unless failed walks are
// remembered; both must scale as O(N).

#include <benchmark/benchmark.h>

#include <quor/QuorScanner.h>
#include <quor/QuorTableGen.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string heredocInput(size_t bytes) {
  const size_t m = bytes / 4;
  std::string nearMiss(m - 1, 'A');
  nearMiss += 'B';
  return "cat <<" + std::string(m, 'A') + "\n" + nearMiss + nearMiss + "\n" + std::string(m, 'A') +
         "\n";
}

void HeredocClose(benchmark::State& state) {
  const std::string table = readFile(std::string(QUOR_EXAMPLES) + "/heredoc/heredoc.ltbl");
  const std::string input = heredocInput(static_cast<size_t>(state.range(0)));
  size_t tokens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quor::CQuorScanner scanner(false);
    if (!scanner.loadTableString(table)) {
      state.SkipWithError("table did not load");
      return;
    }
    quor::CQuorStringStream stream(input);
    std::set<int> skip;
    scanner.scanStream(&stream, skip);
    state.ResumeTiming();
    tokens = 0;
    while (scanner.nextToken() && !scanner.eos()) ++tokens;
  }
  // cat, the opener, the rest of its line, the body line, the closing line.
  if (tokens != 5) state.SkipWithError("unexpected tokens");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
  state.SetComplexityN(state.range(0));
}

BENCHMARK(HeredocClose)
    ->RangeMultiplier(10)
    ->Range(100 << 10, 100 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Scans text with the table in lookahead mode; the token count.
size_t scanLookahead(const std::string& table, const std::string& text) {
  quor::CQuorScanner scanner(true);
  if (!scanner.loadTableString(table)) return 0;
  quor::CQuorStringStream stream(text);
  std::set<int> skip;
  scanner.scanStream(&stream, skip);
  size_t tokens = 0;
  while (scanner.nextToken() && !scanner.eos()) ++tokens;
  return tokens;
}

void runLookahead(benchmark::State& state, const std::string& table, const std::string& unit,
                  size_t tokensPerUnit) {
  std::string text;
  const size_t bytes = static_cast<size_t>(state.range(0));
  text.reserve(bytes);
  while (text.size() + unit.size() <= bytes) text += unit;
  size_t tokens = 0;
  for (auto _ : state) tokens = scanLookahead(table, text);
  if (tokens != text.size() / unit.size() * tokensPerUnit) state.SkipWithError("unexpected tokens");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}

void LookaheadShortAgainstLong(benchmark::State& state) {
  quor::CQuorTableGen gen;
  if (!gen.compile("A a\nAB a+b\n", "ab.rules")) {
    state.SkipWithError("rules did not compile");
    return;
  }
  runLookahead(state, gen.table(), "a", 1);
}

void LookaheadCommentOpeners(benchmark::State& state) {
  const std::string table = readFile(std::string(QUOR_BUILT_EXAMPLES) + "/clike/clike.ltbl");
  // "/", "*" and the blank, which is dropped.
  runLookahead(state, table, "/* ", 2);
}

BENCHMARK(LookaheadShortAgainstLong)
    ->RangeMultiplier(10)
    ->Range(10 << 10, 100 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(LookaheadCommentOpeners)
    ->RangeMultiplier(10)
    ->Range(10 << 10, 100 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
