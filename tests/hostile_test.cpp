// Hostile tables and inputs: sizes and values at the limits. None may crash,
// hang or lose text.

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>

#include "TableBuilder.h"

using quortest::get;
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
  const std::string input = "x1 = (42 + y)";
  quor::CQuorScanner plain(false);
  ASSERT_TRUE(plain.loadTableString(kCalc));
  const std::vector<Tok> reference = scanAll(plain, input);
  ASSERT_EQ(reference.back().name, "[EOF]");
  int loaded = 0;
  for (const char* section : sections) {
    for (const char* value : values) {
      for (const char* prefix : {"", "Group\n"}) {
        std::string table = std::string(prefix) + kCalc + section + "\n" + value + "\n";
        for (bool lookahead : {false, true}) {
          quor::CQuorScanner s(lookahead);
          CaptureStderr();
          bool ok = s.loadTableString(table);
          GetCapturedStderr();
          std::vector<Tok> tokens = scanAll(s, input);
          // A number that loads lands where no walk of this input reads it
          // (a state past the reachable ones, a switch that keeps the group),
          // so the tokens are the plain table's. One that is refused must
          // still end the scan.
          if (ok) {
            ++loaded;
            EXPECT_EQ(tokens, reference) << section << " " << value << " " << prefix;
          } else {
            EXPECT_TRUE(tokens.back().name == "[EOF]" || tokens.back().name == "!failed");
          }
        }
      }
    }
  }
  EXPECT_GT(loaded, 0);
}

TEST(Hostile, CarriageReturnOnEveryLine) {
  std::string crlf;
  for (char c : kCalc) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // In crlf every section header ends in a carriage return and takes no numbers.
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

// Token and group numbers are 16-bit: a table with more groups, token names,
// Switch or DyckToken entries than they can number is refused at the line
// that passes the limit, so the rest of a huge table is never read.
TEST(Hostile, OversizedCountsRejectedAtLoad) {
  auto repeat = [](const std::string& line, long n) {
    std::string out;
    out.reserve(line.size() * static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) out += line;
    return out;
  };
  struct Case {
    const char* what;
    std::string table, message;
  } cases[] = {
      {"groups", repeat("Group\n", 400000),
       "invalid table: line 32768: more than 32767 groups\n"},
      // The calculator table has 11 names and 127 lines.
      {"token names", kCalc + repeat(" T\n", 40000),
       "invalid table: line 32884: more than 32767 token names in one scanner\n"},
      {"switch entries", "Group\nSwitch\n" + repeat("0\n", 70000),
       "invalid table: line 32771: more than 32767 Switch entries in one scanner\n"},
      {"Dyck tokens", "Group\nDyckToken\n" + repeat("1\n", 40000),
       "invalid table: line 32770: more than 32767 DyckToken entries in one scanner\n"},
  };
  for (const Case& c : cases) {
    TestScanner s(false);
    CaptureStderr();
    EXPECT_FALSE(s.loadTableString(c.table)) << c.what;
    EXPECT_EQ(GetCapturedStderr(), c.message) << c.what;
    // Nothing past the line that passed the limit was read.
    EXPECT_LE(s.GrpScn.size(), 32768u) << c.what;
  }
  // At the limit itself the table loads.
  quor::CQuorScanner atLimit(false);
  ASSERT_TRUE(atLimit.loadTableString(repeat("Group\n", 32767)));
  EXPECT_EQ(atLimit.getGroups(), 32767);
  TestScanner switches(false);
  ASSERT_TRUE(switches.loadTableString("Group\nSwitch\n" + repeat("1\n", 32768)));
  EXPECT_EQ(get(switches.GrpScn[0], &TestScanner::Switch).size(), 32768u);
}

}  // namespace
