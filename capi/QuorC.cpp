// QuorC.cpp: the C interface (<quor/quor.h>) over the C++ runtime and the
// table compiler. Each handle holds C++ objects by value; every entry point
// catches what they may throw (copies of a scanner, strings) and answers
// QUOR_E_NOMEM, so nothing but a status crosses the boundary.

#include <quor/quor.h>

#include <quor/QuorDocument.h>
#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>
#include <quor/QuorVersion.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The token names of every list, without their pattern parts, looked up
// once: the scanner's own lookup builds a string a call. Shared by the
// table and everything made from it.
struct Names {
  std::string language;
  std::vector<std::string> groups;
  std::vector<std::vector<std::string>> lists;  // by group + 1; [0] the table's own list

  // Fills the lists in token-number order, so a token's number is its index in its list. The loop
  // starts at g = -1, the table's own list, and stores each list at g + 1: with two groups, lists
  // has three entries, and group 1's names are in lists[2]. groups has no entry for -1, so it is
  // indexed by the group itself.
  explicit Names(quor::CQuorScanner& sc) {
    language = sc.getLanguage();
    const short ng = sc.getGroups();
    lists.resize(static_cast<size_t>(ng) + 1);
    for (short g = -1; g < ng; ++g) {
      if (g >= 0) groups.push_back(sc.getGroupID(g));
      std::vector<std::string>& list = lists[static_cast<size_t>(g + 1)];
      const short nt = sc.getTokens(g);
      for (short t = 0; t < nt; ++t) {
        std::string name = sc.getTokenID(t, g);
        // The scanner's token ID may carry a pattern after the separator. Cutting it here, once,
        // lets the C functions return plain c_str() pointers without building a string per call.
        size_t at = name.find(quor::SCN_SEP_TOK_ID_PATTERN);
        if (at != std::string::npos) name.resize(at);
        list.push_back(std::move(name));
      }
    }
  }

  // Valid groups run from -1 to the number of groups minus 1, since lists holds one entry more
  // than groups. Anything else gives null, which the callers turn into their own answer: "", -1,
  // NULL or QUOR_E_ARG.
  const std::vector<std::string>* list(int group) const {
    if (group < -1 || group + 1 >= static_cast<int>(lists.size())) return nullptr;
    return &lists[static_cast<size_t>(group + 1)];
  }

  // Returns a string in every case, so quor_token.name is not null even for a number outside the
  // list. The pointer leads into this object, and that is why scanners and documents hold a
  // shared_ptr to it: their names outlive quor_table_free().
  const char* name(int group, int number) const {
    if (number == -1) return "[EOF]";
    const std::vector<std::string>* l = list(group);
    if (l == nullptr || number < 0 || number >= static_cast<int>(l->size())) return "";
    return (*l)[static_cast<size_t>(number)].c_str();
  }
};

// QUOR_SCAN_LOOKAHEAD is tested first and wins when both flags are set; with neither, the table
// decides.
bool lookaheadFor(const quor::CQuorScanner& sc, int flags) {
  if (flags & QUOR_SCAN_LOOKAHEAD) return true;
  if (flags & QUOR_SCAN_EXACT) return false;
  return sc.tableNeedsLookahead();
}

// Reads the whole file in binary mode, so that the bytes and the offsets counted from them are
// those on disk. out is set only on success; why is set only on failure.
bool readFile(const char* path, std::string& out, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = std::strerror(errno);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  // Only the input stream is tested. An empty file sets the fail bit on the string stream, which
  // got no characters, and not the bad bit here, so it is returned as an empty text and not as an
  // error.
  if (in.bad()) {
    why = "read error";
    return false;
  }
  out = all.str();
  return true;
}

}  // namespace

// Each item owns its strings, and quor_messages_get() hands out pointers into them. Items are
// added only before the list is given to the caller; a later add could move the items and leave
// those pointers dangling.
struct quor_messages {
  struct Item {
    std::string file, text, whole;
    long line = 0, column = 0;
    bool error = false;
  };
  std::vector<Item> items;

  // "file:line:column: error: text"; a message without a place keeps the
  // file given and line and column 0.
  void add(const std::string& whole, const std::string& file) {
    // The file and text set first are the fallback: whatever cannot be parsed below leaves them,
    // and line and column 0, as they are.
    Item m;
    m.whole = whole;
    m.file = file;
    m.text = whole;
    size_t kind = whole.find(": error: ");
    // skip is the length of the mark found, 9 for ": error: " and 11 for ": warning: ", so that
    // the text begins right after it.
    size_t skip = 9;
    if (kind == std::string::npos) {
      kind = whole.find(": warning: ");
      skip = 11;
    }
    // A message with neither mark counts as an error; one with the warning mark does not.
    m.error = whole.compare(kind == std::string::npos ? 0 : kind, 9, ": error: ") == 0 ||
              kind == std::string::npos;
    if (kind != std::string::npos) {
      m.text = whole.substr(kind + skip);
      std::string place = whole.substr(0, kind);
      size_t c2 = place.rfind(':');
      // c2 is the last colon of the place and c1 the one before it. For "calc.rules:3:7", c1 is 10
      // and c2 is 12. A colon at index 0 is kept out because c2 - 1 would go below zero, wrap
      // round and search the whole string again.
      size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : place.rfind(':', c2 - 1);
      char* end = nullptr;
      if (c1 != std::string::npos) {
        long line = std::strtol(place.c_str() + c1 + 1, &end, 10);
        // The line number must run exactly up to the second colon and the column to the end of the
        // string. If either does not, the colons belong to something else, such as a path, and the
        // fallback place stays.
        bool lineOk = end == place.c_str() + c2;
        long col = std::strtol(place.c_str() + c2 + 1, &end, 10);
        if (lineOk && *end == '\0') {
          m.file = place.substr(0, c1);
          m.line = line;
          m.column = col;
        }
      } else if (c2 != std::string::npos) {
        long line = std::strtol(place.c_str() + c2 + 1, &end, 10);
        // With one colon, what follows may be a line number. Both tests are needed: the first
        // refuses trailing characters, the second an empty number, which strtol would also report
        // as ending at the NUL.
        if (*end == '\0' && end != place.c_str() + c2 + 1) {
          m.file = place.substr(0, c2);
          m.line = line;
        }
      } else {
        m.file = place;
      }
    }
    items.push_back(std::move(m));
  }
};

// A loaded scanner that serves as a model: scanners and documents copy sc and set lookahead on
// their copy. Once makeTable() is done the functions take the table as const, which is what lets
// several threads make scanners from it.
struct quor_table {
  quor::CQuorScanner sc{false};
  std::string text;
  std::shared_ptr<const Names> names;
};

// One scan's state. source owns the narrow stream, while file and push are plain pointers to that
// same object under its real type, at most one of them set. utf8 is declared after source so that
// it is destroyed first, before the stream it reads from.
struct quor_scanner {
  quor::CQuorScanner sc{false};
  std::shared_ptr<const Names> names;
  std::unique_ptr<quor::CQuorStream> source;    // the narrow stream read
  std::unique_ptr<quor::CQuorUtf8Stream> utf8;  // over source, for a table over code points
  quor::CQuorFileStream* file = nullptr;        // source, when it is a file
  quor::CQuorPushStream* push = nullptr;        // source, when it is a push stream
  enum { None, Pull, Push } mode = None;
  // 0 means the scan is still running. QUOR_TOKEN and QUOR_MORE are not stored here, since the
  // scan can go on after both.
  int done = 0;  // QUOR_END or a failure, once reached
  std::wstring wide;
  std::string bytes;  // a wide token's text, encoded

  bool codePoints() const { return sc.tableAlphabet() == quor::SCN_ALPHABET_CodePoints; }

  // Attaches Stream (owned from now on), through a UTF-8 decoder for a
  // table over code points; the stream before is freed after.
  int attach(std::unique_ptr<quor::CQuorStream> stream, bool pushed) {
    std::unique_ptr<quor::CQuorUtf8Stream> dec;
    // The decoder refers to the stream object, not to the unique_ptr, so moving the pointer into
    // source below leaves it valid.
    if (codePoints()) dec.reset(new quor::CQuorUtf8Stream(*stream));
    quor::CQuorStream* top = dec ? static_cast<quor::CQuorStream*>(dec.get()) : stream.get();
    // The scanner is put on the new stream while the old one is still held by the members.
    // Assigning the members first would free a stream the scanner still uses.
    if (pushed) {
      if (!sc.pushStream(top)) return QUOR_E_NOMEM;
    } else {
      sc.scanStream(top);
    }
    // utf8 is replaced before source, so the old decoder goes before the stream under it.
    utf8 = std::move(dec);
    source = std::move(stream);
    // Cleared for each new input. The caller sets the one that fits after attach() has returned
    // QUOR_OK; setting it earlier would be undone here.
    file = nullptr;
    push = nullptr;
    mode = pushed ? Push : Pull;
    done = 0;
    return QUOR_OK;
  }

  // Only the cause matters here, so the place is dropped; quor_scanner_failure() asks the scanner
  // for it again.
  int failure() {
    long l = 0, c = 0;
    return sc.scanFailure(l, c) == quor::SCN_FAIL_OutOfMemory ? QUOR_E_NOMEM : QUOR_E_SCAN;
  }

  // One step: QUOR_TOKEN, QUOR_END, QUOR_MORE or a failure; done keeps the
  // end or the failure for the calls after.
  int step() {
    // Not kept in done: the scan has not ended, it has not begun, and attaching an input makes the
    // next call work.
    if (mode == None) return QUOR_E_STATE;
    if (done != 0) return done;
    if (mode == Pull) {
      if (!sc.nextToken()) return done = failure();
    } else {
      int r = sc.pushToken();
      // Returned without touching done, so that the caller can feed more bytes and ask again.
      if (r == quor::SCN_PUSH_MORE) return QUOR_MORE;
      if (r != quor::SCN_PUSH_TOKEN) return done = failure();
    }
    if (sc.eos()) {
      // A read error shows up as an early end of the input, so it is looked for only at the end:
      // tokens found before it have been delivered, and the end is then answered as QUOR_E_IO
      // instead of QUOR_END.
      if (file != nullptr && file->failed()) return done = QUOR_E_IO;
      return done = QUOR_END;
    }
    return QUOR_TOKEN;
  }

  // Copies the scanner's current token, and so must follow step() before the scanner moves on. It
  // also serves the end, for which a number of -1 gives the name "[EOF]".
  int fill(quor_token* t) {
    t->number = sc.tokenNumber();
    t->group = sc.tokenGroup();
    t->offset = sc.tokenOffset();
    t->length = sc.tokenLength();
    t->line = sc.getLine();
    t->column = sc.getCol();
    t->name = names->name(t->group, t->number);
    // A table over code points yields wide text, which is encoded into bytes, a member, so that
    // the pointer survives the return. The length still counts code points and text_size counts
    // bytes: for a single U+00E9 they are 1 and 2.
    if (utf8) {
      std::wstring_view w = sc.tokenWideText();
      wide.assign(w.data(), w.size());
      bytes.clear();
      if (!quor::CQuorUtf8Stream::encode(wide, bytes)) return QUOR_E_NOMEM;
      t->text = bytes.data();
      t->text_size = bytes.size();
    } else {
      std::string_view v = sc.tokenText();
      // An empty view may have a null data pointer; C callers get "" instead. The bytes are not
      // copied here, so the pointer is good only until the scanner is used again.
      t->text = v.data() != nullptr ? v.data() : "";
      t->text_size = v.size();
    }
    return QUOR_OK;
  }
};

// text is one buffer shared by quor_document_token() and quor_document_text(): each overwrites
// what the other returned, which is why a returned text lasts only until the next call.
struct quor_document {
  std::unique_ptr<quor::CQuorDocument> doc;
  std::shared_ptr<const Names> names;
  std::string text;
};

namespace {

// The end of the input as a token.
void endToken(quor_token* t) {
  // Also used for QUOR_MORE and for failures, so that the caller's struct holds defined values
  // whenever step() gives no token. The status, not the token, tells these cases from the real
  // end.
  t->number = -1;
  t->group = -1;
  t->offset = 0;
  t->length = 0;
  t->line = 0;
  t->column = 0;
  t->name = "[EOF]";
  t->text = "";
  t->text_size = 0;
}

// Loading comes first, since the names are read from the loaded scanner. The caller's pointer is
// written last: a failed load or an exception frees the half-made table and leaves *table as the
// entry point set it, null.
int makeTable(std::string text, quor_table** table) {
  std::unique_ptr<quor_table> t(new quor_table);
  if (!t->sc.loadTableString(text)) return QUOR_E_TABLE;
  t->names = std::make_shared<const Names>(t->sc);
  t->text = std::move(text);
  *table = t.release();
  return QUOR_OK;
}

// The compiled table is passed on as text and loaded by makeTable(), so compiled and loaded tables
// are built the same way and quor_table_text() works for both.
int compileText(const std::string& rules, const std::string& name, int flags, quor_table** table,
                quor_messages** messages) {
  quor::CQuorTableGen gen;
  if (flags & QUOR_COMPILE_CODEPOINTS) gen.setCodePoints(true);
  bool ok = gen.compile(rules, name);
  // Done before ok is looked at, so errors reach the caller when the compile fails and warnings
  // when it succeeds. Without messages no list is made and the caller's pointer stays null.
  if (messages != nullptr && !gen.messages().empty()) {
    std::unique_ptr<quor_messages> m(new quor_messages);
    for (const std::string& line : gen.messages()) m->add(line, name);
    *messages = m.release();
  }
  if (!ok) return QUOR_E_RULES;
  return makeTable(gen.table(), table);
}

}  // namespace

// Runs F, answering QUOR_E_NOMEM for any exception (std::bad_alloc from a
// copy or a string): nothing else crosses the C boundary.
template <typename F>
int guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return QUOR_E_NOMEM;
  }
}

extern "C" {

const char* quor_strerror(int status) {
  switch (status) {
    case QUOR_OK: return "ok";
    case QUOR_TOKEN: return "a token";
    case QUOR_END: return "the end of the input";
    case QUOR_MORE: return "more input needed";
    case QUOR_E_ARG: return "bad argument";
    case QUOR_E_NOMEM: return "out of memory";
    case QUOR_E_IO: return "cannot read the file";
    case QUOR_E_RULES: return "the rules do not compile";
    case QUOR_E_TABLE: return "not a usable table";
    case QUOR_E_SCAN: return "the table stopped the scan";
    case QUOR_E_STATE: return "not possible in this state";
    case QUOR_E_MISMATCH: return "the table's tokens are not those expected";
    case QUOR_E_REFUSED: return "a document needs a table over bytes";
    default: return "unknown status";
  }
}

int quor_version(void) { return QUOR_VERSION; }

int quor_messages_get(const quor_messages* msgs, size_t i, quor_message* out) {
  // A null list is answered like an index past the end, so a loop that runs until the status is
  // not QUOR_OK also ends at once when a compile left no messages.
  if (msgs == nullptr || out == nullptr || i >= msgs->items.size()) return QUOR_E_ARG;
  const quor_messages::Item& m = msgs->items[i];
  out->file = m.file.c_str();
  out->line = m.line;
  out->column = m.column;
  out->is_error = m.error ? 1 : 0;
  out->text = m.text.c_str();
  out->whole = m.whole.c_str();
  return QUOR_OK;
}

size_t quor_messages_count(const quor_messages* msgs) { return msgs ? msgs->items.size() : 0; }

void quor_messages_free(quor_messages* msgs) { delete msgs; }

int quor_table_compile(const char* rules, size_t size, const char* name, int flags,
                       quor_table** table, quor_messages** messages) {
  // Cleared before the other arguments are checked, so the caller can pass it to
  // quor_messages_free() whatever status comes back.
  if (messages != nullptr) *messages = nullptr;
  if (table == nullptr) return QUOR_E_ARG;
  *table = nullptr;
  if (rules == nullptr && size != 0) return QUOR_E_ARG;
  return guarded([&]() -> int {
    // A null rules pointer gets here only with size 0, so the "" put in its place is not read past
    // its end.
    return compileText(std::string(rules ? rules : "", size), name ? name : "rules", flags, table,
                       messages);
  });
}

int quor_table_compile_file(const char* path, int flags, quor_table** table,
                            quor_messages** messages) {
  if (messages != nullptr) *messages = nullptr;
  if (table == nullptr || path == nullptr) return QUOR_E_ARG;
  *table = nullptr;
  return guarded([&]() -> int {
    std::string rules, why;
    if (!readFile(path, rules, why)) {
      if (messages != nullptr) {
        std::unique_ptr<quor_messages> m(new quor_messages);
        // Written in the compiler's own form so that add() can split it: "calc.rules: error: No
        // such file or directory" gives the file calc.rules, line and column 0, and the reason as
        // the text.
        m->add(std::string(path) + ": error: " + why, path);
        *messages = m.release();
      }
      return QUOR_E_IO;
    }
    return compileText(rules, path, flags, table, messages);
  });
}

int quor_table_load(const char* text, size_t size, quor_table** table) {
  if (table == nullptr) return QUOR_E_ARG;
  *table = nullptr;
  if (text == nullptr && size != 0) return QUOR_E_ARG;
  return guarded([&]() -> int { return makeTable(std::string(text ? text : "", size), table); });
}

int quor_table_load_file(const char* path, quor_table** table) {
  if (table == nullptr) return QUOR_E_ARG;
  *table = nullptr;
  if (path == nullptr) return QUOR_E_ARG;
  return guarded([&]() -> int {
    std::string text, why;
    // There is no message list to carry the reason, so why is dropped and the status alone reports
    // the failure.
    if (!readFile(path, text, why)) return QUOR_E_IO;
    return makeTable(std::move(text), table);
  });
}

void quor_table_free(quor_table* table) { delete table; }

const char* quor_table_text(const quor_table* table, size_t* size) {
  if (size != nullptr) *size = table ? table->text.size() : 0;
  return table ? table->text.c_str() : "";
}

const char* quor_table_language(const quor_table* table) {
  return table ? table->names->language.c_str() : "";
}

int quor_table_groups(const quor_table* table) {
  return table ? static_cast<int>(table->names->groups.size()) : 0;
}

const char* quor_table_group_name(const quor_table* table, int group) {
  if (table == nullptr || group < 0 || group >= static_cast<int>(table->names->groups.size()))
    return nullptr;
  return table->names->groups[static_cast<size_t>(group)].c_str();
}

int quor_table_tokens(const quor_table* table, int group) {
  const std::vector<std::string>* l = table ? table->names->list(group) : nullptr;
  // -1 sets a group that does not exist apart from a list that is empty, which gives 0.
  return l ? static_cast<int>(l->size()) : -1;
}

const char* quor_table_token_name(const quor_table* table, int group, int number) {
  const std::vector<std::string>* l = table ? table->names->list(group) : nullptr;
  // Unlike Names::name(), which gives "" or "[EOF]", this answers null for a number outside the
  // list, so a caller can loop until null.
  if (l == nullptr || number < 0 || number >= static_cast<int>(l->size())) return nullptr;
  return (*l)[static_cast<size_t>(number)].c_str();
}

int quor_table_needs_lookahead(const quor_table* table) {
  return table && table->sc.tableNeedsLookahead() ? 1 : 0;
}

int quor_table_alphabet(const quor_table* table) {
  // The runtime's value is passed on unconverted, so its alphabet constants and the QUOR_ALPHABET_
  // numbers in the header must stay equal.
  return table ? table->sc.tableAlphabet() : QUOR_ALPHABET_BYTES;
}

// Compares from token 1 on, leaving out entry 0, so names[i] belongs to list entry i + 1.
// Expecting Num, Id from a table that has Num, Name stops at i = 1 with "token 2: the table has
// 'Name', this program expects 'Id'".
int quor_table_check_tokens(const quor_table* table, int group, const char* const* names,
                            size_t count, const char** why) {
  if (why != nullptr) *why = nullptr;
  if (table == nullptr || (names == nullptr && count != 0)) return QUOR_E_ARG;
  const std::vector<std::string>* l = table->names->list(group);
  if (l == nullptr) return QUOR_E_ARG;
  thread_local std::string said;  // *why: the tables stay read-only
  return guarded([&]() -> int {
    for (size_t i = 0; i < count; ++i) {
      const size_t k = i + 1;
      if (names[i] == nullptr) return QUOR_E_ARG;
      // The size test comes first: when the table has fewer tokens than expected, entry k does not
      // exist, and the message then says "none".
      if (k >= l->size() || (*l)[k] != names[i]) {
        said = "token " + std::to_string(k) + ": the table has " +
               (k < l->size() ? "'" + (*l)[k] + "'" : std::string("none")) +
               ", this program expects '" + names[i] + "'";
        if (why != nullptr) *why = said.c_str();
        return QUOR_E_MISMATCH;
      }
    }
    // All expected names matched, but the table may have more. With count 2 and a list of 4
    // entries, 3 < 4 holds and token 3 is reported as the first one too many.
    if (count + 1 < l->size()) {
      said = "token " + std::to_string(count + 1) + ": the table has '" + (*l)[count + 1] +
             "', this program expects none";
      if (why != nullptr) *why = said.c_str();
      return QUOR_E_MISMATCH;
    }
    return QUOR_OK;
  });
}

int quor_scanner_new(const quor_table* table, int flags, quor_scanner** scanner) {
  if (scanner == nullptr) return QUOR_E_ARG;
  *scanner = nullptr;
  if (table == nullptr) return QUOR_E_ARG;
  return guarded([&]() -> int {
    std::unique_ptr<quor_scanner> s(new quor_scanner);
    // The copy gets its own lookahead setting, leaving the table as it was. The names are shared
    // and not copied. With no input attached, mode is None and quor_scanner_next() answers
    // QUOR_E_STATE.
    s->sc = table->sc;
    s->sc.setLookahead(lookaheadFor(table->sc, flags));
    s->names = table->names;
    *scanner = s.release();
    return QUOR_OK;
  });
}

void quor_scanner_free(quor_scanner* scanner) { delete scanner; }

int quor_scanner_scan_buffer(quor_scanner* scanner, const char* data, size_t size) {
  if (scanner == nullptr || (data == nullptr && size != 0)) return QUOR_E_ARG;
  return guarded([&]() -> int {
    return scanner->attach(std::unique_ptr<quor::CQuorStream>(
                               new quor::CQuorStringStream(std::string(data ? data : "", size))),
                           false);
  });
}

int quor_scanner_scan_file(quor_scanner* scanner, const char* path) {
  if (scanner == nullptr || path == nullptr) return QUOR_E_ARG;
  return guarded([&]() -> int {
    std::unique_ptr<quor::CQuorFileStream> f(new quor::CQuorFileStream(path));
    // Checked before attach(), so a file that cannot be opened leaves the scanner on its previous
    // input.
    if (f->failed()) return QUOR_E_IO;
    // Taken before the move, which empties f. It does not own the stream; source does.
    quor::CQuorFileStream* raw = f.get();
    int r = scanner->attach(std::move(f), false);
    if (r == QUOR_OK) scanner->file = raw;
    return r;
  });
}

int quor_scanner_push_begin(quor_scanner* scanner) {
  if (scanner == nullptr) return QUOR_E_ARG;
  return guarded([&]() -> int {
    std::unique_ptr<quor::CQuorPushStream> p(new quor::CQuorPushStream);
    quor::CQuorPushStream* raw = p.get();
    int r = scanner->attach(std::move(p), true);
    if (r == QUOR_OK) scanner->push = raw;
    return r;
  });
}

int quor_scanner_feed(quor_scanner* scanner, const char* data, size_t size) {
  if (scanner == nullptr || (data == nullptr && size != 0)) return QUOR_E_ARG;
  // push is null before any push scan and again once a buffer or file has been attached, so bytes
  // cannot be fed to a pull scan.
  if (scanner->push == nullptr || scanner->push->finished()) return QUOR_E_STATE;
  // An empty chunk changes nothing and does not mean the end of the input; only
  // quor_scanner_finish() does.
  if (size == 0) return QUOR_OK;
  return guarded([&]() -> int { return scanner->push->feed(data, size) ? QUOR_OK : QUOR_E_NOMEM; });
}

int quor_scanner_finish(quor_scanner* scanner) {
  if (scanner == nullptr) return QUOR_E_ARG;
  if (scanner->push == nullptr) return QUOR_E_STATE;
  scanner->push->finish();
  return QUOR_OK;
}

int quor_scanner_next(quor_scanner* scanner, quor_token* token) {
  if (scanner == nullptr) return QUOR_E_ARG;
  return guarded([&]() -> int {
    int r = scanner->step();
    // A null token skips fill() altogether, and with it the encoding of wide text. At the end,
    // later calls get QUOR_END from done without moving the scanner, so fill() describes the same
    // end again.
    if (token != nullptr) {
      if (r == QUOR_TOKEN || r == QUOR_END) {
        int f = scanner->fill(token);
        if (f != QUOR_OK) return f;
      } else {
        endToken(token);
      }
    }
    return r;
  });
}

int quor_scanner_next_batch(quor_scanner* scanner, quor_token_pos* tokens, size_t capacity,
                            size_t* filled) {
  if (filled != nullptr) *filled = 0;
  if (scanner == nullptr || filled == nullptr || (tokens == nullptr && capacity != 0))
    return QUOR_E_ARG;
  // A loop over the one-token path: the same tokens, whatever the engine
  // offers later for a batch.
  return guarded([&]() -> int {
    quor::CQuorScanner& sc = scanner->sc;
    size_t n = 0;
    // The answer for capacity 0: no step is taken, and QUOR_TOKEN says that more may follow.
    int r = QUOR_TOKEN;
    while (n < capacity) {
      // The step that ends the loop fills no entry. With capacity 4 and three tokens left, *filled
      // is 3 and the result QUOR_END; the next call gives 0 and QUOR_END again.
      r = scanner->step();
      if (r != QUOR_TOKEN) break;
      quor_token_pos& t = tokens[n++];
      t.number = sc.tokenNumber();
      t.group = sc.tokenGroup();
      t.offset = sc.tokenOffset();
      t.length = sc.tokenLength();
      t.line = sc.getLine();
      t.column = sc.getCol();
    }
    *filled = n;
    return r;
  });
}

int quor_scanner_failure(const quor_scanner* scanner, long* line, long* column) {
  if (scanner == nullptr) return 0;
  long l = 0, c = 0;
  // The runtime's cause goes out as a plain number, so its values must match those listed in the
  // header.
  int cause = scanner->sc.scanFailure(l, c);
  if (line != nullptr) *line = l;
  if (column != nullptr) *column = c;
  return cause;
}

int quor_document_new(const quor_table* table, int flags, quor_document** document) {
  if (document == nullptr) return QUOR_E_ARG;
  *document = nullptr;
  if (table == nullptr) return QUOR_E_ARG;
  return guarded([&]() -> int {
    quor::CQuorScanner sc(table->sc);
    // Set on a local copy before the document is made from it; the table is const and shared, so
    // its own setting must not change.
    sc.setLookahead(lookaheadFor(table->sc, flags));
    std::unique_ptr<quor_document> d(new quor_document);
    d->doc.reset(new quor::CQuorDocument(sc));
    // The refusal is known only once the document exists. Returning here frees it through d, and
    // *document stays null.
    if (d->doc->refused()) return QUOR_E_REFUSED;
    d->names = table->names;
    *document = d.release();
    return QUOR_OK;
  });
}

void quor_document_free(quor_document* document) { delete document; }

int quor_document_set_text(quor_document* document, const char* text, size_t size) {
  if (document == nullptr || (text == nullptr && size != 0)) return QUOR_E_ARG;
  if (size > 0x7FFFFFFEu) return QUOR_E_ARG;
  return guarded([&]() -> int {
    return document->doc->setText(std::string_view(text ? text : "", size)) ? QUOR_OK
                                                                            : QUOR_E_NOMEM;
  });
}

int quor_document_edit(quor_document* document, long offset, long removed, const char* text,
                       size_t size, quor_change* change) {
  if (document == nullptr || (text == nullptr && size != 0)) return QUOR_E_ARG;
  quor::CQuorDocument& d = *document->doc;
  // Subtracting is safer than testing offset + removed, which could overflow; offset has been
  // checked by then, so the difference is not negative. In a text of 10 bytes, offset 8 allows
  // removing 2 bytes, while 3 is refused because 3 > 2.
  if (offset < 0 || removed < 0 || offset > d.size() || removed > d.size() - offset ||
      size > 0x7FFFFFFEu)
    return QUOR_E_ARG;
  return guarded([&]() -> int {
    quor::CQuorDocChange c;
    if (!d.edit(offset, removed, std::string_view(text ? text : "", size), &c)) {
      // The range was checked: only a text past the size limit or memory remain.
      return d.size() - removed + static_cast<long>(size) > 0x7FFFFFFEL ? QUOR_E_ARG : QUOR_E_NOMEM;
    }
    if (change != nullptr) {
      change->first = c.first;
      change->removed = c.removed;
      change->inserted = c.inserted;
    }
    return QUOR_OK;
  });
}

long quor_document_tokens(const quor_document* document) {
  return document ? document->doc->tokens() : -1;
}

int quor_document_token(quor_document* document, long index, quor_token* token) {
  if (document == nullptr || token == nullptr) return QUOR_E_ARG;
  return guarded([&]() -> int {
    quor::CQuorDocToken t;
    // Copies the token's text into the document's buffer, so asking for a second token replaces
    // the text of the first. A caller that compares two tokens must copy one.
    if (!document->doc->token(index, t, document->text)) return QUOR_E_ARG;
    token->number = t.number;
    token->group = t.group;
    token->offset = t.offset;
    token->length = t.length;
    token->line = t.line;
    token->column = t.column;
    token->name = document->names->name(t.group, t.number);
    token->text = document->text.data();
    token->text_size = document->text.size();
    return QUOR_OK;
  });
}

const char* quor_document_text(quor_document* document, size_t* size) {
  if (document == nullptr) {
    if (size != nullptr) *size = 0;
    return "";
  }
  // Has its own try block because it returns a pointer and not a status, so guarded() does not
  // fit. If the copy fails, the caller gets "" and size 0, which looks the same as an empty
  // document.
  try {
    document->text = document->doc->text();
  } catch (...) {
    document->text.clear();
  }
  if (size != nullptr) *size = document->text.size();
  return document->text.c_str();
}

}  // extern "C"
