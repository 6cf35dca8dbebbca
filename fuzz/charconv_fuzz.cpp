// Fuzzes the converter with character set pairs from a small list, random
// bytes and sizes, and repeated init, convert and quit calls.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <quor/QuorI18NLit.h>

namespace {

const char* const kCharsets[] = {"UTF-8",    "LATIN1",    "UCS-4",       "UCS-4LE", "UTF-16",
                                  "UTF-32",   "UCS-2",     "ISO-2022-JP", "UTF-7",   "SHIFT_JIS",
                                  "ASCII//TRANSLIT", "ASCII//IGNORE", "NO-SUCH-CHARSET", ""};

const char* pick(FuzzedDataProvider& fdp) {
  return kCharsets[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kCharsets / sizeof *kCharsets - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  quor::CQuorCharConv conv(pick(fdp), pick(fdp));
  for (int op = 0; op < 16 && fdp.remaining_bytes() > 0; ++op) {
    switch (fdp.ConsumeIntegralInRange(0, 3)) {
      case 0:
        conv.init(pick(fdp), pick(fdp));
        break;
      case 1: {
        std::string src = fdp.ConsumeRandomLengthString(256), dst;
        // Sometimes a size past the string, which must be refused.
        size_t n = src.size() + (fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegralInRange(0, 8));
        if (fdp.ConsumeBool() && !src.empty()) n = fdp.ConsumeIntegralInRange<size_t>(0, src.size());
        int rc = conv.convert(src, n, dst);
        if (rc < 0 && dst != src) __builtin_trap();  // a failure hands back the input
        break;
      }
      case 2:
        conv.quit();
        break;
      default:
        conv.getError();
        break;
    }
  }
  return 0;
}
