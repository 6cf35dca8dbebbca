// The character set converter: conversions, every result code, the
// byte-order passes and the lifecycle.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <quor/QuorI18NLit.h>

namespace {

// Units of a UCS-4 text in the machine's own order.
std::string nativeUnits(std::initializer_list<uint32_t> units) {
  std::string bytes;
  for (uint32_t u : units) bytes.append(reinterpret_cast<const char*>(&u), 4);
  return bytes;
}

std::string messageFor(int err) { return std::strerror(err); }

class Conv : public quor::CQuorCharConv {
 public:
  using CQuorCharConv::CQuorCharConv;
  using CQuorCharConv::icd;
  using CQuorCharConv::intern2ucs4;
  using CQuorCharConv::s_endian;
  using CQuorCharConv::t_endian;
  using CQuorCharConv::ucs42intern;
};

TEST(CharConv, Conversions) {
  struct Case {
    const char* from;
    const char* to;
    std::string in, out;
  } cases[] = {
      {"LATIN1", "UCS-4", std::string("A\xE9\0", 3), nativeUnits({0x41, 0xE9, 0})},
      {"UCS-4", "UCS-4", nativeUnits({0x41, 0x20AC}), nativeUnits({0x41, 0x20AC})},
      {"UCS-4", "UTF-8", nativeUnits({0x20AC}), "\xE2\x82\xAC"},
      {"UTF-8", "LATIN1", "caf\xC3\xA9", "caf\xE9"},
      {"LATIN1", "UTF-8", "caf\xE9", "caf\xC3\xA9"},
      {"ucs-4", "UTF-8", std::string("\0\0\0A", 4), "A"},  // only "UCS-4" is native order
      {"UTF-8", "LATIN1", "", ""},
  };
  for (Case& c : cases) {
    quor::CQuorCharConv conv(c.from, c.to);
    std::string out = "stale";
    // Success answers the input byte count, not the output length.
    EXPECT_EQ(conv.convert(c.in, c.in.size(), out), static_cast<int>(c.in.size()))
        << c.from << " > " << c.to;
    EXPECT_EQ(out, c.out) << c.from << " > " << c.to;
    EXPECT_EQ(conv.getError(), "");
  }
}

TEST(CharConv, PrefixOnly) {
  quor::CQuorCharConv conv("LATIN1", "UTF-8");
  std::string in = "abc\xE9", out;
  EXPECT_EQ(conv.convert(in, 2, out), 2);
  EXPECT_EQ(out, "ab");
}

TEST(CharConv, IrreversibleConversionsAreCounted) {
  quor::CQuorCharConv conv("UTF-8", "ASCII//TRANSLIT");
  std::string in = "a\xE2\x82\xAC\xC3\xA9", out;  // a, euro sign, e acute
  EXPECT_EQ(conv.convert(in, in.size(), out), 2);
  EXPECT_EQ(out.substr(0, 1), "a");
}

TEST(CharConv, Failures) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    std::string in;
    size_t size;
    int code;
    std::string message;
  } cases[] = {
      {"UCS-4 size not a multiple of 4", "UCS-4", "UTF-8", std::string(8, 'a'), 6, -1,
       "illegal size"},
      {"size past the input", "LATIN1", "UTF-8", "abc", 4, -1, "illegal size"},
      {"incomplete multibyte input", "UTF-8", "LATIN1", "ab\xC3", 3, -1, messageFor(EINVAL)},
      {"invalid multibyte input", "UTF-8", "LATIN1", "a\xFF" "b", 3, -2, messageFor(EILSEQ)},
      {"not representable", "UTF-8", "LATIN1", "\xE2\x82\xAC", 3, -2, messageFor(EILSEQ)},
      // Only the first byte is converted, but all of src comes back.
      {"failure on a prefix", "UTF-8", "LATIN1", "\xFF" "abc", 1, -2, messageFor(EILSEQ)},
      // A byte-order mark and one unit: 8 bytes out for 1 in.
      {"output capacity exceeded", "LATIN1", "UTF-32", "a", 1, -2, messageFor(E2BIG)},
  };
  for (Case& c : cases) {
    quor::CQuorCharConv conv(c.from, c.to);
    std::string out;
    EXPECT_EQ(conv.convert(c.in, c.size, out), c.code) << c.what;
    EXPECT_EQ(conv.getError(), c.message) << c.what;
    EXPECT_EQ(out, c.in) << c.what;  // the whole input comes back
  }
}

TEST(CharConv, NotInitialised) {
  quor::CQuorCharConv fresh;
  std::string in = "abc", out;
  EXPECT_EQ(fresh.convert(in, 1, out), -2);
  EXPECT_EQ(fresh.getError(), "iconv not initialized");
  EXPECT_EQ(out, "abc");

  quor::CQuorCharConv unknown("NO-SUCH-CHARSET", "UTF-8");
  EXPECT_EQ(unknown.getError(), messageFor(EINVAL));
  EXPECT_EQ(unknown.convert(in, 3, out), -2);
  EXPECT_EQ(unknown.getError(), "iconv not initialized");
}

TEST(CharConv, Lifecycle) {
  Conv conv;
  EXPECT_TRUE(conv.quit());  // nothing to close
  ASSERT_TRUE(conv.init("LATIN1", "UCS-4"));
  EXPECT_EQ(conv.s_endian, 0);
  EXPECT_NE(conv.t_endian, 0);
  // A second init replaces the descriptor (the sanitizer build sees a leak).
  ASSERT_TRUE(conv.init("UCS-4", "LATIN1"));
  EXPECT_NE(conv.s_endian, 0);
  EXPECT_EQ(conv.t_endian, 0);
  // A failed init keeps what was there.
  void* held = conv.icd;
  EXPECT_FALSE(conv.init("NO-SUCH-CHARSET", "UTF-8"));
  EXPECT_EQ(conv.icd, held);
  std::string in = nativeUnits({0xE9}), out;
  EXPECT_EQ(conv.convert(in, 4, out), 4);
  EXPECT_EQ(out, "\xE9");
  EXPECT_TRUE(conv.quit());
  EXPECT_TRUE(conv.quit());
  EXPECT_EQ(conv.convert(in, 4, out), -2);
  ASSERT_TRUE(conv.init("LATIN1", "UTF-8"));  // init after quit
  in = "\xE9";
  EXPECT_EQ(conv.convert(in, 1, out), 1);
  EXPECT_EQ(out, "\xC3\xA9");
}

TEST(CharConv, ByteOrderPasses) {
  Conv conv;
  ASSERT_TRUE(conv.init("UCS-4", "UCS-4"));
  // Big-endian 0x00000041 becomes the native unit 0x41, and back.
  wchar_t unit[2];
  std::memcpy(unit, "\0\0\0A\0\0\x20\xAC", 8);
  conv.ucs42intern(unit, 8, conv.s_endian);
  EXPECT_EQ(unit[0], 0x41);
  EXPECT_EQ(unit[1], 0x20AC);
  conv.intern2ucs4(unit, 8, conv.t_endian);
  EXPECT_EQ(std::memcmp(unit, "\0\0\0A\0\0\x20\xAC", 8), 0);
  conv.ucs42intern(unit, 8, 0);  // no word, no pass
  EXPECT_EQ(std::memcmp(unit, "\0\0\0A\0\0\x20\xAC", 8), 0);
}

}  // namespace
