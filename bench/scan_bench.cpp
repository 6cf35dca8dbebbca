// Throughput of the token walk over the bundled example tables.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <quor/QuorScanner.h>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Repeats the example's sample text to about 1 MB and scans it to the end.
void scanExample(benchmark::State& state, const char* name, bool lookahead) {
  std::string dir = std::string(QUOR_EXAMPLES) + "/" + name + "/";
  // The calc example keeps its sample in sample.calc, the other examples in sample.txt.
  std::string sample = readFile(dir + "sample." + (std::string(name) == "calc" ? "calc" : "txt"));
  // Whole copies only, so the text ends past the mark: a 1000-byte sample is repeated 1049 times,
  // giving 1049000 bytes.
  std::string text;
  while (text.size() < (1u << 20)) text += sample;
  // Made and loaded once, ahead of the timed loop, so table loading is not measured.
  quor::CQuorScanner scanner(lookahead);
  if (!scanner.loadTableFile(dir + name + ".ltbl")) {
    state.SkipWithError("table did not load");
    return;
  }
  std::set<int> skip;
  // Runs on over all iterations without a reset, as the rate below needs the total.
  size_t tokens = 0;
  for (auto _ : state) {
    // A new stream per iteration starts again at the beginning of the text; making it is part of
    // the measured time.
    quor::CQuorStringStream stream(text);
    scanner.scanStream(&stream, skip);
    while (scanner.nextToken() && !scanner.eos()) ++tokens;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // kIsRate divides the total by the elapsed time, so the report shows tokens per second.
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens),
                                                benchmark::Counter::kIsRate);
}

void BM_Calc(benchmark::State& s) { scanExample(s, "calc", false); }
// Same table and text as BM_Calc, so the two differ only in the scanner's lookahead flag.
void BM_CalcLookahead(benchmark::State& s) { scanExample(s, "calc", true); }
void BM_StringGroups(benchmark::State& s) { scanExample(s, "strings", false); }
void BM_NestedComments(benchmark::State& s) { scanExample(s, "comments", false); }
void BM_HereDocuments(benchmark::State& s) { scanExample(s, "heredoc", false); }

BENCHMARK(BM_Calc);
BENCHMARK(BM_CalcLookahead);
BENCHMARK(BM_StringGroups);
BENCHMARK(BM_NestedComments);
BENCHMARK(BM_HereDocuments);

}  // namespace

BENCHMARK_MAIN();
