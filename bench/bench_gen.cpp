// Inputs of the speed comparison, each made the same way on every run:
//
//   bench_gen corpus DIR OUT BYTES    C and C++ headers under DIR, in one file
//   bench_gen nested OUT BYTES        nested comments for nested.rules
//   bench_gen keywords N OUT          N keywords and identifiers, a rules file
//   bench_gen switch N OUT            the same in a code group, with a
//                                     string group entered by '"'
//   bench_gen strings OUT BYTES N     short string literals for "switch N"
//
// "nested" and "strings" print on standard output the tally line
// (bench_common.h) that scanning their text must give: the generator knows
// every token it wrote.

#include "bench_common.h"

#include <algorithm>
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
               " switch N OUT | strings OUT BYTES N\n");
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
  return usage();
}
