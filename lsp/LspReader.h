// LspReader: splits the bytes a language client writes into the messages of
// the base protocol: header lines ("Content-Length: N", others ignored), an
// empty line, then N bytes of JSON. It never throws for bad input: a header
// it cannot read, or a body above the size cap, is reported as an error and
// skipped, and reading goes on with the next message.

#ifndef QUOR_LSP_READER_H
#define QUOR_LSP_READER_H

#include <cstddef>
#include <string>

namespace quor::lsp {

class CLspReader {
 public:
  // What next() found.
  enum Result {
    More,     // the bytes fed so far end inside a message: feed more
    Message,  // a body, in Out
    Error,    // a fault, described in Out; its bytes are skipped
  };

  // Bodies above MaxBody bytes are refused (and their bytes skipped
  // unread), so one message never takes more memory than that.
  explicit CLspReader(size_t MaxBody);

  // Appends Size bytes at Data to what is still to be read. False when
  // memory runs out (the bytes are then dropped).
  bool feed(const char* Data, size_t Size);
  // The next message or fault, or More. Bytes are taken in order; a call
  // after More reads on where the last one stopped.
  Result next(std::string& Out);
  // Bytes held: those fed and not yet taken by next().
  size_t held() const { return cBuf.size() - cPos; }

  // A header line longer than this is a fault: no client writes one, and
  // an endless line must not fill the memory.
  static constexpr size_t kMaxHeaderLine = 4096;

 private:
  enum State { Header, Resync, Body, Skip };
  void compact();
  bool headerLine(std::string& line, bool& found);

  size_t cMax;
  std::string cBuf;   // bytes fed, from cPos on not yet taken
  size_t cPos = 0;
  State cState = Header;
  long long cLength = -1;  // Content-Length of the header being read, -1 none
  bool cSawHeader = false; // a header line of the message came
  size_t cLeft = 0;        // body bytes to skip
};

}  // namespace quor::lsp

#endif  // QUOR_LSP_READER_H
