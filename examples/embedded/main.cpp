// The calculator's scanner compiled into the program: one line per token,
// its place, its kind and its text, chosen by the token numbers of the
// generated header calc_tokens.h.
//
//   calc_embedded [-l TABLE] FILE
//
// -l scans with a table file instead of the compiled-in table; checkTokens()
// then refuses a table compiled from other rules than the program was.

#include <quor/QuorStreams.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "calc_tokens.h"

namespace {

const char* kindOf(short token) {
  switch (token) {
    case calc::Ident:
      return "name";
    case calc::Number:
      return "number";
    case calc::Plus:
    case calc::Minus:
    case calc::Times:
    case calc::Divide:
      return "operator";
    case calc::LParen:
    case calc::RParen:
      return "paren";
    case calc::Assign:
      return "assign";
    default:
      return "unknown";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* table = argc == 4 && std::strcmp(argv[1], "-l") == 0 ? argv[2] : nullptr;
  if (argc != (table ? 4 : 2)) {
    std::fprintf(stderr, "usage: calc_embedded [-l TABLE] FILE\n");
    return 2;
  }
  quor::CQuorScanner scanner(false);
  if (!(table ? scanner.loadTableFile(table) : calc::loadTable(scanner))) return 1;
  std::string why;
  if (!calc::checkTokens(scanner, &why)) {
    std::fprintf(stderr, "calc_embedded: %s: %s\n", table ? table : "the compiled-in table",
                 why.c_str());
    return 1;
  }
  quor::CQuorFileStream file(argv[argc - 1]);
  scanner.scanStream(&file, {});
  while (scanner.nextToken() && !scanner.eos()) {
    std::string_view text = scanner.tokenText();
    std::printf("%ld:%ld %s %.*s\n", scanner.getLine(), scanner.getCol(),
                kindOf(scanner.tokenNumber()), static_cast<int>(text.size()), text.data());
  }
  if (file.failed()) {
    std::fprintf(stderr, "calc_embedded: %s\n", file.getError().c_str());
    return 1;
  }
  return scanner.eos() ? 0 : 1;
}
