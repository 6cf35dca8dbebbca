// The runtime's program of the speed comparison: scans a file with a table
// the way an application does (the text moved into a CQuorStringStream,
// nextToken, then currentToken for every token, strings declared outside the
// loop) and prints the tally line of bench_common.h.
//
//   quor_tokens TABLE INPUT [--lookahead] [--views] [--utf8] [--skip-blanks]
//               [--push BYTES] [--file] [--kinds] [--byte-lengths] [--derived]
//
// --views reads each token through the queries that copy nothing
// (tokenNumber, tokenGroup, tokenText) instead of currentToken and the name
// lookup: what an application that works with token numbers pays.
// --utf8 moves the text into a CQuorUtf8Stream instead, for a table compiled
// over code points, and takes the length of the wide text; on ASCII text it
// prints the same line as the narrow stream.
// --skip-blanks scans with the skip set {' '} (bench/lookahead_cost.sh).
// --push BYTES (with --views) hands the text to a CQuorPushStream in chunks
// of BYTES, as a program receiving it would, and takes each token as soon
// as pushToken() has it (bench/push_cost.sh); built without it when
// QUOR_TOKENS_PULL_ONLY is defined (a library before push scans); with
// --file it reads the chunks from INPUT as it feeds them, holding no more.
// --batch takes the tokens through nextTokens() in batches of 256 records
// (QUOR_TOKENS_NO_BATCH: a library without it), with the length of the
// record; a record whose text is not the stream's own ends its batch, and
// its text's length is taken instead, as the views loop takes it.
// --state (with --views) takes the scan's state into one CQuorScanState
// after every token, as an editor that may resume anywhere does.
// --file reads INPUT through a CQuorFileStream instead of whole into memory.
// --kinds also counts the tokens of each number (KindTally), as the peers of
// the Python-like token set do.
// --derived scans with a class derived from CQuorScanner that overrides
// nothing: the general walk, each character through the virtual reader, as
// an application's own subclass takes it (bench/lookahead_cost.sh).
// --byte-lengths (with --utf8) takes a token's length as the bytes of its
// UTF-8 text (a malformed byte, 0xDC80..0xDCFF, as one), so that a table
// over code points prints the line of a table over the same text's bytes.
//
// A token's number is its place in its group's name list plus the group
// number times 65536 (more than a group's 32767 tokens), so a table without
// groups, and group 0, number their tokens as their rules file does.

#include <quor/QuorScanner.h>
#ifndef QUOR_TOKENS_COPY_ONLY
#include <quor/QuorStreams.h>
#endif

#include "bench_common.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Token numbers by name: an open-addressed table indexed by a hash of the
// name, at most half full, so a lookup is one hash and one short compare
// whatever the number of tokens, as a careful application would do it.
class TokenNumbers {
 public:
  // False, with a message, when two tokens share a name.
  bool load(quor::CQuorScanner& scanner) {
    short groups = scanner.getGroups();
    for (short g = groups > 0 ? 0 : -1; g < (groups > 0 ? groups : 0); ++g) {
      short n = scanner.getTokens(g);
      for (short i = 0; i < n; ++i) names.push_back({scanner.getTokenID(i, g), (g > 0 ? g : 0) * 65536 + i});
    }
    size_t size = 64;
    while (size < 2 * names.size()) size *= 2;
    slots.assign(size, -1);
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string& name = names[k].name;
      if (find(name) >= 0) {
        std::fprintf(stderr, "token name %s is in the table twice\n", name.c_str());
        return false;
      }
      size_t h = hash(name) & (slots.size() - 1);
      while (slots[h] >= 0) h = (h + 1) & (slots.size() - 1);
      slots[h] = static_cast<int>(k);
    }
    return true;
  }
  // The number of the token named name, or -1.
  int find(const std::string& name) const {
    const size_t mask = slots.size() - 1;
    for (size_t h = hash(name) & mask; slots[h] >= 0; h = (h + 1) & mask) {
      const Entry& e = names[static_cast<size_t>(slots[h])];
      if (equal(e.name, name)) return e.number;
    }
    return -1;
  }

 private:
  // A name of up to 16 bytes as two words that may overlap (its first and
  // its last 8, or 4, bytes, or its bytes one by one), read without a loop
  // or a library call; longer names add their length only.
  static void words(const std::string& name, uint64_t& u, uint64_t& v) {
    const size_t n = name.size();
    const char* s = name.data();
    if (n >= 8) {
      std::memcpy(&u, s, 8);
      std::memcpy(&v, s + n - 8, 8);
    } else if (n >= 4) {
      uint32_t x, y;
      std::memcpy(&x, s, 4);
      std::memcpy(&y, s + n - 4, 4);
      u = x;
      v = y;
    } else {
      u = n > 0 ? static_cast<unsigned char>(s[0]) : 0;
      v = n > 1 ? static_cast<unsigned char>(s[n - 1]) | static_cast<unsigned char>(s[1]) << 8 : 0;
    }
  }
  static size_t hash(const std::string& name) {
    uint64_t u, v;
    words(name, u, v);
    uint64_t h = (u * 0x9E3779B97F4A7C15ull) ^ (v + name.size()) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  static bool equal(const std::string& a, const std::string& b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
    uint64_t au, av, bu, bv;
    words(a, au, av);
    words(b, bu, bv);
    return au == bu && av == bv;
  }
  struct Entry {
    std::string name;
    int number;
  };
  std::vector<Entry> names;
  std::vector<int> slots;  // index into names, -1 for none
};

// An application's subclass that changes nothing.
class DerivedScanner : public quor::CQuorScanner {
 public:
  using CQuorScanner::CQuorScanner;
};

struct Options {
  bool lookahead = false, views = false, utf8 = false, blanks = false;
  bool file = false, kinds = false, byteLengths = false, derived = false, batch = false;
  bool state = false;
  size_t push = 0;
};

}  // namespace

// The tokens through currentToken, numbered by their names; Value is the
// string type of the stream's text.
template <typename Value, typename Counts>
int scanCopies(quor::CQuorScanner& scanner, const TokenNumbers& numbers) {
  Counts tally;
  std::string name;
  Value value;
  while (scanner.nextToken()) {
    if (scanner.eos()) {
      tally.print();
      return 0;
    }
    if (!scanner.currentToken(name, value)) {
      std::fprintf(stderr, "currentToken failed after %llu tokens\n",
                   static_cast<unsigned long long>(tally.tokens));
      return 1;
    }
    int t = numbers.find(name);
    if (t < 0) {
      std::fprintf(stderr, "token %s has no number\n", name.c_str());
      return 1;
    }
    tally.add(static_cast<uint64_t>(t), value.size());
  }
  std::fprintf(stderr, "nextToken failed after %llu tokens\n",
               static_cast<unsigned long long>(tally.tokens));
  return 1;
}

#ifndef QUOR_TOKENS_COPY_ONLY
// The bytes of the UTF-8 text of wide text from a CQuorUtf8Stream, where
// 0xDC80..0xDCFF stand for one malformed byte each.
// Without a branch, so that the loop is vectorised: an escape would count
// three bytes as a code point of its value, so it takes two off.
size_t utf8Bytes(std::wstring_view text) {
  size_t n = 0;
  for (wchar_t w : text) {
    const uint32_t c = static_cast<uint32_t>(w);
    n += 1u + (c >= 0x80u) + (c >= 0x800u) + (c >= 0x10000u) - 2u * (c - 0xDC80u <= 0x7Fu);
  }
  return n;
}

// The tokens through the queries that copy nothing. Wide: the stream is
// wide, so the text is tokenWideText(); Bytes: its length in UTF-8 bytes;
// State: the scan's state taken after every token.
template <bool Wide, bool Bytes, typename Counts, bool State = false>
int scanViews(quor::CQuorScanner& scanner) {
  Counts tally;
  quor::CQuorScanState state;
  while (scanner.nextToken()) {
    if (State && !scanner.scanState(state)) {
      std::fprintf(stderr, "scanState failed after %llu tokens\n",
                   static_cast<unsigned long long>(tally.tokens));
      return 1;
    }
    const short t = scanner.tokenNumber();
    if (t == -1) {
      tally.print();
      return 0;
    }
    const short g = scanner.tokenGroup();  // -1 without groups
    const size_t length = !Wide  ? scanner.tokenText().size()
                          : Bytes ? utf8Bytes(scanner.tokenWideText())
                                  : scanner.tokenWideText().size();
    tally.add(static_cast<uint64_t>(t) + static_cast<uint64_t>(g > 0 ? g : 0) * 65536, length);
  }
  std::fprintf(stderr, "nextToken failed after %llu tokens\n",
               static_cast<unsigned long long>(tally.tokens));
  return 1;
}
#endif

#if !defined(QUOR_TOKENS_COPY_ONLY) && !defined(QUOR_TOKENS_NO_BATCH)
template <typename Counts>
int scanBatches(quor::CQuorScanner& scanner) {
  Counts tally;
  quor::CQuorTokenRecord records[256];
  for (;;) {
    const size_t n = scanner.nextTokens(records, 256);
    for (size_t k = 0; k < n; ++k) {
      const quor::CQuorTokenRecord& r = records[k];
      if (r.token == -1) {
        tally.print();
        return 0;
      }
      const size_t length = r.own ? static_cast<size_t>(r.length) : scanner.tokenText().size();
      tally.add(static_cast<uint64_t>(r.token) + static_cast<uint64_t>(r.group > 0 ? r.group : 0) * 65536,
                length);
    }
    if (n == 0) break;
  }
  std::fprintf(stderr, "nextTokens failed after %llu tokens\n",
               static_cast<unsigned long long>(tally.tokens));
  return 1;
}
#endif

#if !defined(QUOR_TOKENS_COPY_ONLY) && !defined(QUOR_TOKENS_PULL_ONLY)
// The tokens of a push scan of text fed in chunks of chunk bytes (the last
// may be shorter), through the queries that copy nothing.
template <typename Counts>
int scanPushed(quor::CQuorScanner& scanner, const std::string& text, size_t chunk,
               const std::set<int>& skip) {
  quor::CQuorPushStream in;
  if (!scanner.pushStream(&in, skip)) return 1;
  Counts tally;
  size_t at = 0;
  for (;;) {
    const int r = scanner.pushToken();
    if (r == quor::SCN_PUSH_MORE) {
      if (at == text.size()) {
        in.finish();
        continue;
      }
      const size_t n = std::min(chunk, text.size() - at);
      if (!in.feed(text.data() + at, n)) break;
      at += n;
      continue;
    }
    if (r != quor::SCN_PUSH_TOKEN) break;
    const short t = scanner.tokenNumber();
    if (t == -1) {
      tally.print();
      return 0;
    }
    const short g = scanner.tokenGroup();
    tally.add(static_cast<uint64_t>(t) + static_cast<uint64_t>(g > 0 ? g : 0) * 65536,
              scanner.tokenText().size());
  }
  std::fprintf(stderr, "pushToken failed after %llu tokens\n",
               static_cast<unsigned long long>(tally.tokens));
  return 1;
}
#endif

// The same, with the chunks read from the file Path as they are fed, so
// that the program holds no more of the input than a chunk.
template <typename Counts>
int scanPushedFile(quor::CQuorScanner& scanner, const char* Path, size_t chunk,
                   const std::set<int>& skip) {
  std::FILE* f = std::fopen(Path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot open\n", Path);
    return 1;
  }
  quor::CQuorPushStream in;
  std::vector<char> bytes(chunk);
  int status = 1;
  Counts tally;
  if (scanner.pushStream(&in, skip)) {
    for (;;) {
      const int r = scanner.pushToken();
      if (r == quor::SCN_PUSH_MORE) {
        const size_t n = std::fread(bytes.data(), 1, chunk, f);
        if (n == 0)
          in.finish();
        else if (!in.feed(bytes.data(), n))
          break;
        continue;
      }
      if (r != quor::SCN_PUSH_TOKEN) break;
      const short t = scanner.tokenNumber();
      if (t == -1) {
        tally.print();
        status = 0;
        break;
      }
      const short g = scanner.tokenGroup();
      tally.add(static_cast<uint64_t>(t) + static_cast<uint64_t>(g > 0 ? g : 0) * 65536,
                scanner.tokenText().size());
    }
  }
  std::fclose(f);
  if (status != 0)
    std::fprintf(stderr, "pushToken failed after %llu tokens\n",
                 static_cast<unsigned long long>(tally.tokens));
  return status;
}

template <class Scanner>
int scanAs(const Options& o, char** argv);

int main(int argc, char** argv) {
  Options o;
  bool usage = argc < 3;
  bool &lookahead = o.lookahead, &views = o.views, &utf8 = o.utf8, &blanks = o.blanks;
  bool &file = o.file, &kinds = o.kinds, &byteLengths = o.byteLengths, &batch = o.batch;
  size_t& push = o.push;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--push" && i + 1 < argc && std::atol(argv[i + 1]) > 0)
      push = static_cast<size_t>(std::atol(argv[++i]));
    else if (a == "--lookahead")
      lookahead = true;
    else if (a == "--views")
      views = true;
    else if (a == "--utf8")
      utf8 = true;
    else if (a == "--skip-blanks")
      blanks = true;
    else if (a == "--file")
      file = true;
    else if (a == "--batch")
      batch = true;
    else if (a == "--kinds")
      kinds = true;
    else if (a == "--byte-lengths")
      byteLengths = true;
    else if (a == "--derived")
      o.derived = true;
    else if (a == "--state")
      o.state = true;
    else
      usage = true;
  }
#if defined(QUOR_TOKENS_COPY_ONLY) || defined(QUOR_TOKENS_PULL_ONLY)
  if (push != 0) {
    std::fprintf(stderr, "%s: built without --push (a library without push scans)\n", argv[0]);
    return 2;
  }
#endif
  if (push != 0 && (!views || utf8)) usage = true;
  if (byteLengths && (!utf8 || !views)) usage = true;
  if (batch && (views || utf8 || push != 0)) usage = true;
  if (o.state && (!views || utf8 || push != 0)) usage = true;
#if defined(QUOR_TOKENS_COPY_ONLY) || defined(QUOR_TOKENS_NO_BATCH)
  if (batch) {
    std::fprintf(stderr, "%s: built without --batch (a library without nextTokens())\n", argv[0]);
    return 2;
  }
#endif
#ifdef QUOR_TOKENS_COPY_ONLY
  if (views || utf8 || file) {
    std::fprintf(stderr, "%s: built without --views, --utf8 and --file (a library without them)\n",
                 argv[0]);
    return 2;
  }
#endif
  if (usage) {
    std::fprintf(stderr,
                 "usage: %s TABLE INPUT [--lookahead] [--views] [--utf8] [--skip-blanks]\n"
                 "       [--push BYTES] (with --views, without --utf8)\n"
                 "       [--file] [--kinds] [--byte-lengths] (with --utf8 and --views)\n"
                 "       [--batch] (without --views, --utf8 and --push)\n"
                 "       [--state] (with --views, without --utf8 and --push)\n"
                 "       [--derived]\n",
                 argv[0]);
    return 2;
  }
  return o.derived ? scanAs<DerivedScanner>(o, argv) : scanAs<quor::CQuorScanner>(o, argv);
}

// The scan with a scanner of class Scanner.
template <class Scanner>
int scanAs(const Options& o, char** argv) {
  const bool lookahead = o.lookahead, views = o.views, utf8 = o.utf8, blanks = o.blanks;
  const bool file = o.file, kinds = o.kinds, byteLengths = o.byteLengths, batch = o.batch;
  const size_t push = o.push;
  (void)byteLengths;  // unused in the builds without views or push scans
  (void)push;
  Scanner scanner(lookahead);
  TokenNumbers numbers;
  if (!scanner.loadTableFile(argv[1]) || (!views && !batch && !numbers.load(scanner))) return 1;
  std::string text;
  if (!file && !readWhole(argv[2], text)) return 1;
  std::set<int> skip;
  if (blanks) skip.insert(' ');
#if !defined(QUOR_TOKENS_COPY_ONLY) && !defined(QUOR_TOKENS_PULL_ONLY)
  if (push != 0 && file)
    return kinds ? scanPushedFile<KindTally>(scanner, argv[2], push, skip)
                 : scanPushedFile<Tally>(scanner, argv[2], push, skip);
  if (push != 0)
    return kinds ? scanPushed<KindTally>(scanner, text, push, skip)
                 : scanPushed<Tally>(scanner, text, push, skip);
#endif
  std::unique_ptr<quor::CQuorStream> stream, source;
#ifndef QUOR_TOKENS_COPY_ONLY
  if (file) {
    auto* in = new quor::CQuorFileStream(argv[2]);
    source.reset(in);
    if (in->failed()) {
      std::fprintf(stderr, "%s: %s\n", argv[2], in->getError().c_str());
      return 1;
    }
  }
  if (utf8 && file)
    stream.reset(new quor::CQuorUtf8Stream(*source));
  else if (utf8)
    stream.reset(new quor::CQuorUtf8Stream(std::move(text)));
  else if (file)
    stream = std::move(source);
  else
#endif
    stream.reset(new quor::CQuorStringStream(std::move(text)));
  scanner.scanStream(stream.get(), skip);
#if !defined(QUOR_TOKENS_COPY_ONLY) && !defined(QUOR_TOKENS_NO_BATCH)
  if (batch) return kinds ? scanBatches<KindTally>(scanner) : scanBatches<Tally>(scanner);
#endif
#ifndef QUOR_TOKENS_COPY_ONLY
  if (views) {
    if (kinds)
      return !utf8 ? scanViews<false, false, KindTally>(scanner)
             : byteLengths ? scanViews<true, true, KindTally>(scanner)
                           : scanViews<true, false, KindTally>(scanner);
    if (o.state) return scanViews<false, false, Tally, true>(scanner);
    return !utf8 ? scanViews<false, false, Tally>(scanner)
           : byteLengths ? scanViews<true, true, Tally>(scanner)
                         : scanViews<true, false, Tally>(scanner);
  }
#endif
  if (kinds)
    return utf8 ? scanCopies<std::wstring, KindTally>(scanner, numbers)
                : scanCopies<std::string, KindTally>(scanner, numbers);
  return utf8 ? scanCopies<std::wstring, Tally>(scanner, numbers)
              : scanCopies<std::string, Tally>(scanner, numbers);
}
