// QuorStreams: streams for real input, beside the string stream of
// <quor/QuorScanner.h>.
//
// CQuorFileStream reads bytes from a file, an open std::istream or a file
// descriptor (standard input, a pipe) through a fixed buffer: memory stays
// the same whatever the size of the input, and a pipe is scanned as it
// arrives. CQuorPushStream holds the bytes an application is handed for a
// scan that must not wait for them. CQuorUtf8Stream decodes UTF-8 text (a string, or any narrow
// stream such as a file stream) into code points: it is a wide stream, so
// the token text is built in wide characters and columns count characters.
//
//   #include <quor/QuorStreams.h>
//   #include <cstdio>
//   #include <set>
//
//   int main(int argc, char** argv) {
//     quor::CQuorScanner scanner(false);
//     if (argc < 3 || !scanner.loadTableFile(argv[1])) return 1;
//     quor::CQuorFileStream file(argv[2]);          // both must outlive the scan
//     quor::CQuorUtf8Stream text(file);
//     std::set<int> skip;
//     scanner.scanStream(&text, skip);
//     while (scanner.nextToken() && !scanner.eos()) {
//       std::string name, bytes;
//       std::wstring wide;
//       if (!scanner.currentToken(name, wide)) return 1;
//       quor::CQuorUtf8Stream::encode(wide, bytes);  // the bytes as in the file
//       std::printf("%ld:%ld %s %s\n", scanner.getLine(), scanner.getCol(),
//                   name.c_str(), bytes.c_str());
//     }
//     if (file.failed()) std::fprintf(stderr, "%s\n", file.getError().c_str());
//     return file.failed() || file.endedAtNul() ? 1 : 0;
//   }
//
// Like every stream of the runtime, these end at a NUL byte (character 0).
// Nothing here prints or throws: a failure to open or read ends the stream
// and is answered by failed() and getError(). A stream is used by one thread
// at a time; streams over different inputs are independent.
//
// The order of the virtual operations of each class is the binary interface
// of derived classes: add, remove or reorder one only with a new major
// version.

#ifndef QUOR_STREAMS_H
#define QUOR_STREAMS_H

#include <quor/QuorScanner.h>

#include <cstddef>
#include <iosfwd>
#include <string>

namespace quor {

// A narrow stream of the bytes of a file, an std::istream or a descriptor,
// read through a buffer of fixed size. Not copyable: it may own a
// descriptor.
class CQuorFileStream : public CQuorStream {
 public:
  // The buffer size used when none is given.
  static const size_t SCN_FILE_BUFFER = 65536;

  // Opens the file Path for reading and owns the descriptor (closed by the
  // destructor). getFile() is the last component of Path, as for
  // CQuorStream(Path). If Path cannot be opened, or the buffer of
  // BufferSize bytes (at least 1) cannot be had, the stream is empty and
  // failed() is true with the reason in getError().
  explicit CQuorFileStream(std::string Path, size_t BufferSize = SCN_FILE_BUFFER);
  // Reads In, which is not owned and must outlive the stream; Name gives
  // getFile() by the same rule. A failure of In (a bad stream, an exception
  // from its buffer) ends the stream and shows in failed().
  CQuorFileStream(std::istream& In, std::string Name, size_t BufferSize = SCN_FILE_BUFFER);
  // Reads the open descriptor Fd (0 for standard input, a pipe's read end),
  // which is not owned: the caller closes it after the stream is done. Each
  // read takes what the descriptor has, so a pipe is scanned as it arrives.
  CQuorFileStream(int Fd, std::string Name, size_t BufferSize = SCN_FILE_BUFFER);
  CQuorFileStream(const CQuorFileStream&) = delete;
  CQuorFileStream& operator=(const CQuorFileStream&) = delete;
  // Closes the descriptor if the path constructor opened one.
  ~CQuorFileStream() override;

  // The next byte as 1..255, or 0 (end of stream, again on every later call)
  // at the end of the input, at a NUL byte or after a read error.
  int sgetc() override;

  // True when the stream could not be opened or a read failed. The bytes
  // read before a read error have been delivered.
  virtual bool failed();
  // Why it failed ("Is a directory", "No such file or directory", ...);
  // empty when it has not.
  virtual std::string& getError();
  // True when the stream ended at a NUL byte: the input may go on after it,
  // but this stream delivers none of it.
  virtual bool endedAtNul();
  // Bytes delivered so far; at a NUL byte, its offset in the input.
  virtual long long offset();

 protected:
  // The scanner reads the buffer in place when neither class is overridden
  // (see note [fast walk] in QuorEngine.cpp); cBuf[cEnd] is always 0.
  friend class CQuorScanner;
  friend class CQuorEngine;
  // Refills the buffer and delivers its first byte; called by sgetc() when
  // the buffer is used up. 0 at the end of the input or on a failure.
  virtual int underflow();

  // Reads up to size bytes into data from the descriptor or the istream.
  // Returns the count, 0 at the end of the input, -1 on a failure (with
  // cError set).
  long readSome(char* data, size_t size);
  // Takes the buffer; false (with cError set) when it cannot be had.
  bool makeBuffer(size_t size);
  // Records a failure with the C library's message for errnum.
  void fail(int errnum);

  char* cBuf;          // the buffer, cSize bytes (owned)
  size_t cSize;        // its size
  size_t cPos;         // next byte of the buffer to deliver
  size_t cEnd;         // bytes of the buffer that hold input
  long long cBase;     // offset in the input of the buffer's first byte
  int cFd;             // descriptor read, or -1 when reading cIn
  bool cOwnFd;         // the destructor closes cFd
  std::istream* cIn;   // istream read (not owned), or null
  bool cDone;          // the end was reached: sgetc() answers 0 from now on
  bool cNul;           // it ended at a NUL byte
  std::string cError;  // why it failed; empty when it has not
};

// A wide stream of the code points of UTF-8 text, over a string it holds or
// over a narrow stream it reads (not owned).
//
// Malformed input never stops the scan and loses nothing: each byte that is
// not part of a well-formed sequence (a stray continuation byte, a lead byte
// whose sequence is cut short by another byte or by the end of the input,
// C0, C1 and F5..FF, an overlong form, a surrogate code point, a value above
// 0x10FFFF) is delivered as one character 0xDC00 + its value (0xDC80..0xDCFF,
// "surrogate escapes", which well-formed text never yields). A table can
// match them, and encode() turns them back into the original bytes.
class CQuorUtf8Stream : public CQuorStream {
 public:
  // The first and last character of the surrogate escapes.
  static const int SCN_UTF8_ESCAPE_FIRST = 0xDC80;
  static const int SCN_UTF8_ESCAPE_LAST = 0xDCFF;

  // Decodes Text, which it takes over (pass std::move(text) to avoid a
  // copy); the text ends at its first NUL byte. getFile() is empty.
  explicit CQuorUtf8Stream(std::string Text);
  // Decodes the bytes of Source (a narrow stream; not owned, must outlive
  // this one) up to its end; a code above 255 from Source counts as its end.
  // getFile() is Source's.
  explicit CQuorUtf8Stream(CQuorStream& Source);

  // The next code point, or 0 (end of stream, again on every later call).
  int sgetc() override;
  // True: a wide stream.
  bool unicode() override;
  // Source's file name, or this stream's own (empty) over a string.
  std::string& getFile() override;

  // Appends to Bytes the UTF-8 form of the wide text Text, each surrogate
  // escape as its single original byte, so the text of a token read from
  // this stream gives back exactly the bytes it was decoded from. A code no
  // UTF-8 text can hold (another surrogate, a value above 0x10FFFF or
  // negative) becomes U+FFFD. False, with Bytes as it was, when memory runs
  // out.
  static bool encode(const std::wstring& Text, std::string& Bytes);

 protected:
  // The scanner takes ASCII bytes of the text in place when neither class
  // is overridden (see plainUtf8Token() in QuorPlain.cpp).
  friend class CQuorScanner;
  friend class CQuorEngine;
  // The next byte of the input, 0 at its end (and on every later call).
  int nextByte();

  CQuorStream* cSource;  // the narrow stream read (not owned), or null
  std::string cText;     // the text read when there is no source
  size_t cTextPos;       // next byte of cText
  bool cDone;            // the input has ended
  // Bytes read ahead while checking a sequence that turned out malformed:
  // they are decoded again, from cPend[cPendPos] to cPend[cPendEnd - 1].
  unsigned char cPend[4];
  int cPendPos;
  int cPendEnd;
};

// A narrow stream of bytes that the application hands over as they arrive,
// for a push scan (CQuorScanner::pushStream() and pushToken()) of its bytes
// or, through a CQuorUtf8Stream over it, of the characters they encode:
// feed() adds the bytes received, finish() says that no more will come. It holds the
// bytes the scanner has not read yet (for a derived scanner, from the start
// of its next token on), never the whole input: those before are dropped
// as the scan moves on. One stream serves one push scan. Not copyable.
class CQuorPushStream : public CQuorStringStream {
 public:
  // No bytes yet.
  CQuorPushStream();
  CQuorPushStream(const CQuorPushStream&) = delete;
  CQuorPushStream& operator=(const CQuorPushStream&) = delete;
  // A scanner still attached keeps its current token's text.
  ~CQuorPushStream() override;

  // Appends a copy of the Size bytes at Data to the input; a NUL byte ends
  // the input there, as finish() does. False, adding nothing, after
  // finish() or when memory runs out. Invalidates a text view of the
  // scanner's current token taken before (CQuorScanner::tokenText()); the
  // scanner's queries give the token's text after it as before.
  bool feed(const char* Data, size_t Size);
  // No more input: the scan ends as a pull scan ends at the end of a stream.
  void finish();
  // Whether finish() was called or a NUL byte ended the input.
  bool finished() const { return cDone; }
  // Bytes held (getText() holds them): those the scan still needs, and
  // before them at most as many it is done with.
  size_t held() const { return txt.size(); }
  // Bytes the scan has read of those fed since the input began, and bytes
  // fed that it has not read yet.
  long delivered() const { return cDropped + pos; }
  long unread() const { return static_cast<long>(txt.size()) - pos; }

  // The next byte fed as 1..255, or 0 when the bytes fed are used up (the
  // end of the stream after finish(); for a push scan, "not yet").
  int sgetc() override;
  // Starts a new input holding ntxt (up to its first NUL), not finished;
  // for a new push scan only.
  void setText(std::string ntxt) override;

 protected:
  friend class CQuorScanner;
  friend class CQuorEngine;
  friend class CQuorUtf8Stream;
  // Moves cMarkAt to the character at offset Offset of the scan, counting
  // bytes as the UTF-8 decoder groups them when Utf8 is set.
  void moveMark(long Offset, bool Utf8);
  // For a scan that never goes back: only the byte before the next one is
  // still needed (the scanner holds what it read), so the rest may go.
  void keepFrom() { cMarkAt = pos > 0 ? static_cast<size_t>(pos) - 1 : 0; }

  // The bytes held are txt, the next to deliver txt[pos].
  size_t cMarkAt;        // where in txt the character at cMarkOff starts
  long cMarkOff;         // the offset of cMark, once moveMark() has run
  bool cDone;            // no byte will be fed after those held
  bool cDry;             // sgetc() found no byte while more may come
  bool cWaiting;         // the last token ran out of bytes; see note [push scan]
  size_t cReread;        // bytes that token would read again
  size_t cSince;         // bytes fed since it ran out
  long cDropped;         // bytes dropped from the front of txt
  CQuorScanState cMark;  // the scan's state after its last token
  CQuorScanner* cOwner = nullptr;  // the scanner whose tokens may lie in txt (note [push owner])
};

}  // namespace quor

#endif  // QUOR_STREAMS_H
