// The runtime's program of the speed comparison: scans a file with a table
// the way an application does (the text moved into a CQuorStringStream,
// nextToken, then currentToken for every token, strings declared outside the
// loop) and prints the tally line of bench_common.h.
//
//   quor_tokens TABLE INPUT [--lookahead]
//
// A token's number is its place in its group's name list plus the group
// number times 65536 (more than a group's 32767 tokens), so a table without
// groups, and group 0, number their tokens as their rules file does.

#include <quor/QuorScanner.h>

#include "bench_common.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Token numbers by name: an open-addressed table indexed by a cheap hash of
// the name (its length and its first, middle and last bytes), so a lookup is
// one hash and one short compare whatever the number of tokens, as a careful
// application would do it.
class TokenNumbers {
 public:
  // False, with a message, when two tokens share a name.
  bool load(quor::CQuorScanner& scanner) {
    short groups = scanner.getGroups();
    for (short g = groups > 0 ? 0 : -1; g < (groups > 0 ? groups : 0); ++g) {
      short n = scanner.getTokens(g);
      for (short i = 0; i < n; ++i) names.push_back({scanner.getTokenID(i, g), (g > 0 ? g : 0) * 65536 + i});
    }
    size_t size = 64;
    while (size < 2 * names.size()) size *= 2;
    slots.assign(size, -1);
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string& name = names[k].name;
      if (find(name) >= 0) {
        std::fprintf(stderr, "token name %s is in the table twice\n", name.c_str());
        return false;
      }
      size_t h = hash(name) & (slots.size() - 1);
      while (slots[h] >= 0) h = (h + 1) & (slots.size() - 1);
      slots[h] = static_cast<int>(k);
    }
    return true;
  }
  // The number of the token named name, or -1.
  int find(const std::string& name) const {
    const size_t mask = slots.size() - 1;
    for (size_t h = hash(name) & mask; slots[h] >= 0; h = (h + 1) & mask) {
      const Entry& e = names[static_cast<size_t>(slots[h])];
      if (equal(e.name, name)) return e.number;
    }
    return -1;
  }

 private:
  static size_t hash(const std::string& name) {
    const size_t n = name.size();
    if (n == 0) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name.data());
    return n * 33 + s[0] * 9 + s[n - 1] * 3 + s[n / 2];
  }
  // Names are mostly under 16 bytes: compared as two words that may
  // overlap, without a library call.
  static bool equal(const std::string& a, const std::string& b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8 && n <= 16) return word<uint64_t>(x, y, 0) && word<uint64_t>(x, y, n - 8);
    if (n >= 4 && n < 8) return word<uint32_t>(x, y, 0) && word<uint32_t>(x, y, n - 4);
    return std::memcmp(x, y, n) == 0;
  }
  template <class Word>
  static bool word(const char* x, const char* y, size_t at) {
    Word u, v;
    std::memcpy(&u, x + at, sizeof u);
    std::memcpy(&v, y + at, sizeof v);
    return u == v;
  }
  struct Entry {
    std::string name;
    int number;
  };
  std::vector<Entry> names;
  std::vector<int> slots;  // index into names, -1 for none
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TABLE INPUT [--lookahead]\n", argv[0]);
    return 2;
  }
  bool lookahead = argc > 3 && std::string(argv[3]) == "--lookahead";
  quor::CQuorScanner scanner(lookahead);
  TokenNumbers numbers;
  if (!scanner.loadTableFile(argv[1]) || !numbers.load(scanner)) return 1;
  std::string text;
  if (!readWhole(argv[2], text)) return 1;
  quor::CQuorStringStream stream(std::move(text));
  std::set<int> skip;
  scanner.scanStream(&stream, skip);
  Tally tally;
  std::string name, value;
  while (scanner.nextToken()) {
    if (scanner.eos()) {
      tally.print();
      return 0;
    }
    if (!scanner.currentToken(name, value)) {
      std::fprintf(stderr, "currentToken failed after %llu tokens\n",
                   static_cast<unsigned long long>(tally.tokens));
      return 1;
    }
    int t = numbers.find(name);
    if (t < 0) {
      std::fprintf(stderr, "token %s has no number\n", name.c_str());
      return 1;
    }
    tally.add(static_cast<uint64_t>(t), value.size());
  }
  std::fprintf(stderr, "nextToken failed after %llu tokens\n",
               static_cast<unsigned long long>(tally.tokens));
  return 1;
}
