// Test support: reading and writing whole files, and scratch paths.

#ifndef QUOR_TESTS_TEST_FILES_H
#define QUOR_TESTS_TEST_FILES_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace quortest {

// The whole file, or "" when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A scratch path of the running test's own: ctest runs the tests at once,
// and two build trees may run the same test at once (the process number).
inline std::string scratch(const std::string& leaf) {
  return ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         "." + std::to_string(::getpid()) + "." + leaf;
}

}  // namespace quortest

#endif
