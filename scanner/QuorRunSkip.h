// Runs skipped in bulk: the self loops of the byte rows crossed sixteen
// bytes at a time.
//
// Note [run skips]: a state whose row sends many bytes back to itself (the
// body of a string or a comment) spends most of a walk in its self loop,
// one load and one compare a byte. For a state whose loop is left by at
// most four bytes (a comment body leaves on '*' and the end, a string body
// on the quote, the backslash, the line feed and the end) buildRows()
// makes a skip: a walk entering the loop compares sixteen bytes a step
// with those four using SSE2 (always there on x86-64) and lands on the
// first byte that leaves; the byte loop goes on from there, so a skip
// never changes where a walk ends, only how fast it gets there. Byte 0
// always leaves (it ends every window), and a skip reads no byte past the
// window's end. Other loops get none: their runs are short (blanks,
// digits, identifiers), and there a vector test costs more than it saves:
// a test of identifier letters as four ranges made the batch loop over
// the C corpus 10 % slower (159 against 144 ms, bench/quor_tokens --batch,
// 64 MiB, pinned, at the revision that brought the skips). A 32-byte step
// with AVX2, asked of the processor at run time, took 2 % fewer
// instructions but no less time (152 against 154 ms, the same row, 7
// alternating runs), so the step stays at 16 bytes. Without SSE2 there
// are no skips, and the walks are the byte loop's.
//
// The skips live in the act array of the byte rows, before its first
// entry: slot k (from 1) at act - kRunSkipWords * k, and a state's act
// entry names its slot in the bits above kActSlotShift (0: none). So
// whatever holds the act array holds its skips, and the walk needs no other
// pointer.

#ifndef QUOR_RUN_SKIP_H
#define QUOR_RUN_SKIP_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUOR_RUN_SKIPS 1
#else
#define QUOR_RUN_SKIPS 0
#endif

namespace quor {

constexpr unsigned kActSlotShift = 22;  // above kActDrop (QuorInternal.h)
constexpr uint32_t kMaxRunSkips = (1u << (32 - kActSlotShift)) - 1;
constexpr int kRunSkipMaxExits = 4;
constexpr size_t kRunSkipWords = 16;  // one slot: a vector of 16 bytes per exit

// Fills slot (kRunSkipWords words) for the state whose self loop keeps the
// bytes c with stay[c]; false when it gets no skip.
inline bool makeRunSkip(const bool* stay, uint32_t* slot) {
  int kept = 0;
  for (int c = 0; c < 256; ++c) kept += stay[c];
  if (stay[0] || kept < 256 - kRunSkipMaxExits) return false;
  std::memset(slot, 0, kRunSkipWords * sizeof(uint32_t));
  unsigned char exits[kRunSkipMaxExits];
  int n = 0;
  for (int c = 0; c < 256; ++c)
    if (!stay[c]) exits[n++] = static_cast<unsigned char>(c);
  // Unused compares repeat the first exit (byte 0).
  unsigned char v[kRunSkipMaxExits][16];
  for (int k = 0; k < kRunSkipMaxExits; ++k) std::memset(v[k], k < n ? exits[k] : exits[0], 16);
  std::memcpy(slot, v, sizeof v);
  return true;
}

#if QUOR_RUN_SKIPS
// From p, the first byte that leaves the loop of slot's state, or the
// point where fewer than 16 bytes are left before limit (one past the
// window's terminating 0); the byte loop does the rest.
inline const unsigned char* skipRun(const uint32_t* slot, const unsigned char* p,
                                    const unsigned char* limit) {
  const __m128i* v = reinterpret_cast<const __m128i*>(slot);
  const __m128i e0 = _mm_loadu_si128(v), e1 = _mm_loadu_si128(v + 1), e2 = _mm_loadu_si128(v + 2),
                e3 = _mm_loadu_si128(v + 3);
  while (limit - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, e0), _mm_cmpeq_epi8(x, e1)),
                                   _mm_or_si128(_mm_cmpeq_epi8(x, e2), _mm_cmpeq_epi8(x, e3)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
  return p;
}
#endif

}  // namespace quor

#endif  // QUOR_RUN_SKIP_H
