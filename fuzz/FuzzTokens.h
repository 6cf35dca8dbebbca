// Shared by the harnesses: the two walks a table can be scanned with, and
// the tokens of a scan as one string to compare.

#ifndef QUOR_FUZZ_TOKENS_H
#define QUOR_FUZZ_TOKENS_H

#include <quor/QuorScanner.h>

#include <set>
#include <string>

namespace quorfuzz {

// A derived scanner takes the general walk (every character through the
// virtual reading operations), a plain one the fast walk and its memory of
// failed walks: on any table, loaded or not, they must deliver the same.
struct GeneralScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

// Scans text and returns every token (name, text, line and column), a token
// the read-out refuses as "!read", and a failed nextToken() as "!failed".
// Every token consumes a character or is the end of the stream; the bound
// only keeps a fault from turning into a hang.
inline std::string tokensOf(quor::CQuorScanner& scanner, const std::string& text,
                            std::set<int>& skip) {
  quor::CQuorStringStream stream(text);
  scanner.scanStream(&stream, skip);
  std::string name, value, out;
  for (size_t n = 0; n <= text.size() + 2; ++n) {
    if (!scanner.nextToken()) return out + "!failed";
    bool read = scanner.currentToken(name, value);
    out += (read ? name + '\1' + (scanner.eos() ? std::string() : value) : "!read") + '\1' +
           std::to_string(scanner.getLine()) + ':' + std::to_string(scanner.getCol()) + '\2';
    if (scanner.eos()) break;
  }
  return out;
}

}  // namespace quorfuzz

#endif
