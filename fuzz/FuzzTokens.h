// Shared by the harnesses: the two walks a table can be scanned with, and
// the tokens of a scan as one string to compare.

#ifndef QUOR_FUZZ_TOKENS_H
#define QUOR_FUZZ_TOKENS_H

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The current token as one record (name, text, number, offset, length,
// line and column), "!read" for a token the read-out refuses, checking its
// queries; end is the offset after the token before (see checkQueries).
// A wide stream's tokens are read out wide, and their text kept as the
// bytes of the wide characters.
inline std::string tokenRecord(quor::CQuorScanner& scanner, bool wideStream, long& end) {
  std::string name, value, out;
  std::wstring wide;
  const bool placed = true;  // skipped characters count in offsets too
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
  return out;
}

// The records of the tokens of a scan already attached to stream, to the
// end of the stream, a failed nextToken() as "!failed"; with states, the
// scan's state before each token too. Every token consumes a character or
// is the end of the stream, so bound (at least the characters the stream
// holds) only keeps a fault from turning into a hang.
inline std::vector<std::string> tokenRecords(quor::CQuorScanner& scanner, bool wideStream,
                                             size_t bound,
                                             std::vector<quor::CQuorScanState>* states) {
  std::vector<std::string> out;
  long end = 0;
  for (size_t n = 0; n <= bound + 2; ++n) {
    if (states != nullptr) {
      states->emplace_back();
      if (!scanner.scanState(states->back())) __builtin_trap();
    }
    if (!scanner.nextToken()) {
      out.push_back("!failed");
      break;
    }
    out.push_back(tokenRecord(scanner, wideStream, end));
    if (scanner.eos()) break;
  }
  return out;
}

inline std::string joined(const std::vector<std::string>& records, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < records.size(); ++i) out += records[i];
  return out;
}

// Scans stream (not read yet) and returns the records of its tokens.
inline std::string tokensOf(quor::CQuorScanner& scanner, quor::CQuorStream& stream,
                            std::set<int>& skip, size_t bound) {
  scanner.scanStream(&stream, skip);
  return joined(tokenRecords(scanner, stream.unicode(), bound, nullptr));
}

// The records of the tokens of a push scan already attached to in (or to
// a UTF-8 stream over it) when bytes are fed in the chunks that cuts
// (rising offsets) make, then finished. A chunk with an odd end is fed
// after at most a few tokens of the one before, whether or not the scan
// asked for more; the current token must read the same after it.
inline std::string feedAndTake(quor::CQuorScanner& scanner, quor::CQuorPushStream& in,
                               const std::string& bytes, const std::vector<size_t>& cuts,
                               bool utf8) {
  std::string out;
  long end = 0;
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size() + 1; ++k) {
    if (k <= cuts.size()) {
      const size_t to = k < cuts.size() ? cuts[k] : bytes.size();
      const std::string text(scanner.tokenText());
      const long line = scanner.getLine(), col = scanner.getCol();
      if (!in.feed(bytes.data() + from, to - from)) __builtin_trap();
      if (scanner.tokenText() != text || scanner.getLine() != line || scanner.getCol() != col)
        __builtin_trap();
      from = to;
    } else {
      in.finish();
    }
    const size_t next = k + 1 < cuts.size() ? cuts[k + 1] : bytes.size();
    const size_t most = k < cuts.size() && next % 2 == 1 ? 1 + next % 7 : bytes.size() + 3;
    for (size_t n = 0; n <= bytes.size() + 2; ++n) {
      if (n == most) break;
      const int r = scanner.pushToken();
      if (r == quor::SCN_PUSH_MORE) break;
      if (r != quor::SCN_PUSH_TOKEN) return out + "!failed";
      out += tokenRecord(scanner, utf8, end);
      if (scanner.eos()) return out;
    }
  }
  return out + "!unfinished";
}

// The records of a push scan of bytes (narrow, or through a UTF-8 stream
// over the push stream) fed in the chunks that cuts make, then finished.
inline std::string pushTokensOf(quor::CQuorScanner& scanner, const std::string& bytes,
                                const std::vector<size_t>& cuts, std::set<int>& skip, bool utf8) {
  quor::CQuorPushStream in;
  quor::CQuorUtf8Stream chars(in);
  if (!scanner.pushStream(utf8 ? static_cast<quor::CQuorStream*>(&chars) : &in, skip))
    __builtin_trap();
  return feedAndTake(scanner, in, bytes, cuts, utf8);
}

// The same over a string stream of text.
inline std::string tokensOf(quor::CQuorScanner& scanner, const std::string& text,
                            std::set<int>& skip) {
  quor::CQuorStringStream stream(text);
  return tokensOf(scanner, stream, skip, text.size());
}

// Whether batched, scanning text through nextTokens() in batches of max,
// delivers what one, scanning it through nextToken(), delivers: each record
// the number, offset, length and group of the token, the scan after each
// batch the last record's, and a failure the same failure. Both scanners
// hold the same table and mode.
inline bool batchesMatch(quor::CQuorScanner& one, quor::CQuorScanner& batched, const std::string& text,
                         std::set<int>& skip, size_t max) {
  quor::CQuorStringStream a(text), b(text);
  one.scanStream(&a, skip);
  batched.scanStream(&b, skip);
  std::vector<quor::CQuorTokenRecord> records(max);
  long endOne = 0, endBatched = 0;
  for (size_t seen = 0; seen <= text.size() + 2;) {
    const size_t n = batched.nextTokens(records.data(), max);
    if (n > max) return false;
    for (size_t k = 0; k < n; ++k, ++seen) {
      const quor::CQuorTokenRecord& r = records[k];
      if (!one.nextToken() || r.token != one.tokenNumber() || r.offset != one.tokenOffset() ||
          r.length != one.tokenLength() || r.group != one.tokenGroup() || (k + 1 < n && !r.own))
        return false;
    }
    long line = 0, col = 0;
    const int failure = batched.scanFailure(line, col);
    if (n == 0 || failure != quor::SCN_FAIL_None) {
      long oneLine = 0, oneCol = 0;
      return n < max && !one.nextToken() && one.scanFailure(oneLine, oneCol) == failure &&
             oneLine == line && oneCol == col;
    }
    if (tokenRecord(batched, false, endBatched) != tokenRecord(one, false, endOne)) return false;
    if (records[n - 1].token == -1) return true;
  }
  return false;
}

}  // namespace quorfuzz

#endif
