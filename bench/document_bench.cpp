// The document's edits against full scans: a 10 MB C text (generated, the
// same every run), 10,000 random single-byte edits outside comments and
// strings (an insertion, a deletion or a replacement, a third each), timed
// one by one; then an edit that opens a block comment. Prints the median
// and other quantiles of the time and of the bytes re-scanned per edit, a
// full scan's time (the string stream, read in place), the ratios of
// setText's time and of an edit's to it, and what the checkpoints and the
// tokens cost. Checks at the end that the document's tokens are a fresh
// scan's. Then times the positions in UTF-16 units, both ways, at
// random places of the edited text, of the same text with multibyte
// characters, and of it as one line.
//
//   document_bench [TABLE] [BYTES] [EDITS] [SPAN]
//
// TABLE defaults to the built examples/clike/clike.ltbl.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <quor/QuorDocument.h>
#include <quor/QuorScanner.h>

#include "bench_common.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// C text: functions of declarations, expressions, calls with strings, block
// and line comments, nested braces.
std::string cText(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* const kTypes[] = {"int", "char", "double", "void", "struct node"};
  static const char* const kOps[] = {"+", "-", "*", "/", "<<", "&", "|", "==", "<="};
  auto ident = [&] {
    std::string s(1, static_cast<char>('a' + rng() % 26));
    for (unsigned k = rng() % 8; k > 0; --k) s += "abcdefghijklmnopqrstuvwxyz_0123456789"[rng() % 37];
    return s;
  };
  auto expr = [&] {
    std::string e = ident();
    for (unsigned k = rng() % 4; k > 0; --k)
      e += std::string(" ") + kOps[rng() % 9] + " " + (rng() % 2 ? ident() : std::to_string(rng() % 1000));
    return e;
  };
  std::string t;
  t.reserve(bytes + 4096);
  while (t.size() < bytes) {
    if (rng() % 3 == 0) t += "/* " + ident() + " " + ident() + ": " + expr() + "\n   " + ident() + " */\n";
    t += std::string("static ") + kTypes[rng() % 5] + " " + ident() + "(int " + ident() + ", char *" +
         ident() + ") {\n";
    for (unsigned s = 4 + rng() % 12; s > 0; --s) {
      switch (rng() % 6) {
        case 0: t += "  int " + ident() + " = " + expr() + ";\n"; break;
        case 1: t += "  if (" + expr() + ") {\n    " + ident() + " = " + expr() + ";\n  }\n"; break;
        case 2: t += "  " + ident() + "(\"" + ident() + " %d\\n\", " + expr() + ");\n"; break;
        case 3: t += "  " + ident() + " += " + expr() + ";  // " + ident() + "\n"; break;
        case 4: t += "  for (i = 0; i < " + std::to_string(rng() % 100) + "; ++i) " + ident() + "[i] = 'x';\n"; break;
        default: t += "  return " + expr() + ";\n"; break;
      }
    }
    t += "}\n\n";
  }
  t.resize(bytes);
  return t;
}

// The text with multibyte characters for some letters: 'e' and 'a' (2
// bytes, one unit), 'u' (3 bytes, one unit), 'z' (4 bytes, two units).
std::string multibyte(const std::string& text) {
  std::string t;
  t.reserve(text.size() * 3 / 2);
  for (char c : text)
    t += c == 'e' ? "\xC3\xA9" : c == 'a' ? "\xCE\xB1" : c == 'u' ? "\xE2\x82\xAC" : c == 'z' ? "\xF0\x9F\x98\x80" : std::string(1, c);
  return t;
}

template <class T>
T quantile(std::vector<T> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// Count and hash of a fresh scan of text, and of the document's tokens.
Tally fullTally(const quor::CQuorScanner& loaded, const std::string& text) {
  quor::CQuorScanner s(loaded);
  quor::CQuorStringStream in(text);
  Tally t;
  s.scanStream(&in);
  while (s.nextToken()) {
    t.add(static_cast<uint64_t>(s.tokenNumber() + 1), static_cast<uint64_t>(s.tokenOffset()));
    if (s.eos()) break;
  }
  return t;
}

Tally docTally(const quor::CQuorDocument& doc) {
  Tally t;
  quor::CQuorDocToken tok;
  for (long i = 0; i < doc.tokens() && doc.token(i, tok); ++i)
    t.add(static_cast<uint64_t>(tok.number + 1), static_cast<uint64_t>(tok.offset));
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string table = argc > 1 ? argv[1] : QUOR_BUILT_EXAMPLES "/clike/clike.ltbl";
  const size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10u << 20;
  const int edits = argc > 3 ? std::atoi(argv[3]) : 10000;
  const long span = argc > 4 ? std::atol(argv[4]) : quor::CQuorDocument::SCN_DOC_SPAN;
  quor::CQuorScanner loaded(false);
  if (!loaded.loadTableFile(table)) return 1;
  // The mode the document scans such a table in, for the full scans too.
  if (loaded.tableNeedsLookahead()) loaded.setLookahead(true);
  std::vector<short> quiet;  // tokens no edit goes into: comments, strings
  for (short k = 0; k < loaded.getTokens(-1); ++k) {
    const std::string name = loaded.getTokenID(k, -1);
    if (name.find("Comment") != std::string::npos || name == "String" || name == "Char")
      quiet.push_back(k);
  }
  std::string text = cText(bytes, 1);

  // A full scan, the fastest way: the string stream read in place.
  std::vector<double> full;
  for (int r = 0; r < 5; ++r) {
    const Clock::time_point t0 = Clock::now();
    quor::CQuorScanner s(loaded);
    quor::CQuorStringStream in(text);
    s.scanStream(&in);
    long n = 0;
    while (s.nextToken() && !s.eos()) ++n;
    full.push_back(micros(Clock::now() - t0));
    if (n == 0) return 1;
  }
  const double fullUs = quantile(full, 0.5);

  quor::CQuorDocument doc(loaded, {}, span);
  const Clock::time_point s0 = Clock::now();
  if (!doc.setText(text)) return 1;
  const double setUs = micros(Clock::now() - s0);

  std::mt19937 rng(2);
  std::vector<double> times;
  std::vector<long> rescanned;
  static const char kBytes[] = "abcxyz_019 ;+-=(){}";
  for (int n = 0; n < edits;) {
    const long at = static_cast<long>(rng() % static_cast<unsigned long>(doc.size()));
    quor::CQuorDocToken tok;
    if (!doc.token(doc.tokenAt(at), tok) ||
        std::find(quiet.begin(), quiet.end(), tok.number) != quiet.end())
      continue;
    const unsigned kind = rng() % 3;
    const char c = kBytes[rng() % (sizeof kBytes - 1)];
    const std::string old = doc.text(at, 1);
    if (old == "\"" || old == "'" || old == "/" || old == "*") continue;  // no string or comment made
    quor::CQuorDocChange change;
    const Clock::time_point t0 = Clock::now();
    const bool ok = doc.edit(at, kind == 0 ? 0 : 1, kind == 1 ? std::string() : std::string(1, c), &change);
    times.push_back(micros(Clock::now() - t0));
    if (!ok) return 1;
    text.replace(static_cast<size_t>(at), kind == 0 ? 0 : 1, kind == 1 ? std::string() : std::string(1, c));
    rescanned.push_back(change.rescanned);
    ++n;
  }
  Tally a = docTally(doc), b = fullTally(loaded, text);
  if (a.tokens != b.tokens || a.hash != b.hash) {
    std::fprintf(stderr, "document and full scan disagree\n");
    return 1;
  }

  // An edit that opens a block comment in code: it ends at the end of the
  // next comment, which is a few functions on; the scan should go no
  // further than the first checkpoint after it.
  size_t prevEnd = text.find("*/", text.size() / 2);
  while (text.find("*/", prevEnd + 2) - prevEnd < 4000) prevEnd = text.find("*/", prevEnd + 2);
  const size_t before = text.find("\n  ", text.find("{\n", prevEnd));
  const size_t close = text.find("*/", before);
  quor::CQuorDocChange change;
  const Clock::time_point c0 = Clock::now();
  if (!doc.edit(static_cast<long>(before + 1), 0, "/*", &change)) return 1;
  const double commentUs = micros(Clock::now() - c0);
  text.insert(before + 1, "/*");
  a = docTally(doc), b = fullTally(loaded, text);
  if (a.tokens != b.tokens || a.hash != b.hash) {
    std::fprintf(stderr, "document and full scan disagree after the comment\n");
    return 1;
  }

  const double mb = static_cast<double>(doc.size()) / (1 << 20);
  const double med = quantile(times, 0.5);
  std::printf("text: %zu bytes, %ld tokens, table %s\n", text.size(), doc.tokens(), table.c_str());
  std::printf("full scan (string stream, in place): %.0f us (median of 5)\n", fullUs);
  std::printf("setText (scan with checkpoints): %.0f us, %.2f times the full scan\n", setUs,
              setUs / fullUs);
  std::printf("%d single-byte edits outside comments and strings:\n", edits);
  std::printf("  time per edit: median %.2f us, p90 %.2f us, p99 %.2f us, max %.0f us\n", med,
              quantile(times, 0.9), quantile(times, 0.99), quantile(times, 1.0));
  std::printf("  bytes re-scanned per edit: median %ld, p90 %ld, p99 %ld, max %ld\n",
              quantile(rescanned, 0.5), quantile(rescanned, 0.9), quantile(rescanned, 0.99),
              quantile(rescanned, 1.0));
  std::printf("  full scan / median edit: %.0f times; bytes: %.0f times fewer\n", fullUs / med,
              static_cast<double>(text.size()) / static_cast<double>(quantile(rescanned, 0.5)));
  std::printf("opening a block comment %zu bytes before the next comment's end: %ld bytes "
              "re-scanned, %ld tokens replaced by %ld, %.1f us\n",
              close + 2 - (before + 1), change.rescanned, change.removed, change.inserted, commentUs);
  std::printf("checkpoints: %ld (span %ld), %.0f per MB, %ld bytes each\n", doc.checkpoints(), span,
              static_cast<double>(doc.checkpoints()) / mb, doc.checkpointBytes() / doc.checkpoints());
  std::printf("tokens: %.1f bytes each (records and texts of their own)\n",
              static_cast<double>(doc.tokenBytes()) / static_cast<double>(doc.tokens()));

  // Positions in UTF-16 units at random places, both ways, each query
  // timed alone; every answer goes back to where it came from.
  auto positions = [](const char* what, const quor::CQuorDocument& d) {
    std::mt19937 prng(3);
    const int queries = 100000;
    std::vector<double> there, back;
    long wrong = 0;
    for (int n = 0; n < queries; ++n) {
      const long at = static_cast<long>(prng() % static_cast<unsigned long>(d.size() + 1));
      long line = -1, character = -1;
      const Clock::time_point t0 = Clock::now();
      const bool ok = d.utf16Position(at, line, character);
      const Clock::time_point t1 = Clock::now();
      const long off = d.offsetOfUtf16(line, character);
      const Clock::time_point t2 = Clock::now();
      there.push_back(micros(t1 - t0));
      back.push_back(micros(t2 - t1));
      if (!ok || off > at || off < at - 3) ++wrong;
    }
    std::printf("UTF-16 positions, %s (%ld bytes, %ld lines), %d queries each way:\n", what, d.size(),
                d.lines(), queries);
    std::printf("  offset -> line, character: median %.2f us, p99 %.2f us, max %.0f us\n",
                quantile(there, 0.5), quantile(there, 0.99), quantile(there, 1.0));
    std::printf("  line, character -> offset: median %.2f us, p99 %.2f us, max %.0f us\n",
                quantile(back, 0.5), quantile(back, 0.99), quantile(back, 1.0));
    return wrong == 0;
  };
  if (!positions("the edited text", doc)) return 1;
  std::string wide = multibyte(text);
  std::string line = text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  for (const std::string* t : {&wide, &line}) {
    quor::CQuorDocument other(loaded, {}, span);
    if (!other.setText(*t) ||
        !positions(t == &wide ? "with multibyte characters" : "as one line", other))
      return 1;
  }

  return 0;
}
