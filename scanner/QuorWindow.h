// The scanner's in-place reading, shared by the walks of the token engine
// and of Dyck tokens: the bytes an exact stream holds in memory, and the
// position count over a stretch of them. Internal to the runtime.

#ifndef QUOR_WINDOW_H
#define QUOR_WINDOW_H

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace quor {

// Moves (line, col) over the characters of text[0, n).
inline void advanceOver(const char* text, size_t n, long& line, long& col) {
  const char* end = text + n;
  const char* lf = nullptr;
  if (n < 32) {
    for (const char* q = text; q < end; ++q)
      if (*q == '\n') lf = q, ++line;
    if (lf == nullptr) {
      col += static_cast<long>(n);
      return;
    }
  } else {
    lf = static_cast<const char*>(std::memchr(text, '\n', n));
    if (lf == nullptr) {
      col += static_cast<long>(n);
      return;
    }
    for (;;) {
      ++line;
      const char* next =
          static_cast<const char*>(std::memchr(lf + 1, '\n', static_cast<size_t>(end - lf - 1)));
      if (next == nullptr) break;
      lf = next;
    }
  }
  col = 1 + static_cast<long>(end - lf - 1);
}

// The bytes a stream of an exact type holds in memory: data[pos, end) are
// next, and data[end] is always 0. The window is read in place and its end
// handed back; sgetc() then refills it (or ends the stream) as it would.
struct CQuorScanner::ByteWindow {
  const unsigned char* data = nullptr;
  size_t pos = 0, end = 0;
  CQuorStringStream* text = nullptr;
  CQuorFileStream* file = nullptr;

  explicit ByteWindow(CQuorStream* stream) {
    if (&typeid(*stream) == &typeid(CQuorStringStream)) {
      text = static_cast<CQuorStringStream*>(stream);
      data = reinterpret_cast<const unsigned char*>(text->txt.c_str());
      end = text->txt.size();
      pos = text->pos < 0 ? end : std::min(static_cast<size_t>(text->pos), end);
    } else {
      file = static_cast<CQuorFileStream*>(stream);
      if (file->cBuf == nullptr) return;  // no buffer: the general walk
      data = reinterpret_cast<const unsigned char*>(file->cBuf);
      end = std::min(file->cEnd, file->cSize);
      pos = std::min(file->cPos, end);
    }
  }
  // The stream has delivered data[0, p).
  void deliver(size_t p) {
    if (text != nullptr)
      text->pos = static_cast<long>(p);
    else
      file->cPos = p;
  }
};

}  // namespace quor

#endif  // QUOR_WINDOW_H
