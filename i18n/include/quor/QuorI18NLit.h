// QuorI18NLit: converts byte strings between named character sets through the
// C library's iconv.
//
//   quor::CQuorCharConv conv("LATIN1", "UTF-8");
//   std::string in = "caf\xE9", out;
//   if (conv.convert(in, in.size(), out) < 0) std::puts(conv.getError().c_str());
//
// A side named exactly "UCS-4" holds 32-bit units in the machine's own byte
// order (the C library's "UCS-4" is big-endian; a byte-order pass bridges the
// two). Nothing here prints, and no operation throws: an allocation failure
// makes convert() fail with -2 and "out of memory". A converter is used by
// one thread at a time.

#ifndef QUOR_I18NLIT_H
#define QUOR_I18NLIT_H

#include <cstddef>
#include <string>

namespace quor {

class CQuorCharConv {
 protected:
  // Byte-order pass from big-endian 32-bit units to the machine's order, in
  // place over the full 4-byte units of size bytes at ws; a no-op for endian
  // 0. Returns ws.
  virtual wchar_t* ucs42intern(wchar_t* ws, size_t size, wchar_t endian);
  // The inverse pass, from the machine's order to big-endian. Returns ws.
  virtual wchar_t* intern2ucs4(wchar_t* ws, size_t size, wchar_t endian);

 public:
  // Not initialised: convert() answers -2 until init() succeeds.
  CQuorCharConv();
  // Calls init(cs_src, cs_dst); a failure shows in getError() and convert().
  CQuorCharConv(std::string cs_src, std::string cs_dst);
  // The iconv descriptor has a single owner.
  CQuorCharConv(const CQuorCharConv&) = delete;
  CQuorCharConv& operator=(const CQuorCharConv&) = delete;
  // Closes the descriptor.
  virtual ~CQuorCharConv();

  // Message of the last failure; empty after a successful convert().
  virtual std::string& getError();
  // Opens a conversion from cs_src to cs_dst, closing the one held before.
  // False with the C library's message in getError() when iconv knows no such
  // conversion; the previous state then stays as it was.
  virtual bool init(std::string cs_src, std::string cs_dst);
  // Closes the descriptor if one is open. Always true.
  virtual bool quit();
  // Converts the first size bytes of src into dst in one iconv call, with room
  // for 6 output bytes per input byte. Returns the number of irreversible
  // conversions, or size when there were none. On failure dst is a copy of
  // src and the result is negative: -2 not initialised or iconv failed, -1
  // incomplete input at the end, a "UCS-4" source whose size is not a multiple
  // of 4, or a size larger than src ("illegal size").
  virtual int convert(std::string& src, size_t size, std::string& dst);

 protected:
  void* icd;  // iconv descriptor; null when not initialised
  wchar_t s_endian;
  wchar_t t_endian;
  std::string ics_src;
  std::string ics_dst;
  std::string errmsg;

 private:
  // convert() without its guard against allocation failures.
  int convertOnce(std::string& src, size_t size, std::string& dst);
};

}  // namespace quor

#endif  // QUOR_I18NLIT_H
