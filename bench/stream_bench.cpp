// The streams for real input: scanning a file through CQuorFileStream
// against reading it into a string first, and what UTF-8 decoding costs per
// byte against the narrow stream, for ASCII and for mostly non-ASCII text.
// The input is the C-like example's sample repeated to 16 MiB, scanned with
// its rules (compiled over code points for the UTF-8 runs).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>
#include <string>

#include <unistd.h>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

namespace {

const size_t kSize = 16u << 20;

std::string readAll(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  std::fclose(f);
  return text;
}

// A file of kSize bytes made of sample repeated, written once per process.
struct Corpus {
  std::string path;
  explicit Corpus(const std::string& sample, const char* leaf) {
    path = "/tmp/quor_stream_bench_" + std::to_string(::getpid()) + "_" + leaf;
    std::string text;
    while (text.size() < kSize) text += sample;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  ~Corpus() { std::remove(path.c_str()); }
};

std::string clikeSample() { return readAll(std::string(QUOR_EXAMPLES) + "/clike/sample.c"); }

// Identifiers, strings and comments in Greek and CJK letters: about two
// bytes in three are in multibyte sequences.
std::string wideSample() {
  return "/* \xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
         "\xE4\xB8\x96\xE7\x95\x8C */\n"
         "s = \"\xCE\xB1\xCE\xB2\xCE\xB3 \xE6\xBC\xA2\xE5\xAD\x97 \xCE\xB4\xCE\xB5\";\n"
         "x1 = y2 + 42; // \xCF\x84\xCE\xAD\xCE\xBB\xCE\xBF\xCF\x82\n";
}

const Corpus& asciiCorpus() {
  static Corpus c(clikeSample(), "ascii.c");
  return c;
}
const Corpus& wideCorpus() {
  static Corpus c(wideSample(), "wide.c");
  return c;
}

bool loadClike(quor::CQuorScanner& scanner, bool codePoints) {
  quor::CQuorTableGen gen;
  if (codePoints) gen.setMaxCode(quor::CQuorTableGen::UNICODE_MAX);
  std::string rules = readAll(std::string(QUOR_EXAMPLES) + "/clike/clike.rules");
  return gen.compile(rules, "clike.rules") && scanner.loadTableString(gen.table());
}

size_t scanToEnd(quor::CQuorScanner& scanner, quor::CQuorStream& stream) {
  std::set<int> skip;
  scanner.scanStream(&stream, skip);
  size_t tokens = 0;
  while (scanner.nextToken() && !scanner.eos()) ++tokens;
  return tokens;
}

void report(benchmark::State& state, size_t tokens) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens),
                                                benchmark::Counter::kIsRate);
}

// ---- A file scanned whole: read into a string first, or through the stream.

void BM_ReadIntoStringThenScan(benchmark::State& state) {
  quor::CQuorScanner scanner(false);
  if (!loadClike(scanner, false)) return state.SkipWithError("table");
  size_t tokens = 0;
  for (auto _ : state) {
    quor::CQuorStringStream stream(readAll(asciiCorpus().path));
    tokens += scanToEnd(scanner, stream);
  }
  report(state, tokens);
}

// The string stream through the general walk: the fast walk reads only an
// exact CQuorStringStream in place, and every other stream, the file stream
// included, is read by the walk that calls sgetc() per character. This run
// tells the stream's own cost from the walk's.
class CountedStringStream : public quor::CQuorStringStream {
 public:
  using CQuorStringStream::CQuorStringStream;
  int sgetc() override { return CQuorStringStream::sgetc(); }
};

void BM_ReadIntoStringThenScanGeneralWalk(benchmark::State& state) {
  quor::CQuorScanner scanner(false);
  if (!loadClike(scanner, false)) return state.SkipWithError("table");
  size_t tokens = 0;
  for (auto _ : state) {
    CountedStringStream stream(readAll(asciiCorpus().path));
    tokens += scanToEnd(scanner, stream);
  }
  report(state, tokens);
}

void BM_FileStreamScan(benchmark::State& state) {
  quor::CQuorScanner scanner(false);
  if (!loadClike(scanner, false)) return state.SkipWithError("table");
  size_t tokens = 0;
  for (auto _ : state) {
    quor::CQuorFileStream stream(asciiCorpus().path, static_cast<size_t>(state.range(0)));
    tokens += scanToEnd(scanner, stream);
  }
  report(state, tokens);
}

// ---- Decoding alone: every character read and dropped.

template <bool Utf8>
void drain(benchmark::State& state, const Corpus& corpus) {
  long long chars = 0;
  for (auto _ : state) {
    quor::CQuorFileStream file(corpus.path);
    quor::CQuorUtf8Stream text(file);
    quor::CQuorStream& s = Utf8 ? static_cast<quor::CQuorStream&>(text) : file;
    for (int c; (c = s.sgetc()) != 0;) ++chars;
  }
  benchmark::DoNotOptimize(chars);
  report(state, 0);
  state.counters["chars"] = benchmark::Counter(static_cast<double>(chars),
                                               benchmark::Counter::kIsRate);
}

void BM_DrainNarrowAscii(benchmark::State& s) { drain<false>(s, asciiCorpus()); }
void BM_DrainUtf8Ascii(benchmark::State& s) { drain<true>(s, asciiCorpus()); }
void BM_DrainNarrowMultibyte(benchmark::State& s) { drain<false>(s, wideCorpus()); }
void BM_DrainUtf8Multibyte(benchmark::State& s) { drain<true>(s, wideCorpus()); }

// ---- Decoding in a scan: the same table over bytes and over code points.

template <bool Utf8>
void scanFile(benchmark::State& state, const Corpus& corpus) {
  quor::CQuorScanner scanner(false);
  if (!loadClike(scanner, Utf8)) return state.SkipWithError("table");
  size_t tokens = 0;
  for (auto _ : state) {
    quor::CQuorFileStream file(corpus.path);
    quor::CQuorUtf8Stream text(file);
    tokens += scanToEnd(scanner, Utf8 ? static_cast<quor::CQuorStream&>(text) : file);
  }
  report(state, tokens);
}

void BM_ScanNarrowMultibyte(benchmark::State& s) { scanFile<false>(s, wideCorpus()); }
void BM_ScanUtf8Multibyte(benchmark::State& s) { scanFile<true>(s, wideCorpus()); }

BENCHMARK(BM_ReadIntoStringThenScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIntoStringThenScanGeneralWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileStreamScan)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainNarrowAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainUtf8Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainNarrowMultibyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainUtf8Multibyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanNarrowMultibyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanUtf8Multibyte)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
