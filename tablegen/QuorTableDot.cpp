// --dot: draws a table's automaton as Graphviz DOT.

#include <quor/QuorTableTools.h>

namespace quor {

bool dotTable(const std::string&, int, std::ostream&, std::string& error) {
  error = "--dot is not built yet";
  return false;
}

}  // namespace quor
