// Scans one identifier with a table given in code; prints "Id:abc".
#include <quor/QuorScanner.h>

#include <cstdio>
#include <set>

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
  std::printf("%s:%s\n", name.c_str(), text.c_str());
  return 0;
}
