// CQuorFileStream: the bytes of a file, an istream or a descriptor through a
// fixed buffer. Owns the buffer and, for the path constructor, the
// descriptor; knows nothing of the scanner.
//
// Note [stream failures]: nothing here throws or prints. A failure (open,
// read, no memory for the buffer) ends the stream as its end would, and is
// kept for failed() and getError(), so the scanner delivers the tokens read
// so far and then the end-of-stream token, and the caller tells a short read
// from a whole one afterwards.

#include <quor/QuorStreams.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <new>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "QuorInternal.h"

namespace quor {

namespace {

// The message of errnum, whichever strerror_r the C library declares: the
// XSI one fills buf and returns an int, the GNU one returns the message.
[[maybe_unused]] const char* messageOf(int rc, const char* buf) {
  return rc == 0 ? buf : "unknown error";
}
[[maybe_unused]] const char* messageOf(const char* msg, const char*) { return msg; }

// The file name by the rule of CQuorStream(Path), without letting an
// allocation failure out of a constructor.
bool fileNameOf(std::string& path, std::string& name) {
  try {
    CQuorStream named(path);
    name.swap(named.getFile());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

CQuorFileStream::CQuorFileStream(std::string Path, size_t BufferSize)
    : cBuf(nullptr), cSize(0), cPos(0), cEnd(0), cBase(0), cFd(-1), cOwnFd(false),
      cIn(nullptr), cDone(false), cNul(false) {
  if (!fileNameOf(Path, File) || !makeBuffer(BufferSize)) return;
  do {
    cFd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (cFd < 0 && errno == EINTR);
  if (cFd < 0) {
    fail(errno);
    return;
  }
  cOwnFd = true;
}

CQuorFileStream::CQuorFileStream(std::istream& In, std::string Name, size_t BufferSize)
    : cBuf(nullptr), cSize(0), cPos(0), cEnd(0), cBase(0), cFd(-1), cOwnFd(false),
      cIn(&In), cDone(false), cNul(false) {
  if (!fileNameOf(Name, File) || !makeBuffer(BufferSize)) return;
  if (!In.good() && !In.eof()) {
    cDone = true;
    cError = "bad stream";  // short enough to need no allocation
  }
}

CQuorFileStream::CQuorFileStream(int Fd, std::string Name, size_t BufferSize)
    : cBuf(nullptr), cSize(0), cPos(0), cEnd(0), cBase(0), cFd(Fd), cOwnFd(false),
      cIn(nullptr), cDone(false), cNul(false) {
  if (!fileNameOf(Name, File) || !makeBuffer(BufferSize)) return;
  if (Fd < 0) fail(EBADF);
}

CQuorFileStream::~CQuorFileStream() {
  if (cOwnFd) ::close(cFd);
  delete[] cBuf;
}

bool CQuorFileStream::makeBuffer(size_t size) {
  cDone = true;  // until the buffer is there
  cSize = size == 0 ? 1 : size;
  // One byte more for a NUL after the input held: the scanner's fast walk
  // stops at it without a bounds test.
  cBuf = new (std::nothrow) char[cSize + 1];
  if (cBuf == nullptr) {
    cSize = 0;
    cError = "out of memory";  // short enough to need no allocation
    return false;
  }
  cBuf[0] = 0;
  cDone = false;
  return true;
}

void CQuorFileStream::fail(int errnum) {
  cDone = true;
  char buf[256];
  buf[0] = '\0';
  const char* msg = messageOf(strerror_r(errnum, buf, sizeof buf), buf);
  try {
    cError = msg;
  } catch (...) {
    cError = "read error";  // short enough to need no allocation
  }
}

int CQuorFileStream::sgetc() {
  if (cPos < cEnd) {
    unsigned char c = static_cast<unsigned char>(cBuf[cPos]);
    if (c != 0) {
      ++cPos;
      return c;
    }
    cNul = true;
    cDone = true;
    cEnd = cPos;  // the NUL and what follows are never delivered
    return 0;
  }
  return underflow();
}

int CQuorFileStream::underflow() {
  if (cDone) return 0;
  cBase += static_cast<long long>(cEnd);
  cPos = 0;
  cEnd = 0;
  long n = readSome(cBuf, cSize);
  if (n <= 0) {
    cBuf[0] = 0;
    cDone = true;
    return 0;
  }
  cEnd = static_cast<size_t>(n);
  cBuf[cEnd] = 0;
  return sgetc();
}

long CQuorFileStream::readSome(char* data, size_t size) {
  if (cIn == nullptr) {
    for (;;) {
      ssize_t n = ::read(cFd, data, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) {
        fail(errno);
        return -1;
      }
    }
  }
  // Take what the istream's buffer holds, or wait for one byte and then take
  // what came with it, so an interactive istream is read as it arrives too.
  try {
    std::streambuf* sb = cIn->rdbuf();
    if (sb == nullptr) {
      cError = "bad stream";
      return -1;
    }
    std::streamsize want = static_cast<std::streamsize>(size);
    std::streamsize avail = sb->in_avail();
    if (avail > 0) return static_cast<long>(sb->sgetn(data, avail < want ? avail : want));
    int c = avail < 0 ? std::char_traits<char>::eof() : sb->sbumpc();
    // The istream's state is left alone: setting eofbit could throw.
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) return 0;
    data[0] = std::char_traits<char>::to_char_type(c);
    avail = sb->in_avail();
    std::streamsize more = avail > 0 ? (avail < want - 1 ? avail : want - 1) : 0;
    return 1 + static_cast<long>(more > 0 ? sb->sgetn(data + 1, more) : 0);
  } catch (...) {
    cError = "read error";
    return -1;
  }
}

bool CQuorFileStream::failed() { return !cError.empty(); }

std::string& CQuorFileStream::getError() { return cError; }

bool CQuorFileStream::endedAtNul() { return cNul; }

long long CQuorFileStream::offset() { return cBase + static_cast<long long>(cPos); }

}  // namespace quor
