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
  // A negative number below -1 comes only from a table whose final states
  // say so, and the read-out refuses it.
  if ((scanner.tokenNumber() < 0 && read) ||
      (placed && (scanner.tokenOffset() < end || scanner.tokenLength() < static_cast<long>(size))))
    __builtin_trap();
  end = scanner.tokenOffset() + scanner.tokenLength();
}

// Scans stream (not read yet) and returns every token (name, text, number,
// offset, length, line and column), a token the read-out refuses as
// "!read", and a failed nextToken() as "!failed", checking the queries of
// each. A wide stream's tokens are read out wide, and their text kept as the
// bytes of the wide characters. Every token consumes a character or is the
// end of the stream, so bound (at least the characters the stream holds)
// only keeps a fault from turning into a hang.
inline std::string tokensOf(quor::CQuorScanner& scanner, quor::CQuorStream& stream,
                            std::set<int>& skip, size_t bound) {
  scanner.scanStream(&stream, skip);
  const bool wideStream = stream.unicode();
  std::string name, value, out;
  std::wstring wide;
  const bool placed = true;  // skipped characters count in offsets too
  long end = 0;
  for (size_t n = 0; n <= bound + 2; ++n) {
    if (!scanner.nextToken()) return out + "!failed";
    const bool read =
        wideStream ? scanner.currentToken(name, wide) : scanner.currentToken(name, value);
    checkQueries(scanner, read, name, wideStream ? nullptr : &value, wideStream ? &wide : nullptr,
                 placed, end);
    if (!read)
      out += "!read";
    else if (wideStream)
      out.append(name + '\1')
          .append(reinterpret_cast<const char*>(wide.data()),
                  scanner.eos() ? 0 : wide.size() * sizeof(wchar_t));
    else
      out += name + '\1' + (scanner.eos() ? std::string() : value);
    out += '\1' + std::to_string(scanner.getLine()) + ':' + std::to_string(scanner.getCol()) + '\1';
    // Compared, never printed: their bytes will do.
    const long numbers[] = {scanner.tokenNumber(), placed ? scanner.tokenOffset() : 0,
                            placed ? scanner.tokenLength() : 0};
    out.append(reinterpret_cast<const char*>(numbers), sizeof numbers).push_back('\2');
    if (scanner.eos()) break;
  }
  return out;
}

// The same over a string stream of text.
inline std::string tokensOf(quor::CQuorScanner& scanner, const std::string& text,
                            std::set<int>& skip) {
  quor::CQuorStringStream stream(text);
  return tokensOf(scanner, stream, skip, text.size());
}

}  // namespace quorfuzz

#endif
