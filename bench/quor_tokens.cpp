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

#include <set>
#include <vector>

namespace {

// Token numbers by name: a table indexed by a cheap hash of the name (its
// length and its first and last bytes), each slot holding the names that hash
// there, so a lookup is one short compare whatever the number of tokens, as a
// careful application would do it.
class TokenNumbers {
 public:
  // False, with a message, when two tokens share a name.
  bool load(quor::CQuorScanner& scanner) {
    short groups = scanner.getGroups();
    for (short g = groups > 0 ? 0 : -1; g < (groups > 0 ? groups : 0); ++g) {
      short n = scanner.getTokens(g);
      for (short i = 0; i < n; ++i) {
        std::string name = scanner.getTokenID(i, g);
        if (find(name) >= 0) {
          std::fprintf(stderr, "token name %s is in the table twice\n", name.c_str());
          return false;
        }
        slots[slot(name)].push_back({name, (g > 0 ? g : 0) * 65536 + i});
      }
    }
    return true;
  }
  // The number of the token named name, or -1.
  int find(const std::string& name) const {
    for (const Entry& e : slots[slot(name)])
      if (e.name == name) return e.number;
    return -1;
  }

 private:
  static const size_t kSlots = 4096;
  static size_t slot(const std::string& name) {
    if (name.empty()) return 0;
    size_t h = name.size() * 131 + static_cast<unsigned char>(name.front()) * 31 +
               static_cast<unsigned char>(name.back());
    if (name.size() > 2) h = h * 7 + static_cast<unsigned char>(name[name.size() / 2]);
    return h % kSlots;
  }
  struct Entry {
    std::string name;
    int number;
  };
  std::vector<std::vector<Entry>> slots = std::vector<std::vector<Entry>>(kSlots);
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
