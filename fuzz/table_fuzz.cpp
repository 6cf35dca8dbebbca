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

// A derived scanner takes the general walk, a plain one the fast walk and
// its memory of failed walks: on any table, loaded or not, they must agree.
struct GeneralScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

// The tokens of the scan, as one string.
std::string scanToEnd(quor::CQuorScanner& scanner, const std::string& text, std::set<int>& skip) {
  quor::CQuorStringStream stream(text);
  scanner.scanStream(&stream, skip);
  std::string name, value, out;
  // Every token consumes a character or is the end of the stream; the bound
  // only keeps a fault from turning into a hang.
  for (size_t n = 0; n <= text.size() + 2; ++n) {
    if (!scanner.nextToken()) return out + "!failed";
    bool read = scanner.currentToken(name, value);
    out += (read ? name + '\1' + (scanner.eos() ? std::string() : value) : "!read") + '\1' +
           std::to_string(scanner.getLine()) + ':' + std::to_string(scanner.getCol()) + '\2';
    if (scanner.eos()) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string table(reinterpret_cast<const char*>(data), size);
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner scanner(lookahead);
    GeneralScanner general(lookahead);
    if (scanner.loadTableString(table) != general.loadTableString(table)) __builtin_trap();
    std::set<int> skip;
    if (scanToEnd(scanner, kFixedText, skip) != scanToEnd(general, kFixedText, skip)) __builtin_trap();
    if (scanToEnd(scanner, table, skip) != scanToEnd(general, table, skip)) __builtin_trap();
    skip = {' ', '\n'};
    if (scanToEnd(scanner, table, skip) != scanToEnd(general, table, skip)) __builtin_trap();
  }
  return 0;
}
