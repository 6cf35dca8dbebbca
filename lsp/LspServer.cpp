// The language server: messages in, documents kept, answers out.
//
// Note [tokens kept encoded]: the protocol sends semantic tokens as one
// array of five numbers a token, each token's line and start relative to
// the token before it. That encoding is the same before and after an edit
// for every token but the first after the edit's tokens: those after it
// move as a whole, in lines, and in characters only on the edit's line,
// where the token before moves with them. So the server keeps the array
// itself, in chunks of about a thousand document tokens (per token: how
// many entries it gave and a few marks), and an edit replaces the entries
// of the tokens the document says changed, plus those of the next token
// that has any, after re-encoding them from the document. Finding a place
// sums the chunks' sizes, a few thousand numbers for 10 MB; nothing walks
// the tokens of the whole text. The delta answer is then one edit of the
// array: the pending edits since the last answer, merged into the one
// range they span (see note [pending edit]).
//
// Note [pending edit]: between two answers the client may send many
// changes. Each changes a range of the current array; for each of the last
// few answers the server keeps one range of the array as it was sent
// (start, deleted count) and the length of what stands there now, and
// widens it with each change. Changes far apart make a wide range; past
// kMaxPending numbers, or after a full-text change, the delta answer is
// the full array instead, which the protocol allows. More than the last
// answer is kept because a client may drop an answer it asked for (see
// answered()) and ask again from the one before.

#include "LspServer.h"
#include "QuorToolSupport.h"

#include <quor/QuorDocument.h>
#include <quor/QuorScanner.h>
#include <quor/QuorTableGen.h>
#include <quor/QuorVersion.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace quor::lsp {

using json = nlohmann::json;

const std::vector<std::string>& standardTokenTypes() {
  static const std::vector<std::string> kTypes = {
      "namespace", "type",     "class",    "enum",     "interface", "struct",
      "typeParameter", "parameter", "variable", "property", "enumMember", "event",
      "function", "method",   "macro",    "keyword",  "modifier",  "comment",
      "string",   "number",   "regexp",   "operator", "decorator"};
  return kTypes;
}

namespace {

int typeIndex(const std::string& name) {
  const auto& t = standardTokenTypes();
  auto it = std::find(t.begin(), t.end(), name);
  return it == t.end() ? -1 : static_cast<int>(it - t.begin());
}

// The words of a name: split at '_', '-', '.', digits and before an upper
// case letter that follows a lower case one, all in lower case.
std::vector<std::string> words(const std::string& name) {
  std::vector<std::string> out;
  std::string w;
  auto flush = [&] {
    if (!w.empty()) out.push_back(w);
    w.clear();
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalpha(c)) {
      flush();
      continue;
    }
    if (std::isupper(c) && i > 0 && std::islower(static_cast<unsigned char>(name[i - 1]))) flush();
    w += static_cast<char>(std::tolower(c));
  }
  flush();
  return out;
}

}  // namespace

// The convention: the first word of the name that the list knows, else the
// first of the group's.
int conventionalType(const std::string& Name, const std::string& Group) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"keyword", "keyword"},   {"kw", "keyword"},         {"reserved", "keyword"},
      {"comment", "comment"},   {"string", "string"},      {"str", "string"},
      {"char", "string"},       {"character", "string"},   {"heredoc", "string"},
      {"here", "string"},       {"number", "number"},      {"num", "number"},
      {"int", "number"},        {"integer", "number"},     {"float", "number"},
      {"digit", "number"},      {"digits", "number"},      {"hex", "number"},
      {"operator", "operator"}, {"op", "operator"},        {"punct", "operator"},
      {"directive", "macro"},   {"preproc", "macro"},      {"macro", "macro"},
      {"pragma", "macro"},      {"ident", "variable"},     {"identifier", "variable"},
      {"id", "variable"},       {"name", "variable"},      {"variable", "variable"},
      {"var", "variable"},      {"type", "type"},          {"function", "function"},
      {"func", "function"},     {"regex", "regexp"},       {"regexp", "regexp"}};
  for (const std::string* s : {&Name, &Group})
    for (const std::string& w : words(*s))
      for (const auto& kw : kWords)
        if (w == kw.first) return typeIndex(kw.second);
  return -1;
}

namespace {

const uint32_t kEntries = 0x0FFFFFFF;  // info: entries the token gave
const uint32_t kMulti = 1u << 28;       // info: its text holds a line feed
const uint32_t kError = 1u << 29;       // info: token 0
const uint32_t kPattern = 1u << 30;     // info: a pattern start token (or its close)
const size_t kChunkTokens = 1024;
const size_t kChunkInts = 16384;
const size_t kMaxPending = size_t(1) << 20;
const size_t kMaxDiagnostics = 100;

struct Pos {
  long line = 0, ch = 0;
};

// Moves P over the bytes of S as the protocol counts them: a line feed
// ends a line, a character above U+FFFF (a four-byte lead) is two units,
// continuation bytes none. The text comes from JSON strings, so it is
// well-formed UTF-8.
void walk(Pos& p, std::string_view s) {
  for (unsigned char c : s) {
    if (c == '\n') {
      ++p.line;
      p.ch = 0;
    } else if ((c & 0xC0) != 0x80) {
      p.ch += c >= 0xF0 ? 2 : 1;
    }
  }
}

struct Entry {
  long line, ch, len;
  int type;
};

struct Lang {
  CLspLanguage conf;
  std::unique_ptr<CQuorScanner> scanner;
  std::vector<std::vector<signed char>> types;  // [group][token]: legend index or -1
  std::vector<std::vector<unsigned char>> pattern;  // [group][token]: a pattern start
  std::vector<std::vector<unsigned char>> flags;    // [group][token]: SCN_FLG_ bits
  std::vector<std::vector<long>> switches;          // [group][token]: Switch entry

  int typeOf(short group, short number) const {
    const size_t g = group < 0 ? 0 : static_cast<size_t>(group);
    if (number <= 0 || g >= types.size() || static_cast<size_t>(number) >= types[g].size())
      return -1;
    return types[g][static_cast<size_t>(number)];
  }
  bool patternStart(short group, short number) const {
    const size_t g = group < 0 ? 0 : static_cast<size_t>(group);
    return number > 0 && g < pattern.size() && static_cast<size_t>(number) < pattern[g].size() &&
           pattern[g][static_cast<size_t>(number)] != 0;
  }
};

struct Chunk {
  std::vector<uint32_t> info;  // per document token
  std::vector<uint32_t> data;  // the protocol's five numbers per entry
  size_t errors = 0;           // tokens marked kError
  size_t marks = 0;            // tokens marked kMulti or kPattern
};

// An array the client was sent, and how the current one differs from it:
// numbers [s, s + del) of it stand as [s, s + len) now (see note [pending
// edit]); edited false while nothing changed, lost when it is not known.
struct Base {
  long id = 0;
  bool edited = false, lost = false;
  size_t s = 0, del = 0, len = 0;
  long first = -1;  // its first number, -1 for an empty array
};
const size_t kBases = 16;

struct Doc {
  std::string uri;
  long version = 0;
  int lang = -1;  // -1: open, but no language takes it
  std::unique_ptr<CQuorDocument> doc;
  std::vector<Chunk> chunks;
  long resultId = 0;         // of the last answer, 0 for none
  std::vector<Base> bases;   // the last answers' arrays; see note [pending edit]
  bool published = false;    // the last diagnostics published were not empty
};

// Table text: the Flags and Switch entries of each group's own tokens
// (Dyck sub-scanners' left out), in the loader's line forms.
struct Sections {
  std::vector<std::vector<unsigned char>> flags = {{}};
  std::vector<std::vector<long>> switches = {{}};
};
Sections tableSections(const std::string& table) {
  Sections out;
  bool grouped = false, inDyck = false;
  int section = 0;  // 1 Flags, 2 Switch, 0 any other
  size_t cur = 0;
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.find("Name=") != std::string::npos) continue;
    if (line == "Group") {
      if (grouped) {
        out.flags.emplace_back();
        out.switches.emplace_back();
      }
      grouped = true;
      cur = out.flags.size() - 1;
      inDyck = false;
      section = 0;
    } else if (line == "Dyck") {
      inDyck = true;
      section = 0;
    } else if (line == "Language") {
      inDyck = false;
      section = 0;
      cur = 0;
    } else if (line[0] != '-' && !std::isdigit(static_cast<unsigned char>(line[0])) &&
               !std::isspace(static_cast<unsigned char>(line[0]))) {
      section = inDyck ? 0 : line.compare(0, 5, "Flags") == 0 ? 1 : line.compare(0, 6, "Switch") == 0 ? 2 : 0;
    } else if (section != 0 && !std::isspace(static_cast<unsigned char>(line[0]))) {
      const long v = std::strtol(line.c_str(), nullptr, 10);
      if (section == 1) out.flags[cur].push_back(static_cast<unsigned char>(v));
      else out.switches[cur].push_back(v);
    }
  }
  return out;
}

std::string baseName(const std::string& uri) {
  std::string s = uri;
  const size_t q = s.find_first_of("?#");
  if (q != std::string::npos) s.resize(q);
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

void appendInt(std::string& out, long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Faults of a message that its answer names.
struct Fault : std::runtime_error {
  int code;
  Fault(int c, const std::string& what) : std::runtime_error(what), code(c) {}
};

const int kParseError = -32700;
const int kInvalidRequest = -32600;
const int kMethodNotFound = -32601;
const int kInvalidParams = -32602;
const int kInternalError = -32603;
const int kNotInitialized = -32002;
const int kRequestFailed = -32803;

const json& member(const json& o, const char* name) {
  if (!o.is_object()) throw Fault(kInvalidParams, std::string("expected an object holding '") + name + "'");
  auto it = o.find(name);
  if (it == o.end()) throw Fault(kInvalidParams, std::string("'") + name + "' is missing");
  return *it;
}
std::string stringOf(const json& o, const char* name) {
  const json& v = member(o, name);
  if (!v.is_string()) throw Fault(kInvalidParams, std::string("'") + name + "' is not a string");
  return v.get<std::string>();
}
long intOf(const json& o, const char* name) {
  const json& v = member(o, name);
  if (!v.is_number_integer()) throw Fault(kInvalidParams, std::string("'") + name + "' is not an integer");
  if (v.is_number_unsigned() && v.get<unsigned long long>() > 0x7FFFFFFFull)
    throw Fault(kInvalidParams, std::string("'") + name + "' is out of range");
  const long long n = v.get<long long>();
  if (n < -0x7FFFFFFFll || n > 0x7FFFFFFFll)
    throw Fault(kInvalidParams, std::string("'") + name + "' is out of range");
  return static_cast<long>(n);
}

}  // namespace

struct CLspServer::Impl {
  CLspServer& self;
  Sender send;
  std::vector<std::unique_ptr<Lang>> langs;
  std::map<std::string, Doc> docs;
  bool initialized = false;   // initialize answered
  bool multiline = false;     // the client takes tokens across lines
  bool clientReady = false;   // initialized notification came
  std::vector<std::pair<int, std::string>> queued;  // logs before it

  Impl(CLspServer& s, Sender f) : self(s), send(std::move(f)) {}

  void write(const json& msg) { send(msg.dump(-1, ' ', false, json::error_handler_t::replace)); }
  void reply(const json& id, const json& result) {
    write({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
  }
  void replyRaw(const json& id, const std::string& result) {
    send("{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\"result\":" + result + "}");
  }
  void error(const json& id, int code, const std::string& what) {
    write({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", what}}}});
  }
  void notify(const char* method, const json& params) {
    write({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }

  // ---- Tokens (see note [tokens kept encoded]).

  // The entries of token T (text S, starting at P) into Out; P ends after
  // it. Returns its info word.
  uint32_t encode(const Lang& L, const CQuorDocToken& t, std::string_view s, Pos& p,
                  std::vector<Entry>& out) const {
    const int type = L.typeOf(t.group, t.number);
    const bool multi = std::memchr(s.data(), '\n', s.size()) != nullptr;
    uint32_t info = (multi ? kMulti : 0) | (t.number == 0 ? kError : 0) |
                    (L.patternStart(t.group, t.number) ? kPattern : 0);
    const size_t before = out.size();
    if (type < 0) {
      walk(p, s);
    } else if (!multi || multiline) {
      Pos start = p;
      long units = 0;
      for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
      walk(p, s);
      if (units > 0) out.push_back({start.line, start.ch, units, type});
    } else {
      // One entry a line, none for an empty piece; a carriage return
      // before the line feed is the line's end for the client.
      size_t from = 0;
      for (size_t k = 0; k <= s.size(); ++k) {
        if (k < s.size() && s[k] != '\n') continue;
        std::string_view piece = s.substr(from, k - from);
        if (k < s.size() && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        Pos q = p;
        walk(q, piece);
        if (q.ch > p.ch) out.push_back({p.line, p.ch, q.ch - p.ch, type});
        walk(p, s.substr(from, k - from));
        if (k < s.size()) walk(p, "\n");
        from = k + 1;
      }
    }
    return info | static_cast<uint32_t>(std::min<size_t>(out.size() - before, kEntries));
  }

  static void relative(const std::vector<Entry>& abs, Pos prev, std::vector<uint32_t>& data) {
    for (const Entry& e : abs) {
      const long dl = e.line - prev.line;
      data.push_back(static_cast<uint32_t>(dl));
      data.push_back(static_cast<uint32_t>(dl == 0 ? e.ch - prev.ch : e.ch));
      data.push_back(static_cast<uint32_t>(e.len));
      data.push_back(static_cast<uint32_t>(e.type));
      data.push_back(0);
      prev = {e.line, e.ch};
    }
  }

  static void addTo(std::vector<Chunk>& chunks, uint32_t info, const uint32_t* data, size_t n) {
    if (chunks.empty() || chunks.back().info.size() >= kChunkTokens ||
        chunks.back().data.size() >= kChunkInts)
      chunks.emplace_back();
    Chunk& c = chunks.back();
    c.info.push_back(info);
    c.data.insert(c.data.end(), data, data + n);
    if (info & kError) ++c.errors;
    if (info & (kMulti | kPattern)) ++c.marks;
  }

  void rebuild(Doc& d) {
    d.chunks.clear();
    for (Base& b : d.bases) b.lost = true;  // a delta answer gives the whole array
    const Lang& L = *langs[static_cast<size_t>(d.lang)];
    const std::string text = d.doc->text();
    Pos p, prev;
    long off = 0;
    std::vector<Entry> abs;
    std::vector<uint32_t> data;
    CQuorDocToken t;
    const long n = d.doc->tokens();
    for (long i = 0; i < n; ++i) {
      if (!d.doc->token(i, t)) break;
      abs.clear();
      data.clear();
      uint32_t info = 0;
      if (t.number != -1) {
        if (t.offset < off) d.doc->utf16Position(t.offset, p.line, p.ch);
        else walk(p, std::string_view(text).substr(static_cast<size_t>(off), static_cast<size_t>(t.offset - off)));
        info = encode(L, t, std::string_view(text).substr(static_cast<size_t>(t.offset), static_cast<size_t>(t.length)), p, abs);
        off = t.offset + t.length;
        relative(abs, prev, data);
        if (!abs.empty()) prev = {abs.back().line, abs.back().ch};
      }
      addTo(d.chunks, info, data.data(), data.size());
    }
    if (d.chunks.empty()) d.chunks.emplace_back();
  }

  struct Loc {
    size_t c = 0, l = 0, intsIn = 0, intsBefore = 0;
  };
  static Loc locate(const Doc& d, long index) {
    Loc at;
    size_t before = 0;
    for (size_t c = 0; c < d.chunks.size(); ++c) {
      const Chunk& k = d.chunks[c];
      if (static_cast<size_t>(index) < before + k.info.size() || c + 1 == d.chunks.size()) {
        at.c = c;
        at.l = std::min(k.info.size(), static_cast<size_t>(index) - std::min(before, static_cast<size_t>(index)));
        for (size_t i = 0; i < at.l; ++i) at.intsIn += 5 * (k.info[i] & kEntries);
        return at;
      }
      before += k.info.size();
      at.intsBefore += k.data.size();
    }
    return at;
  }

  // The last entry before token Index, (0, 0) for none.
  Pos entryBefore(const Doc& d, const Lang& L, Loc at, long index) {
    size_t c = at.c, l = at.l;
    long i = index;
    for (;;) {
      while (l == 0) {
        if (c == 0) return Pos{};
        --c;
        l = d.chunks[c].info.size();
      }
      --l;
      --i;
      if ((d.chunks[c].info[l] & kEntries) != 0) break;
    }
    CQuorDocToken t;
    Pos p;
    std::vector<Entry> abs;
    if (!d.doc->token(i, t) || !d.doc->utf16Position(t.offset, p.line, p.ch)) return Pos{};
    encode(L, t, d.doc->text(t.offset, t.length), p, abs);
    return abs.empty() ? Pos{} : Pos{abs.back().line, abs.back().ch};
  }

  // Brings the chunks up to date after Change; see note [tokens kept encoded].
  void update(Doc& d, const CQuorDocChange& change) {
    const Lang& L = *langs[static_cast<size_t>(d.lang)];
    const long n = d.doc->tokens();
    const long a = change.first, bNew = change.first + change.inserted;
    const long bOld = change.first + change.removed;
    const Loc at = locate(d, a);
    const Pos prev = entryBefore(d, L, at, a);
    std::vector<Entry> abs;
    std::vector<uint32_t> infos;
    CQuorDocToken t;
    Pos p;
    long off = -1, i = a;
    bool extended = false;
    for (; i < n && !(i >= bNew && extended); ++i) {
      if (!d.doc->token(i, t)) break;
      uint32_t info = 0;
      if (t.number != -1) {
        if (off < 0 || t.offset < off) d.doc->utf16Position(t.offset, p.line, p.ch);
        else walk(p, d.doc->text(off, t.offset - off));
        info = encode(L, t, d.doc->text(t.offset, t.length), p, abs);
        off = t.offset + t.length;
      }
      infos.push_back(info);
      if (i >= bNew && (info & kEntries) != 0) extended = true;
    }
    const long oldEnd = bOld + (i - bNew);
    std::vector<uint32_t> data;
    relative(abs, prev, data);
    const Loc end = locate(d, oldEnd);

    // Splice chunks [at.c, end.c] into prefix + new + suffix, chunked again.
    size_t oldInts = 0;
    if (at.c == end.c) {
      oldInts = end.intsIn - at.intsIn;
    } else {
      oldInts = d.chunks[at.c].data.size() - at.intsIn + end.intsIn;
      for (size_t c = at.c + 1; c < end.c; ++c) oldInts += d.chunks[c].data.size();
    }
    std::vector<Chunk> made;
    const Chunk& first = d.chunks[at.c];
    const Chunk& last = d.chunks[end.c];
    for (size_t k = 0, ints = 0; k < at.l; ints += 5 * (first.info[k] & kEntries), ++k)
      addTo(made, first.info[k], first.data.data() + ints, 5 * (first.info[k] & kEntries));
    for (size_t k = 0, ints = 0; k < infos.size(); ints += 5 * (infos[k] & kEntries), ++k)
      addTo(made, infos[k], data.data() + ints, 5 * (infos[k] & kEntries));
    for (size_t k = end.l, ints = end.intsIn; k < last.info.size(); ints += 5 * (last.info[k] & kEntries), ++k)
      addTo(made, last.info[k], last.data.data() + ints, 5 * (last.info[k] & kEntries));
    if (made.empty()) made.emplace_back();
    // In place where the counts agree (most edits: one chunk for one), so
    // the chunks after them do not move.
    const size_t span = end.c - at.c + 1, same = std::min(span, made.size());
    for (size_t k = 0; k < same; ++k) d.chunks[at.c + k] = std::move(made[k]);
    const auto from = d.chunks.begin() + static_cast<long>(at.c + same);
    if (span > same) d.chunks.erase(from, from + static_cast<long>(span - same));
    else d.chunks.insert(from, std::make_move_iterator(made.begin() + static_cast<long>(same)),
                         std::make_move_iterator(made.end()));
    pend(d, at.intsBefore + at.intsIn, oldInts, data.size());
  }

  // See note [pending edit].
  static void pend(Doc& d, size_t s2, size_t del2, size_t ins2) {
    for (Base& b : d.bases) {
      if (b.lost) continue;
      if (!b.edited) {
        b.s = s2;
        b.del = del2;
        b.len = ins2;
        b.edited = true;
      } else {
        const size_t lo = std::min(b.s, s2), hi = std::max(b.s + b.len, s2 + del2);
        b.del = hi - lo - b.len + b.del;
        b.len = hi - lo + ins2 - del2;
        b.s = lo;
      }
      if (b.len > kMaxPending) b.lost = true;
    }
  }

  // A new answer: the array as it stands, with the answers before it kept
  // for a client that dropped this one (lsp-mode cancels a request it has
  // made again, and the answer it ignores is sent all the same).
  static void answered(Doc& d) {
    Base b;
    b.id = ++d.resultId;
    b.first = firstInt(d);
    if (d.bases.size() >= kBases) d.bases.erase(d.bases.begin());
    d.bases.push_back(b);
  }

  static void ints(const Doc& d, size_t from, size_t count, std::string& out) {
    size_t base = 0;
    bool firstOut = true;
    for (const Chunk& c : d.chunks) {
      const size_t n = c.data.size();
      if (base + n > from && count > 0) {
        const size_t b = from > base ? from - base : 0;
        const size_t e = std::min(n, b + count);
        for (size_t k = b; k < e; ++k) {
          if (!firstOut) out += ',';
          firstOut = false;
          appendInt(out, static_cast<long>(c.data[k]));
        }
        count -= e - b;
        from = base + e;
      }
      base += n;
      if (count == 0) break;
    }
  }
  static size_t totalInts(const Doc& d) {
    size_t n = 0;
    for (const Chunk& c : d.chunks) n += c.data.size();
    return n;
  }

  std::string fullResult(Doc& d) {
    answered(d);
    std::string out = "{\"resultId\":\"" + std::to_string(d.resultId) + "\",\"data\":[";
    out.reserve(totalInts(d) * 3 + 64);
    ints(d, 0, totalInts(d), out);
    out += "]}";
    return out;
  }

  static long firstInt(const Doc& d) {
    for (const Chunk& c : d.chunks)
      if (!c.data.empty()) return static_cast<long>(c.data[0]);
    return -1;
  }

  std::string deltaResult(Doc& d, const std::string& previous) {
    auto it = std::find_if(d.bases.begin(), d.bases.end(),
                           [&](const Base& b) { return std::to_string(b.id) == previous; });
    if (it == d.bases.end() || it->lost) return fullResult(d);
    Base b = *it;
    // lsp-mode 8.0 drops an edit that starts at 0 (it copies the old
    // numbers before an edit only when there are some, and applies the
    // edit in the same step). When the first number (the first token's
    // line) is the one the client has, the edit starts after it; else the
    // whole array goes.
    if (b.edited && b.s == 0) {
      if (b.del == 0) {
        // An insertion in front: it takes the old first number along.
        b.del = 1;
        b.len += 1;
      }
      if (b.first < 0 || b.len == 0 || firstInt(d) != b.first) return fullResult(d);
      b.s = 1;
      b.del -= 1;
      b.len -= 1;
    }
    answered(d);
    std::string out = "{\"resultId\":\"" + std::to_string(d.resultId) + "\",\"edits\":[";
    if (b.edited) {
      out += "{\"start\":";
      appendInt(out, static_cast<long>(b.s));
      out += ",\"deleteCount\":";
      appendInt(out, static_cast<long>(b.del));
      out += ",\"data\":[";
      ints(d, b.s, b.len, out);
      out += "]}";
    }
    out += "]}";
    return out;
  }

  std::string rangeResult(const Doc& d, long from, long to) {
    const Lang& L = *langs[static_cast<size_t>(d.lang)];
    std::vector<Entry> abs;
    CQuorDocToken t;
    Pos p;
    long off = -1;
    for (long i = d.doc->tokenAt(from); i < d.doc->tokens() && d.doc->token(i, t); ++i) {
      if (t.number == -1 || (t.offset >= to && t.offset > from)) break;
      if (off < 0 || t.offset < off) d.doc->utf16Position(t.offset, p.line, p.ch);
      else walk(p, d.doc->text(off, t.offset - off));
      encode(L, t, d.doc->text(t.offset, t.length), p, abs);
      off = t.offset + t.length;
    }
    // Pieces of tokens that began before the range and end after it.
    Pos lo, hi;
    d.doc->utf16Position(from, lo.line, lo.ch);
    d.doc->utf16Position(to, hi.line, hi.ch);
    auto before = [](long l0, long c0, long l1, long c1) { return l0 < l1 || (l0 == l1 && c0 < c1); };
    abs.erase(std::remove_if(abs.begin(), abs.end(), [&](const Entry& e) {
                return !before(lo.line, lo.ch, e.line, e.ch + e.len) || !before(e.line, e.ch, hi.line, hi.ch);
              }), abs.end());
    std::vector<uint32_t> data;
    relative(abs, Pos{}, data);
    std::string out = "{\"data\":[";
    for (size_t k = 0; k < data.size(); ++k) {
      if (k) out += ',';
      appendInt(out, static_cast<long>(data[k]));
    }
    return out + "]}";
  }

  // ---- Folding and diagnostics, from the marked tokens.
  template <class F>
  static void eachMarked(const Doc& d, uint32_t mark, F f) {
    long base = 0;
    for (const Chunk& c : d.chunks) {
      if ((mark == kError ? c.errors : c.marks) != 0)
        for (size_t k = 0; k < c.info.size(); ++k)
          if ((c.info[k] & mark) != 0 && !f(base + static_cast<long>(k), c.info[k])) return;
      base += static_cast<long>(c.info.size());
    }
  }

  json folding(const Doc& d) {
    json out = json::array();
    const Lang& L = *langs[static_cast<size_t>(d.lang)];
    long openLine = -1;
    CQuorDocToken t;
    eachMarked(d, kMulti | kPattern, [&](long i, uint32_t info) {
      if (!d.doc->token(i, t)) return false;
      if ((info & kPattern) != 0) {
        if (openLine < 0) {
          openLine = t.line - 1;
        } else {
          if (t.line - 1 > openLine) out.push_back({{"startLine", openLine}, {"endLine", t.line - 1}});
          openLine = -1;
        }
      } else {
        long line = 0, ch = 0;
        if (d.doc->utf16Position(t.offset + t.length - 1, line, ch) && line > t.line - 1) {
          json r = {{"startLine", t.line - 1}, {"endLine", line}};
          if (L.typeOf(t.group, t.number) == typeIndex("comment")) r["kind"] = "comment";
          out.push_back(r);
        }
      }
      return true;
    });
    return out;
  }

  json range(const Doc& d, long from, long to) {
    long l0 = 0, c0 = 0, l1 = 0, c1 = 0;
    d.doc->utf16Position(from, l0, c0);
    d.doc->utf16Position(to, l1, c1);
    return {{"start", {{"line", l0}, {"character", c0}}}, {"end", {{"line", l1}, {"character", c1}}}};
  }

  // Why the scan stopped, as scanFailure() would say it. The document
  // keeps no scanner state to ask, and scanning the text again would cost
  // a full scan per keystroke; but a scan stops right after the token
  // whose group switch failed, the document's last token, and the table
  // says what that switch is.
  std::string failureCause(const Doc& d, const Lang& L) {
    std::string cause = "the table stops the scan here";
    CQuorDocToken t;
    if (d.doc->tokens() == 0 || !d.doc->token(d.doc->tokens() - 1, t) || t.number < 0) return cause;
    const size_t g = t.group < 0 ? 0 : static_cast<size_t>(t.group), n = static_cast<size_t>(t.number);
    const unsigned char f = g < L.flags.size() && n < L.flags[g].size() ? L.flags[g][n] : 0;
    const long to = g < L.switches.size() && n < L.switches[g].size() ? L.switches[g][n] : -1;
    std::string name = L.scanner->getTokenID(t.number, t.group);
    name = L.scanner->externalTokenID(name);
    if (t.group >= 0) name += " (group " + L.scanner->getGroupID(t.group) + ")";
    if ((f & SCN_FLG_GroupStack) != 0 && to == -1)
      return cause + ": after " + name + ", which returns to the saved group, and no group is saved";
    if (to >= L.scanner->getGroups())
      return cause + ": after " + name + ", which switches to a group the table does not have";
    return cause + " (memory ran out in a token)";
  }

  void publish(Doc& d, bool always) {
    size_t errors = 0;
    for (const Chunk& c : d.chunks) errors += c.errors;
    const bool failed = d.doc && d.doc->failed();
    if (!always && errors == 0 && !failed && !d.published) return;
    json list = json::array();
    if (d.lang >= 0 && d.doc) {
      const Lang& L = *langs[static_cast<size_t>(d.lang)];
      CQuorDocToken t;
      // Runs of token 0 that touch are one place: a byte table gives one
      // token 0 a byte.
      long runFrom = -1, runTo = -1;
      size_t places = 0;
      auto flush = [&] {
        if (runFrom < 0) return;
        ++places;
        if (list.size() < kMaxDiagnostics) {
          std::string text = d.doc->text(runFrom, std::min(runTo - runFrom, 40L));
          if (runTo - runFrom > 40) text += "...";
          list.push_back({{"range", range(d, runFrom, runTo)},
                          {"severity", 1},
                          {"source", "QuorLsp"},
                          {"message", "text that forms no token of " + L.conf.name + ": \"" + text + "\""}});
        }
      };
      eachMarked(d, kError, [&](long i, uint32_t) {
        if (!d.doc->token(i, t)) return false;
        if (t.offset != runTo) {
          flush();
          if (places > kMaxDiagnostics) return false;
          runFrom = t.offset;
        }
        runTo = t.offset + t.length;
        return true;
      });
      flush();
      // The walk stops after the places shown; the tokens are counted.
      if (places > list.size())
        list.push_back({{"range", range(d, 0, 0)},
                        {"severity", 3},
                        {"source", "QuorLsp"},
                        {"message", "only the first " + std::to_string(kMaxDiagnostics) +
                                        " places are shown; " + std::to_string(errors) +
                                        " tokens of the text form no token"}});
      if (failed) {
        long at = 0;
        if (d.doc->tokens() > 0 && d.doc->token(d.doc->tokens() - 1, t)) at = t.offset + t.length;
        list.push_back({{"range", range(d, at, at)},
                        {"severity", 1},
                        {"source", "QuorLsp"},
                        {"message", failureCause(d, L) + "; the text after it is not scanned"}});
      }
    }
    d.published = !list.empty();
    notify("textDocument/publishDiagnostics", {{"uri", d.uri}, {"version", d.version}, {"diagnostics", list}});
  }

  // ---- Messages.
  int languageFor(const std::string& uri, const std::string& id) const {
    for (size_t k = 0; k < langs.size(); ++k) {
      const CLspLanguage& c = langs[k]->conf;
      if (!id.empty() && (c.name == id || std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end()))
        return static_cast<int>(k);
    }
    const std::string base = baseName(uri);
    for (size_t k = 0; k < langs.size(); ++k)
      for (const std::string& pat : langs[k]->conf.patterns)
        if (fnmatch(pat.c_str(), base.c_str(), 0) == 0 || fnmatch(pat.c_str(), uri.c_str(), 0) == 0)
          return static_cast<int>(k);
    return -1;
  }

  bool setText(Doc& d, const std::string& text) {
    if (static_cast<long>(text.size()) > kMaxDocument) {
      self.log(1, d.uri + ": " + std::to_string(text.size()) + " bytes, above the cap of " +
                      std::to_string(kMaxDocument) + "; not highlighted");
      d.doc.reset();
      d.chunks.assign(1, Chunk());
      return false;
    }
    if (!d.doc) {
      if (d.lang < 0) return true;
      d.doc = std::make_unique<CQuorDocument>(*langs[static_cast<size_t>(d.lang)]->scanner);
    }
    if (!d.doc->setText(text)) self.log(1, d.uri + ": the text could not be scanned (out of memory)");
    rebuild(d);
    return true;
  }

  void didOpen(const json& params) {
    const json& td = member(params, "textDocument");
    const std::string uri = stringOf(td, "uri");
    const std::string text = stringOf(td, "text");
    const std::string id = td.contains("languageId") && td["languageId"].is_string() ? td["languageId"].get<std::string>() : "";
    long version = td.contains("version") ? intOf(td, "version") : 0;
    if (docs.count(uri) != 0) self.log(2, uri + ": opened again; the text given now replaces it");
    Doc& d = docs[uri];
    d = Doc();
    d.uri = uri;
    d.version = version;
    d.lang = languageFor(uri, id);
    d.chunks.assign(1, Chunk());
    if (d.lang < 0) {
      self.log(3, uri + ": no language of the server takes it (language id '" + id + "')");
      return;
    }
    if (setText(d, text)) publish(d, false);
  }

  void didChange(const json& params) {
    const json& td = member(params, "textDocument");
    const std::string uri = stringOf(td, "uri");
    const json& changes = member(params, "contentChanges");
    if (!changes.is_array()) throw Fault(kInvalidParams, "'contentChanges' is not an array");
    auto it = docs.find(uri);
    if (it == docs.end()) {
      self.log(1, uri + ": a change to a document that is not open; ignored");
      return;
    }
    Doc& d = it->second;
    if (td.contains("version") && td["version"].is_number_integer()) d.version = intOf(td, "version");
    for (const json& c : changes) {
      const std::string text = stringOf(c, "text");
      if (!c.contains("range")) {
        if (!setText(d, text)) break;
        continue;
      }
      if (!d.doc) continue;  // no language, or refused: nothing kept
      const json& r = member(c, "range");
      const json& s = member(r, "start");
      const json& e = member(r, "end");
      const long sl = intOf(s, "line"), sc = intOf(s, "character");
      const long el = intOf(e, "line"), ec = intOf(e, "character");
      const long from = d.doc->offsetOfUtf16(sl, sc), to = d.doc->offsetOfUtf16(el, ec);
      if (from < 0 || to < 0 || to < from) {
        self.log(1, uri + ": a change with the range " + std::to_string(sl) + ":" + std::to_string(sc) +
                        " to " + std::to_string(el) + ":" + std::to_string(ec) +
                        " that is not in the text; it and the changes after it are ignored");
        break;
      }
      if (d.doc->size() - (to - from) + static_cast<long>(text.size()) > kMaxDocument) {
        self.log(1, uri + ": the change would make the text larger than " + std::to_string(kMaxDocument) +
                        " bytes; ignored");
        break;
      }
      CQuorDocChange change;
      if (!d.doc->edit(from, to - from, text, &change)) {
        self.log(1, uri + ": the edit failed (out of memory); the document is scanned again");
        rebuild(d);
        continue;
      }
      update(d, change);
    }
    publish(d, false);
  }

  Doc& docOf(const json& params) {
    const std::string uri = stringOf(member(params, "textDocument"), "uri");
    auto it = docs.find(uri);
    if (it == docs.end()) throw Fault(kRequestFailed, uri + " is not open");
    return it->second;
  }

  void request(const json& id, const std::string& method, const json& params) {
    if (method == "initialize") {
      if (initialized) throw Fault(kInvalidRequest, "initialize came twice");
      if (params.is_object() && params.contains("capabilities")) {
        const json& caps = params["capabilities"];
        const json* st = nullptr;
        if (caps.is_object() && caps.contains("textDocument") && caps["textDocument"].is_object() &&
            caps["textDocument"].contains("semanticTokens"))
          st = &caps["textDocument"]["semanticTokens"];
        multiline = st && st->is_object() && st->contains("multilineTokenSupport") &&
                    (*st)["multilineTokenSupport"].is_boolean() && (*st)["multilineTokenSupport"].get<bool>();
      }
      initialized = true;
      json types = standardTokenTypes();
      reply(id, {{"capabilities",
                  {{"positionEncoding", "utf-16"},
                   {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
                   {"semanticTokensProvider",
                    {{"legend", {{"tokenTypes", types}, {"tokenModifiers", json::array()}}},
                     {"range", true},
                     {"full", {{"delta", true}}}}},
                   {"foldingRangeProvider", true}}},
                 {"serverInfo",
                  {{"name", "QuorLsp"},
                   {"version", std::to_string(QUOR_VERSION_MAJOR) + "." + std::to_string(QUOR_VERSION_MINOR) +
                                   "." + std::to_string(QUOR_VERSION_PATCH)}}}});
      return;
    }
    if (!initialized) throw Fault(kNotInitialized, "the server is not initialized");
    if (self.cShutdown) throw Fault(kInvalidRequest, "the server is shut down");
    if (method == "shutdown") {
      self.cShutdown = true;
      reply(id, nullptr);
    } else if (method == "textDocument/semanticTokens/full") {
      Doc& d = docOf(params);
      if (!d.doc) return reply(id, nullptr);
      replyRaw(id, fullResult(d));
    } else if (method == "textDocument/semanticTokens/full/delta") {
      Doc& d = docOf(params);
      if (!d.doc) return reply(id, nullptr);
      replyRaw(id, deltaResult(d, stringOf(params, "previousResultId")));
    } else if (method == "textDocument/semanticTokens/range") {
      Doc& d = docOf(params);
      const json& r = member(params, "range");
      const long sl = intOf(member(r, "start"), "line"), sc = intOf(member(r, "start"), "character");
      const long el = intOf(member(r, "end"), "line"), ec = intOf(member(r, "end"), "character");
      if (!d.doc) return reply(id, nullptr);
      const long from = d.doc->offsetOfUtf16(sl, sc), to = d.doc->offsetOfUtf16(el, ec);
      if (from < 0 || to < 0 || to < from) throw Fault(kInvalidParams, "the range is not in the text");
      replyRaw(id, rangeResult(d, from, to));
    } else if (method == "textDocument/foldingRange") {
      Doc& d = docOf(params);
      if (!d.doc) return reply(id, json::array());
      reply(id, folding(d));
    } else {
      throw Fault(kMethodNotFound, "no method " + method);
    }
  }

  void notification(const std::string& method, const json& params) {
    if (method == "exit") {
      self.cExited = true;
      return;
    }
    if (!initialized || self.cShutdown) return;
    if (method == "initialized") {
      clientReady = true;
      for (auto& q : queued) notify("window/logMessage", {{"type", q.first}, {"message", q.second}});
      queued.clear();
    } else if (method == "textDocument/didOpen") {
      didOpen(params);
    } else if (method == "textDocument/didChange") {
      didChange(params);
    } else if (method == "textDocument/didClose") {
      const std::string uri = stringOf(member(params, "textDocument"), "uri");
      if (docs.erase(uri) == 0) self.log(2, uri + ": closed, but it was not open");
      else notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
    }
    // Other notifications ($/cancelRequest, $/setTrace, configuration
    // changes) ask nothing this server does.
  }

  void handle(const std::string& body) {
    json msg = json::parse(body, nullptr, false);
    if (msg.is_discarded()) return error(nullptr, kParseError, "the message is not JSON");
    if (!msg.is_object()) return error(nullptr, kInvalidRequest, "the message is not an object");
    json id = nullptr;
    const bool isRequest = msg.contains("id");
    if (isRequest) {
      const json& given = msg["id"];
      if (!given.is_string() && !given.is_number_integer())
        return error(nullptr, kInvalidRequest, "the id is neither a number nor a string");
      id = given;
    }
    auto m = msg.find("method");
    if (m == msg.end()) return;  // an answer: the server asks nothing
    if (!m->is_string()) {
      if (isRequest) return error(id, kInvalidRequest, "the method is not a string");
      return self.log(1, "a notification whose method is not a string; ignored");
    }
    const std::string method = m->get<std::string>();
    // A reference, not a copy: copying nests as deep as the message does.
    static const json kNone = json::object();
    auto pit = msg.find("params");
    const json& params = pit != msg.end() ? *pit : kNone;
    try {
      if (isRequest) request(id, method, params);
      else notification(method, params);
    } catch (const Fault& f) {
      if (isRequest) error(id, f.code, f.what());
      else self.log(1, method + ": " + f.what() + "; ignored");
    } catch (const json::exception& e) {
      if (isRequest) error(id, kInvalidParams, e.what());
      else self.log(1, method + ": " + e.what() + "; ignored");
    } catch (const std::bad_alloc&) {
      if (isRequest) error(id, kInternalError, "out of memory");
      else self.log(1, method + ": out of memory");
    }
  }
};

CLspServer::CLspServer(Sender Send) : cImpl(std::make_unique<Impl>(*this, std::move(Send))) {}
CLspServer::~CLspServer() = default;

size_t CLspServer::languages() const { return cImpl->langs.size(); }
size_t CLspServer::documents() const { return cImpl->docs.size(); }

void CLspServer::log(int Type, const std::string& Text) {
  try {
    std::fprintf(stderr, "QuorLsp: %s\n", Text.c_str());
    if (cImpl->clientReady) cImpl->notify("window/logMessage", {{"type", Type}, {"message", Text}});
    else if (cImpl->queued.size() < 100) cImpl->queued.emplace_back(Type, Text);
  } catch (...) {
  }
}

void CLspServer::framingError(const std::string& What) { log(1, "unreadable message: " + What); }

void CLspServer::handle(const std::string& Body) {
  try {
    cImpl->handle(Body);
  } catch (...) {
    // The sender or the answer ran out of memory: nothing more to tell.
  }
}

bool CLspServer::addLanguage(const CLspLanguage& Language, std::vector<std::string>& Messages) {
  try {
    auto L = std::make_unique<Lang>();
    L->conf = Language;
    const std::string& path = Language.table.empty() ? Language.rules : Language.table;
    std::string text;
    if (path.empty()) {
      Messages.push_back(Language.name + ": neither a rules file nor a table is given");
      return false;
    }
    std::string reason;
    switch (tools::readRulesFile(path, text, reason)) {
      case tools::RulesRead::Ok: break;
      case tools::RulesRead::Failed:
        Messages.push_back(path + ": cannot be read: " + reason);
        return false;
      case tools::RulesRead::TooLarge:
        Messages.push_back(path + ": larger than " + std::to_string(tools::kMaxRulesBytes) + " bytes");
        return false;
    }
    if (Language.table.empty()) {
      CQuorTableGen gen;
      const bool ok = gen.compile(text, path);
      for (const std::string& m : gen.messages()) Messages.push_back(m);
      if (!ok) {
        Messages.push_back(path + ": the rules do not compile; language " + Language.name + " is left out");
        return false;
      }
      text = gen.table();
    }
    L->scanner = std::make_unique<CQuorScanner>(false);
    if (!L->scanner->loadTableString(text)) {
      Messages.push_back(path + ": the table does not load; language " + Language.name + " is left out");
      return false;
    }
    if (L->scanner->tableAlphabet() == SCN_ALPHABET_CodePoints) {
      Messages.push_back(path + ": a table over code points; a document scans bytes (use %option utf8)");
      return false;
    }
    L->scanner->setLookahead(L->scanner->tableNeedsLookahead());
    Sections sections = tableSections(text);
    const auto& flags = sections.flags;
    const short groups = L->scanner->getGroups();
    for (short g = groups > 0 ? 0 : -1; g < groups; ++g) {
      std::vector<signed char> types(1, -1);
      std::vector<unsigned char> pattern(1, 0);
      const std::string group = g >= 0 ? L->scanner->getGroupID(g) : "";
      const size_t gi = g < 0 ? 0 : static_cast<size_t>(g);
      for (short t = 1; t < L->scanner->getTokens(g); ++t) {
        std::string full = L->scanner->getTokenID(t, g), name = L->scanner->externalTokenID(full);
        int type = -2;
        for (const auto& choice : Language.types) {
          const std::string qualified = group + "." + name;
          if (fnmatch(choice.first.c_str(), name.c_str(), 0) == 0 ||
              (!group.empty() && fnmatch(choice.first.c_str(), qualified.c_str(), 0) == 0)) {
            type = choice.second.empty() ? -1 : typeIndex(choice.second);
            if (type < 0 && !choice.second.empty()) {
              Messages.push_back(Language.name + ": '" + choice.second + "' is no standard token type");
              return false;
            }
            break;
          }
        }
        if (type == -2) type = conventionalType(name, group);
        types.push_back(static_cast<signed char>(type));
        const unsigned char f = gi < flags.size() && static_cast<size_t>(t) < flags[gi].size() ? flags[gi][static_cast<size_t>(t)] : 0;
        pattern.push_back((f & SCN_FLG_PatternToken) != 0 && full.find(SCN_SEP_TOK_ID_PATTERN) != std::string::npos);
      }
      L->types.push_back(std::move(types));
      L->pattern.push_back(std::move(pattern));
    }
    L->flags = std::move(sections.flags);
    L->switches = std::move(sections.switches);
    cImpl->langs.push_back(std::move(L));
    return true;
  } catch (const std::bad_alloc&) {
    Messages.push_back(Language.name + ": out of memory");
    return false;
  }
}

}  // namespace quor::lsp
