// The smallest change an edit of a document can report, computed from the
// token lists before and after the edit, for the document's tests and its
// fuzzer: the longest prefix of tokens the same in all, and the longest
// suffix the same but for positions moved by the edit (offsets by its
// change in length, lines by its change in lines, columns on the line where
// the edit ends all by one amount, the others not at all). A change keeps
// at most the prefix before it and the suffix after it, and is smallest
// when it keeps both up to the shorter list's length. Tok has number,
// group, text, length, offset, line and col, and an operator==.

#ifndef QUOR_TEST_SMALLEST_CHANGE_H
#define QUOR_TEST_SMALLEST_CHANGE_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace quortest {

struct Kept {
  size_t prefix, suffix;
};

// before[0, nb) and after[0, na) are the tokens; the edit at offset at
// replaced removed with inserted, giving newText.
template <typename Tok>
Kept keptTokens(const std::vector<Tok>& before, size_t nb, const std::vector<Tok>& after, size_t na,
                const std::string& newText, long at, const std::string& removed,
                const std::string& inserted) {
  auto feeds = [](const std::string& s) {
    return static_cast<long>(std::count(s.begin(), s.end(), '\n'));
  };
  const long delta = static_cast<long>(inserted.size()) - static_cast<long>(removed.size());
  const long dLines = feeds(inserted) - feeds(removed);
  const long editLine = 1 + feeds(newText.substr(0, static_cast<size_t>(at) + inserted.size()));
  const size_t most = std::min(na, nb);
  Kept k{0, 0};
  while (k.prefix < most && after[k.prefix] == before[k.prefix]) ++k.prefix;
  bool shiftSet = false;
  long shift = 0;
  for (; k.suffix < most; ++k.suffix) {
    const Tok& a = after[na - 1 - k.suffix];
    const Tok& b = before[nb - 1 - k.suffix];
    if (a.number != b.number || a.group != b.group || a.text != b.text || a.length != b.length ||
        a.offset != b.offset + delta || a.line != b.line + dLines)
      break;
    if (a.line == editLine) {
      if (!shiftSet) shift = a.col - b.col;
      shiftSet = true;
      if (a.col - b.col != shift) break;
    } else if (a.col != b.col) {
      break;
    }
  }
  return k;
}

}  // namespace quortest

#endif  // QUOR_TEST_SMALLEST_CHANGE_H
