// Scans a fixed text with the table the build compiled from words.rules into
// the program, once the table file has passed the generated check too;
// prints one "name:text" per token, blank-separated.
#include <quor/QuorScanner.h>

#include <cstdio>
#include <string>

#include "words.h"

int main() {
  quor::CQuorScanner file(false), scanner(false);
  std::string why;
  if (!file.loadTableFile(TABLE) || !words::checkTokens(file, &why)) {
    std::printf("%s\n", why.c_str());
    return 1;
  }
  if (!words::loadTable(scanner) || !words::checkTokens(scanner)) return 1;
  quor::CQuorStringStream stream("Hello 42 World");
  scanner.scanStream(&stream, {});
  while (scanner.nextToken() && !scanner.eos()) {
    std::string text(scanner.tokenText());
    switch (scanner.tokenNumber()) {
      case words::Word:
        std::printf("Word:%s ", text.c_str());
        break;
      case words::Number:
        std::printf("Number:%s ", text.c_str());
        break;
      default:
        return 1;
    }
  }
  std::printf("\n");
  return scanner.eos() ? 0 : 1;
}
