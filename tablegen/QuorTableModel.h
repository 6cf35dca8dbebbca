// The table tools' own reading of a table text (private to the tools, not
// installed).
//
// The runtime's loader keeps no line numbers and says little about why a load
// failed, so the tools read the text a second time with the same line forms,
// in the same order, moving between the same scanners (see loadTableLine in
// scanner/QuorLoader.cpp), and keep the line of every value. Whatever the
// runtime would silently drop or misread is noted as a finding on the way.

#ifndef QUOR_TABLE_MODEL_H
#define QUOR_TABLE_MODEL_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace quor {
namespace tabletools {

// One problem, at a line of the table text (0 when it belongs to no line).
struct Finding {
  long line;
  bool error;  // false: a warning
  std::string text;
};

// The values of one section of one scanner, as the loader stores them (cut to
// the member's type), each with its line.
struct Column {
  std::vector<long> value;
  std::vector<long> line;
  long header = 0;  // line of the first header that fed this column
  void add(long v, long at) {
    value.push_back(v);
    line.push_back(at);
  }
  size_t size() const { return value.size(); }
};

// One scanner of the tree: the top-level scanner, a group or a Dyck scanner.
struct TableScanner {
  std::string label;  // "table", "group 1 (body)", "Dyck scanner 0 of group 0"
  long start = 1;     // line of its Group or Dyck line
  std::string name;
  std::vector<std::string> tokens;
  std::vector<long> tokenLines;
  Column flags, staEdg, staFin, edgeC, edgeS, dyckTokens;
  // Switch entries by token number: target group and line (-2: no entry).
  std::vector<long> switchTarget;
  std::vector<long> switchLine;
  long switchHeader = 0;
  std::vector<size_t> groups;  // indices into TableModel::scanners
  std::vector<size_t> dycks;
  bool isDyck = false;
  size_t parent = 0;    // the scanner a Dyck line added it to
  size_t position = 0;  // its place among its parent's groups or Dyck scanners
};

struct TableModel {
  std::vector<TableScanner> scanners;  // [0] is the top-level scanner
  std::vector<Finding> findings;       // what the reading itself noticed
  bool loadStopped = false;            // a line made the runtime's load stop
};

// Reads text into model, mirroring the runtime's loader. Linear in the text.
void readTableModel(const std::string& text, TableModel& model);

// The most a table tool reads of a file: the runtime loader's limit, so a
// file without end (/dev/zero, a pipe that never closes) is refused as the
// loader refuses it instead of filling the memory.
constexpr size_t kMaxFileBytes = size_t(1) << 30;

// Reads the whole file path into text. False with "cannot open <what>",
// "cannot read <what>" or "<what> is larger than <limit> bytes" in error.
bool readWholeFile(const std::string& path, const char* what, std::string& text,
                   std::string& error, size_t limit = kMaxFileBytes);

// checkTable() and traceTable() over a table text that is in no file (a
// table compiled in memory from rules); name stands for the file in the
// report and the messages.
int checkText(const std::string& text, const std::string& name, std::ostream& out);
int checkTableText(const std::string& text, const std::string& name, std::ostream& out);
// lookahead: 1 on, 0 off, -1 on when the table says it needs it.
int traceTableText(const std::string& table, const std::string& name,
                   const std::string& inputPath, int lookahead, std::ostream& out,
                   std::ostream& err);
// traceTable() with the lookahead of traceTableText().
int traceTableFile(const std::string& tablePath, const std::string& inputPath, int lookahead,
                   std::ostream& out, std::ostream& err);

// Index of the scanner whose automaton group draws or traces: group g of a
// table with groups (-1 meaning group 0), or the top-level scanner of a table
// without them (-1 or 0). False with a message in error for any other g.
bool pickGroupScanner(const TableModel& model, int group, size_t& index, std::string& error);

// A character as the tools show it: printable ASCII as itself, the rest as an
// escape (\n, \t, \xHH, \u{HHHH}). Characters listed in quoteAlso are escaped
// with a backslash too.
std::string showCharacter(long c, const char* quoteAlso = "");
// A text as the tools show it between quotes: spaces as themselves, every
// other byte by showCharacter().
std::string showText(const std::string& text, const char* quoteAlso);

}  // namespace tabletools
}  // namespace quor

#endif  // QUOR_TABLE_MODEL_H
