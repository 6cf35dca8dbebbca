// The QuorTableGen program: exit status, messages on standard error, and no
// partial table after any failure.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <quor/QuorVersion.h>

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

namespace {

// Runs the program with args, its standard output to out and its standard
// error to err.
int run(const std::string& args, std::string& out, std::string& err) {
  std::string outPath = scratch("stdout");
  int status = run(args + " >'" + outPath + "'", err);
  out = readFile(outPath);
  std::remove(outPath.c_str());
  return status;
}

std::string quote(const std::string& path) { return "'" + path + "'"; }

TEST(TableGenProgram, HelpAndVersionGoToStandardOutput) {
  const std::string version = "QuorTableGen " + std::to_string(QUOR_VERSION_MAJOR) + "." +
                              std::to_string(QUOR_VERSION_MINOR) + "." +
                              std::to_string(QUOR_VERSION_PATCH) + "\n";
  std::string out, err;
  for (const char* args : {"--help", "-h", "x.rules --help", "--check --help"}) {
    EXPECT_EQ(run(args, out, err), 0) << args;
    EXPECT_EQ(out.rfind("usage: QuorTableGen", 0), 0u) << args;
    EXPECT_NE(out.find("--trace TABLE|RULES FILE"), std::string::npos) << args;
    EXPECT_EQ(err, "") << args;
  }
  EXPECT_EQ(run("--version", out, err), 0);
  EXPECT_EQ(out, version);
  EXPECT_EQ(err, "");
}

// Given rules, --check and --trace look at the table compiled from them, as
// --dot does: the same report and trace as for that table written to a file.
TEST(TableGenProgram, CheckAndTraceTakeRules) {
  std::string rules = scratch("kw.rules"), table = scratch("kw.ltbl"), input = scratch("in.txt");
  // If can never match after Id: a warning of the compiler and of the check.
  writeFile(rules, "Id [a-z]+\nIf if\nBlank \" \"+ ignore\n");
  writeFile(input, "if x1 y");
  std::string out, err, tableOut, tableErr;
  ASSERT_EQ(run(quote(rules) + " -o " + quote(table), err), 0) << err;
  const std::string warning = rules + ":2:4: warning: rule 'If' can never match: earlier rules "
                                      "match everything it matches (rule 'Id')\n";

  EXPECT_EQ(run("--check " + quote(table), tableOut, tableErr), 2);
  EXPECT_EQ(run("--check " + quote(rules), out, err), 2);
  EXPECT_EQ(err, warning);
  std::string expected = tableOut;
  for (size_t at; (at = expected.find(table)) != std::string::npos;)
    expected.replace(at, table.size(), rules + " (compiled)");
  EXPECT_EQ(out, expected);
  EXPECT_NE(out.find("If"), std::string::npos) << out;

  for (const char* lookahead : {"", " -L"}) {
    EXPECT_EQ(run("--trace " + quote(table) + " " + quote(input) + lookahead, tableOut, tableErr),
              0);
    EXPECT_EQ(run("--trace " + quote(rules) + " " + quote(input) + lookahead, out, err), 0);
    EXPECT_EQ(out, tableOut) << lookahead;
    EXPECT_EQ(err, warning);
    EXPECT_NE(out.find("deliver Id \"x\" at 1:4"), std::string::npos) << out;
  }

  // Rules that do not compile: the compiler's message, status 1, no report.
  writeFile(rules, "Id [a-z\n");
  for (const std::string& args :
       {"--check " + quote(rules), "--trace " + quote(rules) + " " + quote(input)}) {
    EXPECT_EQ(run(args, out, err), 1) << args;
    EXPECT_EQ(err, rules + ":1:4: error: expected ']' to close the class opened here\n") << args;
    EXPECT_EQ(out, "") << args;
  }
  EXPECT_EQ(run("--check " + quote(scratch("none.rules")), out, err), 1);
  EXPECT_EQ(err, "QuorTableGen: cannot read '" + scratch("none.rules") + "'\n");
}

// Output that cannot be written fails the run, with a message, whatever the
// run found: into /dev/full every write seems to succeed until the flush.
TEST(TableGenProgram, OutputThatCannotBeWrittenFails) {
  std::string rules = scratch("r.rules"), table = scratch("r.ltbl"), input = scratch("in.txt");
  writeFile(rules, "Word [a-z]+\nBlank \" \"+ ignore\n");
  writeFile(input, "ab cd");
  std::string err;
  ASSERT_EQ(run(quote(rules) + " -o " + quote(table), err), 0) << err;
  const std::string cases[] = {
      "--check " + quote(table),
      "--check " + quote(rules),
      "--dot " + quote(table),
      "--dot " + quote(rules),
      "--trace " + quote(table) + " " + quote(input),
      "--trace " + quote(rules) + " " + quote(input) + " -L",
      "--help",
      "--version",
  };
  for (const std::string& args : cases) {
    EXPECT_EQ(run(args + " >/dev/full", err), 1) << args;
    EXPECT_EQ(err, "QuorTableGen: cannot write to standard output\n") << args;
  }
  EXPECT_EQ(run(quote(rules) + " >/dev/full", err), 1);
  EXPECT_EQ(err, "QuorTableGen: cannot write the table to standard output\n");
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A folder of the running test's own, made empty.
std::string freshFolder() {
  std::string dir = scratch("dir");
  fs::remove_all(dir);
  fs::create_directory(dir);
  return dir;
}

// -o renames only over a regular file or where nothing is; it follows a
// symlink to its target and keeps the link; it writes a character device or
// a FIFO in place, and refuses anything else.
TEST(TableGenProgram, OutputPathsKeepTheirKind) {
  const std::string dir = freshFolder();
  const std::string rules = dir + "/r.rules";
  writeFile(rules, "Word [a-z]+\n");
  std::string table, err;
  ASSERT_EQ(run(quote(rules) + " -o -", table, err), 0) << err;
  ASSERT_FALSE(table.empty());

  writeFile(dir + "/old", "old table");
  fs::create_symlink("old", dir + "/link");
  fs::create_symlink("link", dir + "/link2");
  fs::create_symlink("sub/new", dir + "/dangling");
  fs::create_directory(dir + "/sub");
  const struct {
    const char* out;    // what -o names
    const char* file;   // where the table must land
  } cases[] = {
      {"missing", "missing"},
      {"old", "old"},
      {"link", "old"},
      {"link2", "old"},
      {"dangling", "sub/new"},
  };
  for (const auto& c : cases) {
    writeFile(dir + "/old", "old table");
    EXPECT_EQ(run(quote(rules) + " -o " + quote(dir + "/" + c.out), err), 0) << c.out << err;
    EXPECT_EQ(readFile(dir + "/" + c.file), table) << c.out;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/" + c.file))) << c.out;
  }
  // A file replaced, also through a link, keeps its permissions; a
  // read-only one is replaced too.
  using P = fs::perms;
  for (fs::perms kept : {P::owner_read | P::owner_write | P::group_read,
                         P::owner_read | P::group_read | P::others_read}) {
    for (const char* out : {"old", "link"}) {
      fs::remove(dir + "/old");
      writeFile(dir + "/old", "old table");
      fs::permissions(dir + "/old", kept, fs::perm_options::replace);
      EXPECT_EQ(run(quote(rules) + " -o " + quote(dir + "/" + out), err), 0) << out << err;
      EXPECT_EQ(readFile(dir + "/old"), table) << out;
      EXPECT_EQ(fs::status(dir + "/old").permissions() & fs::perms::mask, kept) << out;
    }
  }
  EXPECT_TRUE(fs::is_symlink(dir + "/link"));
  EXPECT_EQ(fs::read_symlink(dir + "/link"), "old");
  EXPECT_TRUE(fs::is_symlink(dir + "/link2"));
  EXPECT_TRUE(fs::is_symlink(dir + "/dangling"));

  // A directory, and a loop of links, are refused.
  fs::create_symlink("loop", dir + "/loop");
  for (const char* out : {"sub", "loop"}) {
    EXPECT_EQ(run(quote(rules) + " -o " + quote(dir + "/" + out), err), 1) << out;
    EXPECT_EQ(err, "QuorTableGen: cannot write '" + dir + "/" + out + "'\n") << out;
  }
  EXPECT_TRUE(fs::is_directory(dir + "/sub"));

  // Nothing left beside the places.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
        << entry.path();
  fs::remove_all(dir);
}

TEST(TableGenProgram, OutputToAFifoOrDeviceIsWrittenInPlace) {
  const std::string dir = freshFolder();
  const std::string rules = dir + "/r.rules", fifo = dir + "/fifo";
  writeFile(rules, "Word [a-z]+\n");
  std::string table, err, out;
  ASSERT_EQ(run(quote(rules) + " -o -", table, err), 0) << err;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // This process holds the FIFO open for writing until the program is done,
  // so the reader's open never waits and it sees the end only after the
  // program's write, whatever the program did with the path.
  int keep = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(keep, 0);
  std::promise<void> opened;
  std::string received;
  std::thread reader([&] {
    int fd = ::open(fifo.c_str(), O_RDONLY);
    opened.set_value();
    if (fd < 0) return;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      received.append(buf, static_cast<size_t>(n));
    ::close(fd);
  });
  opened.get_future().wait();
  int status = run(quote(rules) + " -o " + quote(fifo), err);
  ::close(keep);
  reader.join();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(received, table);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // /dev/null stays the device; /dev/stdout reaches the pipe behind it.
  EXPECT_EQ(run(quote(rules) + " -o /dev/null", err), 0) << err;
  ASSERT_EQ(::lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_FALSE(fs::exists("/dev/null.tmp" + std::to_string(::getpid())));
  const std::string piped = dir + "/piped";
  std::system(("'" + std::string(QUOR_TABLEGEN) + "' " + quote(rules) +
               " -o /dev/stdout | cat >" + quote(piped)).c_str());
  EXPECT_EQ(readFile(piped), table);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// Runs script in a shell that then becomes the program, so that $$ in the
// script is the program's process number; returns the exit status.
int runAsShell(const std::string& script, const std::string& args, std::string& err) {
  std::string errPath = scratch("err");
  int status = std::system(
      (script + " && exec '" + QUOR_TABLEGEN + "' " + args + " 2>'" + errPath + "'").c_str());
  err = readFile(errPath);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Nothing planted beside an output is written through: a symlink at a
// temporary name that could be guessed (the output's name, ".tmp" and the
// process number) leaves its target alone, and each output becomes a
// regular file.
TEST(TableGenProgram, TemporaryFilesCannotBePlanted) {
  const std::string dir = freshFolder();
  const std::string rules = dir + "/r.rules";
  writeFile(rules, "Word [a-z]+\n");
  std::string table, err;
  ASSERT_EQ(run(quote(rules) + " -o -", table, err), 0) << err;
  const std::string outputs[] = {"t.ltbl", "t.h", "t.cpp"};
  std::string plant = "cd " + quote(dir);
  for (const std::string& out : outputs) {
    writeFile(dir + "/victim." + out, "mine");
    plant += " && ln -s victim." + out + " " + out + ".tmp$$";
  }
  const std::string args = quote(rules) + " -o " + quote(dir + "/t.ltbl") + " --header " +
                           quote(dir + "/t.h") + " --cpp " + quote(dir + "/t.cpp");
  ASSERT_EQ(runAsShell(plant, args, err), 0) << err;
  for (const std::string& out : outputs) {
    EXPECT_EQ(readFile(dir + "/victim." + out), "mine") << out;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/" + out))) << out;
  }
  EXPECT_EQ(readFile(dir + "/t.ltbl"), table);
  EXPECT_NE(readFile(dir + "/t.h").find("checkTokens"), std::string::npos);
  // Only the planted links are left beside the outputs.
  int temporaries = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".tmp") != std::string::npos) {
      EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path();
      ++temporaries;
    }
  EXPECT_EQ(temporaries, 3);
  fs::remove_all(dir);
}

// A new output has the permissions of the umask, as a file that the
// program opened itself would.
TEST(TableGenProgram, NewOutputsHaveTheUmasksPermissions) {
  const std::string dir = freshFolder();
  const std::string rules = dir + "/r.rules";
  writeFile(rules, "Word [a-z]+\n");
  using P = fs::perms;
  const struct {
    const char* umask;
    fs::perms want;
  } cases[] = {
      {"002", P::owner_read | P::owner_write | P::group_read | P::group_write | P::others_read},
      {"027", P::owner_read | P::owner_write | P::group_read},
  };
  for (const auto& c : cases) {
    fs::remove(dir + "/t.ltbl");
    fs::remove(dir + "/t.h");
    const std::string args =
        quote(rules) + " -o " + quote(dir + "/t.ltbl") + " --header " + quote(dir + "/t.h");
    std::string err;
    EXPECT_EQ(runAsShell(std::string("umask ") + c.umask, args, err), 0) << err;
    for (const char* out : {"/t.ltbl", "/t.h"})
      EXPECT_EQ(fs::status(dir + out).permissions() & P::mask, c.want) << c.umask << out;
  }
  fs::remove_all(dir);
}

// An output that is the rules file, or another output under another name,
// is refused before anything is written, with status 2: the rules and the
// old table stay as they were and nothing is left beside them.
TEST(TableGenProgram, OutputsThatAreOneFileAreRefused) {
  const std::string dir = freshFolder();
  const std::string rules = dir + "/x.rules", old = dir + "/y.ltbl";
  writeFile(rules, "Word [a-z]+\n");
  fs::create_symlink("y.ltbl", dir + "/link");
  fs::create_hard_link(rules, dir + "/hard");
  fs::create_symlink("new.ltbl", dir + "/dangling");
  fs::create_directory(dir + "/sub");
  const std::string other = "-o, --header and --cpp need different files: ";
  const struct {
    std::string args;  // after the rules
    std::string message;
  } cases[] = {
      {"-o " + quote(rules), "-o '" + rules + "' is the rules file"},
      {"-o y.ltbl --header hard", "--header 'hard' is the rules file"},
      {"--header h.h --cpp ./x.rules", "--cpp './x.rules' is the rules file"},
      {"-o y.ltbl --header ./y.ltbl", other + "-o 'y.ltbl' and --header './y.ltbl' are one file"},
      {"-o y.ltbl --header link", other + "-o 'y.ltbl' and --header 'link' are one file"},
      {"-o link --header h.h --cpp sub/../y.ltbl",
       other + "-o 'link' and --cpp 'sub/../y.ltbl' are one file"},
      // Where nothing is yet: one folder and one name.
      {"-o new.ltbl --header dangling",
       other + "-o 'new.ltbl' and --header 'dangling' are one file"},
      {"--header h.h --cpp " + quote(dir + "/sub/../h.h"),
       other + "--header 'h.h' and --cpp '" + dir + "/sub/../h.h' are one file"},
  };
  for (const auto& c : cases) {
    writeFile(old, "old table");
    std::string err;
    EXPECT_EQ(runAsShell("cd " + quote(dir), "x.rules " + c.args, err), 2) << c.args;
    EXPECT_EQ(err.substr(0, err.find('\n')), "QuorTableGen: " + c.message) << c.args;
    EXPECT_NE(err.find("usage: QuorTableGen"), std::string::npos) << c.args;
    EXPECT_EQ(readFile(rules), "Word [a-z]+\n") << c.args;
    EXPECT_EQ(readFile(old), "old table") << c.args;
    for (const char* made : {"new.ltbl", "h.h"})
      EXPECT_FALSE(fs::exists(dir + "/" + made)) << c.args << ": " << made;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
          << c.args << ": " << entry.path();
  }

  // A device or FIFO given twice gets each output in turn: nothing is
  // replaced there.
  std::string table, header, err;
  ASSERT_EQ(run(quote(rules) + " -o -", table, err), 0) << err;
  ASSERT_EQ(run(quote(rules) + " --header " + quote(dir + "/h.h"), err), 0) << err;
  header = readFile(dir + "/h.h");
  EXPECT_EQ(run(quote(rules) + " -o /dev/null --header /dev/null", err), 0) << err;
  const std::string piped = dir + "/piped";
  std::system(("'" + std::string(QUOR_TABLEGEN) + "' " + quote(rules) +
               " -o /dev/stdout --header /dev/stdout | cat >" + quote(piped))
                  .c_str());
  EXPECT_EQ(readFile(piped), table + header);
  fs::remove_all(dir);
}

// A language name that is no C++ name is mapped with a warning that names
// the namespace used; --namespace chooses the namespace, without a warning,
// and is refused where the header could not take it as it is.
TEST(TableGenProgram, TheNamespaceIsShownOrChosen) {
  const std::string dir = freshFolder();
  const std::string rules = dir + "/r.rules", header = dir + "/r.h", cpp = dir + "/r.cpp";
  const std::string outputs = " --header " + quote(header) + " --cpp " + quote(cpp);
  auto warning = [](const std::string& language, const std::string& ns) {
    return "QuorTableGen: warning: the language '" + language +
           "' is no C++ name: the header's namespace is '" + ns +
           "' (--namespace NAME gives another)\n";
  };
  const struct {
    std::string language;
    std::string options;
    std::string ns;
    std::string err;
  } cases[] = {
      {"calc", "", "calc", ""},
      {"c++", "", "c", warning("c++", "c")},
      {"3d", "", "lang_3d", warning("3d", "lang_3d")},
      {"a\x1b[2J", "", "a_2J", warning("a\\x1B[2J", "a_2J")},
      {"c++", " --namespace cpp", "cpp", ""},
      {"calc", " --namespace calc_v2", "calc_v2", ""},
  };
  for (const auto& c : cases) {
    writeFile(rules, "%language " + c.language + "\nWord [a-z]+\n");
    std::string err;
    ASSERT_EQ(run(quote(rules) + outputs + c.options, err), 0) << c.language << c.options << err;
    EXPECT_EQ(err, c.err) << c.language << c.options;
    for (const std::string& file : {header, cpp})
      EXPECT_NE(readFile(file).find("\nnamespace " + c.ns + " {\n"), std::string::npos)
          << c.language << c.options << ": " << file;
    EXPECT_NE(readFile(header).find("#ifndef QUOR_TOKENS_" + c.ns + "_H\n"), std::string::npos)
        << c.language << c.options;
  }

  const struct {
    const char* options;
    std::string message;
  } refused[] = {
      {" --namespace int", "--namespace 'int' is no name the header can take"},
      {" --namespace 3d", "--namespace '3d' is no name the header can take"},
      {" --namespace a__b", "--namespace 'a__b' is no name the header can take"},
      {" --namespace calc_", "--namespace 'calc_' is no name the header can take"},
      {" --namespace std", "--namespace 'std' is no name the header can take"},
      {" --namespace", "--namespace needs a value"},
  };
  writeFile(rules, "%language calc\nWord [a-z]+\n");
  for (const auto& r : refused) {
    std::string err;
    EXPECT_EQ(run(quote(rules) + outputs + r.options, err), 2) << r.options;
    EXPECT_EQ(err.rfind("QuorTableGen: " + r.message, 0), 0u) << r.options << ": " << err;
  }
  std::string err;
  EXPECT_EQ(run(quote(rules) + " --namespace calc", err), 2);
  EXPECT_EQ(err.substr(0, err.find('\n')), "QuorTableGen: --namespace needs --header");
  fs::remove_all(dir);
}

}  // namespace
