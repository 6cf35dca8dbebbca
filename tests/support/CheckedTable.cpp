/*
 * Passes a compiled table to the checker through a temporary file and turns a bad verdict into a
 * test failure, while the caller still gets the compile's own result.
 */
#include "CheckedTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <quor/QuorTableTools.h>

namespace quortest {

std::string tableProblems(const std::string& table) {
  // The checker reads a file; each call has its own, as tests run in parallel.
  char path[] = "/tmp/quor_checked_XXXXXX";
  // mkstemp writes the chosen name over the X's, so path must be a writable array.
  const int fd = mkstemp(path);
  if (fd < 0) return "cannot create a file for the checker";
  close(fd);
  {
    // The block closes the stream, and so flushes it, before the checker opens the file by name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << table;
  }
  std::ostringstream report;
  const int result = quor::checkTable(path, report);
  std::remove(path);
  if (result == 0) return "";
  if (result == 1) return report.str();
  // For results other than 0 and 1, one warning outside the two tolerated kinds returns the whole
  // report; lines that are not warnings don't count.
  std::istringstream lines(report.str());
  std::string line;
  while (std::getline(lines, line))
    if (line.find(": warning: ") != std::string::npos &&
        line.find("is yielded by no reachable state") == std::string::npos &&
        line.find("more like the above") == std::string::npos)
      return report.str();
  return "";
}

bool compileChecked(quor::CQuorTableGen& gen, const std::string& rules, const std::string& name) {
  const bool compiled = gen.compile(rules, name);
  if (compiled) {
    const std::string problems = tableProblems(gen.table());
    // ADD_FAILURE doesn't end the test, so the return below is still reached.
    if (!problems.empty())
      ADD_FAILURE() << "the checker on the table of " << name << ":\n" << rules << "\n" << problems;
  }
  return compiled;
}

std::vector<std::string> otherMessages(const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  for (const std::string& m : messages)
    if (m.find(" needs lookahead mode to back up: ") == std::string::npos) out.push_back(m);
  return out;
}

}  // namespace quortest
