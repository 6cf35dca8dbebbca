// QuorScanJobs.h: what the two files of the tokenizer command share. The
// options, exit codes and token lines are QuorScan.cpp's; the scan of the
// files on threads, with their output in order, is QuorScanJobs.cpp's.
// Internal to QuorScan; not installed.

#ifndef QUOR_SCAN_JOBS_H
#define QUOR_SCAN_JOBS_H

#include <quor/QuorScanner.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quor::scan {

enum class Format { Tsv, Json };

struct Options {
  std::string table;               // the table or rules file
  std::vector<std::string> files;  // "-" for standard input
  std::set<std::string> skip;      // token names left out
  Format format = Format::Tsv;
  bool utf8 = false;
  bool count = false;
  bool lookahead = false;
  unsigned jobs = 1;
  bool done = false;  // --help or --version answered
};

const int kOk = 0;
const int kFileFailed = 1;
const int kUnusable = 2;

using Counts = std::map<std::string, long>;

// A token name without its pattern part.
void externalName(std::string& name);

// One output line per token, reusing its buffers from token to token.
class Formatter {
 public:
  Formatter(Format format, const std::string& file);

  // Appends the line of a token (text in its original bytes; wide, its code
  // points, when the stream was wide) to out.
  void token(std::string& out, long line, long col, const std::string& name,
             const std::string& bytes, const std::wstring* wide);

 private:
  Format format;
  std::string fileField;  // the file, already escaped
  std::wstring scratch;
};

// Scans o.files, on o.jobs threads, writing their tokens in the order of the
// files (with --count, adding them to counts). False when a file could not
// be read whole; its message is written.
bool scanFiles(const Options& o, const quor::CQuorScanner& scanner, Counts& counts);

}  // namespace quor::scan

#endif  // QUOR_SCAN_JOBS_H
