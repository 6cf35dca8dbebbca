// The QuorTableGen program: exit status, messages on standard error, and no
// partial table after any failure.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "TestFiles.h"

namespace {

using quortest::readFile;
using quortest::scratch;
using quortest::writeFile;

// Runs the program with args; its standard error goes to err.
int run(const std::string& args, std::string& err) {
  std::string errPath = scratch("err");
  int status = std::system((std::string("'") + QUOR_TABLEGEN + "' " + args + " 2>'" + errPath + "'").c_str());
  err = readFile(errPath);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TableGenProgram, CompilesAndReplacesTheTableOnlyOnSuccess) {
  std::string dir = ::testing::TempDir();
  std::string good = scratch("good.rules"), bad = scratch("bad.rules"), out = scratch("out.ltbl");
  writeFile(good, "Word [a-z]+\n");
  writeFile(bad, "Word [a-z]+\nNum (0|1\n");
  std::remove(out.c_str());
  std::string err;
  ASSERT_EQ(run("'" + good + "' -o '" + out + "'", err), 0) << err;
  EXPECT_EQ(err, "");
  std::string table = readFile(out);
  EXPECT_NE(table.find(" Word\n"), std::string::npos);

  EXPECT_EQ(run("'" + bad + "' -o '" + out + "'", err), 1);
  EXPECT_EQ(err, bad + ":2:5: error: expected ')' to close the group opened here\n");
  EXPECT_EQ(readFile(out), table);  // the old table stays whole

  EXPECT_EQ(run("'" + good + "' -o '" + dir + "no/such/dir/out.ltbl'", err), 1);
  EXPECT_EQ(err, "QuorTableGen: cannot write '" + dir + "no/such/dir/out.ltbl'\n");
  EXPECT_EQ(run("'" + dir + "missing.rules' -o '" + out + "'", err), 1);
  EXPECT_EQ(err, "QuorTableGen: cannot read '" + dir + "missing.rules'\n");
}

TEST(TableGenProgram, WarningsGoToStandardErrorAndTheTableIsWritten) {
  std::string rules = scratch("warn.rules"), out = scratch("warn.ltbl");
  writeFile(rules, "Id [a-z]+\nIf if\n");
  std::string err;
  EXPECT_EQ(run("'" + rules + "' -o '" + out + "'", err), 0);
  EXPECT_EQ(err, rules + ":2:4: warning: rule 'If' can never match: earlier rules match "
                         "everything it matches (rule 'Id')\n");
  EXPECT_FALSE(readFile(out).empty());
}

TEST(TableGenProgram, WrongUsageExitsWithTwo) {
  std::string err;
  for (const char* args : {"", "--bogus x.rules", "a.rules b.rules", "--trace t.ltbl", "x -L"}) {
    EXPECT_EQ(run(args, err), 2) << args;
    EXPECT_NE(err.find("usage: QuorTableGen"), std::string::npos) << args;
  }
}

}  // namespace

namespace {

// A rules file without end (/dev/zero never ends) is refused at its size
// limit with a message, and no table is written.
TEST(TableGenProgram, RulesWithoutEndAreRefused) {
  std::string out = scratch("table.ltbl"), err;
  EXPECT_EQ(run("/dev/zero -o '" + out + "'", err), 1);
  EXPECT_EQ(err, "QuorTableGen: '/dev/zero' is larger than 67108864 bytes\n");
  EXPECT_EQ(readFile(out), "");
}

}  // namespace
