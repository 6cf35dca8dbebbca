// Load time of a table file: loads it into a fresh scanner the given number
// of times (default 11) and prints the median, the fastest and the slowest
// load in milliseconds.
//
//   load_table TABLE [TIMES]

#include <quor/QuorScanner.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TABLE [TIMES]\n", argv[0]);
    return 2;
  }
  int times = argc > 2 ? std::atoi(argv[2]) : 11;
  if (times < 1) times = 1;
  std::vector<double> ms;
  for (int i = 0; i < times; ++i) {
    auto start = std::chrono::steady_clock::now();
    quor::CQuorScanner scanner(true);
    if (!scanner.loadTableFile(argv[1])) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("median_ms=%.2f min_ms=%.2f max_ms=%.2f loads=%d\n", ms[ms.size() / 2], ms.front(),
              ms.back(), times);
  return 0;
}
