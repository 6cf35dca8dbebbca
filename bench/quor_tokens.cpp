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

// Token numbers by name. The names are found by length first: few names
// share one, so a lookup is one or two short compares.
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
        if (name.size() >= byLength.size()) byLength.resize(name.size() + 1);
        byLength[name.size()].push_back({name, (g > 0 ? g : 0) * 65536 + i});
      }
    }
    return true;
  }
  // The number of the token named name, or -1.
  int find(const std::string& name) const {
    if (name.size() >= byLength.size()) return -1;
    for (const Entry& e : byLength[name.size()])
      if (e.name == name) return e.number;
    return -1;
  }

 private:
  struct Entry {
    std::string name;
    int number;
  };
  std::vector<std::vector<Entry>> byLength;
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
