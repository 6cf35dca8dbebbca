// Hostile tables and inputs: sizes and values at the limits. None may crash,
// hang or lose text.

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>

#include "TableBuilder.h"

using quortest::scanAll;
using quortest::scannerText;
using quortest::TestScanner;
using quortest::Tok;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kCalc = readFile(std::string(QUOR_EXAMPLES) + "/calc/calc.ltbl");

TEST(Hostile, HundredMegabytesInOneToken) {
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(kCalc));
  std::string big(100u << 20, 'a');
  quor::CQuorStringStream stream(big);
  big.clear();
  big.shrink_to_fit();
  std::set<int> skip;
  s.scanStream(&stream, skip);
  ASSERT_TRUE(s.nextToken());
  std::string name, text;
  ASSERT_TRUE(s.currentToken(name, text));
  EXPECT_EQ(name, "Ident");
  EXPECT_EQ(text.size(), 100u << 20);
  ASSERT_TRUE(s.nextToken());
  EXPECT_TRUE(s.eos());
  EXPECT_EQ(s.getCol(), (100L << 20) + 1);
}

TEST(Hostile, GroupStackPushedAMillionTimes) {
  TestScanner s(false);
  ASSERT_TRUE(s.loadTableString(
      "Group\n" + scannerText("g", {{"U", ""}, {"Open", "\\(", quor::SCN_FLG_GroupStack}}) +
      "Switch\n-1\n0\n"));
  std::vector<Tok> tokens = scanAll(s, std::string(1000000, '('), {}, 2000000);
  EXPECT_EQ(tokens.size(), 1000001u);
  EXPECT_EQ(tokens.back().name, "[EOF]");
  // The last '(' pushes at the start of the call that finds the end.
  EXPECT_EQ(s.GroupStack.size(), 1000000u);
}

TEST(Hostile, TenMegabyteLine) {
  TestScanner s(false);
  std::string name(10u << 20, 'n');
  ASSERT_TRUE(s.loadTableString(" " + name + "\n" + kCalc.substr(kCalc.find(" Ident"))));
  EXPECT_EQ(s.TokId[0].size(), 10u << 20);
}

TEST(Hostile, ThirtyThousandTokensAndAHundredThousandStates) {
  // A chain: state i goes to i+1 on 'a' and accepts token i % 29999 + 1.
  const long states = 100000, tokens = 30000;
  std::string t = "Name=big\n";
  for (long i = 0; i < tokens; ++i) t += " T" + std::to_string(i) + "\n";
  t += "Flags\n";
  for (long i = 0; i < tokens; ++i) t += "0\n";
  std::string staEdg = "StaEdg\n", staFin = "StaFin\n", edgeC = "EdgeC\n", edgeS = "EdgeS\n";
  for (long i = 0; i < states; ++i) {
    staEdg += std::to_string(3 * i) + "\n";
    staFin += std::to_string(i == 0 ? 0 : i % (tokens - 1) + 1) + "\n";
    edgeC += "98\n97\n1\n";
    edgeS += "0\n" + std::to_string(i + 1 < states ? i + 2 : 0) + "\n0\n";
  }
  quor::CQuorScanner s(false);
  ASSERT_TRUE(s.loadTableString(t + staEdg + staFin + edgeC + edgeS));
  EXPECT_EQ(s.getTokens(-1), tokens);
  std::vector<Tok> got = scanAll(s, std::string(states - 1, 'a') + "b");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "T" + std::to_string((states - 1) % (tokens - 1) + 1));
  EXPECT_EQ(got[1].name, "T0");
}

TEST(Hostile, NumbersAtTheLimitsOfLong) {
  const char* values[] = {"9223372036854775807", "9223372036854775808", "-9223372036854775808",
                          "-9223372036854775809", "99999999999999999999999999", "-1", "0"};
  const char* sections[] = {"StaEdg", "StaFin", "EdgeC", "EdgeS", "Flags", "Switch", "DyckToken"};
  for (const char* section : sections) {
    for (const char* value : values) {
      for (const char* prefix : {"", "Group\n"}) {
        std::string table = std::string(prefix) + kCalc + section + "\n" + value + "\n";
        for (bool lookahead : {false, true}) {
          quor::CQuorScanner s(lookahead);
          CaptureStderr();
          s.loadTableString(table);
          GetCapturedStderr();
          std::vector<Tok> tokens = scanAll(s, "x1 = (42 + y)");
          ASSERT_FALSE(tokens.empty());
        }
      }
    }
  }
}

TEST(Hostile, CarriageReturnOnEveryLine) {
  std::string crlf;
  for (char c : kCalc) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Every section header now ends in a carriage return and takes no numbers.
  quor::CQuorScanner s(false);
  EXPECT_FALSE(s.loadTableString(crlf));
  // Without an automaton every character is a token 0 of its own.
  std::vector<Tok> tokens = scanAll(s, "x1 = 2");
  ASSERT_EQ(tokens.size(), 7u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(tokens[i], (Tok{"Unknown\r", std::string(1, "x1 = 2"[i]), 1, long(i) + 1}));
  EXPECT_EQ(tokens.back().name, "[EOF]");
}

TEST(Hostile, TableWithoutFinalLineFeed) {
  // The last EdgeS line is dropped, so the edge arrays differ in length.
  quor::CQuorScanner s(false);
  CaptureStderr();
  EXPECT_FALSE(s.loadTableString(kCalc.substr(0, kCalc.size() - 1)));
  EXPECT_EQ(GetCapturedStderr(), "invalid table: EdgeC has 33 entries but EdgeS has 32\n");
}

TEST(Hostile, EveryByteValue) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::vector<quortest::TokenDef> tokens = {{"U", ""}, {"Word", "[a-z]+"}, {"Num", "[0-9]+"}};
  for (bool lookahead : {false, true}) {
    quor::CQuorScanner s(lookahead);
    ASSERT_TRUE(s.loadTableString(scannerText("all", tokens)));
    std::string joined;
    for (const Tok& t : scanAll(s, all + all)) joined += t.text;
    EXPECT_EQ(joined, all + all);
    quor::CQuorScanner calc(lookahead);
    ASSERT_TRUE(calc.loadTableString(kCalc));
    EXPECT_EQ(scanAll(calc, all).back().name, "[EOF]");
  }
}

}  // namespace
