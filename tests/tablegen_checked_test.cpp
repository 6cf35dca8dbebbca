// Compiled tables through the table checker: the examples' rules (whose
// tables the build also compiles) and rules whose runs touch the ends of
// the alphabet, where the writer adds covering and closing edges.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "CheckedTable.h"

namespace {

TEST(TableGenChecked, ExampleRulesGiveCleanTables) {
  for (const char* name : {"calc", "clike", "comments", "heredoc", "strings", "unicode"}) {
    const std::string path = std::string(QUOR_EXAMPLES) + "/" + name + "/" + name + ".rules";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string rules{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    quor::CQuorTableGen gen;
    EXPECT_TRUE(quortest::compileChecked(gen, rules, path))
        << ::testing::PrintToString(gen.messages());
  }
}

TEST(TableGenChecked, RunsAtTheEndsOfTheAlphabetGiveCleanTables) {
  const char* const sets[] = {
      "A [\\x02-z]+\n",             // a lowest run from 2: covering edge below it
      "A \\x01\nB [\\x03-\\x05]\n",  // from 1, and a gap below 3
      "A [^a]\nB a[\\x02-\\xff]\n",  // up to the highest byte: closing edge
      "A \\xff+\nB [\\x01\\x02]\n",
      "%option utf8\nA [\\x02-\\u{10FFFF}]\nB \\u{3C0}+\n",
  };
  for (const char* rules : sets) {
    for (long maxCode : {quor::CQuorTableGen::BYTE_MAX, quor::CQuorTableGen::UNICODE_MAX}) {
      quor::CQuorTableGen gen;
      gen.setMaxCode(maxCode);
      EXPECT_TRUE(quortest::compileChecked(gen, rules, "edges.rules"))
          << rules << ::testing::PrintToString(gen.messages());
    }
  }
}

}  // namespace
