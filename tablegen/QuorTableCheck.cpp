// --check: loads a table and lists what is wrong or suspicious in it.

#include <quor/QuorTableTools.h>

namespace quor {

int checkTable(const std::string& path, std::ostream& out) {
  out << path << ": --check is not built yet\n";
  return 1;
}

}  // namespace quor
