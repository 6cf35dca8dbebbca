// Lookups in the generated Unicode tables (QuorUnicodeTables.inc): property
// names to code point sets, and the case closure of a set. Runs on the
// expression parser's demand only, once per \p{...} or nocase class.

#include "QuorUnicode.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace quor {
namespace tablegen {

namespace {

struct ValueRun {
  uint32_t first;  // the run lasts up to the next run's first
  uint8_t value;   // a category or script index
};
struct Range {
  uint32_t first, last;
};
struct FoldRun {
  uint32_t first, last;  // sources: every stride-th code point in first..last
  int32_t delta;         // folded form minus source
  uint8_t stride;
};
struct PropertyName {
  const char* name;  // loose form
  uint8_t kind;      // 0 category mask, 1 script, 2 XID_Start, 3 XID_Continue
  uint32_t value;    // the mask or the script index
};

#include "QuorUnicodeTables.inc"

template <size_t N>
CharSet runsOf(const ValueRun (&runs)[N], bool (*wanted)(uint32_t value, uint32_t arg),
               uint32_t arg) {
  CharSet out;
  for (size_t i = 0; i < N; ++i) {
    long last = i + 1 < N ? long(runs[i + 1].first) - 1 : long(CQuorTableGen::UNICODE_MAX);
    if (wanted(runs[i].value, arg)) out.push_back({long(runs[i].first), last});
  }
  return out;
}

template <size_t N>
CharSet rangesOf(const Range (&ranges)[N]) {
  CharSet out;
  for (const Range& r : ranges) out.push_back({long(r.first), long(r.last)});
  return out;
}

bool contains(const CharSet& set, long code) {
  auto it = std::upper_bound(set.begin(), set.end(), std::make_pair(code, CQuorTableGen::UNICODE_MAX + 1L));
  return it != set.begin() && std::prev(it)->second >= code;
}

}  // namespace

const char* unicodeVersion() { return kUnicodeVersion; }

bool unicodeProperty(const std::string& name, CharSet& out) {
  std::string key;
  for (char c : name)
    if (c != '_' && c != '-' && !std::isspace(static_cast<unsigned char>(c)))
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const PropertyName* end = std::end(kPropertyNames);
  const PropertyName* it = std::lower_bound(
      std::begin(kPropertyNames), end, key,
      [](const PropertyName& p, const std::string& k) { return std::strcmp(p.name, k.c_str()) < 0; });
  if (it == end || key != it->name) return false;
  switch (it->kind) {
    case 0:
      out = runsOf(kCategoryRuns, [](uint32_t v, uint32_t mask) { return ((mask >> v) & 1) != 0; },
                   it->value);
      break;
    case 1:
      out = runsOf(kScriptRuns, [](uint32_t v, uint32_t script) { return v == script; }, it->value);
      break;
    case 2:
      out = rangesOf(kXidStart);
      break;
    default:
      out = rangesOf(kXidContinue);
  }
  return true;
}

CharSet foldCases(const CharSet& set) {
  // Each code point's case forms are the sources folding to its folded
  // form, so: add the folded forms, then every source whose folded form is
  // in the set.
  CharSet withFolded = set;
  for (const FoldRun& r : kFoldRuns)
    for (long c = r.first; c <= long(r.last); c += r.stride)
      if (contains(set, c)) withFolded.push_back({c + r.delta, c + r.delta});
  withFolded = normalise(withFolded);
  CharSet out = withFolded;
  for (const FoldRun& r : kFoldRuns)
    for (long c = r.first; c <= long(r.last); c += r.stride)
      if (contains(withFolded, c + r.delta)) out.push_back({c, c});
  return normalise(out);
}

}  // namespace tablegen
}  // namespace quor
