// QuorScannerTest: loads a scanner table, scans a file or standard input and
// prints one line per token: line, column, token name and text.
//
//   QuorScannerTest [-l Language.ltbl] [-f FileToScan] [-L]
//   QuorScannerTest --help | --version
//
// Every failure exits with status 1 after its message on standard output;
// output that cannot be written is said on standard error.

#include <quor/QuorScanner.h>
#include <quor/QuorVersion.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include <unistd.h>

namespace {

struct Options {
  std::string lexpath = "./mcfg.ltbl";
  std::string srcpath;  // empty: standard input
  bool lahead = false;
};

const char* kHelp =
    "usage: QuorScannerTest [-l Language.ltbl] [-f FileToScan] [-L]\n"
    "Loads the scanner table Language.ltbl (default ./mcfg.ltbl), scans FileToScan\n"
    "(none or empty: standard input) up to its end or its first NUL byte, and\n"
    "prints one line per token, the end of the input last:\n"
    "  LINE=line, COL=column, TOK=token name, VAL=token text\n"
    "  -l PATH    the table to load\n"
    "  -f PATH    the file to scan\n"
    "  -L         lookahead mode: fall back to the last accepting position\n"
    "  --help     print this text; --version: the program's version\n"
    "Exit status: 0 when every token was printed, 1 otherwise.\n";

// --help and --version where getopt would see an option: not as the value
// of -l or -f, not after "--". They stand outside the option string, which
// getopt would reject them by. True when one of them was answered.
bool helpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") return false;
    if (a == "--help" || a == "--version") {
      if (a == "--help")
        std::fputs(kHelp, stdout);
      else
        std::printf("QuorScannerTest %d.%d.%d\n", QUOR_VERSION_MAJOR, QUOR_VERSION_MINOR,
                    QUOR_VERSION_PATCH);
      return true;
    }
    if (a.size() < 2 || a[0] != '-' || a[1] == '-') continue;
    // A cluster such as -Ll: a value letter takes the rest, or the next word.
    size_t at = a.find_first_of("lf", 1);
    if (at == a.size() - 1) ++i;
  }
  return false;
}

bool readOptions(int argc, char** argv, Options& opt) {
  int c;
  while ((c = getopt(argc, argv, "l:f:L")) != -1) {
    switch (c) {
      case 'l': opt.lexpath = optarg; break;
      case 'f': opt.srcpath = optarg; break;
      case 'L': opt.lahead = true; break;
      default:
        std::fprintf(stderr, "\nQuorScannerTest [-l Language.ltbl] [-f FileToScan] [-L]");
        return false;
    }
  }
  return true;
}

// Appends what in holds up to its end or its first NUL byte: the scan stops
// at a NUL anyway, so an endless input such as /dev/zero ends there too. A
// regular file's size is reserved up front so the text is held once, not in a
// doubling buffer. False on a read error.
bool readAll(std::FILE* in, std::string& content) {
  struct stat st;
  if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    content.reserve(content.size() + static_cast<size_t>(st.st_size));
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    const char* nul = static_cast<const char*>(std::memchr(chunk, '\0', n));
    content.append(chunk, nul != nullptr ? static_cast<size_t>(nul - chunk) : n);
    if (nul != nullptr) return true;
  }
  return std::ferror(in) == 0;
}

bool file2text(const std::string& path, std::string& content) {
  if (path.empty()) {
    std::puts("missing path");
    return false;
  }
  // A directory opens but cannot be read: both count as not opened.
  std::FILE* in = std::fopen(path.c_str(), "rb");
  bool ok = in != nullptr && readAll(in, content);
  if (in != nullptr) std::fclose(in);
  if (!ok) std::printf("'%s' couldn't be opened\n", path.c_str());
  return ok;
}

// Width of the token-name column: the longest name over all groups, or over
// the scanner's own list in a table without groups. "[EOF]" does not count.
size_t nameWidth(quor::CQuorScanner& scanner) {
  size_t tlen = 0;
  short gcnt = scanner.getGroups();
  if (gcnt > 0) {
    for (short i = 0; i < gcnt; ++i) {
      short tcnt = scanner.getTokens(i);
      for (short j = 0; j < tcnt; ++j) tlen = std::max(tlen, scanner.getTokenID(j, i).size());
    }
  } else {
    short tcnt = scanner.getTokens(-1);
    for (short i = 0; i < tcnt; ++i) tlen = std::max(tlen, scanner.getTokenID(i, -1).size());
  }
  return tlen;
}

// Prints every token up to and including the end-of-stream token.
bool printTokens(quor::CQuorScanner& scanner, size_t tlen) {
  for (;;) {
    if (!scanner.nextToken()) {
      std::puts("nextToken failed");
      return false;
    }
    std::string token, value;
    if (!scanner.currentToken(token, value)) {
      std::puts("currentToken failed");
      return false;
    }
    std::printf("LINE=%06ld, COL=%05ld, TOK=%-*s, VAL=%s\n", scanner.getLine(), scanner.getCol(),
                static_cast<int>(tlen), token.c_str(), value.c_str());
    // Output that fails (a full disk) gets no more lines; main() says so.
    if (std::ferror(stdout)) return false;
    if (scanner.eos()) return true;
  }
}

// The steps of a run; the exit status.
int run(int argc, char** argv) {
  if (helpOrVersion(argc, argv)) return 0;
  Options opt;
  if (!readOptions(argc, argv, opt)) return 1;

  std::string content;
  if (!opt.srcpath.empty()) {
    if (!file2text(opt.srcpath, content)) return 1;
  } else if (!readAll(stdin, content)) {
    std::puts("standard input couldn't be read");
    return 1;
  }

  std::set<int> skip;
  quor::CQuorStringStream stream(std::move(content));  // the only copy of the input
  quor::CQuorScanner scanner(opt.lahead);

  if (!scanner.loadTableFile(opt.lexpath)) {
    std::puts("loadTableFile failed");
    return 1;
  }
  if (!scanner.scanStream(&stream, skip)) {
    std::puts("scanStream failed");
    return 1;
  }
  return printTokens(scanner, nameWidth(scanner)) ? 0 : 1;
}

// Standard output is known to be written only once it is flushed: into a
// full disk or /dev/full the writes before seem to succeed.
int flushed(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fputs("QuorScannerTest: cannot write to standard output\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return flushed(run(argc, argv));
  } catch (...) {
    // Only an allocation can fail here: an input too large for memory.
    std::puts("out of memory");
    return flushed(1);
  }
}
