// Applies a list of edits to a file's tokens and prints, after each, the
// range of tokens it changed: what an editor repaints.
//
//   quor_edits TABLE FILE EDITS [SPAN]
//
// EDITS holds one edit a line: the offset, the number of bytes removed and
// the text inserted (the rest of the line after one blank, in which a
// backslash before n, t, s or itself stands for a newline, a tab, a blank
// or a backslash). Lines starting with # are comments. SPAN is the bytes
// between checkpoints (CQuorDocument::SCN_DOC_SPAN when left out). Exit
// status: 0, or 1 when a file cannot be read, the table does not load or
// is over code points, or an edit is refused (its line is named).

#include <quor/QuorDocument.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool readAll(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 's' ? ' ' : c;
  }
  return out;
}

// The text with newlines and tabs shown as escapes, on one line.
std::string shown(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
  return out;
}

void printTokens(const quor::CQuorDocument& doc, quor::CQuorScanner& scanner, long first,
                 long count) {
  quor::CQuorDocToken tok;
  std::string text;
  for (long i = first; i < first + count && doc.token(i, tok, text); ++i) {
    std::string name = tok.number == -1 ? "[EOF]" : scanner.getTokenID(tok.number, tok.group);
    const size_t at = name.find(quor::SCN_SEP_TOK_ID_PATTERN);
    if (at != std::string::npos) name.resize(at);
    const std::string place = std::to_string(tok.line) + ":" + std::to_string(tok.column);
    std::printf("  %4ld  %-6s %-8s %s\n", i, place.c_str(), name.c_str(), shown(text).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: quor_edits TABLE FILE EDITS [SPAN]\n");
    return 1;
  }
  quor::CQuorScanner scanner(false);
  if (!scanner.loadTableFile(argv[1])) return 1;
  std::string text, edits;
  if (!readAll(argv[2], text) || !readAll(argv[3], edits)) {
    std::fprintf(stderr, "quor_edits: cannot read %s\n", readAll(argv[2], text) ? argv[3] : argv[2]);
    return 1;
  }
  quor::CQuorDocument doc(scanner, {},
                         argc == 5 ? std::atol(argv[4]) : quor::CQuorDocument::SCN_DOC_SPAN);
  if (doc.refused()) {
    std::fprintf(stderr, "quor_edits: %s is a table over code points; a document scans bytes\n", argv[1]);
    return 1;
  }
  if (!doc.setText(text)) return 1;
  std::printf("%s: %ld bytes, %ld tokens\n", argv[2], doc.size(), doc.tokens());
  printTokens(doc, scanner, 0, doc.tokens());

  std::istringstream lines(edits);
  std::string line;
  for (long n = 1; std::getline(lines, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    long at = -1, removed = -1;
    fields >> at >> removed;
    std::string inserted;
    if (fields.get() == ' ') std::getline(fields, inserted);
    inserted = unescape(inserted);
    quor::CQuorDocChange change;
    if (!fields.eof() && fields.fail()) at = -1;
    if (!doc.edit(at, removed, inserted, &change)) {
      std::fprintf(stderr, "%s:%ld: edit refused\n", argv[3], n);
      return 1;
    }
    std::printf("\nat %ld remove %ld insert \"%s\": tokens %ld..%ld replace %ld, %ld bytes re-scanned\n",
                at, removed, shown(inserted).c_str(), change.first, change.first + change.inserted,
                change.removed, change.rescanned);
    printTokens(doc, scanner, change.first, change.inserted);
  }
  return 0;
}
