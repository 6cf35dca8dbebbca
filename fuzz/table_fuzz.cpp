// Fuzzes the loader and the engine with arbitrary table text. Whatever the
// load answers, the scanner is scanned: a failed load keeps the lines it
// applied, so this also walks tables that were never validated.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include <quor/QuorScanner.h>

namespace {

const char kFixedText[] = "x1 = (42 + y) * 7\n\"s\\\"t\" (* a (* b *) *) <<END\nEND\n\xE9\x01\xFF";

void scanToEnd(quor::CQuorScanner& scanner, const std::string& text, std::set<int>& skip) {
  quor::CQuorStringStream stream(text);
  scanner.scanStream(&stream, skip);
  std::string name, value;
  // Every token consumes a character or is the end of the stream; the bound
  // only keeps a fault from turning into a hang.
  for (size_t n = 0; n <= text.size() + 2 && scanner.nextToken(); ++n) {
    scanner.currentToken(name, value);
    scanner.getLine();
    scanner.getCol();
    if (scanner.eos()) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string table(reinterpret_cast<const char*>(data), size);
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner scanner(lookahead);
    scanner.loadTableString(table);
    std::set<int> skip;
    scanToEnd(scanner, kFixedText, skip);
    skip = {' ', '\n'};
    scanToEnd(scanner, table, skip);
  }
  return 0;
}
