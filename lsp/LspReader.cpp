// The base protocol's framing. A fault in a header resynchronises on the
// next "Content-Length" the bytes hold: a client that wrote one bad header
// goes on with good ones, and skipping to the next empty line instead would
// take the next message's body for headers and lose it too.

#include "LspReader.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace quor::lsp {

namespace {
const char kLengthName[] = "Content-Length";
}

CLspReader::CLspReader(size_t MaxBody) : cMax(MaxBody) {}

bool CLspReader::feed(const char* Data, size_t Size) {
  try {
    compact();
    cBuf.append(Data, Size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Drops the bytes taken once they are most of the buffer, so the buffer
// holds about one message and moving costs each byte once or so.
void CLspReader::compact() {
  if (cPos > 65536 && cPos * 2 > cBuf.size()) {
    cBuf.erase(0, cPos);
    cPos = 0;
  }
}

// The next line, its line feed taken, without its carriage return; found
// false when no line feed has come yet.
bool CLspReader::headerLine(std::string& line, bool& found) {
  const size_t nl = cBuf.find('\n', cPos);
  found = nl != std::string::npos;
  if (!found) return held() <= kMaxHeaderLine;
  if (nl - cPos > kMaxHeaderLine) return false;
  line.assign(cBuf, cPos, nl - cPos);
  cPos = nl + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

CLspReader::Result CLspReader::next(std::string& Out) {
  try {
    for (;;) {
      switch (cState) {
        case Header: {
          std::string line;
          bool found = false;
          if (!headerLine(line, found)) {
            Out = "header line longer than " + std::to_string(kMaxHeaderLine) + " bytes";
            cLength = -1;
            cSawHeader = false;
            cState = Resync;
            return Error;
          }
          if (!found) return More;
          if (line.empty()) {
            // Stray line ends between messages are no message.
            if (!cSawHeader) continue;
            cSawHeader = false;
            if (cLength < 0) {
              Out = "header without Content-Length";
              return Error;
            }
            if (static_cast<unsigned long long>(cLength) > cMax) {
              Out = "message of " + std::to_string(cLength) + " bytes, above the cap of " +
                    std::to_string(cMax);
              cLeft = static_cast<size_t>(cLength);
              cLength = -1;
              cState = Skip;
              return Error;
            }
            cState = Body;
            continue;
          }
          cSawHeader = true;
          const size_t colon = line.find(':');
          std::string name = line.substr(0, colon);
          std::transform(name.begin(), name.end(), name.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
          if (colon == std::string::npos) {
            Out = "malformed header line";
            cLength = -1;
            cSawHeader = false;
            cState = Resync;
            return Error;
          }
          if (name != "content-length") continue;  // Content-Type and the like
          size_t b = colon + 1, e = line.size();
          while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
          while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
          long long n = 0;
          bool ok = b < e && e - b <= 15;
          for (size_t k = b; ok && k < e; ++k) {
            ok = line[k] >= '0' && line[k] <= '9';
            n = n * 10 + (line[k] - '0');
          }
          if (!ok) {
            Out = "bad Content-Length";
            cLength = -1;
            cSawHeader = false;
            cState = Resync;
            return Error;
          }
          cLength = n;
          continue;
        }
        case Resync: {
          const size_t at = cBuf.find(kLengthName, cPos);
          if (at == std::string::npos) {
            // Keep what may be the start of the name.
            const size_t keep = sizeof kLengthName - 2;
            if (held() > keep) cPos = cBuf.size() - keep;
            compact();
            return More;
          }
          cPos = at;
          cState = Header;
          continue;
        }
        case Body: {
          const size_t n = static_cast<size_t>(cLength);
          if (held() < n) return More;
          Out.assign(cBuf, cPos, n);
          cPos += n;
          cLength = -1;
          cState = Header;
          compact();
          return Message;
        }
        case Skip: {
          const size_t n = std::min(held(), cLeft);
          cPos += n;
          cLeft -= n;
          compact();
          if (cLeft > 0) return More;
          cState = Header;
          continue;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // Drop what is held: the next bytes start over with a header.
    cBuf.clear();
    cPos = 0;
    cLength = -1;
    cSawHeader = false;
    cState = Resync;
    Out = "out of memory while reading a message";
    return Error;
  }
}

}  // namespace quor::lsp
