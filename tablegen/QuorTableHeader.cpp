// The C++ a program compiles against a table: the header of its token and
// group numbers with the check of a loaded table (headerForTable), and the
// source that holds the table text itself (sourceForTable). Both read the
// names through the runtime's queries, the very ones the generated check
// calls, so the fingerprint written here is the one the check computes.
//
// Note [C++ names]: every name becomes an identifier (bytes outside
// [A-Za-z0-9_] become '_', runs of '_' one '_', and a name that starts with
// a digit gets '_' before it; the language name, which opens a namespace at
// global scope, loses trailing '_' and gets "lang_" before it unless it
// starts with a letter). A name that is a keyword, a macro of the standard
// library or one of the header's own names in the same scope gets '_'
// appended, or '_2', '_3' and so on when that is taken too, straight after
// a name that ends in '_' (never "__", which is reserved to the
// implementation). Names that are fine stay as written, whatever comes
// before or after them. --namespace (the overloads with nameSpace) takes
// only a name that this mapping keeps as it is.

#include <quor/QuorScanner.h>
#include <quor/QuorTableTools.h>
#include <quor/QuorTableGen.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace quor {

namespace {

// Keywords and alternative tokens up to C++20; macros that the standard
// headers may define, which would turn an enumerator into something else.
const std::set<std::string>& unusableNames() {
  static const std::set<std::string> names = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
      "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
      "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
      "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
      "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
      "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
      "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
      "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
      "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
      "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
      "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
      // macros
      "EOF", "NULL", "BUFSIZ", "FILENAME_MAX", "FOPEN_MAX", "TMP_MAX", "SEEK_SET", "SEEK_CUR",
      "SEEK_END", "stdin", "stdout", "stderr", "errno", "assert", "offsetof", "EDOM", "ERANGE",
      "EILSEQ", "CHAR_BIT", "CHAR_MAX", "CHAR_MIN", "SCHAR_MAX", "SCHAR_MIN", "UCHAR_MAX",
      "SHRT_MAX", "SHRT_MIN", "USHRT_MAX", "INT_MAX", "INT_MIN", "UINT_MAX", "LONG_MAX", "LONG_MIN",
      "ULONG_MAX", "MB_LEN_MAX", "MB_CUR_MAX", "WEOF", "WCHAR_MAX", "WCHAR_MIN", "EXIT_SUCCESS",
      "EXIT_FAILURE", "RAND_MAX", "unix", "linux",
      // namespaces the header names
      "std", "quor"};
  return names;
}

// The header's own names beside the enumerators of a table without groups
// and the group namespaces of one with groups.
const std::vector<std::string> kLanguageScope = {
    "Token", "Group", "kFingerprint", "kTable", "kTableSize", "loadTable", "checkTokens", "detail",
    "kAlphabet", "kNeedsLookahead"};

// What the table's comment lines say it needs, as the runtime reads them
// (CQuorScanner::tableAlphabet(), tableNeedsLookahead()).
void tableNeeds(const std::string& text, const char*& alphabet, bool& lookahead) {
  alphabet = CQuorTableGen::isCodePointTable(text) ? "SCN_ALPHABET_CodePoints" : "SCN_ALPHABET_Bytes";
  lookahead = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    if (line == "# alphabet: utf8-bytes") alphabet = "SCN_ALPHABET_Utf8";
    if (line == "# alphabet: bytes") alphabet = "SCN_ALPHABET_Bytes";
    if (line == "# lookahead: needed") lookahead = true;
    if (line == "# lookahead: not needed") lookahead = false;
    at = end + 1;
  }
}

std::string identifier(const std::string& name) {
  std::string id;
  for (unsigned char c : name) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    char out = word ? static_cast<char>(c) : '_';
    if (out == '_' && !id.empty() && id.back() == '_') continue;
    id += out;
  }
  return id;
}

// The C++ names of one scope, in order; see note [C++ names]. Names that need
// no change are claimed first, so that an appended '_' never takes the name
// of another entry.
std::vector<std::string> scopeNames(const std::vector<std::string>& names,
                                    const std::vector<std::string>& taken) {
  std::set<std::string> used(taken.begin(), taken.end());
  std::vector<std::string> ids;
  std::vector<bool> fine;
  for (const std::string& n : names) {
    std::string id = identifier(n);
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) id = "_" + id;
    bool ok = !unusableNames().count(id) && !used.count(id);
    if (ok) used.insert(id);
    ids.push_back(id);
    fine.push_back(ok);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (fine[i]) continue;
    // A name that ends in '_' already goes on with its number: "a__" is
    // reserved.
    std::string base = ids[i].back() == '_' ? ids[i] : ids[i] + "_";
    ids[i] = base;
    for (int n = 2; unusableNames().count(ids[i]) || used.count(ids[i]); ++n)
      ids[i] = base + std::to_string(n);
    used.insert(ids[i]);
  }
  return ids;
}

std::string languageNamespace(const std::string& language) {
  std::string id = identifier(language);
  while (id.size() > 1 && id.back() == '_') id.pop_back();
  if (id.empty() || !((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= 'A' && id[0] <= 'Z')))
    id = identifier("lang_" + id);
  return scopeNames({id}, {})[0];
}

// A C++ string literal's body: printable ASCII as itself, the rest as escapes
// that can never run into the next character (octal escapes take three digits
// at most, so each has three; '?' is escaped so that no trigraph forms).
std::string escaped(unsigned char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '?':
      return "\\?";
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
  char octal[5];
  std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
  return octal;
}

// Text for a // comment: one line, plain ASCII, no backslash that could
// join the next line to the comment.
std::string commentText(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c < 32 || c > 126 || c == '\\') c = '?';
  return s;
}

// The namespace asked for, or the language's when none is; a name asked for
// must need no change, as it is the caller's own.
bool namespaceOf(const std::string& language, const std::string& asked, std::string& ns,
                 std::string& error) {
  if (asked.empty()) {
    ns = languageNamespace(language);
    return true;
  }
  if (languageNamespace(asked) != asked) {
    error = "'" + commentText(asked) +
            "' cannot name the namespace: give a C++ identifier that starts with a letter, "
            "has no \"__\", does not end in '_' and is no keyword or standard macro";
    return false;
  }
  ns = asked;
  return true;
}

// The first line of both files: the rules file as the table names it.
std::string generatedFrom(const std::string& source) {
  return "// Generated by QuorTableGen from " +
         commentText(source.substr(source.find_last_of('/') + 1)) +
         "; edit the rules, not this file.\n";
}

std::string literal(const std::string& text) {
  std::string s = "\"";
  for (unsigned char c : text) s += escaped(c);
  return s + "\"";
}

// The names as the runtime gives them. Without groups there is one entry,
// whose name is empty.
struct ScannerNames {
  std::string name;
  std::vector<std::string> tokens;
};

struct TableNames {
  std::string language;
  bool grouped = false;
  std::vector<ScannerNames> scanners;
};

bool readNames(const std::string& tableText, TableNames& names, std::string& error) {
  CQuorScanner scanner(false);
  if (!scanner.loadTableString(tableText)) {
    error = "the table does not load";
    return false;
  }
  names.language = scanner.getLanguage();
  short groups = scanner.getGroups();
  names.grouped = groups > 0;
  for (int i = 0; i < (names.grouped ? groups : 1); ++i) {
    short g = static_cast<short>(names.grouped ? i : -1);
    ScannerNames s;
    if (names.grouped) s.name = scanner.getGroupID(g);
    short n = scanner.getTokens(g);
    for (short t = 0; t < n; ++t) s.tokens.push_back(scanner.getTokenID(t, g));
    names.scanners.push_back(s);
  }
  return true;
}

// FNV-1a over each name followed by its separator (see tablegen/README.md,
// "The fingerprint"); the generated header computes the same.
void hashName(std::uint64_t& h, const std::string& name, unsigned char end) {
  for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ULL;
  h = (h ^ end) * 0x100000001b3ULL;
}

std::uint64_t fingerprint(const TableNames& names) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const ScannerNames& s : names.scanners) {
    if (names.grouped) hashName(h, s.name, 0x1D);
    for (const std::string& t : s.tokens) hashName(h, t, 0x1F);
    h = (h ^ 0x1E) * 0x100000001b3ULL;
  }
  return h;
}

std::string ruleName(const std::string& token) { return token.substr(0, token.find('@')); }

// ns may end with '_' (a keyword's); "__" would be a reserved name.
std::string guardOf(const std::string& ns) {
  return "QUOR_TOKENS_" + ns + (ns.back() == '_' ? "H" : "_H");
}

// The enumerators ids numbered from 0, each renamed one with its name
// (names[i]) in a comment.
void enumerators(std::string& h, const std::vector<std::string>& ids,
                 const std::vector<std::string>& names) {
  for (size_t i = 0; i < ids.size(); ++i) {
    h += "  " + ids[i] + " = " + std::to_string(i) + ",";
    if (ids[i] != names[i]) h += "  // " + commentText(names[i]);
    h += "\n";
  }
}

void tokenEnum(std::string& h, const ScannerNames& s, const std::vector<std::string>& taken) {
  std::vector<std::string> rules;
  for (const std::string& t : s.tokens) rules.push_back(ruleName(t));
  h += "enum Token : short {\n";
  enumerators(h, scopeNames(rules, taken), rules);
  h += "};\n";
}

// The part of every header that does not depend on the table: hashing the
// loaded scanner's names and naming the first one that differs.
const char* kCheckCode = R"code(
inline void hashName(::std::uint64_t& h, const ::std::string& name, unsigned char end) {
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  h = (h ^ end) * 0x100000001b3ULL;
}

// Group g of the table, or -1 for the one scanner of a table without groups.
inline short scannerIndex(int g) { return static_cast<short>(kGroups > 0 ? g : -1); }

inline ::std::uint64_t fingerprint(::quor::CQuorScanner& scanner) {
  ::std::uint64_t h = 0xcbf29ce484222325ULL;
  const int groups = scanner.getGroups();
  for (int g = 0; g < (groups > 0 ? groups : 1); ++g) {
    const short s = static_cast<short>(groups > 0 ? g : -1);
    if (groups > 0) hashName(h, scanner.getGroupID(s), 0x1D);
    const short n = scanner.getTokens(s);
    for (short t = 0; t < n; ++t) hashName(h, scanner.getTokenID(t, s), 0x1F);
    h = (h ^ 0x1E) * 0x100000001b3ULL;
  }
  return h;
}

inline ::std::string quoted(const ::std::string& name) { return "'" + name + "'"; }

inline ::std::string firstDifference(::quor::CQuorScanner& scanner) {
  const ::std::string stale =
      " (the table and this program were built from different rules)";
  const int groups = scanner.getGroups();
  if (groups == 0 && scanner.getTokens(-1) <= 0) return "no table is loaded";
  if (groups != kGroups)
    return "the table has " + ::std::to_string(groups) + " groups, this program expects " +
           ::std::to_string(kGroups) + stale;
  const char* const* name = kNames;
  for (int g = 0; g < (kGroups > 0 ? kGroups : 1); ++g) {
    const short s = scannerIndex(g);
    ::std::string where;
    if (kGroups > 0) {
      where = "group " + ::std::to_string(g) + " (" + *name + "), ";
      const ::std::string group = scanner.getGroupID(s);
      if (group != *name)
        return "group " + ::std::to_string(g) + ": the table has " + quoted(group) +
               ", this program expects " + quoted(*name) + stale;
      ++name;
    }
    const int have = scanner.getTokens(s), want = kTokenCounts[g];
    for (int t = 0; t < have || t < want; ++t) {
      const ::std::string got =
          t < have ? quoted(scanner.getTokenID(static_cast<short>(t), s)) : "none";
      const ::std::string expected = t < want ? quoted(name[t]) : "none";
      if (got != expected)
        return where + "token " + ::std::to_string(t) + ": the table has " + got +
               ", this program expects " + expected + stale;
    }
    name += want;
  }
  return "the token names agree but their fingerprint does not";
}

}  // namespace detail

// True when scanner's table has exactly the groups and token names this
// header was generated from, in the same order, so that the numbers above
// are the ones the scanner delivers. Otherwise false, with the first
// difference in *why (when given). Never throws.
inline bool checkTokens(::quor::CQuorScanner& scanner, ::std::string* why = nullptr) {
  try {
    if (detail::fingerprint(scanner) == kFingerprint) return true;
    if (why != nullptr) *why = detail::firstDifference(scanner);
  } catch (...) {
    if (why != nullptr) why->clear();
  }
  return false;
}
)code";

}  // namespace

std::string headerNamespace(const std::string& language) { return languageNamespace(language); }

bool headerForTable(const std::string& tableText, const std::string& source, bool embedded,
                    std::string& header, std::string& error) {
  return headerForTable(tableText, source, embedded, "", header, error);
}

bool headerForTable(const std::string& tableText, const std::string& source, bool embedded,
                    const std::string& nameSpace, std::string& header, std::string& error) {
  header.clear();
  try {
    TableNames names;
    if (!readNames(tableText, names, error)) return false;
    if (names.scanners[0].tokens.empty() && !names.grouped) {
      error = "the table has no token names";
      return false;
    }
    std::string ns;
    if (!namespaceOf(names.language, nameSpace, ns, error)) return false;
    std::vector<std::string> groups;
    for (const ScannerNames& s : names.scanners) groups.push_back(s.name);
    std::vector<std::string> groupIds;
    if (names.grouped) groupIds = scopeNames(groups, kLanguageScope);

    std::string h;
    h += generatedFrom(source);
    h += "// The token numbers of the language " + commentText(names.language) +
         " and checkTokens(),\n// which tells whether a loaded table has these tokens.\n\n";
    h += "#ifndef " + guardOf(ns) + "\n#define " + guardOf(ns) + "\n\n";
    h += "#include <quor/QuorScanner.h>\n\n";
    h += "#include <cstddef>\n#include <cstdint>\n#include <string>\n\nnamespace " + ns + " {\n\n";
    if (names.grouped) {
      h += "// Group numbers, as tokenGroup() gives them.\nenum class Group : short {\n";
      enumerators(h, groupIds, groups);
      h += "};\n\n// Token numbers per group, as tokenNumber() gives them (-1: end of stream).\n";
      for (size_t g = 0; g < groupIds.size(); ++g) {
        h += "namespace " + groupIds[g] + " {\n";
        tokenEnum(h, names.scanners[g], {"Token"});
        h += "}  // namespace " + groupIds[g] + "\n";
      }
    } else {
      h += "// Token numbers, as tokenNumber() gives them (-1: end of stream).\n";
      tokenEnum(h, names.scanners[0], kLanguageScope);
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%016llx",
                  static_cast<unsigned long long>(fingerprint(names)));
    h += "\n// FNV-1a over the group and token names as the table stores them, each\n"
         "// followed by a separator (see tablegen/README.md, \"The fingerprint\").\n";
    h += "inline constexpr ::std::uint64_t kFingerprint = " + std::string(hex) + "ULL;\n";
    const char* alphabet;
    bool lookahead;
    tableNeeds(tableText, alphabet, lookahead);
    h += "\n// What the table is over (scan a SCN_ALPHABET_CodePoints table through\n"
         "// CQuorUtf8Stream) and whether it needs lookahead mode to back up.\n";
    h += "inline constexpr int kAlphabet = ::quor::" + std::string(alphabet) + ";\n";
    h += "inline constexpr bool kNeedsLookahead = " + std::string(lookahead ? "true" : "false") + ";\n";
    if (embedded) {
      h += "\n// The table, compiled into the program: kTableSize bytes (and a NUL).\n"
           "extern const char kTable[];\nextern const ::std::size_t kTableSize;\n\n"
           "// Loads the compiled-in table into scanner; false as loadTableString().\n"
           "// With tableMode, lookahead mode then becomes what the table needs\n"
           "// (kNeedsLookahead); it stays as it was while a stream is attached.\n"
           "inline bool loadTable(::quor::CQuorScanner& scanner, bool tableMode = true) {\n"
           "  try {\n"
           "    if (!scanner.loadTableString(::std::string(kTable, kTableSize))) return false;\n"
           "    if (tableMode) scanner.setLookahead(kNeedsLookahead);\n"
           "    return true;\n"
           "  } catch (...) {\n"
           "    return false;\n"
           "  }\n"
           "}\n";
    }
    h += "\nnamespace detail {\n\n";
    h += "inline constexpr int kGroups = " +
         std::to_string(names.grouped ? names.scanners.size() : 0) +
         ";  // 0: a table without groups\n";
    h += "inline constexpr int kTokenCounts[] = {";
    for (size_t g = 0; g < names.scanners.size(); ++g)
      h += (g ? ", " : "") + std::to_string(names.scanners[g].tokens.size());
    h += "};\n// Per group its name (with groups), then its token names.\n";
    h += "inline constexpr const char* kNames[] = {\n";
    for (const ScannerNames& s : names.scanners) {
      std::string line = " ";
      std::vector<std::string> items;
      if (names.grouped) items.push_back(s.name);
      items.insert(items.end(), s.tokens.begin(), s.tokens.end());
      for (const std::string& item : items) {
        std::string lit = " " + literal(item) + ",";
        if (line.size() + lit.size() > 80) {
          h += line + "\n";
          line = " ";
        }
        line += lit;
      }
      h += line + "\n";
    }
    h += "};\n";
    h += kCheckCode;
    h += "\n}  // namespace " + ns + "\n\n#endif  // " + guardOf(ns) + "\n";
    header.swap(h);
    return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
}

bool sourceForTable(const std::string& tableText, const std::string& source, std::string& cpp,
                    std::string& error) {
  return sourceForTable(tableText, source, "", cpp, error);
}

bool sourceForTable(const std::string& tableText, const std::string& source,
                    const std::string& nameSpace, std::string& cpp, std::string& error) {
  cpp.clear();
  try {
    TableNames names;
    if (!readNames(tableText, names, error)) return false;
    std::string ns;
    if (!namespaceOf(names.language, nameSpace, ns, error)) return false;
    std::string c = generatedFrom(source) + "// The table of the language " +
                    commentText(names.language) + ", compiled into the program.\n\n";
    c += "#include <cstddef>\n\nnamespace " + ns + " {\n\n";
    c += "extern const char kTable[];\nextern const ::std::size_t kTableSize;\n\n";
    c += "const char kTable[] =\n";
    // One piece per table line, long lines cut into pieces of at most 72
    // bytes of escapes, so that the source reads like the table.
    std::string piece;
    for (size_t i = 0; i < tableText.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(tableText[i]);
      std::string e = escaped(b);
      if (piece.size() + e.size() > 72) {
        c += "    \"" + piece + "\"\n";
        piece.clear();
      }
      piece += e;
      if (b == '\n') {
        c += "    \"" + piece + "\"\n";
        piece.clear();
      }
    }
    if (!piece.empty() || tableText.empty()) c += "    \"" + piece + "\"\n";
    c.back() = ';';
    c += "\nconst ::std::size_t kTableSize = sizeof kTable - 1;\n\n}  // namespace " + ns + "\n";
    cpp.swap(c);
    return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
}

}  // namespace quor
