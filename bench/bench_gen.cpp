// Inputs of the speed comparison, each made the same way on every run:
//
//   bench_gen corpus DIR OUT BYTES    C and C++ headers under DIR, in one file
//   bench_gen nested OUT BYTES        nested comments for nested.rules
//   bench_gen keywords N OUT          N keywords and identifiers, a rules file
//   bench_gen switch N OUT            the same in a code group, with a
//                                     string group entered by '"'
//   bench_gen strings OUT BYTES N     short string literals for "switch N"
//   bench_gen pycorpus OUT BYTES DIR...  Python files under the DIRs, in one file
//   bench_gen class NAME TABLE        the characters that leave state 0 of
//                                     TABLE, as a class NAME for re2c
//
// "nested" and "strings" print on standard output the tally line
// (bench_common.h) that scanning their text must give: the generator knows
// every token it wrote.

#include "bench_common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fixed linear congruential sequence: the same text on every machine.
struct Random {
  uint32_t seed = 12345;
  uint32_t below(uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  }
};

bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "%s: cannot write\n", path.c_str());
  return ok;
}

// A C or C++ header by its name: a header suffix, or none at all (the C++
// library's <vector> and the like).
bool isHeaderName(const fs::path& p) {
  static const char* const suffixes[] = {".h", ".hh", ".hpp", ".hxx", ".tcc"};
  std::string ext = p.extension().string();
  if (ext.empty()) return true;
  return std::any_of(std::begin(suffixes), std::end(suffixes),
                     [&](const char* s) { return ext == s; });
}

// Regular files only (no links followed), sorted by path byte by byte,
// files holding a NUL byte or any byte above 0x7F left out, concatenated and
// cut to bytes. ASCII only, so that the UTF-8 stream reads the same
// characters as the narrow one and every program prints the same line.
bool makeCorpus(const std::string& dir, const std::string& out, size_t bytes) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->symlink_status(ec).type() == fs::file_type::regular && isHeaderName(it->path()))
      paths.push_back(it->path().string());
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
  }
  std::sort(paths.begin(), paths.end());  // std::string compares bytes as unsigned
  std::string corpus, text;
  size_t used = 0;
  for (const std::string& p : paths) {
    if (corpus.size() >= bytes) break;
    if (!readWhole(p.c_str(), text)) return false;
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return c == '\0' || static_cast<unsigned char>(c) > 0x7F; }))
      continue;
    corpus += text;
    ++used;
  }
  if (corpus.size() < bytes) {
    std::fprintf(stderr, "%s: only %zu bytes of headers\n", dir.c_str(), corpus.size());
    return false;
  }
  corpus.resize(bytes);
  std::fprintf(stderr, "corpus: %zu of %zu headers, %zu bytes\n", used, paths.size(), bytes);
  return writeFile(out, corpus);
}

// True when text is well-formed UTF-8: no overlong form, no surrogate, nothing
// above 0x10FFFF, no sequence cut short.
bool wellFormedUtf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned c = *p++;
    if (c < 0x80) continue;
    unsigned n, lo = 0x80, hi = 0xBF;  // continuation bytes, and the first one's bounds
    if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 2, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else
      return false;
    if (static_cast<size_t>(end - p) < n || *p < lo || *p > hi) return false;
    for (unsigned k = 1; k < n; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += n;
  }
  return true;
}

// The files named *.py under the dirs, regular files only (no links
// followed), sorted by path byte by byte, files holding a NUL byte or
// malformed UTF-8 left out (Python reads its source as UTF-8; a peer over
// code points cannot take malformed bytes as the runtime's decoder does),
// concatenated whole while they fit in bytes. Fails below a quarter of it.
bool makePythonCorpus(const std::vector<std::string>& dirs, const std::string& out, size_t bytes) {
  std::vector<std::string> paths;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->symlink_status(ec).type() == fs::file_type::regular && it->path().extension() == ".py")
        paths.push_back(it->path().string());
    if (ec) {
      std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
      return false;
    }
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::string corpus, text;
  size_t used = 0, nonAscii = 0, bytesAbove = 0;
  for (const std::string& p : paths) {
    if (!readWhole(p.c_str(), text)) return false;
    if (text.find('\0') != std::string::npos || !wellFormedUtf8(text)) continue;
    if (corpus.size() + text.size() > bytes) break;
    const size_t above = static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }));
    nonAscii += above > 0;
    bytesAbove += above;
    corpus += text;
    ++used;
  }
  if (corpus.size() < bytes / 4) {
    std::fprintf(stderr, "only %zu bytes of Python files\n", corpus.size());
    return false;
  }
  std::fprintf(stderr, "corpus: %zu of %zu Python files, %zu bytes, %zu files with %zu bytes above 0x7F\n",
               used, paths.size(), corpus.size(), nonAscii, bytesAbove);
  return writeFile(out, corpus);
}

// Prints "name = [...];" for re2c: the code points on which state 0 of the
// table text moves, from its edge list (highest bound first, each edge
// covering its bound up to the bound before it).
bool printClass(const std::string& name, const std::string& path) {
  std::string table;
  if (!readWhole(path.c_str(), table)) return false;
  std::vector<long> staEdg, edgeC, edgeS;
  std::vector<long>* section = nullptr;
  size_t at = 0;
  while (at < table.size()) {
    size_t eol = table.find('\n', at);
    if (eol == std::string::npos) eol = table.size();
    const std::string line = table.substr(at, eol - at);
    at = eol + 1;
    if (line.empty() || line[0] == '#' || line.find("Name=") != std::string::npos) continue;
    if (line[0] == '-' || (line[0] >= '0' && line[0] <= '9')) {
      if (section != nullptr) section->push_back(std::strtol(line.c_str(), nullptr, 10));
    } else if (line[0] != ' ' && line[0] != '\t') {
      section = line == "StaEdg" ? &staEdg : line == "EdgeC" ? &edgeC : line == "EdgeS" ? &edgeS : nullptr;
    }
  }
  if (staEdg.empty() || edgeC.size() != edgeS.size()) {
    std::fprintf(stderr, "%s: no automaton\n", path.c_str());
    return false;
  }
  std::vector<std::pair<long, long>> ranges;  // rising
  long above = 0x110000;
  for (size_t e = static_cast<size_t>(staEdg[0]); e < edgeC.size(); ++e) {
    if (edgeS[e] != 0 && edgeC[e] < above) ranges.emplace_back(edgeC[e], above - 1);
    above = edgeC[e];
    if (above <= 1) break;
  }
  std::reverse(ranges.begin(), ranges.end());
  if (ranges.empty()) {
    std::fprintf(stderr, "%s: state 0 moves on nothing\n", path.c_str());
    return false;
  }
  // A class per line, the lines joined by '|': re2c's classes end at the line.
  std::string out = name + " = [";
  size_t lineStart = 0;
  char buf[32];
  for (const auto& r : ranges) {
    if (r.first == r.second)
      std::snprintf(buf, sizeof buf, "\\U%08lX", r.first);
    else
      std::snprintf(buf, sizeof buf, "\\U%08lX-\\U%08lX", r.first, r.second);
    if (out.size() - lineStart > 72) {
      out += "]\n  | [";
      lineStart = out.size() - 5;
    }
    out += buf;
  }
  out += "];\n";
  std::fputs(out.c_str(), stdout);
  return true;
}

std::string word(Random& r, uint32_t minLen, uint32_t maxLen) {
  std::string w;
  for (uint32_t n = minLen + r.below(maxLen - minLen + 1); n > 0; --n) w += char('a' + r.below(26));
  return w;
}

// One comment of nested.rules, nesting further down to depth levels.
void nestedComment(Random& r, int depth, std::string& text) {
  text += "/*";
  for (uint32_t n = 2 + r.below(6); n > 0; --n) {
    text += r.below(8) == 0 ? '\n' : ' ';
    if (depth > 1 && r.below(3) == 0)
      nestedComment(r, depth - 1, text);
    else
      text += word(r, 1, 8);
  }
  text += " */";
}

// Token numbers of nested.rules.
const int kIdent = 1, kNumber = 2, kComment = 3, kPunct = 4;

bool makeNested(const std::string& out, size_t bytes) {
  Random r;
  Tally tally;
  std::string text, comment;
  while (text.size() < bytes) {
    if (r.below(4) != 0) {  // most of the text is comments
      comment.clear();
      nestedComment(r, 1 + static_cast<int>(r.below(8)), comment);
      text += comment;
      tally.add(kComment, comment.size());
    } else if (r.below(3) == 0) {
      text += char('0' + r.below(10));
      tally.add(kNumber, 1);
    } else if (r.below(2) == 0) {
      text += "-+=;,.(){}"[r.below(10)];
      tally.add(kPunct, 1);
    } else {
      std::string w = word(r, 1, 10);
      text += w;
      tally.add(kIdent, w.size());
    }
    text += r.below(10) == 0 ? '\n' : ' ';
  }
  tally.print();
  return writeFile(out, text);
}

// n distinct keywords of 4 to 9 letters.
std::vector<std::string> keywords(size_t n) {
  Random r;
  std::set<std::string> seen;
  std::vector<std::string> words;
  while (words.size() < n) {
    std::string w = word(r, 4, 9);
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

// Token numbers of the "switch" rules: group 0 has the keywords, Ident,
// Open and Blank; group 1 (numbered from 65536 on) Text and Close.
bool makeKeywordRules(size_t n, const std::string& out, bool withStrings) {
  std::string rules = "%language keywords\n";
  if (withStrings) rules += "%group code\n";
  std::vector<std::string> words = keywords(n);
  for (size_t k = 0; k < words.size(); ++k) rules += "K" + std::to_string(k) + " " + words[k] + "\n";
  rules += "Ident [a-z_][a-z0-9_]*\n";
  if (withStrings) rules += "Open \\\" goto string\n";
  rules += "Blank [\\ \\n]+ ignore\n";
  if (withStrings) rules += "%group string\n%unknown StrUnknown\nText [^\"\\n]+\nClose \\\" goto code\n";
  return writeFile(out, rules);
}

// Literals of one or two letters, each followed by a blank: two group
// switches per 4 or 5 bytes. n is the keyword count of the rules scanned.
bool makeStrings(const std::string& out, size_t bytes, size_t n) {
  Random r;
  Tally tally;
  std::string text;
  while (text.size() < bytes) {
    std::string w = word(r, 1, 2);
    text += '"' + w + '"' + (r.below(16) == 0 ? '\n' : ' ');
    tally.add(n + 2, 1);      // Open
    tally.add(65536 + 1, w.size());  // Text
    tally.add(65536 + 2, 1);  // Close
  }
  tally.print();
  return writeFile(out, text);
}

bool number(const char* s, size_t& n) {
  char* end;
  unsigned long long v = std::strtoull(s, &end, 10);
  n = static_cast<size_t>(v);
  return *s != '\0' && *end == '\0';
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_gen corpus DIR OUT BYTES | nested OUT BYTES | keywords N OUT |"
               " switch N OUT | strings OUT BYTES N | pycorpus OUT BYTES DIR... |"
               " class NAME TABLE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  size_t n = 0, bytes = 0;
  if (what == "corpus" && argc == 5 && number(argv[4], bytes))
    return makeCorpus(argv[2], argv[3], bytes) ? 0 : 1;
  if (what == "nested" && argc == 4 && number(argv[3], bytes))
    return makeNested(argv[2], bytes) ? 0 : 1;
  if ((what == "keywords" || what == "switch") && argc == 4 && number(argv[2], n))
    return makeKeywordRules(n, argv[3], what == "switch") ? 0 : 1;
  if (what == "strings" && argc == 5 && number(argv[3], bytes) && number(argv[4], n))
    return makeStrings(argv[2], bytes, n) ? 0 : 1;
  if (what == "pycorpus" && argc >= 5 && number(argv[3], bytes))
    return makePythonCorpus(std::vector<std::string>(argv + 4, argv + argc), argv[2], bytes) ? 0 : 1;
  if (what == "class" && argc == 4) return printClass(argv[2], argv[3]) ? 0 : 1;
  return usage();
}
