// QuorLsp: a language server that highlights the languages its rules files
// (or tables) describe. Reads the base protocol's messages on standard
// input, answers on standard output, logs on standard error. main() parses
// the options (or a JSON configuration), loads the languages, then reads
// until exit; the protocol itself is in LspServer.cpp.
//
// Exit status: 0 after shutdown and exit, 1 when the input ends or exit
// comes without shutdown, 2 for a usage error.

#include "LspReader.h"
#include "LspServer.h"

#include <quor/QuorVersion.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using quor::lsp::CLspLanguage;
using json = nlohmann::json;

const char* kUsage =
    "usage: QuorLsp [options]\n"
    "A language server (the Language Server Protocol over standard input and\n"
    "output) that highlights the languages given by rules files or tables.\n"
    "  --rules NAME=FILE      language NAME scanned by the rules FILE\n"
    "  --table NAME=FILE      language NAME scanned by the table FILE (.ltbl)\n"
    "  --pattern NAME=GLOB    files whose name matches GLOB are NAME (repeatable)\n"
    "  --language-id NAME=ID  documents the client calls ID are NAME (repeatable;\n"
    "                         NAME itself is always one)\n"
    "  --type NAME=GLOB:TYPE  tokens of NAME matching GLOB get the semantic token\n"
    "                         type TYPE ('' for none), before the naming convention\n"
    "  --config FILE          languages from a JSON file (see the manual page)\n"
    "  --max-message BYTES    refuse messages above BYTES (default 320 MiB)\n"
    "  --help, --version\n";

// Returns the exit status for a usage error, so a caller can report and leave with one return. The
// text goes to standard error because standard output carries the protocol's messages.
int usage(const std::string& problem) {
  std::fprintf(stderr, "QuorLsp: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Finds the entry for name or appends an empty one, so options for a language may come in any
// order and mix with a configuration file. The reference points into langs and holds only until a
// later call appends another entry; use it at once, as the callers do.
CLspLanguage& languageNamed(std::vector<CLspLanguage>& langs, const std::string& name) {
  for (CLspLanguage& l : langs)
    if (l.name == name) return l;
  langs.emplace_back();
  langs.back().name = name;
  return langs.back();
}

// Cuts at the first sep, so the value may hold more of them: "c=a=b" gives "c" and "a=b". An empty
// name is refused, an empty value is not. On false, a and b are left untouched.
bool split(const std::string& v, char sep, std::string& a, std::string& b) {
  const size_t at = v.find(sep);
  if (at == std::string::npos || at == 0) return false;
  a = v.substr(0, at);
  b = v.substr(at + 1);
  return true;
}

// A relative path in a configuration is taken from that file's directory, not from the working
// directory: "conf" and "c.rules" give "conf/c.rules". An empty path stays empty, so it does not
// turn into the directory's name.
std::string resolve(const std::string& dir, const std::string& path) {
  if (path.empty() || path[0] == '/' || dir.empty()) return path;
  return dir + "/" + path;
}

// Accepts a lone string as a list of one. It appends to out, so values from earlier options stay;
// strings before a bad item have been added too, and the caller gives up on false.
bool stringList(const json& v, std::vector<std::string>& out) {
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
    return true;
  }
  if (!v.is_array()) return false;
  for (const json& s : v) {
    if (!s.is_string()) return false;
    out.push_back(s.get<std::string>());
  }
  return true;
}

// {"languages": {"NAME": {"rules"|"table", "patterns", "languageIds",
// "tokenTypes": {"GLOB": "TYPE"}}}, "maxMessageBytes": N}
bool readConfig(const std::string& path, std::vector<CLspLanguage>& langs, size_t& maxMessage) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "QuorLsp: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // The last argument turns parse exceptions off: bad JSON comes back as a discarded value, which
  // the check below tests before anything else touches c.
  json c = json::parse(in, nullptr, false);
  auto bad = [&](const std::string& what) {
    std::fprintf(stderr, "QuorLsp: %s: %s\n", path.c_str(), what.c_str());
    return false;
  };
  if (c.is_discarded() || !c.is_object()) return bad("not a JSON object");
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
  if (c.contains("maxMessageBytes")) {
    if (!c["maxMessageBytes"].is_number_unsigned()) return bad("maxMessageBytes is not a number");
    maxMessage = c["maxMessageBytes"].get<size_t>();
  }
  if (!c.contains("languages") || !c["languages"].is_object()) return bad("no \"languages\" object");
  for (auto& [name, v] : c["languages"].items()) {
    if (!v.is_object()) return bad("language " + name + " is not an object");
    // An entry begun by earlier options is extended here: rules and table replace what was set,
    // while patterns, ids and types are added to it.
    CLspLanguage& l = languageNamed(langs, name);
    if (v.contains("rules")) {
      if (!v["rules"].is_string()) return bad(name + ": rules is not a string");
      l.rules = resolve(dir, v["rules"].get<std::string>());
    }
    if (v.contains("table")) {
      if (!v["table"].is_string()) return bad(name + ": table is not a string");
      l.table = resolve(dir, v["table"].get<std::string>());
    }
    if (v.contains("patterns") && !stringList(v["patterns"], l.patterns))
      return bad(name + ": patterns is not a list of strings");
    if (v.contains("languageIds") && !stringList(v["languageIds"], l.ids))
      return bad(name + ": languageIds is not a list of strings");
    if (v.contains("tokenTypes")) {
      if (!v["tokenTypes"].is_object()) return bad(name + ": tokenTypes is not an object");
      // The default json object keeps its keys sorted, so the pairs reach l.types in the order of
      // the globs and not in the order they have in the file.
      for (auto& [glob, type] : v["tokenTypes"].items()) {
        if (!type.is_string()) return bad(name + ": tokenTypes." + glob + " is not a string");
        l.types.emplace_back(glob, type.get<std::string>());
      }
    }
  }
  return true;
}

// write() may take just part of the bytes, so the loop goes on from done until all are out. An
// interrupted call is repeated; any other failure drops the rest without a report.
void writeAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(1, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client is gone; reading ends too
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Without this, writing to a client that has closed its end would kill the process; ignored, the
  // signal becomes an error return that writeAll() handles.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<CLspLanguage> langs;
  size_t maxMessage = size_t(320) << 20;  // a document at the cap, escaped
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--help" || a == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      }
      if (a == "--version") {
        std::printf("QuorLsp %d.%d.%d\n", QUOR_VERSION_MAJOR, QUOR_VERSION_MINOR, QUOR_VERSION_PATCH);
        return 0;
      }
      // Help and version are dealt with above, so whatever gets here needs a value after it. As
      // the last argument, "--rules" is told it needs a value and "foo" that it is unknown.
      if (i + 1 >= argc) return usage(a + (a.rfind("--", 0) == 0 ? " needs a value" : ": unknown argument"));
      const std::string v = argv[++i];
      std::string name, rest;
      if (a == "--config") {
        if (!readConfig(v, langs, maxMessage)) return 2;
      } else if (a == "--max-message") {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
        // *end finds text after the digits, so "2M" is refused instead of being read as 2.
        if (v.empty() || *end != '\0' || n < 1024) return usage("--max-message takes a number of bytes, 1024 or more");
        maxMessage = static_cast<size_t>(n);
      } else if (a == "--rules" || a == "--table" || a == "--pattern" || a == "--language-id" ||
                 a == "--type") {
        if (!split(v, '=', name, rest)) return usage(a + " takes NAME=VALUE, not '" + v + "'");
        CLspLanguage& l = languageNamed(langs, name);
        if (a == "--rules") l.rules = rest;
        else if (a == "--table") l.table = rest;
        else if (a == "--pattern") l.patterns.push_back(rest);
        else if (a == "--language-id") l.ids.push_back(rest);
        else {
          // The last colon separates the type, so the glob may contain colons: "a:b:string" gives
          // glob "a:b" and type "string". "x:" gives an empty type, which stands for none.
          const size_t colon = rest.rfind(':');
          if (colon == std::string::npos) return usage("--type takes NAME=GLOB:TYPE, not '" + v + "'");
          l.types.emplace_back(rest.substr(0, colon), rest.substr(colon + 1));
        }
      } else {
        return usage("unknown option '" + a + "'");
      }
    }
    if (langs.empty()) return usage("no language given (--rules, --table or --config)");

    quor::lsp::CLspServer server([](const std::string& body) {
      // The length counts the bytes of the body alone, without the header. Header and body go out
      // as one string through the same loop.
      writeAll("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    for (const CLspLanguage& l : langs) {
      std::vector<std::string> messages;
      const bool ok = server.addLanguage(l, messages);
      // Messages of a language that loaded are warnings, those of one that did not are errors.
      // Either way the server starts with the languages it has.
      for (const std::string& m : messages) server.log(ok ? 2 : 1, m);
    }
    quor::lsp::CLspReader reader(maxMessage);
    std::vector<char> buf(1 << 16);
    std::string body;
    for (;;) {
      // read() returns as soon as some bytes are there, so a short message is handled without
      // waiting for the buffer to fill.
      const ssize_t n = ::read(0, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return server.exited() ? server.exitCode() : 1;
      if (!reader.feed(buf.data(), static_cast<size_t>(n))) server.framingError("out of memory");
      // One read may bring several messages or a part of one, so the reader is drained until it
      // asks for more. On Error, body holds the reason instead of a message.
      for (;;) {
        const quor::lsp::CLspReader::Result r = reader.next(body);
        if (r == quor::lsp::CLspReader::More) break;
        if (r == quor::lsp::CLspReader::Error) server.framingError(body);
        else server.handle(body);
        // Tested after each message, so whatever follows the exit notification in the same read is
        // not handled.
        if (server.exited()) return server.exitCode();
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "QuorLsp: %s\n", e.what());
    return 2;
  }
}
