// --trace: scans a file and shows the runtime's own walk.

#include <quor/QuorTableTools.h>

namespace quor {

int traceTable(const std::string&, const std::string&, bool, std::ostream&, std::ostream& err) {
  err << "--trace is not built yet\n";
  return 1;
}

}  // namespace quor
