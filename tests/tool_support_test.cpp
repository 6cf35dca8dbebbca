// What the tools share: the capped read of a rules file and the reading of
// an option's number.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "QuorToolSupport.h"
#include "TestFiles.h"

namespace {

using quor::tools::readNumber;
using quor::tools::readRulesFile;
using quor::tools::RulesRead;

TEST(ToolSupport, ReadsOnlyWholeDecimalNumbersInRange) {
  const struct {
    const char* text;
    bool ok;
    long value;
  } cases[] = {
      {"0", true, 0},     {"1024", true, 1024}, {"007", true, 7}, {"1025", false, 0},
      {"", false, 0},     {"-1", false, 0},     {"-0", false, 0}, {"+1", false, 0},
      {" 1", false, 0},   {"1 ", false, 0},     {"1x", false, 0}, {"x", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // A start value outside 0..1024 shows whether a refused number left the output alone: after
    // "1025" it must still be -5, not 1025 or 0.
    long value = -5;
    EXPECT_EQ(readNumber(c.text, 0, 1024, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -5) << c.text;
  }
  // The table's lower bound is 0, which no unsigned number can go below; here 2 is well formed and
  // fails only because it is under 3.
  long value = 0;
  EXPECT_FALSE(readNumber("2", 3, 9, value));
}

TEST(ToolSupport, ReadsRulesWholeUpToTheCap) {
  std::string path = quortest::scratch("x.rules");
  // The length is passed because a string built from the bare literal would end at the NUL, after
  // 4 of the 9 bytes.
  quortest::writeFile(path, std::string("A a\n\0B b\n", 9));
  std::string text, reason;
  ASSERT_EQ(readRulesFile(path, text, reason), RulesRead::Ok);
  EXPECT_EQ(text, std::string("A a\n\0B b\n", 9));  // the compiler names the NUL's place

  EXPECT_EQ(readRulesFile(path + ".missing", text, reason), RulesRead::Failed);
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_EQ(readRulesFile(::testing::TempDir(), text, reason), RulesRead::Failed);
  EXPECT_EQ(reason, "Is a directory");
  // This device never reaches an end of file, so the read finishes only if it stops by itself at
  // the cap.
  EXPECT_EQ(readRulesFile("/dev/zero", text, reason), RulesRead::TooLarge);
  EXPECT_LE(text.size(), quor::tools::kMaxRulesBytes);
  std::remove(path.c_str());
}

}  // namespace
