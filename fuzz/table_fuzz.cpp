// Fuzzes the loader and the engine with arbitrary table text. Whatever the
// load answers, the scanner is scanned: a failed load keeps the lines it
// applied, so this also walks tables that were never validated. Batches of
// tokens must be the tokens of one-by-one scans.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include <quor/QuorScanner.h>

#include "FuzzTokens.h"

namespace {

const char kFixedText[] = "x1 = (42 + y) * 7\n\"s\\\"t\" (* a (* b *) *) <<END\nEND\n\xE9\x01\xFF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string table(reinterpret_cast<const char*>(data), size);
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner scanner(lookahead);
    quorfuzz::GeneralScanner general(lookahead);
    if (scanner.loadTableString(table) != general.loadTableString(table)) __builtin_trap();
    std::set<int> skip;
    auto bothAlike = [&](const std::string& text) {
      if (quorfuzz::tokensOf(scanner, text, skip) != quorfuzz::tokensOf(general, text, skip))
        __builtin_trap();
    };
    bothAlike(kFixedText);
    bothAlike(table);
    // Batches of a size the input chooses deliver the tokens one by one.
    quor::CQuorScanner one(lookahead), batched(lookahead);
    one.loadTableString(table);
    batched.loadTableString(table);
    const size_t max = 1 + (size > 0 ? data[size - 1] % 17 : 0);
    if (!quorfuzz::batchesMatch(one, batched, kFixedText, skip, max) ||
        !quorfuzz::batchesMatch(one, batched, table, skip, max))
      __builtin_trap();
    skip = {' ', '\n'};
    bothAlike(table);
    if (!quorfuzz::batchesMatch(one, batched, table, skip, max)) __builtin_trap();
  }
  return 0;
}
