// QuorTableGen: compiles a rules file into a scanner table and the C++ that a
// program compiles against it (--header, --cpp), or looks inside a table
// (--check, --dot, --trace; given rules, they look at the table compiled
// from them). run() is the list of steps; each step prints its own message
// and returns false at the first failure.

#include <quor/QuorScanner.h>
#include <quor/QuorTableGen.h>
#include <quor/QuorTableTools.h>
#include <quor/QuorVersion.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "QuorTableModel.h"
#include "QuorToolSupport.h"

namespace {

// clang-format off
const char* kUsage =
    "usage: QuorTableGen [--wide] [--codepoints] RULES [-o TABLE]   compile RULES (TABLE '-' or none: standard output)\n"
    "       QuorTableGen [--wide] [--codepoints] RULES [-o TABLE] --header H [--cpp C] [--namespace NS]\n"
    "                                                also write H, the C++ header of the token\n"
    "                                                numbers and checkTokens(), and C, the table\n"
    "                                                as a C++ constant declared in H (no -o: no table),\n"
    "                                                in namespace NS (default: the language's)\n"
    "       QuorTableGen --check TABLE|RULES         report a table's contents and mistakes\n"
    "       QuorTableGen --dot TABLE|RULES [--group N]  draw an automaton as Graphviz DOT\n"
    "       QuorTableGen --trace TABLE|RULES FILE [-L|--exact]  scan FILE and show every step\n"
    "       QuorTableGen --help | --version\n"
    "A file named *.ltbl is a table; any other file given to --check, --dot or --trace\n"
    "is compiled first.\n"
    "--wide: '.', negated classes and the table cover codes up to 0x10FFFF (wide streams).\n"
    "--codepoints: %option utf8 rules make a table over code points (the UTF-8 stream),\n"
    "not over UTF-8 bytes, as %option codepoints does.\n"
    "-L, --exact: lookahead mode on, or off; by default on when the table needs it.\n"
    "Exit status: 0 done, 1 a rules, table or file error (--check: errors found),\n"
    "2 a usage error (--check: warnings only).\n";
// clang-format on

enum class Mode { Compile, Check, Dot, Trace };

struct Options {
  Mode mode = Mode::Compile;
  std::string input;       // rules or table
  std::string second;      // --trace: the file to scan
  std::string output;      // compile: the table, "-" for standard output, "" for none given
  std::string header;      // --header
  std::string cpp;         // --cpp
  std::string nameSpace;   // --namespace; "": the language's
  int group = -1;          // --dot
  int lookahead = -1;      // --trace -L: 1, --exact: 0, else as the table needs
  bool wide = false;       // --wide
  bool codePoints = false;  // --codepoints
  bool done = false;       // --help or --version: nothing more to do
};

// Returns false so that parseArgs can report a problem and give up in one return statement.
bool usage(const std::string& problem) {
  std::cerr << "QuorTableGen: " << problem << "\n" << kUsage;
  return false;
}

bool parseArgs(int argc, char** argv, Options& o) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      return quor::tools::optionValue(argc, argv, i, into) || usage(a + " needs a value");
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      o.done = true;
      return true;
    } else if (a == "--version") {
      std::cout << "QuorTableGen " << QUOR_VERSION_MAJOR << "." << QUOR_VERSION_MINOR << "."
                << QUOR_VERSION_PATCH << "\n";
      o.done = true;
      return true;
    } else if (a == "--check" || a == "--dot" || a == "--trace") {
      if (o.mode != Mode::Compile) return usage("give one of --check, --dot and --trace");
      o.mode = a == "--check" ? Mode::Check : a == "--dot" ? Mode::Dot : Mode::Trace;
    } else if (a == "-o") {
      if (!value(o.output)) return false;
    } else if (a == "--header" || a == "--cpp") {
      std::string& into = a == "--header" ? o.header : o.cpp;
      if (!value(into)) return false;
      if (into == "-" || into.empty()) return usage(a + " needs a file name");
    } else if (a == "--namespace") {
      if (!value(o.nameSpace)) return false;
      if (quor::headerNamespace(o.nameSpace) != o.nameSpace)
        return usage("--namespace '" + o.nameSpace +
                     "' is no name the header can take: give a C++ identifier that starts "
                     "with a letter, has no \"__\", does not end in '_' and is no keyword or "
                     "standard macro");
    } else if (a == "--group") {
      std::string n;
      if (!value(n)) return false;
      long g = 0;
      if (!quor::tools::readNumber(n, 0, 32767, g)) return usage("--group needs a group number");
      o.group = static_cast<int>(g);
    } else if (a == "-L" || a == "--exact") {
      o.lookahead = a == "-L" ? 1 : 0;
    } else if (a == "--wide") {
      o.wide = true;
    } else if (a == "--codepoints") {
      o.codePoints = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option '" + a + "'");
    } else if (positional++ == 0) {
      o.input = a;
    } else if (positional == 2) {
      o.second = a;
    } else {
      return usage("too many files");
    }
  }
  if (o.input.empty()) return usage("no input file");
  if ((o.mode == Mode::Trace) != !o.second.empty())
    return usage(o.mode == Mode::Trace ? "--trace needs a table or rules and a file to scan"
                                       : "too many files");
  if (o.group >= 0 && o.mode != Mode::Dot) return usage("--group belongs to --dot");
  if (o.lookahead >= 0 && o.mode != Mode::Trace)
    return usage(std::string(o.lookahead ? "-L" : "--exact") + " belongs to --trace");
  if (!o.output.empty() && o.mode != Mode::Compile) return usage("-o belongs to compiling");
  if ((!o.header.empty() || !o.cpp.empty()) && o.mode != Mode::Compile)
    return usage("--header and --cpp belong to compiling");
  // The source defines what only the header declares.
  if (!o.cpp.empty() && o.header.empty()) return usage("--cpp needs --header");
  if (!o.nameSpace.empty() && o.header.empty()) return usage("--namespace needs --header");
  if (o.output.empty() && o.header.empty()) o.output = "-";
  return true;
}

bool readFile(const std::string& path, std::string& text) {
  std::string reason;
  switch (quor::tools::readRulesFile(path, text, reason)) {
    case quor::tools::RulesRead::Ok:
      return true;
    case quor::tools::RulesRead::TooLarge:
      std::cerr << "QuorTableGen: '" << path << "' is larger than " << quor::tools::kMaxRulesBytes
                << " bytes\n";
      return false;
    case quor::tools::RulesRead::Failed:
      break;
  }
  std::cerr << "QuorTableGen: cannot read '" << path << "'\n";
  return false;
}

bool compileRules(const Options& o, const std::string& rules, std::string& table) {
  quor::CQuorTableGen gen;
  if (o.wide) gen.setMaxCode(quor::CQuorTableGen::UNICODE_MAX);
  gen.setCodePoints(o.codePoints);
  bool ok = gen.compile(rules, o.input);
  for (const std::string& m : gen.messages()) std::cerr << m << "\n";
  if (!ok) return false;
  table = gen.table();
  return true;
}

// Set once a step has said that standard output failed, so that the final
// check does not say it again.
bool stdoutFailureTold = false;

struct Output {
  std::string path;  // "-": standard output
  std::string text;
};

// The language name as a message shows it: bytes outside printable ASCII as
// \xHH, so that no control byte reaches the terminal.
std::string shown(const std::string& name) {
  std::string s;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
}

// A language name that is no C++ name is mapped to one (c++ is c, 3d is
// lang_3d), which two languages may share: the warning names the namespace
// that the program must use, and the way to choose another.
void warnOfMappedLanguage(const Options& o, const std::string& table) {
  if (!o.nameSpace.empty()) return;
  quor::CQuorScanner scanner(false);
  if (!scanner.loadTableString(table)) return;  // the generator says why
  const std::string language = scanner.getLanguage();
  const std::string ns = quor::headerNamespace(language);
  if (ns != language)
    std::cerr << "QuorTableGen: warning: the language '" << shown(language)
              << "' is no C++ name: the header's namespace is '" << ns
              << "' (--namespace NAME gives another)\n";
}

bool generateCpp(const Options& o, const std::string& table, std::vector<Output>& outputs) {
  std::string text, error;
  if (!o.header.empty()) {
    warnOfMappedLanguage(o, table);
    if (!quor::headerForTable(table, o.input, !o.cpp.empty(), o.nameSpace, text, error)) {
      std::cerr << "QuorTableGen: " << o.header << ": " << error << "\n";
      return false;
    }
    outputs.push_back({o.header, text});
  }
  if (!o.cpp.empty()) {
    if (!quor::sourceForTable(table, o.input, o.nameSpace, text, error)) {
      std::cerr << "QuorTableGen: " << o.cpp << ": " << error << "\n";
      return false;
    }
    outputs.push_back({o.cpp, text});
  }
  return true;
}

// Where an output goes. A regular file, or a path where nothing is, is
// written beside itself and renamed there. Renaming over anything else would
// put a regular file in its place: run as root, -o /dev/null replaced the
// machine's /dev/null. So a character device or a FIFO is written in place
// (-o /dev/stdout reaches the pipe or terminal behind it), a symlink leads to
// its target, which is replaced and the link kept, and any other kind of file
// (a directory, a socket, a block device) is refused.
struct Place {
  std::string path;      // where the rename lands, or what is written in place
  bool inPlace = false;  // a character device or a FIFO
};

// The path at the end of path's chain of symlinks (the chain may end where
// nothing is yet). False for a loop or a chain too long to be one.
bool followLinks(std::string path, std::string& end) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      end = path;
      return true;
    }
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), &target[0], target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    if (target[0] != '/') target = path.substr(0, path.rfind('/') + 1) + target;
    path = target;
  }
  return false;
}

bool placeOf(const std::string& path, Place& place) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      // Opened by the name given: /dev/stdout leads through /proc to a
      // pipe that no other name reaches.
      place = Place{path, true};
      return true;
    }
    if (!S_ISREG(st.st_mode)) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  place.inPlace = false;
  return followLinks(path, place.path);
}

// What a path names, so that two spellings of one file are seen to be one:
// the device and inode of what is there, or, where nothing is yet, those
// of the folder at the end of its symlinks and the name in that folder.
struct Identity {
  bool known = false;    // false: no file and no folder (the write will fail)
  bool inPlace = false;  // a character device or a FIFO, written in place
  dev_t device = 0;
  ino_t inode = 0;
  std::string leaf;  // where nothing is yet: the name in the folder
};

Identity identityOf(const std::string& path) {
  Identity id;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    id.known = true;
    id.inPlace = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
  } else {
    std::string end;
    if (errno != ENOENT || !followLinks(path, end)) return id;
    size_t slash = end.rfind('/');
    std::string folder = slash == std::string::npos ? "." : end.substr(0, slash + 1);
    id.leaf = end.substr(slash == std::string::npos ? 0 : slash + 1);
    if (::stat(folder.c_str(), &st) != 0) return id;
    id.known = true;
  }
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

bool sameFile(const Identity& a, const Identity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode && a.leaf == b.leaf;
}

// Refuses, before anything is read or written, an output that is the rules
// file or another output, also under another name (./t.ltbl, a symlink, a
// hard link): the rules would be lost, or two outputs would go to one
// temporary file and the last renamed would replace the first. A device or
// FIFO given twice gets each output in turn (/dev/null, /dev/stdout and
// /dev/stderr on one terminal), as it is written in place and nothing is
// replaced.
bool outputsAreDistinct(const Options& o) {
  struct Named {
    const char* option;
    const std::string& path;
  };
  const Named outputs[] = {{"-o", o.output}, {"--header", o.header}, {"--cpp", o.cpp}};
  Identity rules = identityOf(o.input);
  rules.known = rules.known && rules.leaf.empty();  // rules that are not there: a read error
  std::vector<std::pair<const Named*, Identity>> seen;
  for (const Named& f : outputs) {
    if (f.path.empty() || f.path == "-") continue;
    Identity id = identityOf(f.path);
    if (id.inPlace) continue;
    if (sameFile(id, rules))
      return usage(std::string(f.option) + " '" + f.path + "' is the rules file");
    for (const auto& earlier : seen) {
      if (f.path == earlier.first->path)
        return usage("-o, --header and --cpp need different files");
      if (sameFile(id, earlier.second))
        return usage(std::string("-o, --header and --cpp need different files: ") +
                     earlier.first->option + " '" + earlier.first->path + "' and " + f.option +
                     " '" + f.path + "' are one file");
    }
    seen.emplace_back(&f, id);
  }
  return true;
}

// Writes all of text to fd; false on a write error.
bool writeAll(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Writes text to the device or FIFO at path, which must exist.
bool writeInPlace(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text);
  return ::close(fd) == 0 && ok;
}

// Writes text to a new file beside place, named place + ".tmp" and six
// random characters and made with O_EXCL, so that nothing planted at a name
// known beforehand (a symlink to a file of the user's) is followed or
// written. The file gets the permissions that the file at place has, or
// those a new file gets under the umask. Its name goes into temp once it
// exists, so that it is removed after any failure.
bool writeBeside(const std::string& place, const std::string& text, std::string& temp) {
  std::string name = place + ".tmpXXXXXX";
  int fd = ::mkostemp(&name[0], O_CLOEXEC);
  if (fd < 0) return false;
  temp = name;
  bool ok = writeAll(fd, text);
  // mkostemp makes the file 0600; a file replaced keeps its permissions, a
  // new one has the umask's as with open(O_CREAT, 0666).
  struct stat old;
  mode_t mode;
  if (::stat(place.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 0777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ok = ok && ::fchmod(fd, mode) == 0;
  return ::close(fd) == 0 && ok;
}

// Each file is written beside its place and renamed there only when all are
// written, so a failed run leaves no partial file, nor a new header beside an
// old table, and a build never sees half a file. Devices and FIFOs, which
// cannot be renamed over, are written after the files beside their places
// and before the renames.
bool writeOutputs(const std::vector<Output>& outputs) {
  std::vector<Place> places(outputs.size());
  std::vector<std::string> temps;  // of the files written beside their places
  auto fail = [&](const std::string& path) {
    for (const std::string& t : temps) std::remove(t.c_str());
    std::cerr << "QuorTableGen: cannot write '" << path << "'\n";
    return false;
  };
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Output& f = outputs[i];
    if (f.path == "-") continue;
    if (!placeOf(f.path, places[i])) return fail(f.path);
    if (places[i].inPlace) continue;
    std::string temp;
    bool written = writeBeside(places[i].path, f.text, temp);
    if (!temp.empty()) temps.push_back(temp);
    if (!written) return fail(f.path);
  }
  for (size_t i = 0; i < outputs.size(); ++i)
    if (outputs[i].path != "-" && places[i].inPlace &&
        !writeInPlace(places[i].path, outputs[i].text))
      return fail(outputs[i].path);
  size_t next = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].path == "-" || places[i].inPlace) continue;
    if (std::rename(temps[next].c_str(), places[i].path.c_str()) != 0) {
      temps.erase(temps.begin(), temps.begin() + static_cast<long>(next));
      return fail(outputs[i].path);
    }
    ++next;
  }
  for (const Output& f : outputs) {
    if (f.path != "-") continue;
    std::cout << f.text;
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "QuorTableGen: cannot write the table to standard output\n";
      stdoutFailureTold = true;
      return false;
    }
  }
  return true;
}

bool isTable(const std::string& path) {
  // The name needs something before the suffix: "a.ltbl" is a table, a bare ".ltbl" is not.
  return path.size() > 5 && path.compare(path.size() - 5, 5, ".ltbl") == 0;
}

// The table that --check, --dot and --trace look at: the file itself when it
// is a table, else the table compiled from the rules in it.
bool tableOf(const Options& o, std::string& table) {
  std::string text;
  if (!readFile(o.input, text)) return false;
  if (isTable(o.input)) {
    table = std::move(text);
    return true;
  }
  return compileRules(o, text, table);
}

bool drawDot(const Options& o) {
  std::string table;
  if (!tableOf(o, table)) return false;
  std::string error;
  if (!quor::dotTable(table, o.group, std::cout, error)) {
    std::cerr << "QuorTableGen: " << o.input << ": " << error << "\n";
    return false;
  }
  return true;
}

// --check: a table file is read by the checker itself, as the library does;
// a compiled table's findings give the lines of that table, not of the rules.
int check(const Options& o) {
  if (isTable(o.input)) return quor::checkTable(o.input, std::cout);
  std::string table;
  if (!tableOf(o, table)) return 1;
  return quor::tabletools::checkTableText(table, o.input + " (compiled)", std::cout);
}

int trace(const Options& o) {
  if (isTable(o.input))
    return quor::tabletools::traceTableFile(o.input, o.second, o.lookahead, std::cout, std::cerr);
  std::string table;
  if (!tableOf(o, table)) return 1;
  return quor::tabletools::traceTableText(table, o.input, o.second, o.lookahead, std::cout,
                                         std::cerr);
}

// What goes to standard output is known to be written only once it is
// flushed: into a full disk or /dev/full the writes before seem to succeed.
// A run whose output is lost fails, whatever else it found.
int flushed(int status) {
  std::cout.flush();
  if (std::cout) return status;
  if (!stdoutFailureTold) std::cerr << "QuorTableGen: cannot write to standard output\n";
  return 1;
}

int run(int argc, char** argv) {
  Options o;
  if (!parseArgs(argc, argv, o)) return 2;
  if (o.done) return 0;
  switch (o.mode) {
    case Mode::Check:
      return check(o);
    case Mode::Trace:
      return trace(o);
    case Mode::Dot:
      return drawDot(o) ? 0 : 1;
    case Mode::Compile:
      break;
  }
  if (!outputsAreDistinct(o)) return 2;
  std::string rules, table;
  if (!readFile(o.input, rules)) return 1;
  if (!compileRules(o, rules, table)) return 1;
  std::vector<Output> outputs;
  if (!o.output.empty()) outputs.push_back({o.output, table});
  if (!generateCpp(o, table, outputs)) return 1;
  if (!writeOutputs(outputs)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return flushed(run(argc, argv));
  } catch (const std::bad_alloc&) {
    std::cerr << "QuorTableGen: out of memory\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "QuorTableGen: " << e.what() << "\n";
    return 1;
  }
}
