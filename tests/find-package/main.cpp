// Scans one identifier with a table given in code, converts its text to
// UTF-16LE and prints what it got and the version it was compiled against:
// "Id:abc:6 0.1.0". Built by every consumer test (tests/ConsumerTest.cmake).
#include <quor/QuorI18NLit.h>
#include <quor/QuorScanner.h>
#include <quor/QuorVersion.h>

#include <cstdio>
#include <set>

static_assert(QUOR_VERSION ==
                  QUOR_VERSION_MAJOR * 10000 + QUOR_VERSION_MINOR * 100 + QUOR_VERSION_PATCH,
              "QUOR_VERSION is major * 10000 + minor * 100 + patch");

int main() {
  quor::CQuorScanner scanner(false);
  const char* table =
      "Name=t\n U\n Id\nFlags\n0\n0\nStaEdg\n0\n3\nStaFin\n0\n1\n"
      "EdgeC\n123\n97\n1\n123\n97\n1\nEdgeS\n0\n2\n0\n0\n2\n0\n";
  if (!scanner.loadTableString(table)) return 1;
  quor::CQuorStringStream stream("abc");
  std::set<int> skip;
  scanner.scanStream(&stream, skip);
  std::string name, text;
  if (!scanner.nextToken() || !scanner.currentToken(name, text)) return 1;
  quor::CQuorCharConv conv("LATIN1", "UTF-16LE");
  std::string wide;
  if (conv.convert(text, text.size(), wide) < 0) return 1;
  std::printf("%s:%s:%zu %d.%d.%d\n", name.c_str(), text.c_str(), wide.size(), QUOR_VERSION_MAJOR,
              QUOR_VERSION_MINOR, QUOR_VERSION_PATCH);
  return 0;
}
