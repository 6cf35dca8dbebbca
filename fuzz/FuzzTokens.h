// Shared by the harnesses: the two walks a table can be scanned with, and
// the tokens of a scan as one string to compare.

#ifndef QUOR_FUZZ_TOKENS_H
#define QUOR_FUZZ_TOKENS_H

#include <quor/QuorScanner.h>

#include <set>
#include <string>
#include <string_view>

namespace quorfuzz {

// A derived scanner takes the general walk (every character through the
// virtual reading operations), a plain one the fast walk and its memory of
// failed walks: on any table, loaded or not, they must deliver the same.
struct GeneralScanner : quor::CQuorScanner {
  using CQuorScanner::CQuorScanner;
};

// The queries that copy nothing, against the read-out of the token: the view
// is the copied text (narrow or wide, as read says which succeeded), the
// number names the token in its group's list, an end-of-stream token has no
// text, and, with placed, a token spans at least its text and starts at or
// after the end of the one before (end: the offset after it, updated here).
inline void checkQueries(quor::CQuorScanner& scanner, bool read, const std::string& name,
                         const std::string* narrow, const std::wstring* wide, bool placed,
                         long& end) {
  const bool groups = scanner.getGroups() != 0;
  if (!groups && scanner.tokenGroup() != -1) __builtin_trap();
  if (scanner.eos()) {
    if (scanner.tokenNumber() != -1 || !scanner.tokenText().empty() ||
        !scanner.tokenWideText().empty() || scanner.tokenLength() != 0 ||
        (placed && scanner.tokenOffset() < end))
      __builtin_trap();
    return;
  }
  // Only the view of the stream's width holds text.
  if (narrow != nullptr ? !scanner.tokenWideText().empty() : !scanner.tokenText().empty())
    __builtin_trap();
  if (read) {
    if (narrow != nullptr && scanner.tokenText() != *narrow) __builtin_trap();
    if (wide != nullptr && scanner.tokenWideText() != *wide) __builtin_trap();
    if (scanner.getTokenID(scanner.tokenNumber(), groups ? scanner.tokenGroup() : -1) != name)
      __builtin_trap();
  }
  const size_t size = narrow != nullptr ? scanner.tokenText().size() : scanner.tokenWideText().size();
  if (scanner.tokenNumber() < 0 ||
      (placed && (scanner.tokenOffset() < end || scanner.tokenLength() < static_cast<long>(size))))
    __builtin_trap();
  end = scanner.tokenOffset() + scanner.tokenLength();
}

// Scans text and returns every token (name, text, number, offset, length,
// line and column), a token the read-out refuses as "!read", and a failed
// nextToken() as "!failed", checking the queries of each. Every token
// consumes a character or is the end of the stream; the bound only keeps a
// fault from turning into a hang.
inline std::string tokensOf(quor::CQuorScanner& scanner, const std::string& text,
                            std::set<int>& skip) {
  quor::CQuorStringStream stream(text);
  scanner.scanStream(&stream, skip);
  std::string name, value, out;
  const bool placed = true;  // skipped characters count in offsets too
  long end = 0;
  for (size_t n = 0; n <= text.size() + 2; ++n) {
    if (!scanner.nextToken()) return out + "!failed";
    bool read = scanner.currentToken(name, value);
    checkQueries(scanner, read, name, &value, nullptr, placed, end);
    out += (read ? name + '\1' + (scanner.eos() ? std::string() : value) : "!read") + '\1' +
           std::to_string(scanner.getLine()) + ':' + std::to_string(scanner.getCol()) + '\1';
    // Compared, never printed: their bytes will do.
    const long numbers[] = {scanner.tokenNumber(), placed ? scanner.tokenOffset() : 0,
                            placed ? scanner.tokenLength() : 0};
    out.append(reinterpret_cast<const char*>(numbers), sizeof numbers).push_back('\2');
    if (scanner.eos()) break;
  }
  return out;
}

}  // namespace quorfuzz

#endif
