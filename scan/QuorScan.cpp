// QuorScan: a tokenizer command. Loads a scanner table, or compiles a rules
// file in memory, scans each file (or standard input) through a file stream
// (a UTF-8 stream with --utf8) and writes one token a line as TSV or JSON
// Lines, or a count per token. main() is the list of steps; each step prints
// its own message.
//
// Exit status (the largest that applies): 0 when every file was scanned
// whole, 1 when a file could not be read to its end, 3 when the table stopped
// the scan of a file (a group switch it cannot make); each message names its
// file and the other files are still scanned. 2 for a usage error, a table
// or rules file that cannot be used, or no memory; 4 when standard output
// cannot be written. The man page, man/QuorScan.1, says the same.
//
// The scan of the files on threads, with their output kept in the order of
// the files, is in QuorScanJobs.cpp.

#include "QuorScanJobs.h"
#include "QuorToolSupport.h"

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>
#include <quor/QuorVersion.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quor::scan {
namespace {

const char* kUsage =
    "usage: QuorScan [options] TABLE_OR_RULES [FILE...]\n"
    "Scans each FILE (none, or '-': standard input) with the table TABLE (a file\n"
    "named *.ltbl) or the rules file RULES (any other name, compiled in memory)\n"
    "and writes one token a line: file, line, column, token name and text.\n"
    "  --tsv          tab-separated lines (the default); \\ tab, line feed and\n"
    "                 carriage return in a field are written \\\\ \\t \\n \\r\n"
    "  --json         JSON Lines: {\"file\",\"line\",\"column\",\"token\",\"text\"}; in a\n"
    "                 field that is not UTF-8 each stray byte is U+FFFD, and a\n"
    "                 field NAME_base64 after it holds the exact bytes\n"
    "  --offset       add each token's byte offset in its file (from 0) after\n"
    "                 the column: a field in TSV, \"offset\" in JSON\n"
    "  --utf8         decode the files as UTF-8: rules match code points, columns\n"
    "                 count characters, malformed bytes are characters 0xDC80..0xDCFF;\n"
    "                 on by itself for a table for code points (%option codepoints);\n"
    "                 a table over UTF-8 bytes (%option utf8) reads the bytes as they\n"
    "                 are and counts columns in characters, with or without it\n"
    "  --skip NAME    leave out the tokens named NAME (may be repeated)\n"
    "  --count        write the number of tokens of each name instead\n"
    "  --files-from F scan the files named in F ('-': standard input), one a line,\n"
    "                 after any FILE given; totals count them all\n"
    "  -0             the names in F end in NUL bytes, not line feeds\n"
    "  -j N           scan N files at a time (0: one per CPU the process may run\n"
    "                 on); output stays in the order of the files\n"
    "  -L             lookahead mode: fall back to the last accepting position;\n"
    "                 on by itself for a table that needs it (# lookahead: needed)\n"
    "  --exact        lookahead mode off, even for a table that needs it\n"
    "  --help, --version\n"
    "Output is written as it is scanned for the file whose turn it is. On a\n"
    "terminal, standard error shows progress for runs of more than a second.\n"
    "Exit status: 0 all scanned, 1 a file could not be read whole, 2 a usage,\n"
    "table or rules error, 3 the table stopped the scan of a file (a group\n"
    "switch it cannot make), 4 standard output could not be written.\n";

bool usage(const std::string& problem) {
  std::fprintf(stderr, "QuorScan: %s\n%s", problem.c_str(), kUsage);
  return false;
}

bool readJobs(const std::string& text, unsigned& jobs) {
  long n = 0;
  if (!quor::tools::readNumber(text, 0, 1024, n))
    return usage("-j takes a number from 0 to 1024, not '" + text + "'");
  jobs = n != 0 ? static_cast<unsigned>(n) : std::max(1u, std::thread::hardware_concurrency());
  return true;
}

// -j 0, in the forms readJobs() takes.
bool isZero(const std::string& text) {
  return !text.empty() && text.find_first_not_of('0') == std::string::npos;
}

bool parseArgs(int argc, char** argv, Options& o) {
  bool optionsEnd = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      return tools::optionValue(argc, argv, i, into) || usage(a + " needs a value");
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
    } else if (a == "-L" || a == "--exact") {
      o.lookahead = a == "-L" ? 1 : 0;
    } else if (a == "--offset") {
      o.offset = true;
    } else if (a == "-0") {
      o.nulSeparated = true;
    } else if (a == "--files-from") {
      if (!value(o.filesFrom)) return false;
    } else if (a.compare(0, 13, "--files-from=") == 0) {
      o.filesFrom = a.substr(13);
    } else if (a == "--skip") {
      std::string name;
      if (!value(name)) return false;
      o.skip.insert(name);
    } else if (a.compare(0, 7, "--skip=") == 0) {
      o.skip.insert(a.substr(7));
    } else if (a == "-j") {
      std::string n;
      if (!value(n) || !readJobs(n, o.jobs)) return false;
      o.jobsPerCpu = isZero(n);
    } else if (a.compare(0, 2, "-j") == 0) {
      if (!readJobs(a.substr(2), o.jobs)) return false;
      o.jobsPerCpu = isZero(a.substr(2));
    } else {
      return usage("unknown option '" + a + "'");
    }
  }
  if (positional.empty()) return usage("no table or rules file given");
  o.table = positional[0];
  o.files.assign(positional.begin() + 1, positional.end());
  if (o.nulSeparated && o.filesFrom.empty()) return usage("-0 needs --files-from");
  if (o.filesFrom == "-" && std::count(o.files.begin(), o.files.end(), "-") != 0)
    return usage("standard input holds the list of files; it cannot be scanned too");
  if (o.files.empty() && o.filesFrom.empty()) o.files.push_back("-");
  return true;
}

// -j 0 asks for one thread per CPU that the process may run on: under
// taskset or a container's CPU set that is fewer than the machine has, and
// more threads than CPUs only take turns and each takes its memory.
unsigned cpusToUse() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// --files-from: the names of the list, each ended by a line feed (or NUL
// with -0; the last may lack it), empty names left out, after the FILE
// arguments. Without -0 a NUL byte in a line is refused: the file opened
// would be the name up to it, and the name written would hold the NUL. A
// list without end is refused at kMaxListBytes rather than read until
// memory runs out, and a name longer than any path at once.
bool readFileList(Options& o) {
  const size_t kMaxListBytes = size_t(1) << 30;
  const size_t kMaxName = 4096;  // PATH_MAX
  const bool fromStdin = o.filesFrom == "-";
  const int fd = fromStdin ? 0 : ::open(o.filesFrom.c_str(), O_RDONLY | O_CLOEXEC);
  auto fail = [&](int err) {
    std::fprintf(stderr, "QuorScan: --files-from %s: %s\n", o.filesFrom.c_str(),
                 std::strerror(err));
    if (fd >= 0 && !fromStdin) ::close(fd);
    return false;
  };
  if (fd < 0) return fail(errno);
  const char end = o.nulSeparated ? '\0' : '\n';
  std::string name;
  size_t total = 0;
  size_t line = 1;  // without -0: the line of the list being read, for the messages
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (total > kMaxListBytes) {
      std::fprintf(stderr, "QuorScan: --files-from %s: larger than %zu bytes\n",
                   o.filesFrom.c_str(), kMaxListBytes);
      if (!fromStdin) ::close(fd);
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[static_cast<size_t>(i)];
      if (c == '\0' && end != '\0') {
        std::fprintf(stderr,
                     "QuorScan: --files-from %s: line %zu holds a NUL byte, which a file "
                     "name cannot (with -0 the names end in NUL bytes)\n",
                     o.filesFrom.c_str(), line);
        if (!fromStdin) ::close(fd);
        return false;
      }
      if (c == '\n') ++line;
      if (c != end) {
        name += c;
        if (name.size() < kMaxName) continue;
        std::fprintf(stderr, "QuorScan: --files-from %s: a name of %zu bytes or more\n",
                     o.filesFrom.c_str(), kMaxName);
        if (!fromStdin) ::close(fd);
        return false;
      } else if (!name.empty()) {
        o.files.push_back(name);
        name.clear();
      }
    }
  }
  if (!name.empty()) o.files.push_back(name);
  if (!fromStdin) ::close(fd);
  return true;
}

bool endsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A table is loaded as it is; rules are compiled first, for code points with
// --utf8. The loader and the compiler say what is wrong; this adds which file.
// Then the table says what it needs (see useTable()).
bool loadTable(Options& o, quor::CQuorScanner& scanner);

// A table for code points (%option codepoints, or edges above the bytes)
// turns on --utf8: scanned byte by byte, it would split every character
// above 0x7F. A table over UTF-8 bytes reads the bytes themselves, so
// --utf8 has nothing to do for it. A table that needs backing up gets
// lookahead mode unless --exact says otherwise.
bool loadScanner(Options& o, quor::CQuorScanner& scanner) {
  if (!loadTable(o, scanner)) return false;
  const int alphabet = scanner.tableAlphabet();
  if (alphabet == quor::SCN_ALPHABET_CodePoints) o.utf8 = true;
  if (alphabet == quor::SCN_ALPHABET_Utf8) o.utf8 = false;
  if (o.lookahead < 0) o.lookahead = scanner.tableNeedsLookahead() ? 1 : 0;
  scanner.setLookahead(o.lookahead == 1);
  return true;
}

bool loadTable(Options& o, quor::CQuorScanner& scanner) {
  if (endsWith(o.table, ".ltbl")) {
    if (scanner.loadTableFile(o.table)) return true;
    std::fprintf(stderr, "QuorScan: %s: not a usable table\n", o.table.c_str());
    return false;
  }
  std::string rules, reason;
  quor::tools::RulesRead read = quor::tools::readRulesFile(o.table, rules, reason);
  if (read == quor::tools::RulesRead::TooLarge) {
    std::fprintf(stderr, "QuorScan: %s: larger than %zu bytes, not a rules file\n",
                 o.table.c_str(), quor::tools::kMaxRulesBytes);
    return false;
  }
  if (read != quor::tools::RulesRead::Ok || rules.find('\0') != std::string::npos) {
    bool ok = read == quor::tools::RulesRead::Ok;
    std::fprintf(stderr, "QuorScan: %s: %s\n", o.table.c_str(),
                 ok ? "NUL byte in the rules file" : reason.c_str());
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

}  // namespace

// A token name without its pattern part.
void externalName(std::string& name) {
  size_t at = name.find(quor::SCN_SEP_TOK_ID_PATTERN);
  if (at != std::string::npos) name.resize(at);
}

namespace {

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

// The bytes TSV escapes, and the letter after the backslash.
struct TsvEscapes {
  char letter[256] = {};
  TsvEscapes() {
    letter[static_cast<unsigned char>('\\')] = '\\';
    letter[static_cast<unsigned char>('\t')] = 't';
    letter[static_cast<unsigned char>('\n')] = 'n';
    letter[static_cast<unsigned char>('\r')] = 'r';
  }
};
const TsvEscapes kTsv;

// Writes field escaped for TSV at p, which has room for twice its size;
// returns the end.
char* putTsv(char* p, const std::string& field) {
  for (char c : field) {
    char letter = kTsv.letter[static_cast<unsigned char>(c)];
    if (letter == 0) {
      *p++ = c;
    } else {
      *p++ = '\\';
      *p++ = letter;
    }
  }
  return p;
}

void appendTsv(std::string& out, const std::string& field) {
  size_t at = out.size();
  out.resize(at + 2 * field.size());
  out.resize(static_cast<size_t>(putTsv(&out[at], field) - out.data()));
}

// A JSON string of code points: escapes where JSON wants them, a surrogate
// escape (a byte that is not UTF-8) as U+FFFD, every other character as
// UTF-8. Runs of characters that need no escape go out through encode().
// True when a surrogate escape was replaced.
//
// The lone surrogate \udcXX written before is valid JSON, but Python's
// encode() raises on it and jq reads U+FFFD; the replacement plus the exact
// bytes beside it (see appendJsonField) loses nothing in either.
bool appendJson(std::string& out, const std::wstring& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  bool replaced = false;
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
    } else if (escaped) {
      out += kReplacement;
      replaced = true;
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
  }
  flush(text.size());
  out += '"';
  return replaced;
}

void appendBase64(std::string& out, const std::string& bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out += '"';
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  out += '"';
}

// The code points of bytes, decoded as --utf8 decodes files.
void decodeInto(const std::string& bytes, std::wstring& text) {
  quor::CQuorUtf8Stream d(bytes);
  text.clear();
  for (int c; (c = d.sgetc()) != 0;) text += static_cast<wchar_t>(c);
}

}  // namespace

void appendJsonField(std::string& out, const char* key, const std::string& bytes,
                     const std::wstring* wide, std::wstring& scratch, bool first) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
  if (wide == nullptr) {
    decodeInto(bytes, scratch);
    wide = &scratch;
  }
  if (!appendJson(out, *wide)) return;
  out += ",\"";
  out += key;
  out += "_base64\":";
  appendBase64(out, bytes);
}

Formatter::Formatter(Format format, bool offset, const std::string& file)
    : format(format), offset(offset) {
  if (format == Format::Tsv) {
    appendTsv(fileField, file);
  } else {
    appendJsonField(fileField, "file", file, nullptr, scratch, true);
  }
}

void Formatter::token(std::string& out, long line, long col, long long at,
                      const std::string& name, const std::string& bytes,
                      const std::wstring* wide) {
  if (format == Format::Tsv) {
    // The line is written in one piece into room made for the longest it
    // can be: appended field by field, the appends took half the
    // instructions of a run.
    const size_t kNumber = 24;
    const size_t end = out.size();
    out.resize(end + fileField.size() + 3 * kNumber + 2 * (name.size() + bytes.size()) + 5);
    char* p = &out[end];
    p = std::copy(fileField.begin(), fileField.end(), p);
    *p++ = '\t';
    p = std::to_chars(p, p + kNumber, line).ptr;
    *p++ = '\t';
    p = std::to_chars(p, p + kNumber, col).ptr;
    *p++ = '\t';
    if (offset) {
      p = std::to_chars(p, p + kNumber, at).ptr;
      *p++ = '\t';
    }
    p = putTsv(p, name);
    *p++ = '\t';
    p = putTsv(p, bytes);
    *p++ = '\n';
    out.resize(static_cast<size_t>(p - out.data()));
    return;
  }
  out += '{';
  out += fileField;
  out += ",\"line\":";
  appendNumber(out, line);
  out += ",\"column\":";
  appendNumber(out, col);
  if (offset) {
    out += ",\"offset\":";
    appendNumber(out, static_cast<long>(at));
  }
  appendJsonField(out, "token", name, nullptr, scratch);
  appendJsonField(out, "text", bytes, wide, scratch);
  out += "}\n";
}

namespace {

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
      out += '{';
      appendJsonField(out, "token", r.first, nullptr, scratch, true);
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
  if (o.jobsPerCpu) o.jobs = cpusToUse();
  if (!o.filesFrom.empty() && !readFileList(o)) return kUnusable;
  quor::CQuorScanner scanner(false);
  if (!loadScanner(o, scanner)) return kUnusable;
  if (!checkSkipNames(o, scanner)) return kUnusable;
  Counts counts;
  int status = scanFiles(o, scanner, counts);
  if (o.count) printCounts(o, counts);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "QuorScan: standard output: write error\n");
    return kWriteFailed;
  }
  return status;
}

}  // namespace
}  // namespace quor::scan

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Large blocks (the slabs of output held for its turn, a long token's
  // text) would by default be mapped and unmapped each time, and the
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
    return quor::scan::run(argc, argv);
  } catch (...) {
    std::fprintf(stderr, "QuorScan: out of memory\n");
    return quor::scan::kUnusable;
  }
}
