// The character set converter over iconv.
//
// Note [byte-order word]: the word whose bytes, from the most significant
// down, are 4, 3, 2, 1 reads in memory as a permutation: 1 2 3 4 on a
// little-endian machine, 4 3 2 1 on a big-endian one. The passes use it to
// move each byte of a unit to where the machine wants it.
//
// Note [out of memory]: the work buffers are sized from the input, so a huge
// input can fail to allocate. That is a failed convert (-2, "out of memory",
// src handed back if it can be), never an exception through the caller.

#include <quor/QuorI18NLit.h>

#include <iconv.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace quor {

namespace {

const std::string kUcs4 = "UCS-4";
// Short enough to be stored without an allocation.
const char* const kOutOfMemory = "out of memory";

wchar_t byteOrderWord() {
  unsigned long word = 0;
  for (unsigned k = 0; k < 4; ++k) word += static_cast<unsigned long>(k + 1) << (8 * k);
  return static_cast<wchar_t>(word);
}

// strerror_r comes in two flavours; both end up here.
[[maybe_unused]] std::string messageOf(int rc, const char* buf) { return rc == 0 ? buf : "Unknown error"; }
[[maybe_unused]] std::string messageOf(const char* text, const char*) { return text; }

std::string errorText(int err) {
  char buf[1024] = {0};
  return messageOf(strerror_r(err, buf, sizeof buf), buf);
}

iconv_t descriptor(void* icd) { return static_cast<iconv_t>(icd); }

// See note [byte-order word]. Moves byte j of each full unit to or from
// position e[3-j]-1, where e are the bytes of endian in memory order.
void permuteUnits(wchar_t* ws, size_t size, wchar_t endian, bool toMachine) {
  unsigned char e[4];
  std::memcpy(e, &endian, 4);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(ws);
  for (size_t o = 0; o + 4 <= size; o += 4) {
    unsigned char old[4];
    std::memcpy(old, bytes + o, 4);
    for (int j = 0; j < 4; ++j) {
      if (toMachine)
        bytes[o + j] = old[e[3 - j] - 1];
      else
        bytes[o + e[3 - j] - 1] = old[j];
    }
  }
}

}  // namespace

wchar_t* CQuorCharConv::ucs42intern(wchar_t* ws, size_t size, wchar_t endian) {
  if (endian != 0) permuteUnits(ws, size, endian, true);
  return ws;
}

wchar_t* CQuorCharConv::intern2ucs4(wchar_t* ws, size_t size, wchar_t endian) {
  if (endian != 0) permuteUnits(ws, size, endian, false);
  return ws;
}

CQuorCharConv::CQuorCharConv() : icd(nullptr), s_endian(0), t_endian(0) {}

CQuorCharConv::CQuorCharConv(std::string cs_src, std::string cs_dst) : CQuorCharConv() {
  CQuorCharConv::init(std::move(cs_src), std::move(cs_dst));
}

CQuorCharConv::~CQuorCharConv() { CQuorCharConv::quit(); }

std::string& CQuorCharConv::getError() { return errmsg; }

bool CQuorCharConv::init(std::string cs_src, std::string cs_dst) {
  iconv_t cd = iconv_open(cs_dst.c_str(), cs_src.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    int err = errno;
    try {
      errmsg = errorText(err);
    } catch (...) {
      errmsg.clear();  // see note [out of memory]
    }
    return false;
  }
  // Re-initialising must not leak the descriptor held so far.
  if (icd != nullptr) iconv_close(descriptor(icd));
  icd = cd;
  // Moves, not copies: nothing here can fail once the descriptor is open.
  ics_dst = std::move(cs_dst);
  ics_src = std::move(cs_src);
  s_endian = ics_src == kUcs4 ? byteOrderWord() : 0;
  t_endian = ics_dst == kUcs4 ? byteOrderWord() : 0;
  return true;
}

bool CQuorCharConv::quit() {
  if (icd != nullptr) {
    iconv_close(descriptor(icd));
    icd = nullptr;
  }
  return true;
}

int CQuorCharConv::convert(std::string& src, size_t size, std::string& dst) {
  try {
    return convertOnce(src, size, dst);
  } catch (...) {
    // See note [out of memory].
    errmsg = kOutOfMemory;
    try {
      dst = src;
    } catch (...) {
    }
    return -2;
  }
}

int CQuorCharConv::convertOnce(std::string& src, size_t size, std::string& dst) {
  errmsg.clear();
  if (icd == nullptr) {
    errmsg = "iconv not initialized";
    dst = src;
    return -2;
  }
  // Reading size bytes of a shorter string would run past its end.
  if (size > src.size() || (s_endian != 0 && size % 4 != 0)) {
    errmsg = "illegal size";
    dst = src;
    return -1;
  }
  // wchar_t buffers keep the units aligned for the byte-order passes.
  const size_t capacity = 6 * size;
  std::vector<wchar_t> in(size / sizeof(wchar_t) + 1, 0);
  std::vector<wchar_t> out(capacity / sizeof(wchar_t) + 1, 0);
  std::memcpy(in.data(), src.data(), size);
  if (s_endian != 0) ucs42intern(in.data(), size, s_endian);

  char* inp = reinterpret_cast<char*>(in.data());
  char* outp = reinterpret_cast<char*>(out.data());
  size_t inLeft = size, outLeft = capacity;
  // One call, no flush: a stateful encoding carries its state to the next call.
  size_t irreversible = iconv(descriptor(icd), &inp, &inLeft, &outp, &outLeft);
  if (irreversible == static_cast<size_t>(-1)) {
    int err = errno;
    errmsg = errorText(err);
    dst = src;
    return err == EINVAL ? -1 : -2;
  }
  const size_t produced = capacity - outLeft;
  if (t_endian != 0) intern2ucs4(out.data(), produced, t_endian);
  dst.assign(reinterpret_cast<const char*>(out.data()), produced);
  // Successes stay positive even for sizes past the range of int.
  size_t result = irreversible != 0 ? irreversible : size;
  return static_cast<int>(result > static_cast<size_t>(INT_MAX) ? INT_MAX : result);
}

}  // namespace quor
