// Compiles a one-rule language with the table compiler alone and prints the
// table's name line, "Name=demo". The pkg-config consumer test links it with
// `pkg-config --static --libs quor-tablegen`: the compiler's archive needs
// the scanner runtime, which only the .pc file's Requires brings.
#include <quor/QuorTableGen.h>

#include <cstdio>
#include <string>

int main() {
  quor::CQuorTableGen gen;
  if (!gen.compile("%language demo\nId [a-z]+\n", "demo.rules")) {
    for (const std::string& m : gen.messages()) std::fprintf(stderr, "%s\n", m.c_str());
    return 1;
  }
  const std::string& table = gen.table();
  const size_t at = table.find("\nName=");
  if (at == std::string::npos) return 1;
  std::printf("%s\n", table.substr(at + 1, table.find('\n', at + 1) - at - 1).c_str());
  return 0;
}
