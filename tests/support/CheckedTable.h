// Test support: every table the tests compile also goes through the table
// checker (QuorTableGen --check), so a writer fault that the scans of a test
// happen not to reach still fails it.

#ifndef QUOR_TESTS_CHECKED_TABLE_H
#define QUOR_TESTS_CHECKED_TABLE_H

#include <string>
#include <vector>

#include <quor/QuorTableGen.h>

namespace quortest {

// The checker's report on table text when it finds anything wrong, empty
// when it finds nothing. A warning that a token is yielded by no state is
// not wrong: the compiler writes such tables for rules that an earlier one
// always beats, and warns of them itself.
std::string tableProblems(const std::string& table);

// gen.compile(rules, name), adding a test failure with the checker's report
// when the compile succeeds with a table the checker finds fault with.
bool compileChecked(quor::CQuorTableGen& gen, const std::string& rules, const std::string& name);

// messages without the warnings that the rules need lookahead mode, for the
// tests of other warnings (floats beside integers, strings beside a
// catch-all rule: most rules files need backing up somewhere).
std::vector<std::string> otherMessages(const std::vector<std::string>& messages);

}  // namespace quortest

#endif
