// QuorScan: a tokenizer command. Loads a scanner table, or compiles a rules
// file in memory, scans each file (or standard input) through a file stream
// (a UTF-8 stream with --utf8) and writes one token a line as TSV or JSON
// Lines, or a count per token. main() is the list of steps; each step prints
// its own message.
//
// Exit status: 0 when every file was scanned whole, 1 when a file could not
// be read to its end (its message names it; the other files are still
// scanned), 2 for a usage error or a table or rules file that cannot be used.

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>
#include <quor/QuorVersion.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const char* kUsage =
    "usage: QuorScan [options] TABLE_OR_RULES [FILE...]\n"
    "Scans each FILE (none, or '-': standard input) with the table TABLE (a file\n"
    "named *.ltbl) or the rules file RULES (any other name, compiled in memory)\n"
    "and writes one token a line: file, line, column, token name and text.\n"
    "  --tsv          tab-separated lines (the default); \\ tab, line feed and\n"
    "                 carriage return in a field are written \\\\ \\t \\n \\r\n"
    "  --json         JSON Lines: {\"file\",\"line\",\"column\",\"token\",\"text\"}; a byte\n"
    "                 that is not UTF-8 is written \\udcXX (XX its value)\n"
    "  --utf8         decode the files as UTF-8: rules match code points, columns\n"
    "                 count characters, malformed bytes are characters 0xDC80..0xDCFF\n"
    "  --skip NAME    leave out the tokens named NAME (may be repeated)\n"
    "  --count        write the number of tokens of each name instead\n"
    "  -j N           scan N files at a time (0: one per core); output stays in\n"
    "                 the order of the files\n"
    "  -L             lookahead mode: fall back to the last accepting position\n"
    "  --help, --version\n"
    "Exit status: 0 all scanned, 1 a file could not be read whole, 2 a usage,\n"
    "table or rules error.\n";

enum class Format { Tsv, Json };

struct Options {
  std::string table;               // the table or rules file
  std::vector<std::string> files;  // "-" for standard input
  std::set<std::string> skip;      // token names left out
  Format format = Format::Tsv;
  bool utf8 = false;
  bool count = false;
  bool lookahead = false;
  unsigned jobs = 1;
  bool done = false;  // --help or --version answered
};

const int kOk = 0;
const int kFileFailed = 1;
const int kUnusable = 2;

bool usage(const std::string& problem) {
  std::fprintf(stderr, "QuorScan: %s\n%s", problem.c_str(), kUsage);
  return false;
}

bool readJobs(const std::string& text, unsigned& jobs) {
  unsigned n = 0;
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, n);
  if (text.empty() || r.ec != std::errc() || r.ptr != end || n > 1024)
    return usage("-j takes a number from 0 to 1024, not '" + text + "'");
  jobs = n != 0 ? n : std::max(1u, std::thread::hardware_concurrency());
  return true;
}

bool parseArgs(int argc, char** argv, Options& o) {
  bool optionsEnd = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return usage(a + " needs a value");
      into = argv[++i];
      return true;
    };
    if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
      positional.push_back(a);
    } else if (a == "--") {
      optionsEnd = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      o.done = true;
      return true;
    } else if (a == "--version") {
      std::printf("QuorScan %d.%d.%d\n", QUOR_VERSION_MAJOR, QUOR_VERSION_MINOR, QUOR_VERSION_PATCH);
      o.done = true;
      return true;
    } else if (a == "--tsv" || a == "--json") {
      o.format = a == "--tsv" ? Format::Tsv : Format::Json;
    } else if (a == "--utf8") {
      o.utf8 = true;
    } else if (a == "--count") {
      o.count = true;
    } else if (a == "-L") {
      o.lookahead = true;
    } else if (a == "--skip") {
      std::string name;
      if (!value(name)) return false;
      o.skip.insert(name);
    } else if (a.compare(0, 7, "--skip=") == 0) {
      o.skip.insert(a.substr(7));
    } else if (a == "-j") {
      std::string n;
      if (!value(n) || !readJobs(n, o.jobs)) return false;
    } else if (a.compare(0, 2, "-j") == 0) {
      if (!readJobs(a.substr(2), o.jobs)) return false;
    } else {
      return usage("unknown option '" + a + "'");
    }
  }
  if (positional.empty()) return usage("no table or rules file given");
  o.table = positional[0];
  o.files.assign(positional.begin() + 1, positional.end());
  if (o.files.empty()) o.files.push_back("-");
  return true;
}

bool endsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A table is loaded as it is; rules are compiled first, for code points with
// --utf8. The loader and the compiler say what is wrong; this adds which file.
bool loadScanner(const Options& o, quor::CQuorScanner& scanner) {
  if (endsWith(o.table, ".ltbl")) {
    if (scanner.loadTableFile(o.table)) return true;
    std::fprintf(stderr, "QuorScan: %s: not a usable table\n", o.table.c_str());
    return false;
  }
  // Rules files are small; one without end is refused at this size.
  const size_t kMaxRulesBytes = size_t(64) << 20;
  std::string rules;
  quor::CQuorFileStream in(o.table);
  for (int c; (c = in.sgetc()) != 0;) {
    if (rules.size() >= kMaxRulesBytes) {
      std::fprintf(stderr, "QuorScan: %s: larger than %zu bytes, not a rules file\n",
                   o.table.c_str(), kMaxRulesBytes);
      return false;
    }
    rules += static_cast<char>(c);
  }
  if (in.failed() || in.endedAtNul()) {
    std::fprintf(stderr, "QuorScan: %s: %s\n", o.table.c_str(),
                 in.failed() ? in.getError().c_str() : "NUL byte in the rules file");
    return false;
  }
  quor::CQuorTableGen gen;
  if (o.utf8) gen.setMaxCode(quor::CQuorTableGen::UNICODE_MAX);
  bool compiled = gen.compile(rules, o.table);
  for (const std::string& m : gen.messages()) std::fprintf(stderr, "%s\n", m.c_str());
  if (!compiled) {
    std::fprintf(stderr, "QuorScan: %s: the rules do not compile\n", o.table.c_str());
    return false;
  }
  if (scanner.loadTableString(gen.table())) return true;
  std::fprintf(stderr, "QuorScan: %s: the compiled table does not load\n", o.table.c_str());
  return false;
}

// A token name without its pattern part.
void externalName(std::string& name) {
  size_t at = name.find(quor::SCN_SEP_TOK_ID_PATTERN);
  if (at != std::string::npos) name.resize(at);
}

// Every --skip name must be a token of the table, so a typing mistake is
// not mistaken for a token that never occurs.
bool checkSkipNames(const Options& o, quor::CQuorScanner& scanner) {
  std::set<std::string> names;
  short groups = scanner.getGroups();
  for (short g = groups > 0 ? 0 : -1; g < groups; ++g)
    for (short t = 0; t < scanner.getTokens(g); ++t) {
      std::string name = scanner.getTokenID(t, g);
      externalName(name);
      names.insert(name);
    }
  for (const std::string& s : o.skip)
    if (names.count(s) == 0) {
      std::fprintf(stderr, "QuorScan: --skip %s: the table has no token of that name\n", s.c_str());
      return false;
    }
  return true;
}

// ---- Formatting

void appendNumber(std::string& out, long n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void appendTsv(std::string& out, const std::string& field) {
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

// A JSON string of code points: escapes where JSON wants them, a surrogate
// escape as \udcXX, every other character as UTF-8. Runs of characters that
// need no escape go out through encode().
void appendJson(std::string& out, const std::wstring& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t from = 0;
  auto flush = [&](size_t to) {
    if (to > from) quor::CQuorUtf8Stream::encode(text.substr(from, to - from), out);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    long c = static_cast<long>(text[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default: break;
    }
    bool escaped = c >= quor::CQuorUtf8Stream::SCN_UTF8_ESCAPE_FIRST &&
                   c <= quor::CQuorUtf8Stream::SCN_UTF8_ESCAPE_LAST;
    if (esc == nullptr && c >= 0x20 && !escaped) continue;
    flush(i);
    from = i + 1;
    if (esc != nullptr) {
      out += esc;
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
  }
  flush(text.size());
  out += '"';
}

// The code points of bytes, decoded as --utf8 decodes files.
void decodeInto(const std::string& bytes, std::wstring& text) {
  quor::CQuorUtf8Stream d(bytes);
  text.clear();
  for (int c; (c = d.sgetc()) != 0;) text += static_cast<wchar_t>(c);
}

// One output line per token, reusing its buffers from token to token.
class Formatter {
 public:
  Formatter(Format format, const std::string& file) : format(format) {
    if (format == Format::Tsv) {
      appendTsv(fileField, file);
    } else {
      decodeInto(file, scratch);
      appendJson(fileField, scratch);
    }
  }

  // Appends the line of a token (text in its original bytes; wide, its code
  // points, when the stream was wide) to out.
  void token(std::string& out, long line, long col, const std::string& name,
             const std::string& bytes, const std::wstring* wide) {
    if (format == Format::Tsv) {
      out += fileField;
      out += '\t';
      appendNumber(out, line);
      out += '\t';
      appendNumber(out, col);
      out += '\t';
      appendTsv(out, name);
      out += '\t';
      appendTsv(out, bytes);
      out += '\n';
      return;
    }
    out += "{\"file\":";
    out += fileField;
    out += ",\"line\":";
    appendNumber(out, line);
    out += ",\"column\":";
    appendNumber(out, col);
    out += ",\"token\":";
    decodeInto(name, scratch);
    appendJson(out, scratch);
    out += ",\"text\":";
    if (wide == nullptr) {
      decodeInto(bytes, scratch);
      wide = &scratch;
    }
    appendJson(out, *wide);
    out += "}\n";
  }

 private:
  Format format;
  std::string fileField;  // the file, already escaped
  std::wstring scratch;
};

// ---- Output in the order of the files

using Counts = std::map<std::string, long>;

// Chunks of kChunk bytes for output set aside before its file's turn; they
// come back once written and serve later files, and their memory is kept to
// the end. A string grown per file instead was copied at every doubling and
// took fresh memory for most files: -j 15 over the benchmark's headers took
// 28,000 page faults and grew the heaps some 850 times, and each growth
// changes the process's mappings, which stops every thread taking a page
// fault.
class ChunkPool {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  char* get() {
    {
      std::lock_guard<std::mutex> lock(m);
      if (!spare.empty()) {
        char* c = spare.back();
        spare.pop_back();
        return c;
      }
    }
    // A new slab, allocated outside the lock: growing the heap may wait.
    std::unique_ptr<char[]> slab(new char[kSlab * kChunk]);
    std::lock_guard<std::mutex> lock(m);
    slabs.reserve(slabs.size() + 1);
    spare.reserve((slabs.size() + 1) * kSlab);  // so that put() never allocates
    for (size_t i = 1; i < kSlab; ++i) spare.push_back(slab.get() + i * kChunk);
    slabs.push_back(std::move(slab));
    return slabs.back().get();
  }
  void put(std::vector<char*>& chunks) noexcept {
    if (chunks.empty()) return;
    std::lock_guard<std::mutex> lock(m);
    spare.insert(spare.end(), chunks.begin(), chunks.end());
    chunks.clear();
  }

 private:
  static constexpr size_t kSlab = 16;
  std::mutex m;
  std::vector<std::unique_ptr<char[]>> slabs;
  std::vector<char*> spare;
};

// Bytes in pool chunks, every chunk full but the last.
class Held {
 public:
  explicit Held(ChunkPool& pool) : pool(&pool) {}
  Held(Held&& other) noexcept
      : pool(other.pool), chunks(std::move(other.chunks)), bytes(other.bytes) {
    other.chunks.clear();
    other.bytes = 0;
  }
  Held& operator=(Held&&) = delete;
  ~Held() { pool->put(chunks); }
  void swap(Held& other) noexcept {
    std::swap(pool, other.pool);
    chunks.swap(other.chunks);
    std::swap(bytes, other.bytes);
  }

  void append(const char* data, size_t n) {
    while (n > 0) {
      size_t used = bytes % ChunkPool::kChunk;
      if (used == 0 && bytes == chunks.size() * ChunkPool::kChunk) {
        chunks.reserve(chunks.size() + 1);
        chunks.push_back(pool->get());
      }
      size_t part = std::min(n, ChunkPool::kChunk - used);
      std::memcpy(chunks.back() + used, data, part);
      bytes += part;
      data += part;
      n -= part;
    }
  }
  // Writes the bytes and gives the chunks back.
  void write() {
    for (size_t i = 0; i < chunks.size(); ++i)
      std::fwrite(chunks[i], 1, std::min(ChunkPool::kChunk, bytes - i * ChunkPool::kChunk), stdout);
    pool->put(chunks);
    bytes = 0;
  }
  size_t size() const { return bytes; }

 private:
  ChunkPool* pool;
  std::vector<char*> chunks;
  size_t bytes = 0;
};

// What one finished file leaves to be written.
struct Finished {
  explicit Finished(ChunkPool& pool) : held(pool) {}
  Held held;             // its output not yet written
  std::string small;     // or, when it was short, the whole of it
  std::string problem;   // its message, empty when it was read whole
  size_t bytes() const { return held.size() + small.size(); }
};

// Chooses the files to start and writes their output in the order given.
// The file next in order writes straight through; a file finished early
// leaves its output here, and whoever finishes the file next in order writes
// it too, so no thread waits for another to wake up.
//
// Files start in order, but a file large against what follows it in the
// list (see setSizes) starts as soon as a thread is free, so that the run
// does not end waiting for it. The file next in order always comes first, so
// it never waits for a thread and every other file gets its turn. At most
// half the threads scan files taken out of order: such a file may fill its
// hold and wait for its turn, and the others keep the files in order going.
//
// Memory stays bounded whatever the files: a file holds at most Sink::kHold
// bytes before it waits for its turn, and no file is started while the
// finished ones hold `budget` bytes, or while it is `ahead` places past the
// one being written (a large file may be further ahead; there are few).
class OrderedOutput {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // 8 MiB a thread, 64 MiB at least. While one long file is the next to be
  // written the others keep finishing files, and on 15 threads 64 MiB ran
  // out before the benchmark's largest header was done (traced: 14 threads
  // waited 12 ms for it).
  static size_t budgetFor(size_t threads) {
    const size_t perThread = size_t(8) << 20;
    return std::max(size_t(64) << 20, std::min(threads, kNone / 2 / perThread) * perThread);
  }

  OrderedOutput(const std::vector<std::string>& files, size_t threads)
      : total(files.size()),
        ahead(256 * threads),
        budget(budgetFor(threads)),
        started(files.size()) {
    // Standard input is read by one file at a time, in order: a later "-"
    // waits for its turn, and so reads where the earlier ones stopped.
    bool seen = false;
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i] == "-") {
        if (seen) laterStdin.push_back(i);
        seen = true;
      }
  }

  // The file sizes, -1 where unknown (standard input, pipes, devices), and
  // the threads there are: files whose size times the threads passes the
  // bytes of the files after them start first, the largest first. Started
  // in order, such a file would still be scanned when the others are done.
  void setSizes(const std::vector<long long>& sizes, size_t threads) {
    std::vector<size_t> list;
    unsigned long long after = 0;
    for (size_t i = sizes.size(); i-- > 0;) {
      if (sizes[i] < 0) continue;
      unsigned long long size = static_cast<unsigned long long>(sizes[i]);
      if (size > after / threads) list.push_back(i);
      after += size;
    }
    std::reverse(list.begin(), list.end());
    std::stable_sort(list.begin(), list.end(),
                     [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    std::lock_guard<std::mutex> lock(m);
    large.swap(list);
    earlyMax = threads / 2;
    cv.notify_all();
  }

  // The next file to scan, kNone when every file is taken; blocks while
  // none may start. early is set when the file is taken out of order.
  size_t start(bool& early) {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      while (next < total && taken(next)) ++next;
      if (next == total) return kNone;
      early = false;
      if (next == written) return take(next);  // the file next in order comes first
      bool room = held < budget;
      while (nextLarge < large.size() && taken(large[nextLarge])) ++nextLarge;
      if (nextLarge < large.size() && earlyRunning < earlyMax && room) {
        early = true;
        ++earlyRunning;
        return take(large[nextLarge]);
      }
      if (next < written + ahead && room && !isLaterStdin(next)) return take(next);
      cv.wait(lock);
    }
  }
  // True when file i is the next to be written.
  // Called after every chunk, so it takes no lock.
  bool isCurrent(size_t i) { return written.load(std::memory_order_acquire) == i; }
  // Blocks until file i is the next to be written.
  void waitForTurn(size_t i) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return written == i; });
  }
  // File i is done: written now if it is next, else kept for the thread that
  // writes the files before it. early: it was taken out of order.
  void finish(size_t i, bool early, Finished f) {
    std::unique_lock<std::mutex> lock(m);
    if (early) {
      --earlyRunning;
      cv.notify_all();
    }
    held += f.bytes();
    pending.emplace(i, std::move(f));
    if (writing || i != written) return;
    writing = true;
    for (auto it = pending.begin(); it != pending.end() && it->first == written;
         it = pending.begin()) {
      Finished next = std::move(it->second);
      pending.erase(it);
      lock.unlock();
      size_t bytes = next.bytes();
      emit(next);
      lock.lock();
      held -= bytes;
      written.store(written.load() + 1, std::memory_order_release);
      cv.notify_all();
    }
    writing = false;
  }

  ChunkPool pool;       // before pending, which gives its chunks back
  bool failed = false;  // a file could not be read whole

 private:
  bool taken(size_t i) const { return started[i]; }
  size_t take(size_t i) {
    started[i] = true;
    return i;
  }
  bool isLaterStdin(size_t i) const {
    return std::binary_search(laterStdin.begin(), laterStdin.end(), i);
  }

  // Only the thread in the writer's part gets here, one file at a time.
  void emit(Finished& f) {
    f.held.write();
    std::fwrite(f.small.data(), 1, f.small.size(), stdout);
    if (!f.problem.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "QuorScan: %s\n", f.problem.c_str());
      failed = true;
    }
  }

  const size_t total;     // files
  const size_t ahead;     // files that may be started past the one being written:
                          // it bounds the finished files kept, budget their bytes
  const size_t budget;    // bytes the finished files may hold before no file starts
  size_t earlyMax = 0;    // files taken out of order that may be scanned at once
  std::vector<bool> started;       // by index (under m)
  std::vector<size_t> laterStdin;  // every "-" but the first, in order
  std::mutex m;
  std::condition_variable cv;
  size_t next = 0;                     // no file before it is left to start
  std::vector<size_t> large;           // files to start out of order, the largest first
  size_t nextLarge = 0;                // none before it in large is left to start
  size_t earlyRunning = 0;             // files taken out of order not finished yet
  std::map<size_t, Finished> pending;  // finished files not yet written, by index
  std::atomic<size_t> written{0};      // files written so far: the next in order (set under m)
  size_t held = 0;                     // bytes of output in pending
  bool writing = false;                // a thread is writing finished files
};

// The output of one file while it is scanned. Tokens go to the thread's
// buffer; once the file is next in order it writes straight through, before
// that it sets a full buffer aside up to kHold bytes and then waits for its
// turn.
class Sink {
 public:
  static constexpr size_t kHold = 4 * 1024 * 1024;

  // out: the thread's buffer, empty, kept from file to file.
  Sink(OrderedOutput& order, size_t index, std::string& out)
      : order(order), index(index), out(out), held(order.pool) {}
  std::string& buffer() { return out; }
  // Called after each token: writes or sets aside a full buffer.
  void maybeWrite() {
    if (out.size() < ChunkPool::kChunk) return;
    if (!current && order.isCurrent(index)) current = true;
    if (!current) {
      held.append(out.data(), out.size());
      out.clear();
      if (held.size() < kHold) return;
      order.waitForTurn(index);
      current = true;
    }
    held.write();
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
  // Hands what is not written yet to f; false when memory ran out and
  // output was lost. A file next in order writes it itself; a short one is
  // copied whole to f.small, so that it holds its bytes rather than a chunk.
  bool take(Finished& f) {
    bool whole = true;
    if (current || order.isCurrent(index)) {
      held.write();
      std::fwrite(out.data(), 1, out.size(), stdout);
    } else {
      try {
        if (held.size() == 0 && out.size() < ChunkPool::kChunk / 2)
          f.small = out;
        else
          held.append(out.data(), out.size());
      } catch (...) {
        whole = false;
      }
    }
    out.clear();
    f.held.swap(held);
    return whole;
  }

 private:
  OrderedOutput& order;
  size_t index;
  bool current = false;
  std::string& out;  // the tokens not yet written or set aside
  Held held;         // full buffers set aside before the file's turn
};

// ---- Scanning

struct Job {
  Job(const Options& o, size_t threads) : o(o), order(o.files, threads) {}
  const Options& o;
  OrderedOutput order;
  Counts counts;  // --count: the totals

  void addCounts(const Counts& c) {
    std::lock_guard<std::mutex> lock(countsLock);
    for (const auto& n : c) counts[n.first] += n.second;
  }

  // The threads begin once all of them are made: making a thread changes the
  // process's mappings, which waits for the page faults of the threads
  // already scanning (traced: the last one began up to 12 ms late).
  void awaitBegin() {
    std::unique_lock<std::mutex> lock(beginLock);
    beginCv.wait(lock, [&] { return begun; });
  }
  void begin() {
    std::lock_guard<std::mutex> lock(beginLock);
    begun = true;
    beginCv.notify_all();
  }

 private:
  std::mutex countsLock;
  std::mutex beginLock;
  std::condition_variable beginCv;
  bool begun = false;
};

// Scans one file with a fresh copy of the table (a scan leaves group and
// pattern state behind), adding its tokens to counts with --count. Returns
// the message for the file, empty when it was read whole.
std::string scanFile(const Options& o, const quor::CQuorScanner& table, const std::string& path,
                     Sink& sink, Counts& counts) {
  quor::CQuorScanner scanner(table);
  std::unique_ptr<quor::CQuorFileStream> file =
      path == "-" ? std::make_unique<quor::CQuorFileStream>(0, "-")
                  : std::make_unique<quor::CQuorFileStream>(path);
  quor::CQuorUtf8Stream decoded(*file);
  quor::CQuorStream* stream = o.utf8 ? static_cast<quor::CQuorStream*>(&decoded) : file.get();
  Formatter format(o.format, path);
  std::set<int> noSkip;
  scanner.scanStream(stream, noSkip);
  std::string name, bytes;
  std::wstring wide;
  for (;;) {
    if (!scanner.nextToken()) return path + ": the scan failed (a group switch of the table)";
    if (scanner.eos()) break;
    bool read = o.utf8 ? scanner.currentToken(name, wide) : scanner.currentToken(name, bytes);
    if (!read) return path + ": a token the table does not name";
    externalName(name);
    if (!o.skip.empty() && o.skip.count(name) != 0) continue;
    if (o.count) {
      ++counts[name];
      continue;
    }
    if (o.utf8) {
      bytes.clear();
      quor::CQuorUtf8Stream::encode(wide, bytes);
    }
    format.token(sink.buffer(), scanner.getLine(), scanner.getCol(), name, bytes,
                 o.utf8 ? &wide : nullptr);
    sink.maybeWrite();
  }
  if (file->failed()) return path + ": " + file->getError();
  if (file->endedAtNul())
    return path + ": NUL byte at offset " + std::to_string(file->offset()) +
           "; the rest of the file is not scanned";
  return std::string();
}

// Ends the process when memory runs out where the order of the output cannot
// be kept, as main() would, rather than let the exception end it.
[[noreturn]] void outOfMemory() {
  std::fflush(stdout);
  std::fputs("QuorScan: out of memory\n", stderr);
  std::_Exit(kUnusable);
}

// table: this thread's copy of the loaded table, null when there was no
// memory for it.
void worker(Job& job, const quor::CQuorScanner* table) noexcept {
  // The output buffer of every file this thread scans, made before the start
  // so that the thread's heap is made while no thread scans yet.
  const size_t kBuffer = ChunkPool::kChunk + ChunkPool::kChunk / 4;
  std::string out;
  try {
    out.reserve(kBuffer);
  } catch (...) {
  }
  job.awaitBegin();
  try {
    // --count: the tokens of every file this thread scans. Sums do not
    // depend on the order of the files, so no file keeps counts of its own.
    Counts counts;
    for (;;) {
      bool early = false;
      size_t i = job.order.start(early);
      if (i == OrderedOutput::kNone) break;
      const std::string& path = job.o.files[i];
      Sink sink(job.order, i, out);
      Finished f(job.order.pool);
      try {
        if (table == nullptr) throw std::bad_alloc();
        f.problem = scanFile(job.o, *table, path, sink, counts);
      } catch (...) {
        f.problem = path + ": out of memory";
      }
      if (!sink.take(f) && f.problem.empty()) f.problem = path + ": out of memory";
      job.order.finish(i, early, std::move(f));
      if (out.capacity() > 4 * kBuffer) std::string().swap(out);  // after a very long token
    }
    job.addCounts(counts);
  } catch (...) {
    outOfMemory();
  }
}

// Each thread scans with a copy of the table of its own (a scanner is used by
// one thread at a time), made here before the thread starts: made in each
// new thread under a lock, the copies kept the last threads waiting for the
// first allocations of all the others (traced: the fifteenth thread began
// 15 to 30 ms late). This thread scans too.
bool scanFiles(const Options& o, const quor::CQuorScanner& scanner, Counts& counts) {
  unsigned threads = std::max<size_t>(1, std::min<size_t>(o.jobs, o.files.size()));
  Job job(o, threads);
  std::vector<std::unique_ptr<quor::CQuorScanner>> tables(threads);
  for (auto& t : tables) {
    try {
      t = std::make_unique<quor::CQuorScanner>(scanner);
    } catch (...) {
    }
  }
  std::vector<std::thread> pool;
  try {
    pool.reserve(threads);
    for (unsigned t = 1; t < threads; ++t)
      pool.emplace_back(worker, std::ref(job), tables[t].get());
  } catch (...) {
    // Fewer threads than asked for: the ones there take every file.
  }
  job.begin();
  size_t running = pool.size() + 1;
  if (running > 1 && o.files.size() > running) {
    // While the others begin, this thread finds the sizes of the files.
    try {
      std::vector<long long> sizes(o.files.size(), -1);
      for (size_t i = 0; i < o.files.size(); ++i) {
        std::error_code error;
        if (o.files[i] == "-") continue;
        auto size = std::filesystem::file_size(o.files[i], error);
        if (!error) sizes[i] = static_cast<long long>(size);
      }
      job.order.setSizes(sizes, running);
    } catch (...) {
      // Without sizes the files start in order.
    }
  }
  worker(job, tables[0].get());
  for (std::thread& t : pool) t.join();
  counts.swap(job.counts);
  return !job.order.failed;
}

// --count: the most frequent first, then by name.
void printCounts(const Options& o, const Counts& counts) {
  std::vector<std::pair<std::string, long>> rows(counts.begin(), counts.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  std::wstring scratch;
  for (const auto& r : rows) {
    if (o.format == Format::Tsv) {
      appendTsv(out, r.first);
      out += '\t';
      appendNumber(out, r.second);
      out += '\n';
    } else {
      out += "{\"token\":";
      decodeInto(r.first, scratch);
      appendJson(out, scratch);
      out += ",\"count\":";
      appendNumber(out, r.second);
      out += "}\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

int run(int argc, char** argv) {
  Options o;
  if (!parseArgs(argc, argv, o)) return kUnusable;
  if (o.done) return kOk;
  quor::CQuorScanner scanner(o.lookahead);
  if (!loadScanner(o, scanner)) return kUnusable;
  if (!checkSkipNames(o, scanner)) return kUnusable;
  Counts counts;
  bool whole = scanFiles(o, scanner, counts);
  if (o.count) printCounts(o, counts);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "QuorScan: standard output: write error\n");
    return kFileFailed;
  }
  return whole ? kOk : kFileFailed;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Every file gets a copy of the table, whose byte rows take 1 KiB a state;
  // by default the C library maps and unmaps large blocks each time, and the
  // unmapping stops every thread of the process. Keep them in the heap
  // instead, and let each thread's heap grow 16 MiB at a time rather than
  // 128 KiB: each growth changes the process's mappings, and the other
  // threads' page faults wait meanwhile (-j 15 over the benchmark's headers:
  // 660 changes instead of 46, and a median of 77 ms instead of 48).
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  try {
    return run(argc, argv);
  } catch (...) {
    std::fprintf(stderr, "QuorScan: out of memory\n");
    return kUnusable;
  }
}
