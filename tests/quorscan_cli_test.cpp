// The QuorScan program: both output formats with the escapes each needs,
// bytes against UTF-8 columns, --skip and --count, files in order on many
// threads, and the message and exit status of every kind of failure.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The model of the _base64 fields: bit by bit, as the standard spells it.
std::string base64(const std::string& bytes) {
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bits, out;
  for (unsigned char c : bytes)
    for (int b = 7; b >= 0; --b) bits += static_cast<char>('0' + ((c >> b) & 1));
  while (bits.size() % 6 != 0) bits += '0';
  for (size_t i = 0; i < bits.size(); i += 6) out += digits[std::stoi(bits.substr(i, 6), nullptr, 2)];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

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
        file + "\"line\":1,\"column\":1,\"token\":\"Angle\",\"text\":\"<a\\tb\\\"c\\nd\xEF\xBF\xBD" "e>\"," +
        "\"text_base64\":\"PGEJYiJjCmT/ZT4=\"}\n" +
        file + "\"line\":2,\"column\":6,\"token\":\"Word\",\"text\":\"\xC3\xA9\"}\n" + file +
        "\"line\":2,\"column\":" + (utf8 ? "8" : "9") + ",\"token\":\"Word\",\"text\":\"x\"}\n";
    EXPECT_EQ(r.out, want) << options;
  }
  // The file name too; base64 pads a tail of one and of two bytes.
  const std::string odd = scratch("n\xFE.txt");
  struct Case {
    const char* text;
    const char* fields;
  } cases[] = {
      {"<\xC3>", "\"text\":\"<\xEF\xBF\xBD>\",\"text_base64\":\"PMM+\"}"},
      {"<\xE2\x82>", "\"text\":\"<\xEF\xBF\xBD\xEF\xBF\xBD>\",\"text_base64\":\"POKCPg==\"}"},
      {"<\x80\xBF\xC0>", "\"text\":\"<\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD>\",\"text_base64\":\"PIC/wD4=\"}"},
  };
  for (const Case& c : cases) {
    writeFile(odd, c.text);
    for (const char* options : {"--json", "--json --utf8"}) {
      Result r = scan(std::string(options) + " " + shq(rules) + " " + shq(odd));
      std::string name = odd;
      name.replace(name.find('\xFE'), 1, "\xEF\xBF\xBD");
      EXPECT_EQ(r.out, "{\"file\":\"" + name + "\",\"file_base64\":\"" + base64(odd) +
                           "\",\"line\":1,\"column\":1,\"token\":\"Angle\"," + c.fields + "\n")
          << options;
    }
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
// --utf8: marked by %option codepoints even when its rules are ASCII, or
// with edges above the bytes (a --wide table). A byte table stays bytes,
// and a table over UTF-8 bytes counts its columns in characters.
TEST(ScanProgram, TablesForCodePointsReadUtf8ByThemselves) {
  const std::string in = scratch("in.txt");
  writeFile(in, "gr\xC3\xB6\xC3\x9F" "e x");
  struct Case {
    const char* rules;
    bool wide;          // compiled for codes up to 0x10FFFF, without %option utf8
    const char* lines;  // after "FILE\t"
  } cases[] = {
      {"%option codepoints\nIdent [a-z\\u{80}-\\u{10FFFF}]+\nBlank \" \" ignore\n", false,
       "1\t1\tIdent\tgr\xC3\xB6\xC3\x9F" "e\n@\t1\t7\tIdent\tx\n"},
      // A table over UTF-8 bytes reads the bytes, its columns in characters.
      {"%option utf8\nIdent [a-z\\u{80}-\\u{10FFFF}]+\nBlank \" \" ignore\n", false,
       "1\t1\tIdent\tgr\xC3\xB6\xC3\x9F" "e\n@\t1\t7\tIdent\tx\n"},
      {"%option codepoints\nIdent [a-z]+\nBlank \" \" ignore\n", false,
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
// hold in memory before its turn, so the rest of its output waits in a
// temporary file while the others scan the small files; with more of them
// than half the threads, the rest start in order.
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

// The output a file holds past 4 MiB before its turn goes to a temporary
// file in TMPDIR, which leaves no name there, and comes out in its place:
// here the second file, scanned while the first, three times as long, is
// written. Where no temporary file can be made (TMPDIR missing, or not a
// directory) the file waits for its turn instead. The output is that of
// one thread every way.
TEST(ScanProgram, OutputHeldPastItsMemoryGoesToATemporaryFile) {
  std::string rules = scratch("r.rules");
  writeFile(rules, kRules);
  std::string files;
  for (int f = 0; f < 2; ++f) {
    std::string text;
    for (int i = 0; i < (f == 0 ? 360000 : 120000); ++i) text += "w_" + std::to_string(i) + " ";
    const std::string path = scratch("large" + std::to_string(f) + ".txt");
    writeFile(path, text);
    files += " " + shq(path);
  }
  for (int f = 0; f < 20; ++f) {
    std::string path = scratch("small" + std::to_string(f) + ".txt");
    writeFile(path, "s" + std::to_string(f) + "\n");
    files += " " + shq(path);
  }
  Result one = scan("-j 1 " + shq(rules) + files);
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_GT(one.out.size(), 4u * (4u << 20));  // the second file's output, past the 4 MiB
  const std::string dir = scratch("tmp");
  ASSERT_EQ(std::system(("rm -rf " + shq(dir) + " && mkdir " + shq(dir)).c_str()), 0);
  const std::string notDir = scratch("tmp-file");
  writeFile(notDir, "x");
  for (const std::string& tmp : {dir, scratch("no-such-dir"), notDir})
    for (const char* jobs : {"-j 2", "-j 3"}) {
      SCOPED_TRACE(std::string(jobs) + ", TMPDIR " + tmp);
      const std::string cmd = "TMPDIR=" + shq(tmp) + " '" + QUOR_SCAN + "' " + jobs + " " +
                              shq(rules) + files + " >" + shq(scratch("stdout")) + " 2>" +
                              shq(scratch("stderr"));
      const int status = std::system(cmd.c_str());
      EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << readFile(scratch("stderr"));
      EXPECT_TRUE(readFile(scratch("stdout")) == one.out) << "the output differs from -j 1";
      EXPECT_EQ(readFile(scratch("stderr")), "");
    }
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int names = 0;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++names;
  ::closedir(d);
  EXPECT_EQ(names, 0) << "a temporary file was left behind";
}

// With --count nothing is written before the totals but the messages, and
// the large files start first, the largest first: the messages still come
// in the order of the files and the totals are those of one thread.
TEST(ScanProgram, CountsStartLargeFilesFirstAndKeepTheMessagesInOrder) {
  std::string rules = scratch("r.rules");
  writeFile(rules, kRules);
  std::string missing = scratch("gone.txt");
  std::remove(missing.c_str());
  std::string files;
  for (int f = 0; f < 60; ++f) {
    std::string path = scratch("c" + std::to_string(f) + ".txt");
    std::string text;
    // Every tenth file is large; some are missing, before and after them.
    for (int i = 0; i < (f % 10 == 3 ? 20000 : 2); ++i) text += "w" + std::to_string(i) + " ";
    writeFile(path, text);
    if (f % 7 == 2) files += " " + shq(missing + std::to_string(f));
    files += " " + shq(path);
  }
  Result one = scan("--count -j 1 " + shq(rules) + files);
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find(missing + "2: No such"), std::string::npos) << one.err;
  for (const char* jobs : {"-j 2", "-j 3", "-j 8"}) {
    Result many = scan(std::string("--count ") + jobs + " " + shq(rules) + files);
    EXPECT_EQ(many.status, 1) << jobs;
    EXPECT_EQ(many.out, one.out) << jobs;
    EXPECT_EQ(many.err, one.err) << jobs;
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

namespace {

// A pop with the group stack empty stops the scan of its file at the place
// right after the token, with its own status; a file that cannot be read has
// another. The other files are still scanned, and the status is the larger.
TEST(ScanProgram, TableFailuresSayWhereAndWhyWithTheirOwnStatus) {
  std::string rules = scratch("pop.rules"), bad = scratch("bad.txt"), good = scratch("good.txt");
  std::string missing = scratch("missing.txt");
  std::remove(missing.c_str());
  writeFile(rules,
            "%group code\nIdent [a-z]+\nClose \\}  pop\nBlank [ \\t\\n]+  ignore\n"
            "%group other\nX x\n");
  writeFile(bad, "ab\n  cd }\nef");
  writeFile(good, "gh");
  const std::string popped = "QuorScan: " + bad +
                             ":2:7: the table stops the scan after token Close (group code): "
                             "it pops the group stack, which is empty\n";
  const std::string gone = "QuorScan: " + missing + ": No such file or directory\n";
  struct Case {
    std::vector<std::string> files;
    int status;
    std::string err;
  } cases[] = {
      {{bad, good}, 3, popped},
      {{missing, good}, 1, gone},
      {{missing, bad, good}, 3, gone + popped},
      {{bad, missing}, 3, popped + gone},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& f : c.files) args += " " + shq(f);
    for (const char* jobs : {"-j 1", "-j 3"}) {
      Result r = scan(std::string(jobs) + " " + shq(rules) + args);
      EXPECT_EQ(r.status, c.status) << args;
      EXPECT_EQ(r.err, c.err) << args;
      if (c.files.back() == good) {
        EXPECT_NE(r.out.find(good + "\t1\t1\tIdent\tgh\n"), std::string::npos) << args;
      }
    }
  }
  // The tokens before the failure are all written; an ignored token that
  // pops is placed though it is never delivered.
  writeFile(rules, "%group code\nIdent [a-z]+\nBlank [ \\n]+  ignore pop\n");
  Result r = scan(shq(rules) + " " + shq(bad));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, bad + "\t1\t1\tIdent\tab\n");
  EXPECT_EQ(r.err, "QuorScan: " + bad +
                       ":2:3: the table stops the scan after token Blank (group code): it pops the "
                       "group stack, which is empty\n")
      << r.err;
}

// QuorScan started with pipes for standard input and output.
struct Piped {
  pid_t pid = -1;
  int in = -1, out = -1;
  explicit Piped(const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      std::vector<char*> argv{const_cast<char*>(QUOR_SCAN)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(QUOR_SCAN, argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
  }
  // Reads until the output holds want, or 10 s pass without it (a hang,
  // not a speed: the test fails either way).
  std::string readUntil(const std::string& want) {
    std::string got;
    while (got.find(want) == std::string::npos) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  int finish() {
    if (in >= 0) close(in);
    std::string rest = readUntil("\x01");  // to the end
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The tokens of each line sent down a pipe come out while the pipe stays
// open, as with `tail -f log | QuorScan RULES -`, for standard input and
// for a pipe named as a file, in both formats.
TEST(ScanProgram, PipesAreScannedAsTheyCome) {
  std::string rules = scratch("r.rules");
  writeFile(rules, kRules);
  for (const char* options : {"", "--json", "--utf8 --offset"}) {
    std::vector<std::string> args;
    std::istringstream words(options);
    for (std::string w; words >> w;) args.push_back(w);
    args.push_back(rules);
    args.push_back("-");
    Piped p(args);
    ASSERT_GT(p.pid, 0);
    const std::string lines[] = {"first <line>\n", "second\n"};
    const bool json = std::string(options) == "--json";
    const std::string want[] = {json ? "\"text\":\"<line>\"}\n" : "Angle\t<line>\n",
                                json ? "\"text\":\"second\"}\n" : "Word\tsecond\n"};
    std::string all;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(write(p.in, lines[i].data(), lines[i].size()), static_cast<ssize_t>(lines[i].size()));
      all += p.readUntil(want[i]);
      EXPECT_NE(all.find(want[i]), std::string::npos) << options << ": " << all;
    }
    EXPECT_EQ(p.finish(), 0) << options;
  }
}

// --files-from reads the names of a list (from a file or standard input,
// one a line or NUL-separated with -0) after the FILE arguments, and the
// totals count every file, as when they were all arguments.
TEST(ScanProgram, FilesFromAList) {
  std::string rules = scratch("r.rules");
  writeFile(rules, kRules);
  std::vector<std::string> files;
  for (int f = 0; f < 5; ++f) {
    files.push_back(scratch("f" + std::to_string(f) + ".txt"));
    writeFile(files.back(), "w" + std::to_string(f) + " <a> x\n");
  }
  const std::string odd = scratch("new\nline.txt");  // only -0 can name it
  writeFile(odd, "odd");
  std::string args, lines, nul;
  for (size_t f = 1; f < files.size(); ++f) {
    args += " " + shq(files[f]);
    lines += files[f] + "\n" + (f == 2 ? "\n" : "");  // an empty line names nothing
    nul += files[f] + '\0';
  }
  const std::string list = scratch("list"), list0 = scratch("list0");
  writeFile(list, lines.substr(0, lines.size() - 1));  // the last name without its line feed
  writeFile(list0, nul + odd + '\0');
  for (const char* options : {"", "--count", "--json -j 3"}) {
    const std::string o = std::string(options) + " " + shq(rules) + " " + shq(files[0]);
    Result want = scan(o + args);
    ASSERT_EQ(want.status, 0);
    Result fromFile = scan(o + " --files-from " + shq(list));
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, want.out) << options;
    Result fromStdin = scan(o + " --files-from=-", list);
    EXPECT_EQ(fromStdin.out, want.out) << options;
    Result withNul = scan(o + " -0 --files-from " + shq(list0));
    Result wantNul = scan(o + args + " " + shq(odd));
    EXPECT_EQ(withNul.out, wantNul.out) << options;
  }
  EXPECT_EQ(scan("--count " + shq(rules) + " --files-from " + shq(list)).out,
            "Word\t8\nAngle\t4\n");
  // A NUL byte in a line, which no file name can hold, is named with its
  // line (empty lines count), from a file or standard input, and nothing
  // is scanned.
  const std::string nulInLine = scratch("nul-in-line"), nulFirst = scratch("nul-first");
  writeFile(nulInLine, files[1] + "\n\n" + files[2] + std::string("\0x", 2) + "\n" + files[3]);
  writeFile(nulFirst, std::string("\0", 1) + files[1] + "\n");
  const std::string longName = scratch("long-name");
  writeFile(longName, files[1] + "\n" + std::string(5000, 'a') + "\n");
  struct Bad {
    std::string args;
    int status;
    std::string err;
  } bad[] = {
      {"--files-from " + shq(scratch("none")), 2, "No such file or directory\n"},
      {"--files-from - -", 2, "it cannot be scanned too\n"},
      {"-0", 2, "-0 needs --files-from\n"},
      {"--files-from", 2, "--files-from needs a value\n"},
      {"--files-from " + shq(longName), 2, longName + ": a name of 4096 bytes or more\n"},
      {"--files-from /dev/zero", 2, "/dev/zero: line 1 holds a NUL byte"},
      {"--files-from " + shq(nulInLine), 2,
       ": line 3 holds a NUL byte, which a file name cannot (with -0 the names end in NUL "
       "bytes)\n"},
      {"--files-from " + shq(nulFirst), 2, ": line 1 holds a NUL byte"},
  };
  for (const Bad& b : bad) {
    Result r = scan(shq(rules) + " " + b.args);
    EXPECT_EQ(r.status, b.status) << b.args;
    EXPECT_NE(r.err.find(b.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  Result fromStdin = scan(shq(rules) + " --files-from -", nulInLine);
  EXPECT_EQ(fromStdin.status, 2);
  EXPECT_EQ(fromStdin.err,
            "QuorScan: --files-from -: line 3 holds a NUL byte, which a file name cannot (with "
            "-0 the names end in NUL bytes)\n");
  EXPECT_EQ(fromStdin.out, "");
}

// --offset gives each token's byte offset in its file, in both formats and
// with --utf8 too, where the scanner counts characters and the text between
// tokens (ignored, with multi-byte and malformed sequences) is counted in
// bytes as the UTF-8 stream decoded it. A long input crosses the reads.
TEST(ScanProgram, ByteOffsets) {
  std::string rules = scratch("r.rules"), in = scratch("in.txt");
  writeFile(rules, "Word [a-z]+\nOther [^a-z]+  ignore\n");
  writeFile(in, "a\xC3\xA9\xFF\xE2\x82" "bc \xF0\x9F\x98\x80\xED\xA0\x80z");
  struct Case {
    const char* options;
    const char* out;  // after FILE
  } cases[] = {
      {"--offset", "\t1\t1\t0\tWord\ta\n@\t1\t7\t6\tWord\tbc\n@\t1\t17\t16\tWord\tz\n"},
      {"--offset --utf8", "\t1\t1\t0\tWord\ta\n@\t1\t6\t6\tWord\tbc\n@\t1\t13\t16\tWord\tz\n"},
      {"--offset --json",
       ",\"line\":1,\"column\":1,\"offset\":0,\"token\":\"Word\",\"text\":\"a\"}\n"
       "@,\"line\":1,\"column\":7,\"offset\":6,\"token\":\"Word\",\"text\":\"bc\"}\n"
       "@,\"line\":1,\"column\":17,\"offset\":16,\"token\":\"Word\",\"text\":\"z\"}\n"},
  };
  for (const Case& c : cases) {
    const bool json = std::string(c.options).find("json") != std::string::npos;
    const std::string file = json ? "{\"file\":\"" + in + "\"" : in;
    std::string want = file + c.out;
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, file);
    Result r = scan(std::string(c.options) + " " + shq(rules) + " " + shq(in));
    EXPECT_EQ(r.out, want) << c.options;
  }
  // Each offset finds its token's text in the file, across many reads.
  std::string text;
  const char* gaps[] = {" ", "\xC3\xA9", "\xFF", "\xE2\x82", "\xF0\x9F\x98\x80 ", "\n"};
  for (int i = 0; i < 60000; ++i) text += std::string(i % 7 + 1, 'a' + i % 26) + gaps[i % 6];
  writeFile(in, text);
  for (const char* options : {"--offset --utf8", "--offset --utf8 -j 2", "--offset"}) {
    Result r = scan(std::string(options) + " " + shq(rules) + " " + shq(in));
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    size_t n = 0, bad = 0;
    for (std::string line; std::getline(lines, line); ++n) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      if (f.size() != 6 || text.compare(std::stoul(f[3]), f[5].size(), f[5]) != 0) ++bad;
    }
    EXPECT_EQ(n, 60000u) << options;
    EXPECT_EQ(bad, 0u) << options;
  }
}

// The threads QuorScan runs, once it is waiting on pipes that nothing
// writes yet; -1 when it cannot be seen.
int threadsOf(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// -j 0 starts one thread per CPU of the process's affinity, not of the
// machine: as many as -j with that number, whatever threads a sanitizer's
// runtime adds, and fewer than the four files would take.
TEST(ScanProgram, JobsZeroFollowsTheAffinity) {
  if (std::system("taskset -c 0 true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
  std::string rules = scratch("r.rules");
  writeFile(rules, kRules);
  std::vector<std::string> fifos;
  for (int f = 0; f < 4; ++f) {
    fifos.push_back(scratch("fifo" + std::to_string(f)));
    std::remove(fifos.back().c_str());
    ASSERT_EQ(mkfifo(fifos.back().c_str(), 0600), 0);
  }
  // The threads of QuorScan -j jobs under the CPUs cpus, once each waits to
  // open a pipe that nothing writes yet.
  auto threadsUnder = [&](const char* cpus, const char* jobs) {
    std::vector<std::string> args{"-c", cpus, QUOR_SCAN, "--count", "-j", jobs, rules};
    args.insert(args.end(), fifos.begin(), fifos.end());
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv{const_cast<char*>("taskset")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execvp("taskset", argv.data());
      _exit(127);
    }
    int seen = -1;
    for (int tries = 0; tries < 200; ++tries) {
      usleep(20000);
      std::string exe = readFile("/proc/" + std::to_string(pid) + "/cmdline");
      if (exe.find("QuorScan") == std::string::npos) continue;
      seen = threadsOf(pid);
      if (tries > 20) break;
    }
    for (const std::string& f : fifos) {
      int fd = open(f.c_str(), O_WRONLY);
      if (fd >= 0) close(fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return seen;
  };
  const int two = threadsUnder("0,1", "2");
  EXPECT_GT(two, 0);
  EXPECT_EQ(threadsUnder("0,1", "0"), two);
  EXPECT_GT(threadsUnder("0,1", "4"), two);
  EXPECT_EQ(threadsUnder("0", "0"), threadsUnder("0", "1"));
  for (const std::string& f : fifos) std::remove(f.c_str());
}

}  // namespace

namespace {

// Progress goes to standard error when it is a terminal, once the run has
// taken a second, and is cleared at the end; the output never holds it, and
// it stays away from tokens written to the same terminal.
TEST(ScanProgram, ProgressOnATerminalOnly) {
  std::string rules = scratch("r.rules"), out = scratch("out.txt");
  writeFile(rules, kRules);
  for (bool tokensToTerminal : {false, true}) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no terminal";
    const std::string terminal = ptsname(master);
    int toChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int tty = open(terminal.c_str(), O_RDWR | O_NOCTTY);
      int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(toChild[0], 0);
      dup2(tokensToTerminal ? tty : file, 1);
      dup2(tty, 2);
      close(toChild[1]);
      execl(QUOR_SCAN, QUOR_SCAN, rules.c_str(), "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    ASSERT_EQ(write(toChild[1], "a b\n", 4), 4);
    // The input stays open until the progress line shows (10 s at most),
    // or for 1.5 s when none may show.
    std::string shown;
    auto readFor = [&](int ms, bool untilProgress) {
      for (char buf[512];;) {
        pollfd p{master, POLLIN, 0};
        if (untilProgress && shown.find("MiB/s") != std::string::npos) break;
        if (poll(&p, 1, ms) <= 0) break;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, static_cast<size_t>(n));
      }
    };
    if (tokensToTerminal)
      usleep(1500000);
    else
      readFor(10000, true);
    close(toChild[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    readFor(1000, false);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (tokensToTerminal) {
      EXPECT_EQ(shown.find("MiB/s"), std::string::npos) << shown;
      EXPECT_NE(shown.find("Word\tb"), std::string::npos) << shown;
      continue;
    }
    EXPECT_NE(shown.find("\rQuorScan: 0 of 1 files, 0.0 MiB, "), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() >= 4 ? shown.size() - 4 : 0), "\r\033[K") << shown;
    EXPECT_EQ(readFile(out), "-\t1\t1\tWord\ta\n-\t1\t3\tWord\tb\n");
  }
}

}  // namespace

// A table that needs backing up is scanned in lookahead mode unless
// --exact says otherwise; -L turns it on for any table.
TEST(ScanProgram, LookaheadModeAsTheTableNeedsIt) {
  const std::string in = scratch("dots.txt"), rules = scratch("dots.rules");
  writeFile(in, "..");
  writeFile(rules, "Op (\\.|\\.\\.\\.)\n");
  const std::string two = in + "\t1\t1\tOp\t.\n" + in + "\t1\t2\tOp\t.\n";
  const std::string one = in + "\t1\t1\tUnknown\t..\n";
  struct {
    const char* options;
    std::string out;
  } cases[] = {{"", two}, {"--exact ", one}, {"-L ", two}, {"-L --exact ", one}};
  for (const auto& c : cases) {
    Result r = scan(std::string(c.options) + shq(rules) + " " + shq(in));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.options;
  }
}
