// The floor of the speed comparison: read the file as the scanners do and
// touch every byte once (a sum the compiler cannot drop). Prints the byte
// count and the sum, not a token tally.

#include "bench_common.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s INPUT\n", argv[0]);
    return 2;
  }
  std::string text;
  if (!readWhole(argv[1], text)) return 1;
  uint64_t sum = 0;
  for (unsigned char c : text) sum = sum * 31 + c;
  std::printf("bytes=%zu sum=%016llx\n", text.size(), static_cast<unsigned long long>(sum));
  return 0;
}
