// The generated header and embedded table: the enums name the table's token
// numbers, checkTokens() accepts the table the header came from and names
// the first difference of any other, the fingerprint is the documented one,
// and the embedded table is the table file byte for byte. The build wrote
// the headers and tables from fixtures/header/*.rules (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <quor/QuorScanner.h>
#include <quor/QuorTableGen.h>
#include <quor/QuorTableTools.h>
#include "CheckedTable.h"

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "groups.h"
#include "groups_again.h"
#include "plain.h"

namespace {

using quortest::readFile;

// A failed load is recorded as a test failure, but the scanner is still returned and the test goes
// on with it.
quor::CQuorScanner loaded(const std::string& table) {
  quor::CQuorScanner scanner(false);
  EXPECT_TRUE(scanner.loadTableString(table));
  return scanner;
}

std::string fixture(const char* leaf) {
  return readFile(std::string(QUOR_FIXTURES) + "/header/" + leaf);
}

// rules with the first from replaced by to ("" appends to).
std::string edited(std::string rules, const std::string& from, const std::string& to) {
  // Must come first: find("") returns 0, so an empty from would put the new text in front of the
  // rules and not after them.
  if (from.empty()) return rules + to;
  size_t at = rules.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // When from is missing the test has already failed; returning the rules unchanged avoids calling
  // replace with npos, which throws.
  return at == std::string::npos ? rules : rules.replace(at, from.size(), to);
}

std::string compiled(const std::string& rules, const char* name) {
  quor::CQuorTableGen gen;
  EXPECT_TRUE(quortest::compileChecked(gen, rules, name)) << (gen.messages().empty() ? "" : gen.messages()[0]);
  return gen.table();
}

TEST(GeneratedHeader, EnumsAreTheTableTokenNumbers) {
  struct Case {
    short group;  // -1: the table without groups
    short number;
    const char* rule;
  };
  // Enumerators differ from rule names where C++ or the header itself already uses the name. int
  // is a keyword and int_ is a rule of its own, so rule int becomes int_2; checkTokens_ makes way
  // for the header's function. Each row must name a different token, since completeness is checked
  // by count at the end.
  const Case cases[] = {
      {-1, my_lang::Token_, "Token"},
      {-1, my_lang::int_2, "int"},
      {-1, my_lang::int_, "int_"},
      {-1, my_lang::EOF_, "EOF"},
      {-1, my_lang::Word, "Word"},
      {-1, my_lang::and_, "and"},
      {-1, my_lang::checkTokens_, "checkTokens"},
      {-1, my_lang::Blank, "Blank"},
      {static_cast<short>(groups::Group::code), groups::code::Unknown, "Unknown"},
      {static_cast<short>(groups::Group::code), groups::code::Word, "Word"},
      {static_cast<short>(groups::Group::code), groups::code::Open, "Open"},
      {static_cast<short>(groups::Group::code), groups::code::Blank, "Blank"},
      {static_cast<short>(groups::Group::text), groups::text::Bad, "Bad"},
      {static_cast<short>(groups::Group::text), groups::text::Chars, "Chars"},
      {static_cast<short>(groups::Group::text), groups::text::Close, "Close"},
      {static_cast<short>(groups::Group::detail_), groups::detail_::Unknown, "Unknown"},
      {static_cast<short>(groups::Group::detail_), groups::detail_::Word, "Word"},
  };
  quor::CQuorScanner plain = loaded(readFile(PLAIN_TABLE));
  quor::CQuorScanner grouped = loaded(readFile(GROUPS_TABLE));
  EXPECT_EQ(grouped.getGroupID(static_cast<short>(groups::Group::detail_)), "detail");
  int seen[2] = {0, 0};
  for (const Case& c : cases) {
    quor::CQuorScanner& s = c.group < 0 ? plain : grouped;
    // The table's own name for a token can carry a suffix, such as 'Word@034032' for a trailing
    // context; externalTokenID gives the name from the rules.
    std::string name = s.getTokenID(c.number, c.group);
    EXPECT_EQ(s.externalTokenID(name), c.rule) << c.group << " " << c.number;
    ++seen[c.group < 0 ? 0 : 1];
  }
  // Every token of both tables has its case.
  EXPECT_EQ(seen[0], plain.getTokens(-1));
  EXPECT_EQ(seen[1], grouped.getTokens(0) + grouped.getTokens(1) + grouped.getTokens(2));
}

// The fingerprint as tablegen/README.md defines it, computed here from the
// loaded tables' names.
TEST(GeneratedHeader, FingerprintIsFnv1aOfTheNames) {
  auto fnv = [](quor::CQuorScanner& s) {
    std::string bytes;
    short groups = s.getGroups();
    // Without groups the loop runs once, with g = -1, and adds no group name. With groups it runs
    // from 0. A group g with tokens U and W gives g 0x1D U 0x1F W 0x1F 0x1E; the separators keep
    // "ab", "c" apart from "a", "bc".
    for (short g = groups ? 0 : -1; g < (groups ? groups : 0); ++g) {
      if (groups) bytes += s.getGroupID(g) + '\x1d';
      for (short t = 0; t < s.getTokens(g); ++t) bytes += s.getTokenID(t, g) + '\x1f';
      bytes += '\x1e';
    }
    std::uint64_t h = 14695981039346656037ULL;
    // FNV-1a takes the exclusive or before the multiplication, which wraps modulo 2^64. The bytes
    // are read as unsigned char because a negative char would be sign-extended and change the
    // upper bits of h.
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
    return h;
  };
  quor::CQuorScanner plain = loaded(readFile(PLAIN_TABLE));
  quor::CQuorScanner grouped = loaded(readFile(GROUPS_TABLE));
  EXPECT_EQ(fnv(plain), my_lang::kFingerprint);
  EXPECT_EQ(fnv(grouped), groups::kFingerprint);
  EXPECT_NE(my_lang::kFingerprint, groups::kFingerprint);
}

TEST(GeneratedHeader, CheckAcceptsItsTableAndNamesTheFirstDifference) {
  const std::string plainRules = fixture("plain.rules"), groupRules = fixture("groups.rules");
  // Ends each reason for a mismatch, but not the one for a scanner without a table.
  const std::string stale = " (the table and this program were built from different rules)";
  struct Case {
    const char* what;
    bool grouped;  // the header checked: groups.h, else plain.h
    std::string table;
    std::string why;  // "": the check passes
  };
  // Most rows compile a fixture with one edit. The check compares names, so "&&" for "&" passes,
  // while a changed trailing context fails because it is part of the stored name. After a swap of
  // tokens 1 and 2 only token 1 is reported, the first difference. Renaming a group takes two
  // edits, since the goto must follow it.
  const Case cases[] = {
      {"the table file", false, readFile(PLAIN_TABLE), ""},
      {"the embedded table", false, std::string(my_lang::kTable, my_lang::kTableSize), ""},
      {"the groups' table", true, readFile(GROUPS_TABLE), ""},
      {"the same names from other expressions", false,
       compiled(edited(plainRules, "&", "&&"), "plain.rules"), ""},
      {"a rule added", false, compiled(edited(plainRules, "", "Extra x\n"), "plain.rules"),
       "token 8: the table has 'Extra', this program expects none" + stale},
      {"a rule renamed", false, compiled(edited(plainRules, "\nand ", "\nAnd "), "plain.rules"),
       "token 5: the table has 'And', this program expects 'and'" + stale},
      {"two rules swapped", false,
       compiled(edited(plainRules, "int          [0-9]+\nint_         [0-9]+\\.[0-9]+",
                       "int_         [0-9]+\\.[0-9]+\nint          [0-9]+"),
                "plain.rules"),
       "token 1: the table has 'int_', this program expects 'int'" + stale},
      {"a trailing context changed", false,
       compiled(edited(plainRules, "/[\\ ]", "/\\;"), "plain.rules"),
       "token 4: the table has 'Word@034059', this program expects 'Word@034032'" + stale},
      {"a rule dropped from a group", true,
       compiled(edited(groupRules, "Close  \\\"      goto code\n", ""), "groups.rules"),
       "group 1 (text), token 2: the table has none, this program expects 'Close'" + stale},
      {"a group renamed", true,
       compiled(edited(edited(groupRules, "%group text", "%group str"), "goto text", "goto str"),
                "groups.rules"),
       "group 1: the table has 'str', this program expects 'text'" + stale},
      {"a table without groups", true, readFile(PLAIN_TABLE),
       "the table has 0 groups, this program expects 3" + stale},
      {"no table", false, "", "no table is loaded"},
  };
  for (const Case& c : cases) {
    quor::CQuorScanner scanner(false);
    // The row without a table skips the load, so checkTokens sees a scanner that never had one.
    if (!c.table.empty()) {
      ASSERT_TRUE(scanner.loadTableString(c.table)) << c.what;
    }
    // A marker to show that a successful check leaves the string alone.
    std::string why = "unchanged";
    bool ok = c.grouped ? groups::checkTokens(scanner, &why) : my_lang::checkTokens(scanner, &why);
    EXPECT_EQ(ok, c.why.empty()) << c.what;
    EXPECT_EQ(why, c.why.empty() ? "unchanged" : c.why) << c.what;
    // The reason is optional; leaving it out must not change the result.
    EXPECT_EQ(c.grouped ? groups::checkTokens(scanner) : my_lang::checkTokens(scanner), ok);
  }
}

// Number and text of every token up to the end of the stream.
std::vector<std::pair<short, std::string>> scan(quor::CQuorScanner& scanner, const char* text) {
  quor::CQuorStringStream stream(text);
  scanner.scanStream(&stream, {});
  std::vector<std::pair<short, std::string>> tokens;
  // The limit of 100 keeps a scan that makes no progress from running forever; the eos() check
  // below then fails.
  while (scanner.nextToken() && !scanner.eos() && tokens.size() < 100)
    tokens.emplace_back(scanner.tokenNumber(), std::string(scanner.tokenText()));
  EXPECT_TRUE(scanner.eos());
  return tokens;
}

TEST(GeneratedHeader, EmbeddedTableIsTheTableFile) {
  // Built with the size, so the comparison covers every byte and wouldn't stop at a 0 byte. The
  // size leaves out the terminator checked below.
  EXPECT_EQ(std::string(my_lang::kTable, my_lang::kTableSize), readFile(PLAIN_TABLE));
  EXPECT_EQ(std::string(groups::kTable, groups::kTableSize), readFile(GROUPS_TABLE));
  EXPECT_EQ(my_lang::kTable[my_lang::kTableSize], '\0');

  quor::CQuorScanner file(false), embedded(false);
  ASSERT_TRUE(file.loadTableFile(PLAIN_TABLE));
  ASSERT_TRUE(my_lang::loadTable(embedded));
  EXPECT_EQ(embedded.getLanguage(), "my-lang++\"\\?\?=\xc3\xa9");
  const char* text = "7 2.5 $$ ab cd & ~ ?";
  auto tokens = scan(embedded, text);
  EXPECT_EQ(tokens, scan(file, text));
  // Eight pieces between blanks give eight tokens, as the blanks are not reported. ASSERT_,
  // because elements 3 and 7 are read next. Word is "ab" alone: the blank after it is trailing
  // context and not part of the text.
  ASSERT_EQ(tokens.size(), 8u);
  EXPECT_EQ(tokens[3], std::make_pair(short(my_lang::Word), std::string("ab")));
  EXPECT_EQ(tokens[7], std::make_pair(short(my_lang::Token_), std::string("?")));

  quor::CQuorScanner gfile(false), gembedded(false);
  ASSERT_TRUE(gfile.loadTableFile(GROUPS_TABLE));
  ASSERT_TRUE(groups::loadTable(gembedded));
  // The quotes lead the scan into the text group and back to code, so the comparison covers
  // changes of group as well.
  EXPECT_EQ(scan(gembedded, "ab \"x y\" cd"), scan(gfile, "ab \"x y\" cd"));
}

// table with each from of renames replaced by its to, once.
std::string renamed(std::string table,
                    const std::vector<std::pair<std::string, std::string>>& renames) {
  for (const auto& r : renames) table = edited(table, r.first, r.second);
  return table;
}

// Names that C++ takes only changed, in tables written by hand (the rules
// take no name that starts with a digit), and a table text where a digit
// follows a byte written as an octal escape (an escape of fewer than three
// digits would take the digit in). The header and source of each are
// generated, compiled with the build's compiler and every warning an error,
// and run: the enumerators are the tokens' numbers (static_assert), and the
// embedded tables are their texts byte for byte.
TEST(GeneratedHeader, GeneratedCodeCompilesForAnyNamesAndKeepsEveryByte) {
  namespace fs = std::filesystem;
  const std::string dir = quortest::scratch("generated");
  fs::remove_all(dir);
  fs::create_directory(dir);
  // A byte of 1 before the digit 2 in the language name: "\12" would be a
  // line feed.
  const std::string octal = std::string("oct\x01") + "2";
  const std::string octalRules = "%language " + octal +
                                 "\n%group code\nWord [a-z]+ goto text\nBlank \" \"+ ignore\n"
                                 "%group text\nNum [0-9]+ goto code\n";
  const struct {
    const char* file;
    std::string holds;  // what the table must hold for the case to stand
    std::string table;
  } tables[] = {
      {"digits", "\n 1st\n 2\n _1st\n",
       renamed(
           compiled("%language 3d\nOne a\nTwo b\nThree c\nFour d\nFive e\nSix f\n", "digits.rules"),
           {{"\n One\n", "\n 1st\n"},
            {"\n Two\n", "\n 2\n"},
            {"\n Three\n", "\n _1st\n"},
            {"\n Five\n", "\n a_\n"},
            {"\n Six\n", "\n a-\n"}})},
      {"octal", "Name=" + octal + "\n",
       renamed(compiled(octalRules, "octal.rules"), {{"Name=code\n", "Name=1code\n"},
                                                     {"Name=text\n", "Name=2\n"},
                                                     {"\n Word\n", "\n 7up\n"}})},
  };
  std::string sources;
  for (const auto& t : tables) {
    ASSERT_NE(t.table.find(t.holds), std::string::npos) << t.file;
    std::string header, cpp, error;
    ASSERT_TRUE(quor::headerForTable(t.table, std::string(t.file) + ".rules", true, header, error))
        << t.file << ": " << error;
    ASSERT_TRUE(quor::sourceForTable(t.table, std::string(t.file) + ".rules", cpp, error))
        << t.file << ": " << error;
    quortest::writeFile(dir + "/" + t.file + ".h", header);
    quortest::writeFile(dir + "/" + t.file + ".cpp", cpp);
    sources += " '" + dir + "/" + t.file + ".cpp'";
  }
  quortest::writeFile(dir + "/main.cpp", R"(#include "digits.h"
#include "octal.h"

#include <cstdio>
#include <string>

static_assert(lang_3d::Unknown == 0 && lang_3d::_1st == 1 && lang_3d::_2 == 2 &&
              lang_3d::_1st_ == 3 && lang_3d::Four == 4 && lang_3d::a_ == 5 &&
              lang_3d::a_2 == 6, "digits");
static_assert(static_cast<short>(oct_2::Group::_1code) == 0 &&
              static_cast<short>(oct_2::Group::_2) == 1 && oct_2::_1code::_7up == 1 &&
              oct_2::_1code::Blank == 2 && oct_2::_2::Num == 1, "octal");

// The embedded table named by the argument.
int main(int argc, char** argv) {
  const bool digits = argc > 1 && std::string(argv[1]) == "digits";
  const char* table = digits ? lang_3d::kTable : oct_2::kTable;
  const std::size_t size = digits ? lang_3d::kTableSize : oct_2::kTableSize;
  return std::fwrite(table, 1, size, stdout) == size ? 0 : 1;
}
)");
  const std::string program = dir + "/program", log = dir + "/log";
  const std::string compile = std::string(QUOR_CXX) + " " + QUOR_CXX_FLAGS +
                              " -std=c++17 -Wall -Wextra -Wpedantic -Werror -I'" + QUOR_INCLUDE +
                              "' -I'" + dir + "' '" + dir + "/main.cpp'" + sources + " -o '" +
                              program + "' >'" + log + "' 2>&1";
  int status = std::system(compile.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << compile << "\n" << readFile(log);
  for (const auto& t : tables) {
    const std::string out = dir + "/" + t.file + ".out";
    status = std::system(("'" + program + "' " + t.file + " >'" + out + "'").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.file;
    EXPECT_EQ(readFile(out), t.table) << t.file;
  }
  fs::remove_all(dir);
}

// The groups' rules twice in one program, the second time in a namespace of
// its own (quor_add_table NAMESPACE, QuorTableGen --namespace): both tables
// are linked, and each header knows the other's table as its own.
TEST(GeneratedHeader, TwoTablesOfOneLanguageLinkIntoOneProgram) {
  EXPECT_NE(static_cast<const void*>(groups_again::kTable),
            static_cast<const void*>(groups::kTable));
  EXPECT_EQ(std::string(groups_again::kTable, groups_again::kTableSize), readFile(GROUPS_TABLE));
  EXPECT_EQ(groups_again::kFingerprint, groups::kFingerprint);
  static_assert(int(groups_again::text::Close) == int(groups::text::Close), "the same numbers");
  quor::CQuorScanner again(false);
  ASSERT_TRUE(groups_again::loadTable(again));
  EXPECT_EQ(again.getLanguage(), "groups");
  EXPECT_TRUE(groups_again::checkTokens(again));
  EXPECT_TRUE(groups::checkTokens(again));
}

}  // namespace

// The header says what the table needs, as the runtime reads it from the
// table, and its loadTable() makes the mode the table's.
TEST(GeneratedHeader, SaysWhatTheTableNeeds) {
  struct {
    const char* rules;
    const char* alphabet;
    bool lookahead;
  } cases[] = {
      {"A a\n", "SCN_ALPHABET_Bytes", false},
      {"Op (\\.|\\.\\.\\.)\n", "SCN_ALPHABET_Bytes", true},
      {"%option utf8\nA [a-z\\u{E9}]+\n", "SCN_ALPHABET_Utf8", false},
      {"%option utf8\nA \\u{E9}|\\u{E9}\\u{E8}\\u{E7}\n", "SCN_ALPHABET_Utf8", true},
      {"%option codepoints\nA [a-z\\u{E9}]+\n", "SCN_ALPHABET_CodePoints", false},
  };
  for (const auto& c : cases) {
    quor::CQuorTableGen gen;
    ASSERT_TRUE(gen.compile(c.rules, "t.rules")) << c.rules;
    std::string header, error;
    ASSERT_TRUE(quor::headerForTable(gen.table(), "t.rules", true, header, error)) << error;
    EXPECT_NE(header.find(std::string("inline constexpr int kAlphabet = ::quor::") + c.alphabet + ";\n"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find(std::string("inline constexpr bool kNeedsLookahead = ") +
                          (c.lookahead ? "true" : "false") + ";\n"),
              std::string::npos)
        << header;
    quor::CQuorScanner probe(false);
    ASSERT_TRUE(probe.loadTableString(gen.table()));
    EXPECT_EQ(probe.tableNeedsLookahead(), c.lookahead) << c.rules;
  }
}
