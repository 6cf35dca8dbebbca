// Loading a scanner table from text: the line forms, the sections that take
// numbers, the completeness check, and the check that the automaton of every
// scanner in the tree stays inside its arrays.
//
// Note [validated at load]: after the lines are applied, validateTree()
// rejects any automaton whose StaEdg entry or EdgeS target points outside
// its arrays, and any Dyck token that has no usable sub-scanner. The walks
// still bound-check (tables can also be built in code), but a loaded table
// never relies on those checks to be meaningful.

#include <quor/QuorScanner.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quor {

namespace {

// White space of the C locale, whatever locale the application has set.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

short low16(long v) { return static_cast<short>(static_cast<unsigned short>(v & 0xFFFF)); }

}  // namespace

bool CQuorScanner::loadTableLine(std::string& line, CQuorScanner*& cScanner, std::string& object,
                                 short& tokidx) {
  if (line.empty() || line[0] == '#') {
    line.clear();
    return true;
  }
  // Text taken from or searched in a line ends at a zero byte.
  const char* text = line.c_str();
  if (const char* name = std::strstr(text, "Name=")) {
    cScanner->setLanguage(std::string(name + 5));
  } else if (line == "Group") {
    addGroupScanner();
    cScanner = currentGroupScanner();
    if (cScanner == nullptr) {
      std::puts("1!!!!!!!!!!!!!");
      return false;
    }
  } else if (line == "Dyck") {
    cScanner->addDyckScanner();
    cScanner = currentDyckScanner();
    if (cScanner == nullptr) {
      std::puts("2!!!!!!!!!!!!!");
      return false;
    }
  } else if (line == "Language") {
    cScanner = this;
  } else if (line[0] != '-' && !isDigit(line[0]) && !isBlank(line[0])) {
    object = line;
    tokidx = 0;
  } else if (isBlank(line[0])) {
    cScanner->addToken(std::string(text + 1));
  } else {
    long value = std::strtol(text, nullptr, 10);
    if (object == "StaEdg") {
      cScanner->addFirstEdge(value);
    } else if (object == "StaFin") {
      cScanner->addFinalState(low16(value));
    } else if (object == "EdgeC") {
      cScanner->addEdgeChar(static_cast<wchar_t>(static_cast<int>(value & 0xFFFFFFFF)));
    } else if (object == "EdgeS") {
      cScanner->addEdgeState(value);
    } else if (object == "Flags") {
      cScanner->addTokenFlags(static_cast<unsigned char>(value & 0xFF));
    } else if (object == "Switch") {
      cScanner->addSwitchToken(tokidx, low16(value));
      tokidx = static_cast<short>(static_cast<unsigned short>(tokidx + 1));
    } else if (object == "DyckToken") {
      cScanner = currentGroupScanner();
      if (cScanner == nullptr) {
        std::puts("3!!!!!!!!!!!!!");
        return false;
      }
      cScanner->addDyckToken(low16(value));
    }
  }
  line.clear();
  return true;
}

bool CQuorScanner::loadTableFile(std::string Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "couldn't open '%s'\n", Path.c_str());
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return loadTableText(text.data(), text.size());
}

bool CQuorScanner::loadTableString(std::string Table) {
  return loadTableText(Table.data(), Table.size());
}

bool CQuorScanner::loadTableText(const char* text, size_t size) {
  std::string line;
  CQuorScanner* cScanner = this;
  std::string object;
  short tokidx = 0;
  bool ok = true;
  const char* end = text + size;
  for (const char* p = text; ok && p < end;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) break;  // a last line without its line feed is dropped
    line.assign(p, lf);
    ok = loadTableLine(line, cScanner, object, tokidx);
    p = lf + 1;
  }
  // The lines may have moved sub-scanners that a running scan points to.
  if (cStream != nullptr || !dscanner.empty()) relinkDyck();
  if (!ok) return false;

  bool complete = !GrpScn.empty() ||
                  (!StaFin.empty() && !StaEdg.empty() && !EdgeS.empty() && !EdgeC.empty() &&
                   !TokId.empty() && Flags.size() == TokId.size());
  if (!complete) return false;
  if (!validateTree()) return false;
  return initPattern();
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

bool CQuorScanner::validateTree() const {
  struct Walk {
    // serving: this scanner's Dyck lists are the ones scanned (no groups above
    // it and none in it, or a group scanner).
    static bool visit(const CQuorScanner& s, const std::string& where, bool serving) {
      if (!validAutomaton(where, s.StaEdg, s.StaFin, s.EdgeC, s.EdgeS)) return false;
      if (serving) {
        for (size_t i = 0; i < s.dyckidx.size(); ++i) {
          if (i >= s.dyckpat.size()) {
            std::fprintf(stderr, "invalid table: %sDyckToken[%zu] = %d has no Dyck scanner\n",
                         where.c_str(), i, s.dyckidx[i]);
            return false;
          }
          const CQuorScanner& d = s.dyckpat[i];
          if (d.StaEdg.empty() || d.StaFin.empty() || d.EdgeC.empty()) {
            std::fprintf(stderr,
                         "invalid table: %sDyck scanner %zu (DyckToken %d) has no automaton\n",
                         where.c_str(), i, s.dyckidx[i]);
            return false;
          }
        }
      }
      for (size_t g = 0; g < s.GrpScn.size(); ++g)
        if (!visit(s.GrpScn[g], where + "group " + std::to_string(g) + ": ", true)) return false;
      for (size_t d = 0; d < s.dyckpat.size(); ++d)
        if (!visit(s.dyckpat[d], where + "Dyck scanner " + std::to_string(d) + ": ", false))
          return false;
      return true;
    }
  };
  return Walk::visit(*this, std::string(), GrpScn.empty());
}

}  // namespace quor
