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
  std::string filesFrom;           // --files-from: the list's file, "-" standard input
  bool nulSeparated = false;       // -0: the list's names end in NUL, not line feed
  Format format = Format::Tsv;
  bool utf8 = false;
  bool count = false;
  int lookahead = -1;              // -L: 1, --exact: 0, else as the table needs
  bool offset = false;             // --offset: each token's byte offset in its file
  unsigned jobs = 1;
  bool jobsPerCpu = false;         // -j 0: one per CPU this process may run on
  bool done = false;  // --help or --version answered
};

// Exit statuses; a run with several kinds of trouble exits with the largest.
const int kOk = 0;
const int kFileFailed = 1;   // an input could not be read whole
const int kUnusable = 2;     // usage, table or rules error, out of memory
const int kTableFailed = 3;  // the table stopped the scan of a file
const int kWriteFailed = 4;  // standard output could not be written

using Counts = std::map<std::string, long>;

// A token name without its pattern part.
void externalName(std::string& name);

// Appends a JSON string field ,"key":"..." (no comma before the first) of
// bytes that may not be UTF-8: each byte that is not part of a well-formed
// sequence is written U+FFFD, and then the exact bytes follow in a field
// "key_base64". wide: the bytes as CQuorUtf8Stream decodes them, or null.
void appendJsonField(std::string& out, const char* key, const std::string& bytes,
                     const std::wstring* wide, std::wstring& scratch, bool first = false);

// One output line per token, reusing its buffers from token to token.
class Formatter {
 public:
  Formatter(Format format, bool offset, const std::string& file);

  // Appends the line of a token (text in its original bytes; wide, its code
  // points, when the stream was wide) at byte offset `at` to out.
  void token(std::string& out, long line, long col, long long at, const std::string& name,
             const std::string& bytes, const std::wstring* wide);

 private:
  Format format;
  bool offset;            // the offset field is written
  std::string fileField;  // the file, already escaped
  std::wstring scratch;
};

// Scans o.files, on o.jobs threads, writing their tokens in the order of the
// files (with --count, adding them to counts), and each file's message
// after its tokens. Returns the exit status: kOk, or the largest of
// kFileFailed, kTableFailed and kUnusable (out of memory) that a file had.
int scanFiles(const Options& o, const quor::CQuorScanner& scanner, Counts& counts);

}  // namespace quor::scan

#endif  // QUOR_SCAN_JOBS_H
