// What every program of the speed comparison shares: reading its input whole,
// and the one line it prints: how many tokens, their total length, and an
// FNV-1a 64 hash over (token number, length) of each token in order, taken a
// 64-bit word at a time so that it costs every program only a few
// instructions per token. Programs that agree on this line delivered the
// same token stream.

#ifndef QUOR_BENCH_COMMON_H
#define QUOR_BENCH_COMMON_H

#include <cstdint>
#include <cstdio>
#include <string>

// Reads the file at path into text, followed by slack NUL bytes (end
// markers some scanners read in place). Sized once, so that peak memory is
// the text and not a growing copy of it. False, with a message on standard error,
// when it cannot be read.
inline bool readWhole(const char* path, std::string& text, size_t slack = 0) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot open\n", path);
    return false;
  }
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  long size = ok ? std::ftell(f) : -1;
  ok = size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    size_t n = static_cast<size_t>(size);
    text.assign(n + slack, '\0');
    ok = std::fread(&text[0], 1, n, f) == n;
  }
  std::fclose(f);
  if (!ok) std::fprintf(stderr, "%s: read error\n", path);
  return ok;
}

struct Tally {
  uint64_t tokens = 0;
  uint64_t length = 0;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a 64 offset basis

  void add(uint64_t token, uint64_t len) {
    ++tokens;
    length += len;
    mix(token);
    mix(len);
  }
  void print() const {
    printFields();
    std::printf("\n");
  }

 protected:
  void printFields() const {
    std::printf("tokens=%llu length=%llu hash=%016llx", static_cast<unsigned long long>(tokens),
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(hash));
  }

 private:
  void mix(uint64_t v) {
    hash ^= v;
    hash *= 1099511628211ull;  // FNV-1a 64 prime
  }
};

// A Tally that also counts the tokens of each number, for token sets whose
// programs are compared kind by kind (a tally that differs then says where).
// Numbers from 63 on count together as 63. Its line adds
// " kinds=N:COUNT,..." for every number that occurred, in rising order.
struct KindTally : Tally {
  uint64_t kinds[64] = {};

  void add(uint64_t token, uint64_t len) {
    Tally::add(token, len);
    ++kinds[token < 63 ? token : 63];
  }
  void print() const {
    printFields();
    const char* sep = " kinds=";
    for (int k = 0; k < 64; ++k) {
      if (kinds[k] == 0) continue;
      std::printf("%s%d:%llu", sep, k, static_cast<unsigned long long>(kinds[k]));
      sep = ",";
    }
    std::printf("\n");
  }
};

#endif  // QUOR_BENCH_COMMON_H
