// Fuzzes the engine's deep paths: the input drives a generator of well-formed
// tables (random automata over a small alphabet, groups with switches and the
// group stack, Dyck sub-scanners, pattern and quotient names, every flag) and
// a text over the same alphabet, which is then scanned in both lookahead
// modes, narrow and wide, and through a copy taken in the middle of a scan.
// Every scan checks that positions never go back and that the queries that
// copy nothing agree with the read-out; a plain table (no ignored,
// case-folded or Dyck tokens) scanned without a skip set must also give back
// the input when its token texts are joined. The plain scanner's fast paths
// (a string stream, a file stream with a buffer of a few bytes, the UTF-8
// stream over a text and over a narrow source) must deliver the tokens of a
// derived scanner over the same stream, which takes the general walk; and
// push scans over chunks and scans resumed from a saved state at every
// token must deliver the tokens of one pull scan.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include "FuzzTableGen.h"
#include "FuzzTokens.h"

namespace {

using quorfuzz::kAlphabet;
using quorfuzz::kLetters;
using quorfuzz::TableGen;

// The UTF-8 forms of 233 in the text the UTF-8 stream decodes, picked by
// the rest of its byte: the lone byte (malformed: one surrogate escape),
// U+00E9 (a code the byte rows hold), U+20AC (a code above them) and a
// sequence cut short (two escapes).
const char* const kHighForms[] = {"\xE9", "\xC3\xA9", "\xE2\x82\xAC", "\xE2\x82"};

class WideStream : public quor::CQuorStream {
 public:
  explicit WideStream(const std::vector<int>& text) : text_(text) {}
  int sgetc() override { return pos_ < text_.size() ? text_[pos_++] : 0; }
  bool unicode() override { return true; }

 private:
  std::vector<int> text_;
  size_t pos_ = 0;
};

// The invariants, checked token by token: positions never go back, the
// queries agree with the read-out (see quorfuzz::checkQueries), and when
// joined is on, the texts of the tokens up to the end-of-stream token are the
// input (a give-back only moves text from one token to the next), each token
// at the offset where the texts before it end.
class Invariants {
 public:
  Invariants(const std::vector<int>& text, bool joined, bool placed)
      : text_(text), joined_(joined), placed_(placed) {}

  void token(quor::CQuorScanner& scanner, bool wide) {
    long line = scanner.getLine(), col = scanner.getCol();
    if (line < line_ || (line == line_ && col < col_)) __builtin_trap();
    line_ = line;
    col_ = col;
    // Both read-outs run; only the one of the stream's width can succeed.
    bool readNarrow = scanner.currentToken(name_, narrow_);
    bool readWide = scanner.currentToken(name_, wide_);
    bool read = wide ? readWide : readNarrow;
    quorfuzz::checkQueries(scanner, read, name_, wide ? nullptr : &narrow_, wide ? &wide_ : nullptr,
                           placed_, end_);
    if (scanner.eos()) {
      if (joined_ && (codes_ != text_ || scanner.tokenOffset() != static_cast<long>(text_.size())))
        __builtin_trap();
      return;
    }
    joined_ = joined_ && read;  // a token the read-out refuses has no text to join
    // Joined texts lie one after another: each token where the one before ended.
    if (joined_ && scanner.tokenOffset() != static_cast<long>(codes_.size())) __builtin_trap();
    if (wide)
      codes_.insert(codes_.end(), wide_.begin(), wide_.end());
    else
      for (char c : narrow_) codes_.push_back(static_cast<unsigned char>(c));
  }

 private:
  const std::vector<int>& text_;
  bool joined_;
  bool placed_;  // offsets are checked (see quorfuzz::checkQueries)
  std::vector<int> codes_;
  long line_ = 0, col_ = 0;
  long end_ = 0;  // the offset after the token before
  std::string name_, narrow_;
  std::wstring wide_;
};

// True when scanner itself reached the end-of-stream token.
bool scan(quor::CQuorScanner& scanner, quor::CQuorStream& stream, std::set<int>& skip,
          const std::vector<int>& text, bool joined, bool copyHalfway) {
  scanner.scanStream(&stream, skip);
  Invariants check(text, joined, skip.empty());
  quor::CQuorScanner assigned(false);
  quor::CQuorScanner* active = &scanner;
  size_t limit = text.size() + 2;
  for (size_t n = 0; n <= limit && active->nextToken(); ++n) {
    check.token(*active, stream.unicode());
    if (active->eos()) return active == &scanner;
    if (copyHalfway && active == &scanner && n == text.size() / 4) {
      // A copy of a scanning scanner goes on with the same stream, and so
      // does a scanner assigned from that copy once the copy is gone.
      quor::CQuorScanner copy(scanner);
      assigned = copy;
      copy = quor::CQuorScanner(false);
      active = &assigned;
      limit = n + text.size() + 3;
    }
  }
  return false;
}

// Push scans over a split into two chunks at cut and over chunks of 1 to
// 8 bytes (from seed), and scans resumed from the state before each token
// (a long text's: some 24 of them) over the rest of the text, one of them
// also over a push stream in those chunks, each in a fresh copy of
// loaded: the tokens must be those of one pull scan.
void pushedAndResumed(const quor::CQuorScanner& loaded, const std::string& narrow,
                      const std::string& utf8, std::set<int>& skip, size_t cut, uint32_t seed) {
  for (bool wide : {false, true}) {
    const std::string& bytes = wide ? utf8 : narrow;
    quor::CQuorScanner pull(loaded);
    quor::CQuorStringStream text(bytes);
    quor::CQuorUtf8Stream chars(bytes);
    std::vector<quor::CQuorScanState> states;
    pull.scanStream(wide ? static_cast<quor::CQuorStream*>(&chars) : &text, skip);
    const std::vector<std::string> want = quorfuzz::tokenRecords(pull, wide, bytes.size(), &states);
    const std::string all = quorfuzz::joined(want);
    std::vector<size_t> chunks;
    for (size_t at = 0;;) {
      seed = seed * 1103515245u + 12345u;
      at += 1 + (seed >> 16) % 8;
      if (at >= bytes.size()) break;
      chunks.push_back(at);
    }
    for (const std::vector<size_t>& cuts :
         {std::vector<size_t>{std::min(cut, bytes.size())}, chunks}) {
      quor::CQuorScanner push(loaded);
      if (quorfuzz::pushTokensOf(push, bytes, cuts, skip, wide) != all) __builtin_trap();
      // The push scan reads each character once, as the pull scan does.
      if (push.walkedCharacters() != pull.walkedCharacters()) __builtin_trap();
    }
    // A UTF-8 stream's offsets count characters: the rest starts at the
    // bytes of the characters before (encode() gives each escape's byte).
    std::wstring decoded;
    if (wide) {
      quor::CQuorUtf8Stream all(bytes);
      for (int c; (c = all.sgetc()) != 0;) decoded.push_back(static_cast<wchar_t>(c));
    }
    // Every token of a short text; a long one's in steps, to keep it fast.
    const size_t step = std::max<size_t>(1, states.size() / 24);
    for (size_t k = seed % step; k < states.size(); k += step) {
      size_t at = static_cast<size_t>(states[k].offset());
      if (wide) {
        std::string before;
        if (at > decoded.size() || !quor::CQuorUtf8Stream::encode(decoded.substr(0, at), before))
          __builtin_trap();
        at = before.size();
      }
      quor::CQuorScanner resumed(loaded);
      quor::CQuorStringStream restBytes(bytes.substr(at));
      quor::CQuorUtf8Stream restChars(bytes.substr(at));
      if (!resumed.resumeStream(wide ? static_cast<quor::CQuorStream*>(&restChars) : &restBytes,
                                states[k], skip))
        __builtin_trap();
      std::vector<quor::CQuorScanState> then;
      const std::vector<std::string> got =
          quorfuzz::tokenRecords(resumed, wide, bytes.size(), &then);
      // Past the end of the stream, the end of the stream again.
      const size_t from = std::min(k, want.size() - 1);
      if (quorfuzz::joined(got) != quorfuzz::joined(want, from)) __builtin_trap();
      if (k < want.size() &&
          !std::equal(then.begin(), then.end(), states.begin() + static_cast<long>(k)))
        __builtin_trap();
      if (k != seed % step) continue;
      // Once a text, the same over a push stream fed in the chunks above.
      quor::CQuorScanner pushed(loaded);
      quor::CQuorPushStream in;
      quor::CQuorUtf8Stream chars(in);
      if (!pushed.resumeStream(wide ? static_cast<quor::CQuorStream*>(&chars) : &in, states[k],
                               skip))
        __builtin_trap();
      std::vector<size_t> restCuts;
      for (size_t c : chunks)
        if (c > at) restCuts.push_back(c - at);
      if (quorfuzz::feedAndTake(pushed, in, bytes.substr(at), restCuts, wide) !=
          quorfuzz::joined(want, from))
        __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  TableGen gen(fdp);
  std::string table = gen.table();
  std::set<int> skip;
  if (fdp.ConsumeBool()) skip.insert(fdp.ConsumeBool() ? ' ' : '\n');
  // Small enough that tokens and Dyck passes meet refills.
  const size_t fileBuffer = fdp.ConsumeIntegralInRange<size_t>(1, 16);
  const size_t cut = fdp.ConsumeIntegralInRange<size_t>(0, 400);
  const uint32_t seed = fdp.ConsumeIntegral<uint32_t>();
  std::vector<int> text;
  std::string narrow, utf8;
  while (fdp.remaining_bytes() > 0 && text.size() < 400) {
    const uint8_t b = fdp.ConsumeIntegral<uint8_t>();
    int c = kAlphabet[b % kLetters];
    text.push_back(c);
    narrow.push_back(static_cast<char>(c));
    if (c < 128)
      utf8.push_back(static_cast<char>(c));
    else
      utf8 += kHighForms[(b / kLetters) % (sizeof kHighForms / sizeof *kHighForms)];
  }
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner scanner(lookahead);
    if (!scanner.loadTableString(table)) __builtin_trap();  // the generator writes valid tables
    // A scan left unfinished leaves its back buffer to the next stream, so
    // texts join to the input only while every earlier scan reached the end.
    bool joined = gen.plain() && skip.empty();
    quor::CQuorStringStream stream(narrow);
    joined = scan(scanner, stream, skip, text, joined, false) && joined;
    quor::CQuorStringStream again(narrow);
    // A second stream on the same scanner.
    joined = scan(scanner, again, skip, text, joined, true) && joined;
    WideStream wide(text);
    scan(scanner, wide, skip, text, joined, false);

    quor::CQuorScanner fast(lookahead);
    quorfuzz::GeneralScanner general(lookahead);
    if (!fast.loadTableString(table) || !general.loadTableString(table)) __builtin_trap();
    // Both scanners scan the same streams in the same order, since state
    // left by a scan (Dyck entries, the group stack) carries over alike.
    auto alike = [&](quor::CQuorStream& one, quor::CQuorStream& other, size_t bound) {
      if (quorfuzz::tokensOf(fast, one, skip, bound) !=
          quorfuzz::tokensOf(general, other, skip, bound))
        __builtin_trap();
    };
    pushedAndResumed(fast, narrow, utf8, skip, cut, seed);
    for (int round = 0; round < 2; ++round) {
      {
        quor::CQuorStringStream one(narrow), other(narrow);
        alike(one, other, narrow.size());
      }
      {
        std::istringstream in1(narrow), in2(narrow);
        quor::CQuorFileStream one(in1, "fuzz", fileBuffer), other(in2, "fuzz", fileBuffer);
        alike(one, other, narrow.size());
      }
      {
        quor::CQuorUtf8Stream one(utf8), other(utf8);
        alike(one, other, utf8.size());
      }
      {
        quor::CQuorStringStream source1(utf8), source2(utf8);
        quor::CQuorUtf8Stream one(source1), other(source2);
        alike(one, other, utf8.size());
      }
    }
    // Batches of tokens are the tokens one by one.
    quor::CQuorScanner one(lookahead), batched(lookahead);
    if (!one.loadTableString(table) || !batched.loadTableString(table) ||
        !quorfuzz::batchesMatch(one, batched, narrow, skip, 1 + seed % 9))
      __builtin_trap();
  }
  return 0;
}
