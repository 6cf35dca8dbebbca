// Loading a scanner table from text: the line forms, the sections that take
// numbers, the completeness check, and the check that every automaton a scan
// can walk stays inside its arrays.
//
// The line forms and the message texts here are relied upon: stored tables
// are written in these forms, and callers and tests compare the messages.
//
// Note [validated at load]: after the lines are applied, validateTree()
// rejects any automaton whose StaEdg entry or EdgeS target points outside
// its arrays, any group with more Flags entries than token names, and any Dyck
// token that has no usable sub-scanner. The walks
// still bound-check (tables can also be built in code), but a loaded table
// never relies on those checks to be meaningful.
//
// Note [numbered in 16 bits]: token and group numbers are 16-bit, so a table
// with more than 32767 groups, token names in one scanner, Switch or
// DyckToken entries in one scanner cannot be scanned as written. Loading stops
// at the first line that passes a limit, which also bounds the memory a short
// hostile table can claim (each Group line costs a whole scanner).
//
// Note [what a table needs]: the compiler writes two comment lines near the
// top of a table, "# alphabet: bytes|utf8-bytes|code-points" and
// "# lookahead: needed|not needed". loadTableLine() skips them as any
// comment; the loader reads them on the way (tableAlphabet(),
// tableNeedsLookahead()), so the tools can choose the stream and the mode a
// table needs, and a UTF-8 table's columns count characters. The older
// "# alphabet: utf8" meant code points and still does. A table without the
// alphabet line is over code points if an edge bound passes 256, the
// closing bound of a byte table; one whose line says bytes while an edge
// passes 256 is refused, since scanned as bytes it could never take it.
//
// Note [no exception escapes]: the loaders catch everything the standard
// library may throw (allocation failures above all) and report it as a false
// load with a message. A table file larger than kMaxTableBytes, or one without
// end such as /dev/zero, is refused while it is read.
//
// Note [fixed outputs]: a line that needs a scanner the loader cannot find
// writes one fixed line to standard output and fails the load:
// "1!!!!!!!!!!!!!" for Group when currentGroupScanner() answers null (a
// derived scanner that keeps its groups elsewhere), "2!!!!!!!!!!!!!" for Dyck
// when the current group has no Dyck scanner (Dyck after Language in a table
// with groups), "3!!!!!!!!!!!!!" for DyckToken when currentGroupScanner()
// answers null. Callers and the loader tests compare these exact lines, so
// neither their text nor their stream (standard output, not standard error)
// may change.

#include <quor/QuorScanner.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "QuorInternal.h"
#include "QuorTableText.h"

namespace quor {

namespace {

const size_t kMaxTableBytes = size_t(1) << 30;

// s == lit, the length compared first: the loader asks this several times for
// every line, and most lines are short numbers.
template <size_t N>
bool equals(const std::string& s, const char (&lit)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), lit, N - 1) == 0;
}

// The value strtol(text, nullptr, 10) gives. An optional minus sign and up to
// 18 digits cannot overflow a long and are read here; anything else goes to
// strtol.
long numberAt(const char* text) {
  const char* first = text + (*text == '-');
  const char* q = first;
  while (isDigit(*q) && q - first <= 18) ++q;
  if (q == first || q - first > 18) return std::strtol(text, nullptr, 10);
  long v = 0;
  for (const char* d = first; d < q; ++d) v = v * 10 + (*d - '0');
  return *text == '-' ? -v : v;
}

}  // namespace

bool CQuorScanner::loadTableLine(std::string& line, CQuorScanner*& cScanner, std::string& object,
                                 short& tokidx) {
  if (line.empty() || line[0] == '#') {
    line.clear();
    return true;
  }
  // Text taken from or searched in a line ends at a zero byte.
  const char* text = line.c_str();
  const char* name = line.size() >= 5 ? std::strstr(text, "Name=") : nullptr;
  if (name != nullptr) {
    cScanner->setLanguage(std::string(name + 5));
  } else if (equals(line, "Group")) {
    addGroupScanner();
    cScanner = currentGroupScanner();
    if (cScanner == nullptr) {
      // Fixed text: see note [fixed outputs].
      std::puts("1!!!!!!!!!!!!!");
      return false;
    }
  } else if (equals(line, "Dyck")) {
    cScanner->addDyckScanner();
    cScanner = currentDyckScanner();
    if (cScanner == nullptr) {
      // Fixed text: see note [fixed outputs].
      std::puts("2!!!!!!!!!!!!!");
      return false;
    }
  } else if (equals(line, "Language")) {
    cScanner = this;
  } else if (line[0] != '-' && !isDigit(line[0]) && !isBlank(line[0])) {
    object = line;
    tokidx = 0;
  } else if (isBlank(line[0])) {
    cScanner->addToken(std::string(text + 1));
  } else {
    long value = numberAt(text);
    if (equals(object, "StaEdg")) {
      cScanner->addFirstEdge(value);
    } else if (equals(object, "StaFin")) {
      cScanner->addFinalState(low16(value));
    } else if (equals(object, "EdgeC")) {
      cScanner->addEdgeChar(static_cast<wchar_t>(static_cast<int>(value & 0xFFFFFFFF)));
    } else if (equals(object, "EdgeS")) {
      cScanner->addEdgeState(value);
    } else if (equals(object, "Flags")) {
      cScanner->addTokenFlags(static_cast<unsigned char>(value & 0xFF));
    } else if (equals(object, "Switch")) {
      cScanner->addSwitchToken(tokidx, low16(value));
      tokidx = low16(tokidx + 1);
    } else if (equals(object, "DyckToken")) {
      cScanner = currentGroupScanner();
      if (cScanner == nullptr) {
        // Fixed text: see note [fixed outputs].
        std::puts("3!!!!!!!!!!!!!");
        return false;
      }
      cScanner->addDyckToken(low16(value));
    }
  }
  line.clear();
  return true;
}

// See note [no exception escapes]. The file is read with the C library:
// a stream's read errors (a directory, /proc/self/mem) would otherwise
// surface as exceptions or as a silently short table.
bool CQuorScanner::loadTableFile(std::string Path) {
  CQuorEngine& E = CQuorEngine::of(*this);
  try {
    std::FILE* in = std::fopen(Path.c_str(), "rb");
    std::string text;
    bool read = in != nullptr;
    bool tooLarge = false;
    if (read) {
      char chunk[65536];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (text.size() + n > kMaxTableBytes) {
          tooLarge = true;
          break;
        }
        text.append(chunk, n);
      }
      read = std::ferror(in) == 0;
      std::fclose(in);
    }
    if (tooLarge) {
      std::fprintf(stderr, "couldn't load '%s': larger than %zu bytes\n", Path.c_str(),
                   kMaxTableBytes);
      return false;
    }
    if (!read) {
      std::fprintf(stderr, "couldn't open '%s'\n", Path.c_str());
      return false;
    }
    return E.loadTableText(text.data(), text.size());
  } catch (...) {
    return CQuorEngine::outOfMemory();
  }
}

bool CQuorScanner::loadTableString(std::string Table) {
  CQuorEngine& E = CQuorEngine::of(*this);
  try {
    return E.loadTableText(Table.data(), Table.size());
  } catch (...) {
    return CQuorEngine::outOfMemory();
  }
}

bool CQuorEngine::outOfMemory() {
  std::fputs("couldn't load table: out of memory\n", stderr);
  return false;
}

namespace {

// See note [numbered in 16 bits]: the first limit the tree passes after a
// line, or null.
const char* passedLimit(const std::vector<CQuorScanner>& groups, size_t tokens,
                        const std::map<short, short>& switches, size_t dycks) {
  const size_t kMax = 32767;
  if (groups.size() > kMax) return "groups";
  if (tokens > kMax) return "token names in one scanner";
  // Switch numbers are stored by a 16-bit token counter: a wrapped counter
  // shows as a negative key.
  if (!switches.empty() && switches.begin()->first < 0) return "Switch entries in one scanner";
  if (dycks > kMax) return "DyckToken entries in one scanner";
  return nullptr;
}

}  // namespace

// See note [what a table needs]: one of the comment lines the compiler
// writes for the runtime and the tools.
void CQuorEngine::readNeedsLine(const std::string& line) {
  if (line == "# alphabet: bytes")
    cAlphabet = SCN_ALPHABET_Bytes;
  else if (line == "# alphabet: utf8-bytes")
    cAlphabet = SCN_ALPHABET_Utf8;
  else if (line == "# alphabet: code-points" || line == "# alphabet: utf8")
    cAlphabet = SCN_ALPHABET_CodePoints;
  else if (line == "# lookahead: needed")
    cNeedsLookahead = true;
  else if (line == "# lookahead: not needed")
    cNeedsLookahead = false;
}

namespace {

// The highest edge bound of a scanner tree, or 0 for none.
long highestBound(const std::wstring& edges) {
  long top = 0;
  for (wchar_t c : edges) top = std::max(top, static_cast<long>(c));
  return top;
}

}  // namespace

// A byte table's edges end at 256; one that says it is over bytes but
// reaches above was written for code points, and scanned byte by byte it
// would never take those edges.
bool CQuorEngine::checkAlphabet() {
  long top = highestBound(S().EdgeC);
  for (const CQuorScanner& g : S().GrpScn) {
    top = std::max(top, highestBound(g.EdgeC));
    for (const CQuorScanner& d : g.dyckpat) top = std::max(top, highestBound(d.EdgeC));
  }
  for (const CQuorScanner& d : S().dyckpat) top = std::max(top, highestBound(d.EdgeC));
  if (cAlphabet < 0) {
    if (top > 256) cAlphabet = SCN_ALPHABET_CodePoints;
    return true;
  }
  if (cAlphabet == SCN_ALPHABET_CodePoints || top <= 256) return true;
  std::fprintf(stderr, "invalid table: its alphabet line says %s, but an edge covers code %ld\n",
               cAlphabet == SCN_ALPHABET_Utf8 ? "utf8-bytes" : "bytes", top);
  return false;
}

bool CQuorEngine::loadTableText(const char* text, size_t size) {
  // A scan goes on with the new tables right after its current token.
  rewindAhead();
  // See note [active group copy] in QuorGroups.cpp: the lines must fill the
  // groups' own tables, and the active ones must then stay what they were, as
  // for a derived class: the group gets its tables back and the active ones
  // become a copy of them, exchanged again at the next switch.
  settleParked();
  std::string line;
  CQuorScanner* cScanner = &S();
  std::string object;
  short tokidx = 0;
  bool ok = true;
  const char* end = text + size;
  long number = 0;
  for (const char* p = text; ok && p < end;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) break;  // a last line without its line feed is dropped
    line.assign(p, lf);
    ++number;
    if (!line.empty() && line[0] == '#') readNeedsLine(line);
    ok = S().loadTableLine(line, cScanner, object, tokidx);
    p = lf + 1;
    if (!ok) break;
    if (const char* what = passedLimit(S().GrpScn, cScanner->TokId.size(), cScanner->Switch,
                                       cScanner->dyckidx.size())) {
      std::fprintf(stderr, "invalid table: line %ld: more than 32767 %s\n", number, what);
      ok = false;
    }
  }
  // The lines may have moved sub-scanners that a running scan points to, and
  // grown tables whose byte rows were made before.
  if (S().cStream != nullptr || !S().dscanner.empty()) relinkDyck();
  dropRows();
  cDead.clear();  // the automata may have grown
  if (!ok) return false;

  bool complete =
      !S().GrpScn.empty() ||
      (!S().StaFin.empty() && !S().StaEdg.empty() && !S().EdgeS.empty() && !S().EdgeC.empty() &&
       !S().TokId.empty() && S().Flags.size() == S().TokId.size());
  if (!complete) return false;
  if (!validateTree()) return false;
  if (!checkAlphabet()) return false;
  if (!S().initPattern()) return false;
  // The byte rows of the fast walk, made once here rather than by the first
  // scan of every copy (see note [fast walk] in QuorEngine.cpp). A derived
  // class never takes the fast walk and needs none.
  if (&typeid(S()) == &typeid(CQuorScanner)) {
    const bool utf8 = cAlphabet == SCN_ALPHABET_Utf8;
    if (S().GrpScn.empty()) {
      buildRows(utf8);
      for (CQuorScanner& d : S().dyckpat) CQuorEngine::of(d).buildRows(utf8);
    } else {
      for (CQuorScanner& g : S().GrpScn) {
        CQuorEngine::of(g).buildRows(utf8);
        for (CQuorScanner& d : g.dyckpat) CQuorEngine::of(d).buildRows(utf8);
      }
    }
  }
  return true;
}

// ---- Validation, see note [validated at load]

namespace {

// Checks one automaton; where names the scanner in the tree ("" for the top).
bool validAutomaton(const std::string& where, const std::vector<long>& staEdg,
                    const std::vector<short>& staFin, const std::wstring& edgeC,
                    const std::vector<long>& edgeS) {
  if (edgeC.size() != edgeS.size()) {
    std::fprintf(stderr, "invalid table: %sEdgeC has %zu entries but EdgeS has %zu\n",
                 where.c_str(), edgeC.size(), edgeS.size());
    return false;
  }
  for (size_t s = 0; s < staEdg.size(); ++s) {
    if (staEdg[s] < 0 || static_cast<unsigned long>(staEdg[s]) > edgeC.size()) {
      std::fprintf(stderr, "invalid table: %sStaEdg[%zu] = %ld is outside EdgeC (%zu entries)\n",
                   where.c_str(), s, staEdg[s], edgeC.size());
      return false;
    }
  }
  for (size_t e = 0; e < edgeS.size(); ++e) {
    if (edgeS[e] <= 0) continue;  // no transition
    unsigned long target = static_cast<unsigned long>(edgeS[e]) - 1;
    if (target >= staEdg.size() || target >= staFin.size()) {
      std::fprintf(stderr,
                   "invalid table: %sEdgeS[%zu] = %ld targets state %lu, but StaEdg has %zu "
                   "and StaFin %zu entries\n",
                   where.c_str(), e, edgeS[e], target, staEdg.size(), staFin.size());
      return false;
    }
  }
  return true;
}

}  // namespace

// Only automata that a scan can walk are checked: the active table's (the
// top-level scanner's without groups, each group's with them) and the Dyck
// sub-scanners paired with their Dyck tokens. Anything else in a stored table
// is never read and loads as it is.
bool CQuorEngine::validateTree() const {
  auto walked = [](const CQuorScanner& s, const std::string& where) {
    if (!validAutomaton(where, s.StaEdg, s.StaFin, s.EdgeC, s.EdgeS)) return false;
    for (size_t i = 0; i < s.dyckidx.size(); ++i) {
      if (i >= s.dyckpat.size()) {
        std::fprintf(stderr, "invalid table: %sDyckToken[%zu] = %d has no Dyck scanner\n",
                     where.c_str(), i, s.dyckidx[i]);
        return false;
      }
      const CQuorScanner& d = s.dyckpat[i];
      if (d.StaEdg.empty() || d.StaFin.empty() || d.EdgeC.empty()) {
        std::fprintf(stderr, "invalid table: %sDyck scanner %zu (DyckToken %d) has no automaton\n",
                     where.c_str(), i, s.dyckidx[i]);
        return false;
      }
      if (!validAutomaton(where + "Dyck scanner " + std::to_string(i) + ": ", d.StaEdg, d.StaFin,
                          d.EdgeC, d.EdgeS))
        return false;
    }
    return true;
  };
  if (S().GrpScn.empty()) return walked(S(), std::string());
  for (size_t g = 0; g < S().GrpScn.size(); ++g) {
    // A flag without a token name shows flags written out of step with the
    // names, which would give tokens the wrong ones. A group may have fewer
    // flags than names (the rest read as none), as a table written by hand
    // may leave them out.
    const CQuorScanner& grp = S().GrpScn[g];
    if (grp.Flags.size() > grp.TokId.size()) {
      std::fprintf(stderr,
                   "invalid table: group %zu: Flags has %zu entries but there are %zu token "
                   "names\n",
                   g, grp.Flags.size(), grp.TokId.size());
      return false;
    }
    if (!walked(grp, "group " + std::to_string(g) + ": ")) return false;
  }
  return true;
}

}  // namespace quor
