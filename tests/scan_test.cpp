// The QuorScan program: both output formats with the escapes each needs,
// bytes against UTF-8 columns, --skip and --count, files in order on many
// threads, and the message and exit status of every kind of failure.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <quor/QuorTableGen.h>

#include "TestFiles.h"

namespace {

using quortest::readFile;
using quortest::scratch;
using quortest::writeFile;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs QuorScan with args (shell syntax), standard input from the file in.
Result scan(const std::string& args, const std::string& in = "/dev/null") {
  std::string out = scratch("stdout"), err = scratch("stderr");
  std::string cmd = std::string("'") + QUOR_SCAN + "' " + args + " <'" + in + "' >'" + out +
                    "' 2>'" + err + "'";
  int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
}

std::string shq(const std::string& path) { return "'" + path + "'"; }

// A token whose text holds a tab, a quote, a line feed and the byte 0xFF
// (malformed as UTF-8), then words on its last line, "é" among them.
const char kRules[] =
    "Angle  <[^>]*>\n"
    "Word   [^ <>\\n]+\n"
    "Blank  [ \\n]+  ignore\n";
const std::string kInput = "<a\tb\"c\nd\xFF" "e> \xC3\xA9 x\n";

TEST(ScanProgram, TsvEscapesTabLineFeedAndBackslash) {
  std::string rules = scratch("r.rules"), in = scratch("in.txt");
  writeFile(rules, kRules);
  writeFile(in, kInput);
  struct Case {
    const char* options;
    const char* lines;  // after "FILE\t"
  } cases[] = {
      // Bytes: "é" is two columns.
      {"", "1\t1\tAngle\t<a\\tb\"c\\nd\xFF" "e>\n@\t2\t6\tWord\t\xC3\xA9\n@\t2\t9\tWord\tx\n"},
      // Characters: "é" is one column, 0xFF one character.
      {"--utf8", "1\t1\tAngle\t<a\\tb\"c\\nd\xFF" "e>\n@\t2\t6\tWord\t\xC3\xA9\n@\t2\t8\tWord\tx\n"},
  };
  for (const Case& c : cases) {
    Result r = scan(std::string(c.options) + " " + shq(rules) + " " + shq(in));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string want = in + "\t" + c.lines;
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, in);
    EXPECT_EQ(r.out, want) << c.options;
  }
  // A backslash or a tab in the file name is escaped too; so are a carriage
  // return and a backslash in a token's text.
  std::string odd = scratch("a\\b\tc.txt");
  writeFile(odd, "x\r\\");
  Result r = scan(shq(rules) + " " + shq(odd));
  std::string field = odd;
  field.replace(field.find('\\'), 1, "\\\\");
  field.replace(field.find('\t'), 1, "\\t");
  EXPECT_EQ(r.out, field + "\t1\t1\tWord\tx\\r\\\\\n");
}

TEST(ScanProgram, JsonLinesEscapeQuotesControlsAndMalformedBytes) {
  std::string rules = scratch("r.rules"), in = scratch("in.txt");
  writeFile(rules, kRules);
  writeFile(in, kInput);
  for (const char* options : {"--json", "--json --utf8"}) {
    Result r = scan(std::string(options) + " " + shq(rules) + " " + shq(in));
    EXPECT_EQ(r.status, 0) << r.err;
    bool utf8 = std::string(options).find("utf8") != std::string::npos;
    std::string file = "{\"file\":\"" + in + "\",";
    std::string want =
        file + "\"line\":1,\"column\":1,\"token\":\"Angle\",\"text\":\"<a\\tb\\\"c\\nd\\udcffe>\"}\n" +
        file + "\"line\":2,\"column\":6,\"token\":\"Word\",\"text\":\"\xC3\xA9\"}\n" + file +
        "\"line\":2,\"column\":" + (utf8 ? "8" : "9") + ",\"token\":\"Word\",\"text\":\"x\"}\n";
    EXPECT_EQ(r.out, want) << options;
  }
  // Every control character below 0x20 is escaped; 0x7F is not.
  writeFile(in, "<\x01\x1f\b\f\r\x7f>");
  Result r = scan("--json " + shq(rules) + " " + shq(in));
  EXPECT_NE(r.out.find("\"text\":\"<\\u0001\\u001f\\b\\f\\r\x7f>\""), std::string::npos) << r.out;
}

TEST(ScanProgram, SkipAndCount) {
  std::string rules = scratch("r.rules"), in = scratch("in.txt"), in2 = scratch("in2.txt");
  writeFile(rules, kRules);
  writeFile(in, "a <b> c d");
  writeFile(in2, "<e> f");
  Result r = scan("--skip Word " + shq(rules) + " " + shq(in));
  EXPECT_EQ(r.out, in + "\t1\t3\tAngle\t<b>\n");
  r = scan("--count " + shq(rules) + " " + shq(in) + " " + shq(in2));
  EXPECT_EQ(r.out, "Word\t4\nAngle\t2\n");
  r = scan("--count --json --skip=Angle " + shq(rules) + " " + shq(in) + " " + shq(in2));
  EXPECT_EQ(r.out, "{\"token\":\"Word\",\"count\":4}\n");
  r = scan("--skip Wrod " + shq(rules) + " " + shq(in));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "QuorScan: --skip Wrod: the table has no token of that name\n");
  EXPECT_EQ(r.out, "");
}

// Unreadable files are reported in their place; the others are scanned and
// the status says that one failed.
TEST(ScanProgram, BadFilesAreReportedAndTheOthersScanned) {
  std::string rules = scratch("r.rules"), a = scratch("a.txt"), nul = scratch("nul.txt");
  std::string missing = scratch("missing.txt"), dir = ::testing::TempDir();
  writeFile(rules, kRules);
  writeFile(a, "a");
  writeFile(nul, std::string("b\0c", 3));
  std::remove(missing.c_str());
  Result r = scan(shq(rules) + " " + shq(missing) + " " + shq(a) + " " + shq(dir) + " " +
               shq(nul));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, a + "\t1\t1\tWord\ta\n" + nul + "\t1\t1\tWord\tb\n");
  EXPECT_EQ(r.err, "QuorScan: " + missing + ": No such file or directory\n" + "QuorScan: " + dir +
                       ": Is a directory\n" + "QuorScan: " + nul +
                       ": NUL byte at offset 1; the rest of the file is not scanned\n");
}

TEST(ScanProgram, BadTablesAndRulesStopBeforeScanning) {
  std::string bad = scratch("bad.rules"), table = scratch("bad.ltbl"), in = scratch("in.txt");
  writeFile(bad, "Word [a-z\n");
  writeFile(table, "StaEdg\n5\n");
  writeFile(in, "a");
  Result r = scan(shq(bad) + " " + shq(in));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, bad + ":1:6: error: expected ']' to close the class opened here\n" +
                       "QuorScan: " + bad + ": the rules do not compile\n");
  EXPECT_EQ(r.out, "");
  r = scan(shq(table) + " " + shq(in));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("QuorScan: " + table + ": not a usable table\n"), std::string::npos) << r.err;
  r = scan(shq(scratch("none.rules")) + " " + shq(in));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "QuorScan: " + scratch("none.rules") + ": No such file or directory\n");
}

TEST(ScanProgram, ReadsATableAndStandardInput) {
  std::string in = scratch("in.txt");
  writeFile(in, "x1 = 42");
  Result r = scan(shq(std::string(QUOR_EXAMPLES) + "/calc/calc.ltbl"), in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "-\t1\t1\tIdent\tx1\n-\t1\t4\tAssign\t=\n-\t1\t6\tNumber\t42\n");
  EXPECT_EQ(scan(shq(std::string(QUOR_EXAMPLES) + "/calc/calc.ltbl") + " -", in).out, r.out);
}

// A table for code points is scanned through the UTF-8 stream without
// --utf8: marked by %option utf8 even when its rules are ASCII, or with
// edges above the bytes (a --wide table). A byte table stays bytes.
TEST(ScanProgram, TablesForCodePointsReadUtf8ByThemselves) {
  const std::string in = scratch("in.txt");
  writeFile(in, "gr\xC3\xB6\xC3\x9F" "e x");
  struct Case {
    const char* rules;
    bool wide;          // compiled for codes up to 0x10FFFF, without %option utf8
    const char* lines;  // after "FILE\t"
  } cases[] = {
      {"%option utf8\nIdent [a-z\\u{80}-\\u{10FFFF}]+\nBlank \" \" ignore\n", false,
       "1\t1\tIdent\tgr\xC3\xB6\xC3\x9F" "e\n@\t1\t7\tIdent\tx\n"},
      {"%option utf8\nIdent [a-z]+\nBlank \" \" ignore\n", false,
       "1\t1\tIdent\tgr\n@\t1\t3\tUnknown\t\xC3\xB6\n@\t1\t4\tUnknown\t\xC3\x9F\n"
       "@\t1\t5\tIdent\te\n@\t1\t7\tIdent\tx\n"},
      {"Ident [^ ]+\nBlank \" \" ignore\n", true,
       "1\t1\tIdent\tgr\xC3\xB6\xC3\x9F" "e\n@\t1\t7\tIdent\tx\n"},
      {"Ident [a-z]+\nBlank \" \" ignore\n", false,
       "1\t1\tIdent\tgr\n@\t1\t3\tUnknown\t\xC3\n@\t1\t4\tUnknown\t\xB6\n"
       "@\t1\t5\tUnknown\t\xC3\n@\t1\t6\tUnknown\t\x9F\n@\t1\t7\tIdent\te\n"
       "@\t1\t9\tIdent\tx\n"},
  };
  for (const Case& c : cases) {
    std::string want = in + "\t" + c.lines;
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, in);
    quor::CQuorTableGen gen;
    if (c.wide) gen.setMaxCode(quor::CQuorTableGen::UNICODE_MAX);
    ASSERT_TRUE(gen.compile(c.rules, "t.rules")) << c.rules;
    std::string table = scratch("t.ltbl"), rules = scratch("t.rules");
    writeFile(table, gen.table());
    writeFile(rules, c.rules);
    std::vector<std::string> sources{table};
    if (!c.wide) sources.push_back(rules);  // QuorScan compiles rules for bytes
    for (const std::string& source : sources) {
      Result r = scan(shq(source) + " " + shq(in));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, want) << c.rules << " from " << source;
    }
  }
}

// Many files on many threads come out exactly as on one: each file whole, in
// the order given. The files are large enough that threads ahead of their
// turn fill their hold and wait.
TEST(ScanProgram, ThreadsKeepTheOrderOfTheFiles) {
  std::string rules = scratch("r.rules");
  writeFile(rules, kRules);
  std::string files;
  for (int f = 0; f < 6; ++f) {
    std::string text;
    for (int i = 0; i < 80000; ++i) text += "w" + std::to_string(f) + "_" + std::to_string(i) + " ";
    std::string path = scratch("f" + std::to_string(f) + ".txt");
    writeFile(path, f == 2 ? std::string("tiny") : text);
    files += " " + shq(path);
  }
  Result one = scan("-j 1 " + shq(rules) + files);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_GT(one.out.size(), 5u * (4u << 20));  // past the 4 MiB a file may hold
  for (const char* jobs : {"-j 4", "-j3", "-j 0"}) {
    Result many = scan(std::string(jobs) + " " + shq(rules) + files);
    EXPECT_EQ(many.status, 0) << jobs;
    EXPECT_TRUE(many.out == one.out) << jobs << ": the output differs from -j 1";
  }
}

// Large files listed after many small ones are started before them, and
// still come out last, as on one thread. Each passes the 4 MiB a file may
// hold before its turn, so the threads scanning them wait while the others
// scan the small files; with more of them than half the threads, the rest
// start in order.
TEST(ScanProgram, LargeFilesListedLastKeepTheOrder) {
  std::string rules = scratch("r.rules");
  writeFile(rules, kRules);
  std::string files;
  for (int f = 0; f < 40; ++f) {
    std::string path = scratch("small" + std::to_string(f) + ".txt");
    writeFile(path, "s" + std::to_string(f) + " t" + std::to_string(f) + "\n");
    files += " " + shq(path);
  }
  for (int f = 0; f < 3; ++f) {
    std::string text;
    for (int i = 0; i < 80000; ++i) text += "w" + std::to_string(f) + "_" + std::to_string(i) + " ";
    std::string path = scratch("large" + std::to_string(f) + ".txt");
    writeFile(path, text);
    files += " " + shq(path);
  }
  Result one = scan("-j 1 " + shq(rules) + files);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_GT(one.out.size(), 3u * (4u << 20));  // each large file past the 4 MiB
  for (const char* jobs : {"-j 2", "-j 4", "-j 0"}) {
    Result many = scan(std::string(jobs) + " " + shq(rules) + files);
    EXPECT_EQ(many.status, 0) << jobs;
    EXPECT_TRUE(many.out == one.out) << jobs << ": the output differs from -j 1";
  }
}

// Small files are scanned and written in runs of consecutive files: a file
// that cannot be read whole in the middle of one still has its message after
// the files before it and before the ones after it, as on one thread, and
// standard input in the list is read in its place.
TEST(ScanProgram, ManySmallFilesWithBadOnesAmongThem) {
  std::string rules = scratch("r.rules"), in = scratch("in.txt");
  writeFile(rules, kRules);
  writeFile(in, "from standard input\n");
  std::string missing = scratch("gone.txt"), nul = scratch("nul.txt");
  std::remove(missing.c_str());
  writeFile(nul, std::string("b\0c", 3));
  std::string files;
  for (int f = 0; f < 400; ++f) {
    if (f == 7 || f == 150) files += " " + shq(missing);
    if (f == 151 || f == 399) files += " " + shq(nul);
    if (f == 200) files += " " + shq(::testing::TempDir());
    if (f == 300) files += " -";
    std::string path = scratch("s" + std::to_string(f) + ".txt");
    writeFile(path, "s" + std::to_string(f) + " <t" + std::to_string(f) + ">\n");
    files += " " + shq(path);
  }
  Result one = scan("-j 1 " + shq(rules) + files, in);
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.out.find("-\t1\t1\tWord\tfrom\n"), std::string::npos);
  const std::string gone = "QuorScan: " + missing + ": No such file or directory\n";
  ASSERT_EQ(one.err.find(gone), 0u) << one.err;
  ASSERT_NE(one.err.find(gone, gone.size()), std::string::npos) << one.err;
  for (const char* jobs : {"-j 2", "-j 4", "-j 0"}) {
    Result many = scan(std::string(jobs) + " " + shq(rules) + files, in);
    EXPECT_EQ(many.status, 1) << jobs;
    EXPECT_TRUE(many.out == one.out) << jobs << ": the output differs from -j 1";
    EXPECT_EQ(many.err, one.err) << jobs;
  }
  // Both streams into one file: each message right after its file's tokens.
  std::string both = scratch("both.txt");
  std::string cmd = std::string("'") + QUOR_SCAN + "' ";
  auto merged = [&](const char* jobs) {
    std::string c = cmd + jobs + " " + shq(rules) + files + " <" + shq(in) + " >" + shq(both) +
                    " 2>&1";
    EXPECT_NE(std::system(c.c_str()), -1);
    return readFile(both);
  };
  const std::string mergedOne = merged("-j 1");
  EXPECT_NE(mergedOne.find(gone + scratch("s7.txt")), std::string::npos);
  EXPECT_TRUE(merged("-j 4") == mergedOne) << "messages out of place";
}

// Standard input listed twice is read as on one thread whatever -j is: the
// first "-" reads it all, the second finds its end.
TEST(ScanProgram, StandardInputListedTwiceIsReadInOrder) {
  std::string rules = scratch("r.rules"), in = scratch("in.txt"), a = scratch("a.txt");
  writeFile(rules, kRules);
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "w" + std::to_string(i) + " ";  // many reads' worth
  writeFile(in, text);
  writeFile(a, "a");
  std::string args = shq(rules) + " - " + shq(a) + " -";
  Result one = scan("-j 1 " + args, in);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.rfind("-\t1\t1\tWord\tw0\n", 0), 0u);
  std::string last = a + "\t1\t1\tWord\ta\n";  // the second "-" has nothing left
  ASSERT_GT(one.out.size(), last.size());
  EXPECT_EQ(one.out.substr(one.out.size() - last.size()), last);
  for (const char* jobs : {"-j 2", "-j 3"}) {
    Result many = scan(std::string(jobs) + " " + args, in);
    EXPECT_EQ(many.status, 0) << jobs;
    EXPECT_TRUE(many.out == one.out) << jobs << ": the output differs from -j 1";
  }
}

TEST(ScanProgram, UsageHelpAndVersion) {
  Result r = scan("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: QuorScan [options] TABLE_OR_RULES [FILE...]\n", 0), 0u);
  r = scan("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("QuorScan ", 0), 0u);
  for (const char* args : {"", "--bogus x.rules", "-j", "-j x x.rules", "-j 5000 x.rules", "--skip"}) {
    r = scan(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("usage: QuorScan"), std::string::npos) << args;
    EXPECT_EQ(r.out, "") << args;
  }
}

}  // namespace

namespace {

// Rules from a pipe that never ends are refused at their size limit.
TEST(ScanProgram, RulesWithoutEndAreRefused) {
  std::string cmd = "yes | '" + std::string(QUOR_SCAN) + "' /dev/stdin /dev/null 2>'" +
                    scratch("stderr") + "'";
  int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(readFile(scratch("stderr")),
            "QuorScan: /dev/stdin: larger than 67108864 bytes, not a rules file\n");
}

}  // namespace
