// What the command-line tools share; see QuorToolSupport.h.

#include "QuorToolSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace quor {
namespace tools {

// Reads a rules file through raw POSIX calls, and turns option arguments into strings and
// range-checked numbers. Results come back through reference parameters; the return value says
// whether they can be used.
RulesRead readRulesFile(const std::string& path, std::string& text, std::string& reason) {
  auto failed = [&](int errnum) {
    reason = std::generic_category().message(errnum);
    return RulesRead::Failed;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  text.clear();
  char chunk[65536];
  RulesRead result = RulesRead::Ok;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal arrived before any data was read, so trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = failed(errno);
      break;
    }
    if (n == 0) break;
    // text never exceeds the cap, so the subtraction cannot wrap. Exactly 64 MiB passes; one more
    // byte gives TooLarge.
    if (static_cast<size_t>(n) > kMaxRulesBytes - text.size()) {
      result = RulesRead::TooLarge;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return result;
}

bool optionValue(int argc, char** argv, int& i, std::string& into) {
  if (i + 1 >= argc) return false;
  // A value that starts with '-' is taken as it stands.
  into = argv[++i];
  return true;
}

bool readNumber(const std::string& text, long min, long max, long& value) {
  const char* end = text.data() + text.size();
  long n = 0;
  // "12x" stops at the x, so r.ptr != end; a number too big for long sets r.ec.
  auto r = std::from_chars(text.data(), end, n);
  // from_chars takes a leading '-'; an option's value is digits only.
  if (text.empty() || text[0] == '-' || r.ec != std::errc() || r.ptr != end || n < min || n > max)
    return false;
  value = n;
  return true;
}

}  // namespace tools
}  // namespace quor
