// LspServer: the language server behind QuorLsp. It keeps each open
// document as a CQuorDocument scanned by the table of its language, and
// answers the Language Server Protocol's requests for semantic tokens
// (full, delta, range), folding ranges, and publishes diagnostics for text
// that forms no token and for a scan the table stops. It reads one message
// body at a time (CLspReader frames them) and hands each message it writes
// to a sender; it holds no stream of its own, so tests and the fuzzer drive
// it in memory. No operation lets an exception out: a message it cannot use
// gets the protocol's error answer or a log message, and the documents stay
// as they were.

#ifndef QUOR_LSP_SERVER_H
#define QUOR_LSP_SERVER_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quor::lsp {

// One language: a rules file (compiled at load) or a table, the file name
// patterns and language ids that select it, and token type choices that
// take precedence over the naming convention (glob over the token name, or
// "group.name" with groups, to a standard type name, or "" for none).
struct CLspLanguage {
  std::string name;
  std::string rules;  // a rules file ...
  std::string table;  // ... or a table file
  std::vector<std::string> patterns;
  std::vector<std::string> ids;
  std::vector<std::pair<std::string, std::string>> types;
};

class CLspServer {
 public:
  // Writes each outgoing message body (JSON, framing left to the caller).
  using Sender = std::function<void(const std::string&)>;

  explicit CLspServer(Sender Send);
  ~CLspServer();
  CLspServer(const CLspServer&) = delete;
  CLspServer& operator=(const CLspServer&) = delete;

  // Loads Language (compiling its rules). False, with the reasons in
  // Messages, when it cannot be read, does not compile or load, or its
  // table is over code points (a document scans bytes); the server then
  // goes on without it.
  bool addLanguage(const CLspLanguage& Language, std::vector<std::string>& Messages);
  // Languages loaded.
  size_t languages() const;

  // Handles one message body. Faults are answered (requests) or logged.
  void handle(const std::string& Body);
  // Reports a fault of the framing (from CLspReader) as a log message.
  void framingError(const std::string& What);
  // Logs Text (Type: 1 error, 2 warning, 3 information, 4 log) to standard
  // error, and to the client as window/logMessage: at once after its
  // initialized notification, before it kept (the first 100) until then.
  void log(int Type, const std::string& Text);

  // True after the exit notification; the process ends with exitCode():
  // 0 when shutdown came before it, 1 otherwise.
  bool exited() const { return cExited; }
  int exitCode() const { return cShutdown ? 0 : 1; }

  // Documents open, and the bytes of the largest the server accepts.
  size_t documents() const;
  static constexpr long kMaxDocument = 256L << 20;

 private:
  struct Impl;
  std::unique_ptr<Impl> cImpl;
  bool cExited = false;
  bool cShutdown = false;
};

// The standard semantic token types, in the legend's order.
const std::vector<std::string>& standardTokenTypes();
// The type a token named Name (without its pattern part) in group Group
// ("" without groups) takes by the naming convention: an index into
// standardTokenTypes(), or -1 for none.
int conventionalType(const std::string& Name, const std::string& Group);

}  // namespace quor::lsp

#endif  // QUOR_LSP_SERVER_H
