// Test support: the tables and texts the tests of saved, resumed and
// pushed scans share, and a token as they compare it.

#ifndef QUOR_TESTS_SCAN_CASES_H
#define QUOR_TESTS_SCAN_CASES_H

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "TableBuilder.h"
#include "TestFiles.h"

namespace quortest {

// A token as the queries that copy nothing give it; narrow text widened.
// length: tokenLength(), which counts the skipped characters inside the
// token that its text leaves out; -1 where a test does not record it.
struct TokenSeen {
  short number, group;
  std::wstring text;
  long line, col, offset;
  long length = -1;
  bool operator==(const TokenSeen& o) const {
    return number == o.number && group == o.group && text == o.text && line == o.line &&
           col == o.col && offset == o.offset && length == o.length;
  }
};

inline std::ostream& operator<<(std::ostream& os, const TokenSeen& t) {
  std::string text;
  for (wchar_t c : t.text) text += c < 128 ? static_cast<char>(c) : '?';
  return os << t.number << "/" << t.group << " '" << text << "' " << t.line << ":" << t.col << " @"
            << t.offset << " +" << t.length;
}

// Texts of pieces of sample and single characters of it.
inline std::vector<std::string> textsFrom(const std::string& sample, unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string t;
    for (int k = static_cast<int>(rng() % 10); k > 0; --k) {
      if (rng() % 3 == 0)
        t += sample[rng() % sample.size()];
      else
        t += sample.substr(rng() % sample.size(), rng() % 12);
    }
    texts.push_back(t);
  }
  return texts;
}

inline std::string group(const std::string& name, const std::vector<TokenDef>& tokens,
                         const std::string& rest) {
  return "Group\n" + scannerText(name, tokens) + rest;
}

// Every feature the state carries: group 0 opens a pattern ("<<" and
// capitals, the symbol) into group 1, saving group 0 on the stack; ")"
// returns from it. Group 1 has a nested comment (a Dyck token), a quotient
// "key=" giving back its "=", a number that lookahead finds by falling back
// from "12..", a folded token and capitals that close the pattern.
inline const std::string kFeatures =
    "Name=features\n Own\n" +
    group("code",
          {{"U0", ""},
           {"Ide", "[a-z]+"},
           {"Here@000065.xx090", "<<[A-Z]+", kPat | kStack},
           {"Pop", "\\)", kStack},
           {"Blank", "[ \n]+", kIgnore}},
          "Switch\n-1\n-1\n1\n-1\n-1\n") +
    group("body",
          {{"U1", ""},
           {"Word", "[a-z]+", kPat},
           {"Key@034061", "[a-z]+="},
           {"Eq", "="},
           {"Num", "[0-9]+"},
           {"Ver", "[0-9]+\\.\\.[0-9]+"},
           {"Dot", "\\."},
           {"Up", "[A-Z]+", kPat},
           {"Comment", "\\(\\*"},
           {"Blank", "[ \n]+", kIgnore},
           {"Fold", "#[A-Za-z]+", kCase}},
          "Switch\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\nDyckToken\n8\nDyck\n" +
              scannerText("brackets", {{"u", ""}, {"open", "\\(\\*"}, {"close", "\\*\\)"}}));

// A text that meets every feature of kFeatures: a pattern opened and
// closed twice, a fallback, a folded token, a nested comment, a quotient
// and an unterminated comment at the end.
inline const std::string kFeatureSample =
    "x <<END\n12.#.x (* a (* b *) *) key=v #AbC a b ENDING\n) <<EOT\nEOT\n) y (* ";

// A random table of a few tokens over "ab-> \n", some ignored, folded or a
// quotient, so that fallbacks and give-backs meet token boundaries; with
// multiLine, also tokens that span lines. Its classes cover codes up to
// maxCode (see scannerText()).
inline std::string randomTable(std::mt19937& rng, bool multiLine = false, long maxCode = 0x10FFFF) {
  static const char* const kPatterns[] = {"a",  "b+",     "ab",     "[ab]*b", "a+->",    "-",
                                          "->", "[ \n]+", "b[ab]a", "a-*",    "A[aB]+",  " ",
                                          "-[^-]*-", "a\n*b"};
  const size_t patterns = multiLine ? 14 : 12;
  std::vector<TokenDef> defs{{"U", ""}};
  for (int i = 1 + static_cast<int>(rng() % 6); i > 0; --i) {
    std::string name = "T" + std::to_string(defs.size());
    const unsigned kind = rng() % 8;
    if (kind == 0) name += "@034062";  // gives back a trailing ">"
    if (kind == 1) name += "@039098";  // gives back trailing "b"s
    defs.push_back({name, kPatterns[rng() % patterns],
                    kind == 2   ? kIgnore
                    : kind == 3 ? kCase
                                : 0u});
  }
  return scannerText("random", defs, maxCode);
}

// An example with its compiled table: the table's path and text, its
// sample's text, and whether its driver arguments ask for UTF-8.
struct BuiltExample {
  std::string path, table, sample;
  bool utf8;
};

// Every example under examples (the sources) whose table the build made
// under built; an example without a sample is a failure of the test.
inline std::vector<BuiltExample> builtExamples(const std::string& examples,
                                               const std::string& built) {
  namespace fs = std::filesystem;
  std::vector<BuiltExample> out;
  for (const fs::directory_entry& dir : fs::directory_iterator(examples)) {
    const std::string name = dir.path().filename().string();
    const fs::path table = fs::path(built) / name / (name + ".ltbl");
    if (!dir.is_directory() || !fs::exists(table)) continue;
    std::string sample;
    for (const fs::directory_entry& f : fs::directory_iterator(dir.path()))
      if (f.path().filename().string().rfind("sample.", 0) == 0) sample = readFile(f.path().string());
    if (sample.empty()) {
      ADD_FAILURE() << dir.path() << " has no sample";
      continue;
    }
    const bool utf8 = readFile((dir.path() / "args").string()).find("--utf8") != std::string::npos;
    out.push_back({table.string(), readFile(table.string()), sample, utf8});
  }
  return out;
}

}  // namespace quortest

#endif
