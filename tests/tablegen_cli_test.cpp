// The QuorTableGen program: exit status, messages on standard error, and no
// partial table after any failure.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  // The path belongs to the running test and the shell truncates the file on each run, so err
  // holds only the latest run's messages. args reaches the shell as written, so callers quote
  // their paths.
  std::string errPath = scratch("err");
  int status = std::system((std::string("'") + QUOR_TABLEGEN + "' " + args + " 2>'" + errPath + "'").c_str());
  err = readFile(errPath);
  // A shell ended by a signal gives -1, which no test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The runs share one output path and their order matters: the first creates the table, and the run
// on the bad rules needs it there to show that it is left alone.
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

  // Column 5 is the open parenthesis in "Num (0|1": the message points at the unclosed group, not
  // at the end of the line.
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
  // Both rules match "if" at the same length and the earlier one wins the tie, so If is never
  // delivered; column 4 is where its expression starts. A warning leaves the exit status at 0.
  EXPECT_EQ(run("'" + rules + "' -o '" + out + "'", err), 0);
  EXPECT_EQ(err, rules + ":2:4: warning: rule 'If' can never match: earlier rules match "
                         "everything it matches (rule 'Id')\n");
  EXPECT_FALSE(readFile(out).empty());
}

// Status 2 marks a wrong command line, apart from the 1 that unreadable input, bad rules or an
// unwritable output give.
TEST(TableGenProgram, WrongUsageExitsWithTwo) {
  std::string err;
  for (const char* args : {"", "--bogus x.rules", "a.rules b.rules", "--trace t.ltbl", "x -L"}) {
    EXPECT_EQ(run(args, err), 2) << args;
    EXPECT_NE(err.find("usage: QuorTableGen"), std::string::npos) << args;
  }
}

TEST(TableGenProgram, HeaderAndSourceUsageErrorsExitWithTwo) {
  std::string rules = scratch("r.rules");
  writeFile(rules, "Word [a-z]+\n");
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"--cpp c.cpp '" + rules + "'", "--cpp needs --header"},
      {"'" + rules + "' --header", "--header needs a value"},
      {"'" + rules + "' --header - --cpp c.cpp", "--header needs a file name"},
      {"'" + rules + "' -o same --header same", "-o, --header and --cpp need different files"},
      {"'" + rules + "' --header h.h --cpp h.h", "-o, --header and --cpp need different files"},
      {"--check t.ltbl --header h.h", "--header and --cpp belong to compiling"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(run(c.args, err), 2) << c.args;
    // Only the first line is compared, so more text may follow it; without a line feed, find gives
    // npos and substr takes the whole output.
    EXPECT_EQ(err.substr(0, err.find('\n')), std::string("QuorTableGen: ") + c.message) << c.args;
  }
}

// All files are written, or none: a header never stands beside a table it
// does not describe. With --header and no -o no table is written at all.
TEST(TableGenProgram, HeaderAndSourceAreWrittenWholeOrNotAtAll) {
  std::string dir = ::testing::TempDir();
  std::string rules = scratch("r.rules"), bad = scratch("bad.rules"), out = scratch("out.txt");
  std::string table = scratch("t.ltbl"), header = scratch("t.h"), cpp = scratch("t.cpp");
  writeFile(rules, "Word [a-z]+\n");
  writeFile(bad, "Word [a-z\n");
  // readFile gives an empty string for a missing file, so after this removal an empty result below
  // means that no run left content there.
  for (const std::string& f : {table, header, cpp}) std::remove(f.c_str());
  std::string err;
  const std::string missing = dir + "no/such/dir/t.cpp";
  // Only the last path cannot be written, so the table and header, though writable, must be
  // withheld as well.
  EXPECT_EQ(run("'" + rules + "' -o '" + table + "' --header '" + header + "' --cpp '" + missing + "'",
                err), 1);
  EXPECT_EQ(err, "QuorTableGen: cannot write '" + missing + "'\n");
  EXPECT_EQ(run("'" + bad + "' -o '" + table + "' --header '" + header + "' --cpp '" + cpp + "'",
                err), 1);
  for (const std::string& f : {table, header, cpp}) EXPECT_EQ(readFile(f), "") << f;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string leaf = entry.path().filename().string();
    // rfind with position 0 tests for a prefix, and substr(dir.size()) leaves the bare file name
    // because scratch puts TempDir first.
    EXPECT_TRUE(leaf.rfind(table.substr(dir.size()) + ".tmp", 0) != 0 &&
                leaf.rfind(header.substr(dir.size()) + ".tmp", 0) != 0)
        << "left behind: " << leaf;
  }

  ASSERT_EQ(run("'" + rules + "' --header '" + header + "' --cpp '" + cpp + "' >'" + out + "'", err),
            0) << err;
  EXPECT_EQ(readFile(out), "");
  EXPECT_EQ(readFile(table), "");
  EXPECT_EQ(readFile(header).rfind("// Generated by QuorTableGen from " + rules.substr(dir.size()), 0), 0u);
  // The table text stands in the source as string literals, so the search is for a backslash and
  // an n, not a line feed.
  EXPECT_NE(readFile(cpp).find("\" Word\\n\""), std::string::npos);
}

}  // namespace

namespace {

// A rules file without end (/dev/zero never ends) is refused at its size
// limit with a message, and no table is written.
TEST(TableGenProgram, RulesWithoutEndAreRefused) {
  std::string out = scratch("table.ltbl"), err;
  EXPECT_EQ(run("/dev/zero -o '" + out + "'", err), 1);
  // The limit is 64 * 1024 * 1024 bytes.
  EXPECT_EQ(err, "QuorTableGen: '/dev/zero' is larger than 67108864 bytes\n");
  EXPECT_EQ(readFile(out), "");
}

}  // namespace
