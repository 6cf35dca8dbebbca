// Table compiler cost: the whole pipeline (parse, NFA, subset construction,
// minimisation, table text) for 1,000 keywords plus identifiers, and for the
// C-like example's rules.

#include <benchmark/benchmark.h>

#include <quor/QuorTableGen.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// 1,000 distinct keywords of 3 to 8 letters, then identifiers and blanks:
// every keyword state also continues as an identifier.
std::string keywordRules() {
  std::string rules;
  unsigned seed = 12345;
  for (int k = 0; k < 1000; ++k) {
    seed = seed * 1103515245u + 12345u;
    std::string word(1, char('a' + k % 26));
    word += char('a' + k / 26 % 26);
    int len = 3 + (seed >> 16) % 6;
    for (int i = 2; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      word += char('a' + (seed >> 16) % 26);
    }
    rules += "K" + std::to_string(k) + " " + word + std::to_string(k) + "\n";
  }
  return rules + "Ident [a-z_][a-z0-9_]*\nBlank [\\ \\n]+ ignore\n";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void compileRules(benchmark::State& state, const std::string& rules) {
  quor::CQuorTableGen gen;
  for (auto _ : state) {
    if (!gen.compile(rules, "bench.rules")) {
      state.SkipWithError("compile failed");
      return;
    }
    benchmark::DoNotOptimize(gen.table().data());
  }
  state.counters["table_bytes"] = static_cast<double>(gen.table().size());
}

void BM_Compile1000KeywordsAndIdentifiers(benchmark::State& state) {
  compileRules(state, keywordRules());
}
BENCHMARK(BM_Compile1000KeywordsAndIdentifiers)->Unit(benchmark::kMillisecond);

void BM_CompileCLikeRules(benchmark::State& state) {
  std::string rules = readFile(QUOR_EXAMPLES "/clike/clike.rules");
  if (rules.empty()) {
    state.SkipWithError("no clike.rules");
    return;
  }
  compileRules(state, rules);
}
BENCHMARK(BM_CompileCLikeRules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
