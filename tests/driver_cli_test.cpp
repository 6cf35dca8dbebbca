// The QuorScannerTest program beyond its golden runs: --help and --version,
// which getopt's option string does not hold, and output that cannot be
// written.

#include <gtest/gtest.h>

#include <quor/QuorVersion.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestFiles.h"

namespace {

using quortest::readFile;
using quortest::scratch;

const std::string kTable = std::string(QUOR_GOLDEN) + "/default-table/mcfg.ltbl";

struct Result {
  int status;
  std::string out, err;
};

// Runs the driver with args in a folder of the test's own, where no
// ./mcfg.ltbl is, standard input from /dev/null, standard output to
// stdoutPath (a scratch file read into out when none is given).
Result drive(const std::string& args, std::string stdoutPath = "") {
  const bool own = stdoutPath.empty();
  if (own) stdoutPath = scratch("out");
  std::string err = scratch("err"), dir = scratch("dir");
  std::filesystem::create_directory(dir);
  std::string cmd = "cd '" + dir + "' && '" + QUOR_DRIVER + "' " + args +
                    " </dev/null >'" + stdoutPath + "' 2>'" + err + "'";
  int status = std::system(cmd.c_str());
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, own ? readFile(stdoutPath) : "",
           readFile(err)};
  if (own) std::remove(stdoutPath.c_str());
  std::remove(err.c_str());
  std::filesystem::remove_all(dir);
  return r;
}

TEST(DriverProgram, HelpAndVersionWhereGetoptSeesAnOption) {
  const std::string version = "QuorScannerTest " + std::to_string(QUOR_VERSION_MAJOR) + "." +
                              std::to_string(QUOR_VERSION_MINOR) + "." +
                              std::to_string(QUOR_VERSION_PATCH) + "\n";
  for (const char* args : {"--help", "-L --help", "--help -x", "x --help", "-l t.ltbl --help"}) {
    Result r = drive(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out.rfind("usage: QuorScannerTest [-l Language.ltbl] [-f FileToScan] [-L]\n", 0),
              0u) << args;
    EXPECT_EQ(r.err, "") << args;
  }
  Result r = drive("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, version);

  // As the value of -l or -f, or after "--", they are no options.
  const struct {
    const char* args;
    const char* out;
  } values[] = {
      {"-f --help", "'--help' couldn't be opened\n"},
      {"-Lf --version", "'--version' couldn't be opened\n"},
      {"-l --help", "loadTableFile failed\n"},
      {"-- --help", "loadTableFile failed\n"},
  };
  for (const auto& c : values) {
    r = drive(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  // Other long options stay getopt's errors, with the usage text.
  r = drive("--bogus");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\nQuorScannerTest [-l Language.ltbl] [-f FileToScan] [-L]"),
            std::string::npos);
}

// Into /dev/full every write seems to succeed until the flush: the run
// fails all the same, and says so on standard error.
TEST(DriverProgram, OutputThatCannotBeWrittenFails) {
  std::string input = scratch("in.txt");
  quortest::writeFile(input, "abc\nde\n");
  Result r = drive("-l '" + kTable + "' -f '" + input + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(r.out.find("VAL=abc"), std::string::npos) << r.out;
  for (const std::string& args :
       {"-l '" + kTable + "' -f '" + input + "'", "-L -l '" + kTable + "' -f '" + input + "'",
        std::string("--help"), std::string("--version")}) {
    r = drive(args, "/dev/full");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "QuorScannerTest: cannot write to standard output\n") << args;
  }
  std::remove(input.c_str());
}

}  // namespace
