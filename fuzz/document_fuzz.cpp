// Fuzzes the document: the input drives the table generator of
// FuzzTableGen.h, a lookahead mode, a skip set, the bytes between
// checkpoints, a text over the tables' alphabet and a run of edits (an
// offset anywhere, up to 8 bytes removed, up to 6 inserted). After each
// edit the document's tokens must be those of a fresh scan of the edited
// text, number, group, text, line, column, offset and length, and end as
// it ends (at the end of the text or at a failed group switch); the range
// an edit names must leave the tokens before it as they were, and be the
// smallest one. Edits out of range must be refused and change nothing.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <quor/QuorDocument.h>
#include <quor/QuorScanner.h>

#include "FuzzTableGen.h"
#include "SmallestChange.h"

namespace {

struct Tok {
  short number, group;
  std::string text;
  long line, col, offset, length;
  bool operator==(const Tok& o) const {
    return number == o.number && group == o.group && text == o.text && line == o.line &&
           col == o.col && offset == o.offset && length == o.length;
  }
};

// A fresh scan; a failed one ends with number -9.
std::vector<Tok> fullScan(const quor::CQuorScanner& loaded, const std::string& text,
                          const std::set<int>& skip) {
  quor::CQuorScanner s(loaded);
  quor::CQuorStringStream in(text);
  std::vector<Tok> toks;
  s.scanStream(&in, skip);
  for (size_t n = 0; n <= text.size() + 2; ++n) {
    if (!s.nextToken()) {
      toks.push_back({-9, -9, "", 0, 0, 0, 0});
      return toks;
    }
    toks.push_back({s.tokenNumber(), s.tokenGroup(), std::string(s.tokenText()), s.getLine(),
                    s.getCol(), s.tokenOffset(), s.tokenLength()});
    if (s.eos()) return toks;
  }
  __builtin_trap();  // no end of stream
}

std::vector<Tok> docTokens(const quor::CQuorDocument& doc) {
  std::vector<Tok> toks;
  for (long i = 0; i < doc.tokens(); ++i) {
    quor::CQuorDocToken t;
    std::string text;
    if (!doc.token(i, t, text)) __builtin_trap();
    toks.push_back({t.number, t.group, text, t.line, t.column, t.offset, t.length});
  }
  if (doc.failed()) toks.push_back({-9, -9, "", 0, 0, 0, 0});
  return toks;
}

std::string letters(FuzzedDataProvider& fdp, size_t most) {
  std::string s;
  for (size_t n = fdp.ConsumeIntegralInRange<size_t>(0, most); n > 0; --n)
    s += static_cast<char>(quorfuzz::kAlphabet[fdp.ConsumeIntegralInRange<size_t>(0, quorfuzz::kLetters - 1)]);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  quorfuzz::TableGen gen(fdp);
  const std::string table = gen.table();
  quor::CQuorScanner loaded(fdp.ConsumeBool());
  if (!loaded.loadTableString(table)) __builtin_trap();  // the generator writes valid tables
  std::set<int> skip;
  if (fdp.ConsumeBool()) skip.insert(fdp.ConsumeBool() ? ' ' : '\n');
  const long span = fdp.ConsumeIntegralInRange<long>(1, 64);
  std::string text = letters(fdp, 120);
  quor::CQuorDocument doc(loaded, skip, span);
  if (!doc.setText(text)) __builtin_trap();
  std::vector<Tok> before = fullScan(loaded, text, skip);
  if (docTokens(doc) != before) __builtin_trap();
  for (int n = 0; n < 24 && fdp.remaining_bytes() > 0; ++n) {
    const long at = fdp.ConsumeIntegralInRange<long>(0, static_cast<long>(text.size()));
    const long removed =
        fdp.ConsumeIntegralInRange<long>(0, std::min<long>(8, static_cast<long>(text.size()) - at));
    const std::string inserted = letters(fdp, 6);
    if (fdp.ConsumeIntegralInRange(0, 15) == 0) {
      // Out of range: refused, nothing changes.
      if (doc.edit(at, static_cast<long>(text.size()) - at + 1, inserted) ||
          doc.edit(-1 - at, removed, inserted) || doc.edit(static_cast<long>(text.size()) + 1, 0, ""))
        __builtin_trap();
      if (doc.text() != text || docTokens(doc) != before) __builtin_trap();
      continue;
    }
    quor::CQuorDocChange change;
    if (!doc.edit(at, removed, inserted, &change)) __builtin_trap();
    const std::string removedText = text.substr(static_cast<size_t>(at), static_cast<size_t>(removed));
    text.replace(static_cast<size_t>(at), static_cast<size_t>(removed), inserted);
    const std::vector<Tok> after = fullScan(loaded, text, skip);
    if (doc.text() != text || docTokens(doc) != after) __builtin_trap();
    if (change.first < 0 || change.removed < 0 || change.inserted < 0 ||
        change.first + change.inserted > doc.tokens())
      __builtin_trap();
    for (long i = 0; i < change.first; ++i)
      if (!(after[static_cast<size_t>(i)] == before[static_cast<size_t>(i)])) __builtin_trap();
    // The range keeps no token that changed, and all it could.
    const size_t na = after.size() - (after.back().number == -9 ? 1 : 0);
    const size_t nb = before.size() - (before.back().number == -9 ? 1 : 0);
    const quortest::Kept kept = quortest::keptTokens(before, nb, after, na, text, at, removedText, inserted);
    const long most = static_cast<long>(std::min(kept.prefix + kept.suffix, std::min(na, nb)));
    const long tail = static_cast<long>(na) - change.first - change.inserted;
    if (change.first > static_cast<long>(kept.prefix) || tail > static_cast<long>(kept.suffix) ||
        change.removed != static_cast<long>(nb) - most || change.inserted != static_cast<long>(na) - most)
      __builtin_trap();
    before = after;
  }
  return 0;
}
