// _quor: the compiled part of the Python package quor, over the C++
// runtime and the table compiler. The package's __init__.py chooses between
// texts, paths and file objects and documents the API; this module holds the
// table, the scanner, the token batch, the document and the threaded file
// scan. Scans release the GIL: a batch and scan_files for their whole run,
// the token iterator for each run of tokens it fetches ahead.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <quor/QuorDocument.h>
#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>
#include <quor/QuorVersion.h>

#include <structmember.h>

#ifdef __linux__
#include <sys/mman.h>
#endif
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

// ---- Errors, as the package's exception classes (set by __init__.py).
py::object errorClass(const char* name) { return py::module_::import("quor._errors").attr(name); }

// Sets the Python error first, since error_already_set picks up the pending one when it is
// constructed. Both steps need the GIL, so code that has released it must take it back before
// calling this.
[[noreturn]] void raise(const char* cls, const std::string& message) {
  PyErr_SetString(errorClass(cls).ptr(), message.c_str());
  throw py::error_already_set();
}

// ---- A table: the loaded scanner (only copied after it is made, so
// threads share it), its text, and its names looked up once.
struct Table {
  quor::CQuorScanner sc{false};
  std::string text;
  std::string language;
  std::vector<std::string> groups;
  // Slot 0 belongs to group -1, the one of a table without groups, and group g is in slot g + 1.
  // With two groups there are three lists. pyNames has the same layout.
  std::vector<std::vector<std::string>> names;  // by group + 1
  std::vector<std::string> warnings;
  py::list pyNames;  // per group + 1: a list of str

  // Called once, after the table is loaded: a second call would append the groups and the Python
  // lists again. It creates Python objects, so it needs the GIL.
  void index() {
    language = sc.getLanguage();
    const short ng = sc.getGroups();
    names.assign(static_cast<size_t>(ng) + 1, {});
    for (short g = -1; g < ng; ++g) {
      if (g >= 0) groups.push_back(sc.getGroupID(g));
      for (short t = 0, nt = sc.getTokens(g); t < nt; ++t) {
        std::string n = sc.getTokenID(t, g);
        // What follows the separator in a token's ID is its pattern, which is cut off so that just
        // the name is kept.
        size_t at = n.find(quor::SCN_SEP_TOK_ID_PATTERN);
        if (at != std::string::npos) n.resize(at);
        names[static_cast<size_t>(g + 1)].push_back(std::move(n));
      }
    }
    for (const auto& l : names) {
      py::list pl;
      // Decoding with surrogateescape lets a name with bytes that are not UTF-8 through: such a
      // byte becomes a lone surrogate instead of raising an error.
      for (const std::string& n : l)
        pl.append(py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(n.data(), static_cast<Py_ssize_t>(n.size()), "surrogateescape")));
      pyNames.append(pl);
    }
  }

  // Uses no Python object, so code running without the GIL can call it, as fail() does. Numbers or
  // groups out of range give the empty string. The reference points into the table or to a static,
  // so it must not outlive the table.
  const std::string& name(int group, int number) const {
    static const std::string eof = "[EOF]", none;
    if (number == -1) return eof;
    if (group < -1 || group + 1 >= static_cast<int>(names.size())) return none;
    const auto& l = names[static_cast<size_t>(group + 1)];
    return number >= 0 && number < static_cast<int>(l.size()) ? l[static_cast<size_t>(number)]
                                                              : none;
  }

  // A borrowed str for the name (the cached one; "[EOF]" and "" made once).
  PyObject* pyName(int group, int number) const {
    // These two are created at the first call and kept for the life of the process. What this
    // method returns is borrowed, so a caller that stores it in an object must take its own
    // reference first.
    static PyObject* eof = PyUnicode_InternFromString("[EOF]");
    static PyObject* none = PyUnicode_InternFromString("");
    if (number == -1) return eof;
    if (group < -1 || group + 1 >= static_cast<int>(names.size())) return none;
    // PyList_GET_ITEM checks no bounds. The test above covers the group, as pyNames has one list
    // for each entry of names, and the next line tests the number against the list's size.
    PyObject* l = PyList_GET_ITEM(pyNames.ptr(), group + 1);
    return number >= 0 && number < PyList_GET_SIZE(l) ? PyList_GET_ITEM(l, number) : none;
  }

  bool codePoints() const { return sc.tableAlphabet() == quor::SCN_ALPHABET_CodePoints; }

  // A fresh scanner of the table in the mode asked (-1: as it needs).
  quor::CQuorScanner scanner(int lookahead) const {
    // A scan changes its scanner, so it gets a copy and the table's own stays as loaded. For
    // lookahead, a negative value follows the table's need, 1 turns it on and other values turn it
    // off.
    quor::CQuorScanner s(sc);
    s.setLookahead(lookahead < 0 ? sc.tableNeedsLookahead() : lookahead == 1);
    return s;
  }
};

// The way into a Table both for a stored table and for freshly compiled rules. The text is kept
// only once it has loaded, and index() needs the loaded scanner, so the order of the steps
// matters.
std::shared_ptr<Table> loadTable(std::string text) {
  auto t = std::make_shared<Table>();
  bool ok;
  {
    // No other thread has seen t yet and loading works on C++ data, so the GIL can go. The block
    // ends before raise() and index(), which both need it.
    py::gil_scoped_release unlocked;
    ok = t->sc.loadTableString(text);
  }
  if (!ok) raise("TableError", "not a usable table");
  t->text = std::move(text);
  t->index();
  return t;
}

// Messages "file:line:column: kind: text" as (file, line, column, kind, text).
py::tuple splitMessage(const std::string& m) {
  // Looks for ": error: " (9 characters), then ": warning: " (11), and splits around it:
  // "a.rules:3:7: error: bad" becomes ("a.rules", 3, 7, "error", "bad"). A message with neither
  // mark is returned whole as text, with kind "error", no file and line and column 0.
  size_t kind = m.find(": error: ");
  std::string k = "error";
  size_t skip = 9;
  if (kind == std::string::npos && (kind = m.find(": warning: ")) != std::string::npos) {
    k = "warning";
    skip = 11;
  }
  std::string file, text = m;
  long line = 0, col = 0;
  if (kind != std::string::npos) {
    text = m.substr(kind + skip);
    std::string place = m.substr(0, kind);
    size_t c2 = place.rfind(':');
    // A colon at position 0 is excluded because c2 - 1 would then wrap round and search the whole
    // string.
    size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : place.rfind(':', c2 - 1);
    file = place;
    if (c1 != std::string::npos) {
      char* end = nullptr;
      long l = std::strtol(place.c_str() + c1 + 1, &end, 10);
      // The first number must end right at the second colon and the second at the end of place. If
      // not, as in "a:b:c", the colons belong to the file name, which stays whole with line and
      // column 0.
      bool lineOk = end == place.c_str() + c2;
      long c = std::strtol(place.c_str() + c2 + 1, &end, 10);
      if (lineOk && *end == '\0') {
        file = place.substr(0, c1);
        line = l;
        col = c;
      }
    }
  }
  return py::make_tuple(file, line, col, k, text);
}

// Compiles, then loads the result through loadTable() like any other table. The generator's
// messages become the text and parts of a CompileError on failure, and the table's warnings on
// success; those stay raw strings until the warnings property splits them.
std::shared_ptr<Table> compileRules(const std::string& rules, const std::string& name,
                                    bool codePoints, bool wide) {
  quor::CQuorTableGen gen;
  gen.setCodePoints(codePoints);
  if (wide) gen.setMaxCode(quor::CQuorTableGen::UNICODE_MAX);
  bool ok;
  {
    py::gil_scoped_release unlocked;
    ok = gen.compile(rules, name);
  }
  if (!ok) {
    std::string all;
    py::list parts;
    for (const std::string& m : gen.messages()) {
      if (!all.empty()) all += '\n';
      all += m;
      parts.append(splitMessage(m));
    }
    // A failure without messages still gets a text, so the exception does not arrive empty.
    if (all.empty()) all = name + ": the rules do not compile";
    // The exception is built as an object here, so that it carries the split messages beside the
    // joined text; PyErr_SetString could pass the text alone.
    py::object err = errorClass("CompileError")(all, parts);
    PyErr_SetObject(errorClass("CompileError").ptr(), err.ptr());
    throw py::error_already_set();
  }
  auto t = loadTable(gen.table());
  t->warnings = gen.messages();
  return t;
}

// ---- Input: bytes read in place, through a stream buffer over them, so
// nothing is copied (the file stream reads it in pieces of 64 KiB).
class MemoryBuf : public std::streambuf {
 public:
  MemoryBuf(const char* data, size_t size) {
    // setg() takes pointers to non-const, hence the cast. Only a get area is set, so the bytes are
    // read and not written, and the default underflow() reports the end once they are used up.
    char* p = const_cast<char*>(data);
    setg(p, p, p + size);
  }
};

// What a scan reads and keeps alive: a Python buffer (bytes, or a str's
// UTF-8), a file, or a push stream; with a UTF-8 decoder over it for a
// table over code points.
struct Input {
  py::object owner;  // the object whose bytes are read
  // Filled only while hasView is true; the destructor goes by that flag before releasing it.
  Py_buffer view{};
  bool hasView = false;
  std::unique_ptr<MemoryBuf> buf;
  std::unique_ptr<std::istream> in;
  std::unique_ptr<quor::CQuorFileStream> file;
  std::unique_ptr<quor::CQuorPushStream> push;
  std::unique_ptr<quor::CQuorUtf8Stream> utf8;
  // scanBatch() picks the width of its columns by this. It stays -1 for push streams and for paths
  // that are not regular files.
  long long size = -1;  // bytes, when known

  Input() = default;
  Input(const Input&) = delete;
  // Streams go from the outermost inwards: the decoder reads from file or push, file from in, and
  // in from buf. The buffer is released after them, so no stream outlives the bytes it reads.
  // Releasing it needs the GIL, which is taken here whether or not the thread has it.
  ~Input() {
    utf8.reset();
    file.reset();
    in.reset();
    if (hasView) {
      py::gil_scoped_acquire locked;
      PyBuffer_Release(&view);
    }
  }

  // The stream the scanner should read: the decoder when there is one, else the push stream, else
  // the file. The functions that make an Input set either push or file.
  quor::CQuorStream* top() {
    if (utf8) return utf8.get();
    if (push) return push.get();
    return file.get();
  }

  // The decoder is built over *push or *file, so one of them must be in place before the call.
  void decodeIfNeeded(const Table& t, bool force) {
    if (!t.codePoints() && !force) return;
    if (push)
      utf8.reset(new quor::CQuorUtf8Stream(*push));
    else
      utf8.reset(new quor::CQuorUtf8Stream(*file));
  }
};

// Bytes-like objects and str (as its UTF-8, which the str keeps).
std::unique_ptr<Input> memoryInput(const Table& t, py::handle source, bool decode) {
  auto in = std::make_unique<Input>();
  in->owner = py::reinterpret_borrow<py::object>(source);
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyUnicode_Check(source.ptr())) {
    data = PyUnicode_AsUTF8AndSize(source.ptr(), &size);
    if (data == nullptr) {
      // Surrogate escapes (bytes that were not UTF-8): their bytes again.
      PyErr_Clear();
      PyObject* b = PyUnicode_AsEncodedString(source.ptr(), "utf-8", "surrogateescape");
      if (b == nullptr) throw py::error_already_set();
      // data now points into the new bytes object, so this one has to be kept alive and not the
      // str. It also becomes the source of a batch made from this input.
      in->owner = py::reinterpret_steal<py::object>(b);
      data = PyBytes_AS_STRING(b);
      size = PyBytes_GET_SIZE(b);
    }
  } else {
    if (PyObject_GetBuffer(source.ptr(), &in->view, PyBUF_SIMPLE) != 0)
      throw py::error_already_set();
    // Set only after the call succeeded, so the destructor does not release a view that was never
    // filled.
    in->hasView = true;
    data = static_cast<const char*>(in->view.buf);
    size = in->view.len;
  }
  in->size = size;
  in->buf.reset(new MemoryBuf(data, static_cast<size_t>(size)));
  in->in.reset(new std::istream(in->buf.get()));
  in->file.reset(new quor::CQuorFileStream(*in->in, "<memory>"));
  in->decodeIfNeeded(t, decode);
  return in;
}

std::unique_ptr<Input> fileInput(const Table& t, const std::string& path, bool decode) {
  auto in = std::make_unique<Input>();
  in->file.reset(new quor::CQuorFileStream(path));
  if (in->file->failed()) {
    errno = 0;
    std::string why = in->file->getError();
    // The stream gives its reason as text, so the error number is found by searching it;
    // "ermission" matches either case of the first letter. Python picks the subclass of OSError by
    // this number: ENOENT raises FileNotFoundError, EACCES PermissionError, EISDIR
    // IsADirectoryError and EIO plain OSError.
    int code = why.find("No such file") != std::string::npos ? ENOENT
               : why.find("ermission") != std::string::npos  ? EACCES
               : why.find("directory") != std::string::npos  ? EISDIR
                                                             : EIO;
    PyErr_SetObject(PyExc_OSError, py::make_tuple(code, why, path).ptr());
    throw py::error_already_set();
  }
  struct stat st;
  // For a pipe or a device st_size does not tell how many bytes will come, so size stays -1 and a
  // batch takes the 64-bit columns.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in->size = st.st_size;
  in->decodeIfNeeded(t, decode);
  return in;
}

std::unique_ptr<Input> pushInput(const Table& t, bool decode) {
  auto in = std::make_unique<Input>();
  in->push.reset(new quor::CQuorPushStream);
  in->decodeIfNeeded(t, decode);
  return in;
}

// ---- The token type: a struct sequence, as fast to make as a tuple.
PyTypeObject* tokenType = nullptr;

// Scanner::next() and tokenObject() fill these fields by position, 0 to 7. A change of order or
// number here has to be made in both, and in the count that ends tokenDesc.
PyStructSequence_Field tokenFields[] = {
    {const_cast<char*>("number"), const_cast<char*>("-1 the end, 0 no token, 1.. the table's")},
    {const_cast<char*>("name"), const_cast<char*>("the token's name")},
    {const_cast<char*>("group"), const_cast<char*>("its group, -1 in a table without groups")},
    {const_cast<char*>("text"), const_cast<char*>("its text, str or bytes as the input")},
    {const_cast<char*>("line"), const_cast<char*>("line of its first character, from 1")},
    {const_cast<char*>("column"), const_cast<char*>("its column, from 1")},
    {const_cast<char*>("offset"), const_cast<char*>("offset of its first byte, from 0")},
    {const_cast<char*>("length"), const_cast<char*>("bytes from its first to its last")},
    {nullptr, nullptr}};

PyStructSequence_Desc tokenDesc = {
    const_cast<char*>("quor.Token"),
    const_cast<char*>("One token: number, name, group, text, line, column, offset, length."),
    tokenFields, 8};

// One token fetched ahead; its text lies in the run's arena.
struct Fetched {
  int number, group;
  long long offset, length;
  long line, column;
  // A position and not a pointer, since the arena may move as later tokens of the run are
  // appended.
  size_t textAt, textLen;
};

// ---- The scanner: a copy of the table's, an input, and the tokens of the
// run fetched ahead.
class Scanner {
 public:
  // Decode: read the input through the UTF-8 decoder also for a table over
  // bytes (QuorScan --utf8); a table over code points always is.
  Scanner(std::shared_ptr<Table> table, int lookahead, bool decode)
      : table(std::move(table)), sc(this->table->scanner(lookahead)), decode(decode) {}

  // Pull scans of memory, a file; a push scan.
  void setMemory(py::handle source, bool asText) {
    attach(memoryInput(*table, source, decode), false, asText);
  }
  void setFile(const std::string& path, bool asText) {
    attach(fileInput(*table, path, decode), false, asText);
  }
  void setPush(bool asText) { attach(pushInput(*table, decode), true, asText); }
  // A binary file object, read in pieces of Chunk bytes as the tokens need them.
  void setReader(py::object reader, size_t chunk) {
    // Built on a push stream, which readMore() fills from the object. Token texts are bytes, as
    // the pieces read are.
    attach(pushInput(*table, decode), true, false);
    // Has to follow attach(), which clears the reader of the scan before.
    this->reader = std::move(reader);
    readChunk = chunk;
  }

  // A file object's scan has a push stream too, but readMore() feeds that one. Leaving it out here
  // keeps feed() and finish() from mixing other bytes into it.
  bool pushing() const { return input && input->push && !reader; }

  void feed(py::bytes data) {
    if (!pushing()) raise("ScanError", "feed() needs a push scan (Table.push())");
    if (input->push->finished()) raise("ScanError", "feed() after finish()");
    char* p = nullptr;
    Py_ssize_t n = 0;
    PyBytes_AsStringAndSize(data.ptr(), &p, &n);
    if (!input->push->feed(p, static_cast<size_t>(n))) throw std::bad_alloc();
  }
  void feedBuffer(py::buffer data) {
    py::buffer_info b = data.request();
    if (!pushing()) raise("ScanError", "feed() needs a push scan (Table.push())");
    if (input->push->finished()) raise("ScanError", "feed() after finish()");
    // size counts items, so the product gives bytes: a buffer of ten 4-byte numbers feeds 40. A
    // false return is treated as memory running out and reaches Python as MemoryError.
    if (!input->push->feed(static_cast<const char*>(b.ptr),
                           static_cast<size_t>(b.size * b.itemsize)))
      throw std::bad_alloc();
  }
  void finish() {
    if (!pushing()) raise("ScanError", "finish() needs a push scan (Table.push())");
    // Only marks the end on the stream. The tokens this settles come out at the next call of
    // next(), ready() or a batch.
    input->push->finish();
  }

  // The next token as a quor.Token, or null at the end (and, for a push
  // scan, while it needs more bytes).
  PyObject* next() {
    // Tokens are handed out from the run and a new one is fetched when it is used up, so the GIL
    // is released once a run instead of once a token. A null return leaves no Python error set;
    // errors are thrown.
    if (at == run.size()) {
      if (!fetch()) return nullptr;
    }
    const Fetched& f = run[at++];
    PyObject* t = PyStructSequence_New(tokenType);
    if (t == nullptr) throw py::error_already_set();
    PyObject* name = table->pyName(f.group, f.number);
    // Storing an item in the struct sequence takes over a reference, and pyName() only lends one.
    Py_INCREF(name);
    const char* p = arena.data() + f.textAt;
    PyObject* text =
        asText ? PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(f.textLen), "surrogateescape")
               : PyBytes_FromStringAndSize(p, static_cast<Py_ssize_t>(f.textLen));
    PyStructSequence_SET_ITEM(t, 0, PyLong_FromLong(f.number));
    PyStructSequence_SET_ITEM(t, 1, name);
    PyStructSequence_SET_ITEM(t, 2, PyLong_FromLong(f.group));
    PyStructSequence_SET_ITEM(t, 3, text);
    PyStructSequence_SET_ITEM(t, 4, PyLong_FromLong(f.line));
    PyStructSequence_SET_ITEM(t, 5, PyLong_FromLong(f.column));
    PyStructSequence_SET_ITEM(t, 6, PyLong_FromLongLong(f.offset));
    PyStructSequence_SET_ITEM(t, 7, PyLong_FromLongLong(f.length));
    // A failed text is stored as null before this test. Dropping t then frees the fields already
    // set, so none of them needs releasing here.
    if (text == nullptr) {
      Py_DECREF(t);
      throw py::error_already_set();
    }
    return t;
  }

  // Tokens decided so far, as a list (push scans).
  py::list ready() {
    py::list out;
    // next() returns a new reference, which the steal hands to out without counting it twice.
    for (PyObject* t; (t = next()) != nullptr;) out.append(py::reinterpret_steal<py::object>(t));
    return out;
  }

  // Steps one token: 1 a token, 0 the end, 2 more bytes needed; raises on
  // a failure. Called without the GIL (which a failure takes back).
  int step() {
    // Once the end or a failure is reached, later calls answer 0 without touching the scanner. As
    // 0 stands for both, a caller must look at failure, through raiseFailure(), to tell them
    // apart.
    if (done) return 0;
    if (input->push) {
      int r = sc.pushToken();
      if (r == quor::SCN_PUSH_MORE) return 2;
      if (r != quor::SCN_PUSH_TOKEN) return fail();
    } else if (!sc.nextToken()) {
      return fail();
    }
    // The scanner delivers the end as a token of its own. It is answered as 0 here, so callers
    // make no quor.Token or batch row for it.
    if (sc.eos()) {
      done = true;
      // To the scanner a read error looks like the end of the input, so the file is asked here;
      // otherwise a truncated scan would pass for a complete one.
      if (input->file && input->file->failed()) failure = "read error: " + input->file->getError();
      return 0;
    }
    return 1;
  }

  void raiseFailure() {
    if (!failure.empty()) {
      std::string f;
      // The swap empties failure before the throw, so the error is raised once and later calls see
      // a plain end.
      f.swap(failure);
      raise("ScanError", f);
    }
  }

  std::shared_ptr<Table> table;
  quor::CQuorScanner sc;
  bool decode;
  std::unique_ptr<Input> input;
  bool asText = false;
  bool done = false;
  std::string failure;  // why the scan stopped, raised once

 private:
  // Starts a scan and drops what is left of the one before, including tokens fetched but not
  // taken. s stays valid when in is moved, as the streams live on the heap and the move passes on
  // just their owner.
  void attach(std::unique_ptr<Input> in, bool push, bool text) {
    quor::CQuorStream* s = in->top();
    if (push) {
      if (!sc.pushStream(s)) throw std::bad_alloc();
    } else {
      sc.scanStream(s);
    }
    // The former input is destroyed by this assignment, when the scanner already points at the new
    // stream. Moved further up, it would leave the scanner with a stream that is gone.
    input = std::move(in);
    asText = text;
    done = false;
    failure.clear();
    run.clear();
    at = 0;
    reader = py::object();
  }

  // Runs while the GIL is released, so it puts the reason into a C++ string and leaves the raising
  // to raiseFailure(). It returns 0 so that step() can pass it on.
  int fail() {
    long line = 0, col = 0;
    int cause = sc.scanFailure(line, col);
    done = true;
    // Indexed by the cause scanFailure() returns, 0 to 6. A new cause needs its text here and the
    // upper bound below raised; without that it reads "failure".
    static const char* why[] = {"no failure",
                                "no stream",
                                "a pop with the group stack empty",
                                "a switch to a group the table does not have",
                                "out of memory",
                                "a step failed",
                                "the table changed"};
    failure = std::string("the table stopped the scan at ") + std::to_string(line) + ":" +
              std::to_string(col) + ": " + (cause >= 0 && cause <= 6 ? why[cause] : "failure") +
              " (after token '" + table->name(sc.tokenGroup(), sc.tokenNumber()) + "')";
    return 0;
  }

  // Fetches the next run of tokens without the GIL; false when none came.
  bool fetch() {
    run.clear();
    arena.clear();
    at = 0;
    // Goes round again only for a file object's scan that needs bytes and has no token to show. If
    // a scan stops after three tokens, this call returns those three; the next finds done set,
    // fetches nothing and raises the failure. For bytes pushed by the caller readMore() is false,
    // so the result is false until more are fed.
    for (;;) {
      int r;
      {
        py::gil_scoped_release unlocked;
        r = fetchRun();
      }
      // A failure is raised once the tokens before it are taken.
      if (run.empty()) raiseFailure();
      if (!run.empty() || r != 2 || !readMore()) return !run.empty();
    }
  }

 public:
  // A file object's scan: reads its next piece into the push stream (the
  // end, finish(), at an empty one). False for any other scan.
  bool readMore() {
    // Calls into Python, so it needs the GIL; fetch() and scanBatch() call it outside their
    // unlocked parts.
    if (!reader) return false;
    py::object piece = reader.attr("read")(readChunk);
    // A file opened as text returns str, which has no buffer. It is refused with a TypeError that
    // names the type received.
    if (!PyObject_CheckBuffer(piece.ptr()))
      throw py::type_error(std::string("scan() reads a binary file object; read() gave ") +
                           Py_TYPE(piece.ptr())->tp_name);
    py::buffer_info b = py::buffer(piece).request();
    // An empty piece is how a Python file object reports its end. After finish() the scanner can
    // settle its last tokens and reach the end, so the caller's loop stops asking.
    if (b.size == 0)
      input->push->finish();
    else if (!input->push->feed(static_cast<const char*>(b.ptr), static_cast<size_t>(b.size)))
      throw std::bad_alloc();
    return true;
  }

 private:
  int fetchRun() {
    int r = 1;
    // The size is tested before step() is called. In the other order a full run would take one
    // more token from the scanner and lose it.
    while (run.size() < kRun && (r = step()) == 1) {
      Fetched f;
      f.number = sc.tokenNumber();
      f.group = sc.tokenGroup();
      f.offset = sc.tokenOffset();
      f.length = sc.tokenLength();
      f.line = sc.getLine();
      f.column = sc.getCol();
      f.textAt = arena.size();
      // Under the decoder the token's text is wide characters, which are encoded back, so the
      // arena holds bytes in both cases and next() needs no distinction. The members wide and
      // bytes are scratch space kept to reuse their storage.
      if (input->utf8) {
        std::wstring_view w = sc.tokenWideText();
        wide.assign(w.data(), w.size());
        bytes.clear();
        quor::CQuorUtf8Stream::encode(wide, bytes);
        arena += bytes;
      } else {
        std::string_view v = sc.tokenText();
        arena.append(v.data(), v.size());
      }
      f.textLen = arena.size() - f.textAt;
      run.push_back(f);
    }
    return r;
  }

  // Tokens in a run. It bounds the memory for tokens fetched ahead and how often the GIL is
  // released and taken back.
  static constexpr size_t kRun = 512;
  std::vector<Fetched> run;
  std::string arena;
  size_t at = 0;
  std::wstring wide;
  std::string bytes;
  py::object reader;
  size_t readChunk = 65536;
};

// ---- The token iterator: a type of its own with a C slot, so that each
// token costs no call through pybind11's dispatcher.
struct TokenIter {
  // A strong reference that keeps the Python object, and with it the Scanner that the raw pointer
  // below points to. Iterators of the same Scanner share its position.
  PyObject_HEAD PyObject* owner;  // the Python Scanner object
  Scanner* scanner;
};

void tokenIterDealloc(PyObject* self) {
  // Read before tp_free, after which self may no longer be touched.
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<TokenIter*>(self)->owner);
  type->tp_free(self);
  Py_DECREF(type);  // a heap type's instances hold it
}

PyObject* tokenIterNext(PyObject* self) {
  Scanner* s = reinterpret_cast<TokenIter*>(self)->scanner;
  // No input has been set yet. A null return without an error set ends the iteration.
  if (!s->input) return nullptr;
  // The interpreter calls this slot as a C function, so no C++ exception may leave it; each is
  // turned into a Python error. The handler for std::exception has to stay last, as the types
  // above it derive from it.
  try {
    return s->next();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

PyTypeObject* tokenIterType = nullptr;

PyTypeObject* makeTokenIterType() {
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(tokenIterDealloc)},
      {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
      {Py_tp_iternext, reinterpret_cast<void*>(tokenIterNext)},
      {Py_tp_doc,
       const_cast<char*>("The tokens of a scan, as quor.Token, taken as they are needed.")},
      {0, nullptr}};
  static PyType_Spec iteratorType = {"quor.TokenIterator", sizeof(TokenIter), 0, Py_TPFLAGS_DEFAULT, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&iteratorType));
}

// ---- Token batches: one array a field. A column starts in the heap and
// past kMapped bytes moves to pages of its own, which grow by remapping:
// nothing is copied and no two copies are ever resident, so a batch's peak
// is its final size (realloc would copy below glibc's mmap threshold, which
// rises as blocks are freed).
struct Column {
  static constexpr size_t kMapped = 256 * 1024;
  // From mmap when mapped is true, else from malloc or null; the destructor must free it the
  // matching way. n and cap count items, not bytes.
  char* data = nullptr;
  size_t n = 0, cap = 0;
  bool mapped = false;
  Py_ssize_t item;
  const char* format;
  Column(Py_ssize_t item, const char* format) : item(item), format(format) {}
  Column(const Column&) = delete;
  ~Column() {
#ifdef __linux__
    // cap times item is the length last mapped, because reserve() updates cap together with data.
    if (mapped) {
      ::munmap(data, cap * static_cast<size_t>(item));
      return;
    }
#endif
    std::free(data);
  }
  // Grows to at least 1024 items and then by doubling, or straight to want if that is more. On
  // false the old data and cap still hold. After growth data may have moved, so pointers into it
  // must not be kept.
  bool reserve(size_t want) {
    if (want <= cap) return true;
    size_t c = cap < 1024 ? 1024 : cap * 2;
    if (c < want) c = want;
    const size_t bytes = c * static_cast<size_t>(item);
#ifdef __linux__
    // With 4-byte items the capacities 1024, 2048 and so on reach 65536 items, exactly 256 KiB,
    // and move to pages; with 2-byte items that happens at 131072.
    if (bytes >= kMapped) {
      void* p;
      if (mapped) {
        p = ::mremap(data, cap * static_cast<size_t>(item), bytes, MREMAP_MAYMOVE);
      } else {
        p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // The one move from heap to pages copies the n items in use. The heap block is freed only
        // if the mapping succeeded, so a failure loses nothing.
        if (p != MAP_FAILED && n != 0) std::memcpy(p, data, n * static_cast<size_t>(item));
        if (p != MAP_FAILED) std::free(data);
      }
      if (p == MAP_FAILED) return false;
      data = static_cast<char*>(p);
      cap = c;
      mapped = true;
      return true;
    }
#endif
    // A mapped column does not get here: its size only grows, so it stays at or above kMapped and
    // takes the branch above. realloc must not be given mapped pages.
    void* p = std::realloc(data, bytes);
    if (p == nullptr) return false;
    data = static_cast<char*>(p);
    cap = c;
    return true;
  }
};

struct Batch {
  std::shared_ptr<Table> table;
  py::object source;  // what the offsets index, when it was in memory
  bool wide;          // 64-bit offsets, lengths, lines and columns
  Column number{2, "h"}, group{2, "h"};
  Column offset, length, line, column;
  explicit Batch(bool wide)
      : wide(wide),
        offset(wide ? 8 : 4, wide ? "q" : "i"),
        length(wide ? 8 : 4, wide ? "q" : "i"),
        line(wide ? 8 : 4, wide ? "q" : "i"),
        column(wide ? 8 : 4, wide ? "q" : "i") {}
  // add() gives all six columns the same n, so one of them stands for the batch.
  size_t size() const { return number.n; }

  template <typename T>
  bool add(const quor::CQuorScanner& sc) {
    // T must be int64_t when wide is set and int32_t otherwise; the callers choose it. The one
    // capacity test serves all six columns because they grow in step. After a false return their
    // capacities may differ, so nothing more may be added; both callers give the batch up.
    const size_t i = number.n;
    if (i == number.cap) {
      const size_t want = i + 1;
      if (!number.reserve(want) || !group.reserve(want) || !offset.reserve(want) ||
          !length.reserve(want) || !line.reserve(want) || !column.reserve(want))
        return false;
    }
    reinterpret_cast<int16_t*>(number.data)[i] = sc.tokenNumber();
    reinterpret_cast<int16_t*>(group.data)[i] = sc.tokenGroup();
    reinterpret_cast<T*>(offset.data)[i] = static_cast<T>(sc.tokenOffset());
    reinterpret_cast<T*>(length.data)[i] = static_cast<T>(sc.tokenLength());
    reinterpret_cast<T*>(line.data)[i] =
        static_cast<T>(const_cast<quor::CQuorScanner&>(sc).getLine());
    reinterpret_cast<T*>(column.data)[i] =
        static_cast<T>(const_cast<quor::CQuorScanner&>(sc).getCol());
    // Set last, so a token counts only when its six values are all stored.
    number.n = group.n = offset.n = length.n = line.n = column.n = i + 1;
    return true;
  }

  // Picks the integer type by the item's width: 2 for number and group, 4 or 8 for the rest. It
  // does not check i.
  long long get(const Column& c, size_t i) const {
    if (c.item == 2) return reinterpret_cast<const int16_t*>(c.data)[i];
    if (c.item == 4) return reinterpret_cast<const int32_t*>(c.data)[i];
    return reinterpret_cast<const int64_t*>(c.data)[i];
  }
};

// A column's memory as a read-only buffer: memoryview(batch.offset),
// numpy.asarray(...), array.array(fmt, view) read it without a copy.
struct ColumnView {
  // Shared ownership keeps the column's memory in place while a view of it exists, even after
  // Python has dropped the batch.
  std::shared_ptr<Batch> batch;
  Column* column;
};

// Scans the rest of Scanner's input into Batch (at most Most tokens, 0 for
// all) without the GIL. Returns what step() answered last.
int fillBatch(Scanner& s, Batch& b, size_t most) {
  // The loop handles only C++ data, and a failure is left as text in s.failure for the caller to
  // raise under the GIL.
  py::gil_scoped_release unlocked;
  int r = 1;
  size_t n = 0;
  // The limit is tested before step(), so no token is taken from the scanner that the batch will
  // not hold; the next batch goes on from there.
  while ((most == 0 || n < most) && (r = s.step()) == 1) {
    bool ok = b.wide ? b.add<int64_t>(s.sc) : b.add<int32_t>(s.sc);
    if (!ok) {
      s.failure = "out of memory";
      return 0;
    }
    ++n;
  }
  return r;
}

std::shared_ptr<Batch> scanBatch(Scanner& s, size_t most) {
  // Below 2^31 bytes an offset or length fits in 32 bits, which halves those columns. A larger or
  // unknown size gets 64 bits: a 3 GiB file does, and so does a push scan or a file object.
  const bool known = s.input->size >= 0 && s.input->size < (1LL << 31);
  auto b = std::make_shared<Batch>(!known);
  b->table = s.table;
  b->source = s.input->owner;
  const bool limited = most != 0;
  for (;;) {
    const size_t before = b->size();
    int r = fillBatch(s, *b, limited ? most : 0);
    s.raiseFailure();
    // most is what remains over the rounds: of 100, a first piece that gave 60 tokens leaves 40.
    // At 0 the loop must stop here, because fillBatch() takes 0 as no limit.
    if (limited && (most -= b->size() - before) == 0) break;
    // A push scan ends here with the tokens decided so far, as readMore() is false for it; a file
    // object's scan reads its next piece and goes on.
    if (r != 2 || !s.readMore()) break;
  }
  return b;
}

// ---- Scans of many files on threads, as QuorScan -j does: each thread
// takes the next file, scans it with its own copy of the table, and
// either counts its tokens by kind or keeps them as a batch.
struct FileResult {
  std::map<std::pair<int, int>, long> counts;
  std::shared_ptr<Batch> batch;
  // Empty when the scan succeeded. The threads run without the GIL, so they leave text here and
  // scanFiles() raises it.
  std::string error;
  bool notFound = false;
};

// Sc is the thread's scanner, made afresh from Base for each file (a scan
// leaves group and pattern state behind; the assignment reuses its storage).
void scanOneFile(const Table& t, const quor::CQuorScanner& base, quor::CQuorScanner& sc,
                 const std::string& path, bool count, FileResult& out) {
  quor::CQuorFileStream file(path);
  if (file.failed()) {
    out.error = path + ": " + file.getError();
    out.notFound = file.getError().find("No such file") != std::string::npos;
    return;
  }
  // Built for any table but read only when the table is over code points.
  quor::CQuorUtf8Stream dec(file);
  sc = base;
  sc.scanStream(t.codePoints() ? static_cast<quor::CQuorStream*>(&dec) : &file);
  if (!count) {
    struct stat st;
    // The same choice of width as in scanBatch(): 32-bit columns need a regular file below 2^31
    // bytes.
    const bool small =
        ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1LL << 31);
    out.batch = std::make_shared<Batch>(!small);
  }
  // Counts by (group, number) in a flat array first: no map per token.
  std::vector<std::vector<long>> flat(t.names.size());
  // As in names, slot g stands for group g - 1, so a table without groups counts in slot 0.
  for (size_t g = 0; g < flat.size(); ++g) flat[g].assign(t.names[g].size() + 1, 0);
  for (;;) {
    if (!sc.nextToken()) {
      long line = 0, col = 0;
      sc.scanFailure(line, col);
      out.error = path + ":" + std::to_string(line) + ":" + std::to_string(col) +
                  ": the table stopped the scan";
      return;
    }
    if (sc.eos()) break;
    if (count) {
      // A pair outside the flat array goes straight to the map, so no token is lost from the
      // counts.
      const int g = sc.tokenGroup() + 1, n = sc.tokenNumber();
      if (g >= 0 && g < static_cast<int>(flat.size()) && n >= 0 &&
          n < static_cast<int>(flat[static_cast<size_t>(g)].size()))
        ++flat[static_cast<size_t>(g)][static_cast<size_t>(n)];
      else
        ++out.counts[{sc.tokenGroup(), n}];
    } else if (!(out.batch->wide ? out.batch->add<int64_t>(sc) : out.batch->add<int32_t>(sc))) {
      out.error = path + ": out of memory";
      return;
    }
  }
  // A read error ends the token loop like the end of the file, so it is looked for afterwards.
  if (file.failed()) out.error = path + ": " + file.getError();
  for (size_t g = 0; g < flat.size(); ++g)
    for (size_t n = 0; n < flat[g].size(); ++n)
      if (flat[g][n] != 0) out.counts[{static_cast<int>(g) - 1, static_cast<int>(n)}] += flat[g][n];
}

// Counts by (group, number) as a dict of names (groups may share a name).
py::dict countsDict(const Table& t, const std::map<std::pair<int, int>, long>& counts) {
  // Counts are added up by name: 3 of "id" in one group and 4 in another give {"id": 7}.
  py::dict d;
  for (const auto& c : counts) {
    PyObject* name = t.pyName(c.first.first, c.first.second);
    // Borrowed, and null when the name is not there yet. PyDict_SetItem below takes a reference of
    // its own, which is why v is released after it.
    PyObject* had = PyDict_GetItem(d.ptr(), name);
    long n = c.second + (had != nullptr ? PyLong_AsLong(had) : 0);
    PyObject* v = PyLong_FromLong(n);
    if (v == nullptr || PyDict_SetItem(d.ptr(), name, v) != 0) {
      Py_XDECREF(v);
      throw py::error_already_set();
    }
    Py_DECREF(v);
  }
  return d;
}

py::list scanFiles(std::shared_ptr<Table> t, const std::vector<std::string>& paths, int jobs,
                   bool count, int lookahead) {
  // Sized before any thread starts, so a thread can write the element of the file it took without
  // a lock, and the results keep the order of paths.
  std::vector<FileResult> results(paths.size());
  {
    // Held off until the threads are joined. They touch no Python state: a new batch has an empty
    // source, and its table is set later, under the GIL.
    py::gil_scoped_release unlocked;
    unsigned n =
        jobs > 0 ? static_cast<unsigned>(jobs) : std::max(1u, std::thread::hardware_concurrency());
    // More threads than files would have nothing to do. With 8 jobs and 3 paths n is 3: two
    // threads are started and the calling one is the third. An empty list still gives 1.
    if (n > paths.size()) n = static_cast<unsigned>(paths.size() > 0 ? paths.size() : 1);
    std::atomic<size_t> next{0};
    const quor::CQuorScanner base = t->scanner(lookahead);
    auto work = [&] {
      quor::CQuorScanner sc(base);
      // fetch_add hands an index to just one thread, so a file is scanned once, and a thread with
      // a long file does not hold up the rest.
      for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
        // An exception that left a thread's function would end the process, so it is kept as the
        // file's error.
        try {
          scanOneFile(*t, base, sc, paths[i], count, results[i]);
        } catch (...) {
          results[i].error = paths[i] + ": out of memory";
        }
      }
    };
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < n; ++k) threads.emplace_back(work);
    work();
    // The threads use base, next and results by reference, so they must be finished before this
    // block ends.
    for (std::thread& th : threads) th.join();
  }
  py::list out;
  for (size_t i = 0; i < results.size(); ++i) {
    FileResult& r = results[i];
    // The error raised is that of the first failing file in the order of paths, whichever thread
    // met its own first. The results of the other files are dropped with it.
    if (!r.error.empty()) {
      if (r.notFound)
        PyErr_SetObject(PyExc_FileNotFoundError,
                        py::make_tuple(ENOENT, "No such file or directory", paths[i]).ptr());
      else
        PyErr_SetString(errorClass("ScanError").ptr(), r.error.c_str());
      throw py::error_already_set();
    }
    if (count) {
      out.append(countsDict(*t, r.counts));
    } else {
      r.batch->table = t;
      out.append(py::cast(r.batch));
    }
  }
  return out;
}

// ---- Documents.
struct Document {
  std::shared_ptr<Table> table;
  // Null after close(). Methods that use the text or tokens go through open(), which then raises
  // ClosedError.
  std::unique_ptr<quor::CQuorDocument> doc;
  // Set by set_text() from the type it was given; token texts and the text property come back as
  // that type.
  bool asText = true;

  quor::CQuorDocument& open() {
    if (!doc) raise("ClosedError", "the document is closed");
    return *doc;
  }
};

py::object tokenObject(const Table& t, const quor::CQuorDocToken& d, const std::string& text,
                       bool asText) {
  // Fills the fields in the same order as Scanner::next(), by the positions of tokenFields.
  PyObject* tok = PyStructSequence_New(tokenType);
  if (tok == nullptr) throw py::error_already_set();
  PyObject* name = t.pyName(d.group, d.number);
  Py_INCREF(name);
  PyObject* txt =
      asText ? PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                    "surrogateescape")
             : PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  PyStructSequence_SET_ITEM(tok, 0, PyLong_FromLong(d.number));
  PyStructSequence_SET_ITEM(tok, 1, name);
  PyStructSequence_SET_ITEM(tok, 2, PyLong_FromLong(d.group));
  PyStructSequence_SET_ITEM(tok, 3, txt);
  PyStructSequence_SET_ITEM(tok, 4, PyLong_FromLong(d.line));
  PyStructSequence_SET_ITEM(tok, 5, PyLong_FromLong(d.column));
  PyStructSequence_SET_ITEM(tok, 6, PyLong_FromLong(d.offset));
  PyStructSequence_SET_ITEM(tok, 7, PyLong_FromLong(d.length));
  // Takes ownership before the test, so the throw for a text that failed also releases the token.
  py::object o = py::reinterpret_steal<py::object>(tok);
  if (txt == nullptr) throw py::error_already_set();
  return o;
}

// For a str the view points at the UTF-8 the str itself keeps, otherwise into keep, so the caller
// must hold both h and keep while using it. Other buffers are copied, as b gives the buffer up on
// return.
std::string_view bytesOf(py::handle h, std::string& keep) {
  if (PyUnicode_Check(h.ptr())) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
    if (p == nullptr) throw py::error_already_set();
    return std::string_view(p, static_cast<size_t>(n));
  }
  py::buffer_info b = py::buffer(py::reinterpret_borrow<py::object>(h)).request();
  keep.assign(static_cast<const char*>(b.ptr), static_cast<size_t>(b.size * b.itemsize));
  return keep;
}

}  // namespace

PYBIND11_MODULE(_quor, m) {
  m.doc() = "The compiled part of the package quor; use the package itself.";
  // The type is held in a static, so if the module is initialised again in the process the
  // existing one is reused. The borrow below gives the module its own reference beside that of the
  // static.
  if (tokenType == nullptr) {
    tokenType = PyStructSequence_NewType(&tokenDesc);
    if (tokenType == nullptr) throw py::error_already_set();
  }
  m.attr("Token") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(tokenType));
  m.attr("VERSION") = QUOR_VERSION;
  if (tokenIterType == nullptr && (tokenIterType = makeTokenIterType()) == nullptr)
    throw py::error_already_set();
  m.attr("TokenIterator") =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(tokenIterType));

  py::class_<Table, std::shared_ptr<Table>>(m, "Table")
      .def_static("compile", &compileRules, py::arg("rules"), py::arg("name"),
                  py::arg("codepoints") = false, py::arg("wide") = false)
      .def_static("load", [](py::bytes text) { return loadTable(std::string(text)); })
      .def_property_readonly("text", [](const Table& t) { return py::bytes(t.text); })
      .def_property_readonly("language", [](const Table& t) { return t.language; })
      .def_property_readonly("groups", [](const Table& t) { return t.groups; })
      .def_property_readonly("warnings",
                             [](const Table& t) {
                               py::list l;
                               for (const std::string& w : t.warnings) l.append(splitMessage(w));
                               return l;
                             })
      .def(
          "token_names",
          [](const Table& t, int group) {
            // -1 is valid and means slot 0, so the range runs from -1 to the number of groups
            // minus one.
            if (group < -1 || group + 1 >= static_cast<int>(t.names.size()))
              throw py::index_error("no such group: " + std::to_string(group));
            return py::list(t.pyNames[static_cast<size_t>(group + 1)]);
          },
          py::arg("group") = -1)
      .def("tableNeedsLookahead", [](const Table& t) { return t.sc.tableNeedsLookahead(); })
      .def("tableAlphabet", [](const Table& t) { return t.sc.tableAlphabet(); })
      .def("name", [](const Table& t, int group, int number) { return t.name(group, number); });

  py::class_<Scanner>(m, "Scanner")
      .def(py::init<std::shared_ptr<Table>, int, bool>(), py::arg("table"), py::arg("lookahead"),
           py::arg("decode") = false)
      .def("set_memory", &Scanner::setMemory)
      .def("set_file", &Scanner::setFile)
      .def("set_push", &Scanner::setPush)
      .def("set_reader", &Scanner::setReader)
      .def("feed", &Scanner::feedBuffer)
      .def("finish", &Scanner::finish)
      .def("ready", &Scanner::ready)
      .def(
          "batch", [](Scanner& s, size_t most) { return scanBatch(s, most); }, py::arg("most") = 0)
      .def("__iter__",
           [](py::object self) {
             TokenIter* it = PyObject_New(TokenIter, tokenIterType);
             if (it == nullptr) throw py::error_already_set();
             // PyObject_New leaves the fields uninitialised, so both must be set before the object
             // can be freed or used. The reference taken here is the one tokenIterDealloc() drops.
             it->owner = self.inc_ref().ptr();
             it->scanner = self.cast<Scanner*>();
             return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(it));
           })
      .def("__next__", [](Scanner& s) -> py::object {
        if (!s.input) throw py::stop_iteration();
        PyObject* t = s.next();
        // next() throws its errors, so null is just the end or, for a push scan, no token ready
        // yet; that one can be asked again after more bytes.
        if (t == nullptr) throw py::stop_iteration();
        return py::reinterpret_steal<py::object>(t);
      });

  py::class_<ColumnView>(m, "Column", py::buffer_protocol())
      .def_buffer([](ColumnView& v) {
        Column& c = *v.column;
        // One dimension of n items, item bytes apart, with the last argument making it read-only.
        // It points straight at the column's memory.
        return py::buffer_info(c.data, c.item, c.format, 1, {static_cast<py::ssize_t>(c.n)},
                               {c.item}, true);
      })
      .def("__len__", [](const ColumnView& v) { return v.column->n; });

  // Makes the getter for one column from a pointer to member. The memoryview holds the ColumnView
  // and that holds the batch, so the chain keeps the memory alive for whoever reads it.
  auto column = [](Column Batch::*field) {
    return [field](std::shared_ptr<Batch> b) {
      ColumnView v{b, &((*b).*field)};
      return py::memoryview(py::cast(v));
    };
  };
  py::class_<Batch, std::shared_ptr<Batch>>(m, "TokenBatch")
      .def("__len__", &Batch::size)
      .def_property_readonly("number", column(&Batch::number))
      .def_property_readonly("group", column(&Batch::group))
      .def_property_readonly("offset", column(&Batch::offset))
      .def_property_readonly("length", column(&Batch::length))
      .def_property_readonly("line", column(&Batch::line))
      .def_property_readonly("column", column(&Batch::column))
      .def_property_readonly("source", [](const Batch& b) { return b.source; })
      .def("name",
           [](const Batch& b, size_t i) {
             // Needed because get() reads the column without a check of its own.
             if (i >= b.size()) throw py::index_error("no token " + std::to_string(i));
             return b.table->name(static_cast<int>(b.get(b.group, i)),
                                  static_cast<int>(b.get(b.number, i)));
           })
      .def("nbytes",
           [](const Batch& b) { return b.size() * static_cast<size_t>(2 * 2 + 4 * b.offset.item); })
      .def("counts", [](const Batch& b) {
        // Counted by pair in C++ first, so the names are looked up once for each kind of token and
        // not once for each token.
        std::map<std::pair<int, int>, long> c;
        for (size_t i = 0; i < b.size(); ++i)
          ++c[{static_cast<int>(b.get(b.group, i)), static_cast<int>(b.get(b.number, i))}];
        return countsDict(*b.table, c);
      });

  m.def("scan_files", &scanFiles, py::arg("table"), py::arg("paths"), py::arg("jobs"),
        py::arg("count"), py::arg("lookahead"));

  py::class_<Document>(m, "Document")
      .def(py::init([](std::shared_ptr<Table> t, int lookahead) {
        auto d = std::make_unique<Document>();
        d->table = t;
        d->doc.reset(new quor::CQuorDocument(t->scanner(lookahead)));
        // Whether the table suits a document is known only after construction. The raise destroys
        // d, so Python gets no half-made object.
        if (d->doc->refused())
          raise("TableError",
                "a document needs a table over bytes or UTF-8 bytes, "
                "not over code points");
        return d;
      }))
      .def("set_text",
           [](Document& d, py::handle text) {
             // Declared outside the unlocked block because v may point into it while setText()
             // runs.
             std::string keep;
             std::string_view v = bytesOf(text, keep);
             d.asText = PyUnicode_Check(text.ptr());
             quor::CQuorDocument& doc = d.open();
             bool ok;
             {
               py::gil_scoped_release unlocked;
               ok = doc.setText(v);
             }
             if (!ok) raise("ScanError", "the text is too large, or memory ran out");
           })
      .def("edit",
           [](Document& d, long offset, long removed, py::handle inserted) {
             std::string keep;
             std::string_view v = bytesOf(inserted, keep);
             quor::CQuorDocument& doc = d.open();
             // Written as a difference so that offset + removed cannot overflow. The tests before
             // it make the difference zero or more: with size 10 and offset 8, removing 3 is
             // refused because 3 is above 2.
             if (offset < 0 || removed < 0 || offset > doc.size() || removed > doc.size() - offset)
               throw py::index_error("edit outside the text: offset " + std::to_string(offset) +
                                     ", removed " + std::to_string(removed) + ", size " +
                                     std::to_string(doc.size()));
             quor::CQuorDocChange c;
             bool ok;
             {
               // The change is worked out without the GIL; v stays valid meanwhile, as the call's
               // argument and keep hold its bytes. The block ends before raise(), which needs the
               // GIL.
               py::gil_scoped_release unlocked;
               ok = doc.edit(offset, removed, v, &c);
             }
             if (!ok) raise("ScanError", "the text is too large, or memory ran out");
             return py::make_tuple(c.first, c.removed, c.inserted);
           })
      .def("__len__", [](Document& d) { return d.open().tokens(); })
      .def("token",
           [](Document& d, long i) {
             quor::CQuorDocument& doc = d.open();
             // Counts from the end as Python's indexing does: with 5 tokens, -1 asks for token 4.
             if (i < 0) i += doc.tokens();
             quor::CQuorDocToken t;
             std::string text;
             if (!doc.token(i, t, text)) throw py::index_error("no token " + std::to_string(i));
             return tokenObject(*d.table, t, text, d.asText);
           })
      .def("token_at", [](Document& d, long offset) { return d.open().tokenAt(offset); })
      .def_property_readonly("size", [](Document& d) { return d.open().size(); })
      .def_property_readonly(
          "text",
          [](Document& d) -> py::object {
            std::string t = d.open().text();
            if (d.asText)
              return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                  t.data(), static_cast<Py_ssize_t>(t.size()), "surrogateescape"));
            return py::bytes(t);
          })
      .def_property_readonly("failed", [](Document& d) { return d.open().failed(); })
      .def_property_readonly("closed", [](const Document& d) { return !d.doc; })
      .def("close", [](Document& d) { d.doc.reset(); });
}
