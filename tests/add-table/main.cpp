// Scans a fixed text with the table the build compiled from words.rules;
// prints one "name:text" per token, blank-separated.
#include <quor/QuorScanner.h>

#include <cstdio>
#include <set>

int main() {
  quor::CQuorScanner scanner(false);
  if (!scanner.loadTableFile(TABLE)) return 1;
  quor::CQuorStringStream stream("Hello 42 World");
  std::set<int> skip;
  scanner.scanStream(&stream, skip);
  while (scanner.nextToken() && !scanner.eos()) {
    std::string name, text;
    if (!scanner.currentToken(name, text)) return 1;
    std::printf("%s:%s ", name.c_str(), text.c_str());
  }
  std::printf("\n");
  return scanner.eos() ? 0 : 1;
}
