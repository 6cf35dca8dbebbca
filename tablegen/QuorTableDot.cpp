// --dot: draws the automaton of one scanner of a table as Graphviz DOT.
//
// Each state's edges are read the way the runtime searches them (see note
// [edge lists] in QuorTableCheck.cpp): edge i of a list covers the characters
// from its bound up to just below the lowest bound before it, so an edge that
// a rising list hides is drawn as covering nothing. Edges to the same target
// merge into one arrow labelled with its ranges in rising order; the output
// depends on the table only, so the same table always gives the same text.

#include <quor/QuorScanner.h>
#include <quor/QuorTableTools.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "QuorTableModel.h"

namespace quor {
namespace tabletools {

std::string showCharacter(long c, const char* quoteAlso) {
  char buf[24];
  switch (c) {
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\\':
      return "\\\\";
    default:
      break;
  }
  if (c > ' ' && c < 127) {
    if (std::strchr(quoteAlso, static_cast<int>(c)) != nullptr)
      return std::string("\\") + static_cast<char>(c);
    return std::string(1, static_cast<char>(c));
  }
  if (c >= 0 && c <= 0xFF)
    std::snprintf(buf, sizeof buf, "\\x%02lX", c);
  else
    std::snprintf(buf, sizeof buf, "\\u{%lX}", c);
  return buf;
}

std::string showText(const std::string& text, const char* quoteAlso) {
  std::string out;
  for (char c : text)
    out += c == ' ' ? " " : showCharacter(static_cast<unsigned char>(c), quoteAlso);
  return out;
}

bool pickGroupScanner(const TableModel& model, int group, size_t& index, std::string& error) {
  const std::vector<size_t>& groups = model.scanners[0].groups;
  if (groups.empty()) {
    if (group == -1 || group == 0) {
      index = 0;
      return true;
    }
    error = "the table has no groups, so there is no group " + std::to_string(group);
    return false;
  }
  if (group == -1) group = 0;
  if (group < 0 || static_cast<size_t>(group) >= groups.size()) {
    error = "the table has " + std::to_string(groups.size()) + " groups (0 to " +
            std::to_string(groups.size() - 1) + "), so there is no group " + std::to_string(group);
    return false;
  }
  index = groups[static_cast<size_t>(group)];
  return true;
}

namespace {

// A DOT string: quotes and backslashes escaped, a line feed as DOT's line
// break.
std::string dotString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Range lo..hi as a label part; '-' and ',' are escaped because they separate.
std::string showRange(long lo, long hi) {
  std::string a = showCharacter(lo, "-,");
  if (hi == lo) return a;
  return a + "-" + showCharacter(hi, "-,");
}

// The arrows of one edge list: target and label, by target.
struct ListArrows {
  std::vector<std::pair<long, std::string>> arrows;
  bool runsOn = false;  // no covering edge before the next list
};

// Reads the list from edge k as the runtime searches it; a list without a
// covering edge is read up to the next list only (--check warns of it).
ListArrows readList(const TableScanner& s, size_t k, size_t nEdges, size_t nStates,
                    const std::vector<char>& listStart) {
  ListArrows result;
  std::map<long, std::vector<std::pair<long, long>>> ranges;
  long below = LONG_MAX;  // lowest bound seen so far in this search
  for (size_t e = k; e < nEdges; ++e) {
    if (e > k && listStart[e]) {
      result.runsOn = true;
      break;
    }
    long lo = std::max(1L, s.edgeC.value[e]);
    long v = s.edgeS.value[e];
    if (lo < below) {
      long hi = below != LONG_MAX ? below - 1 : lo <= 0xFF ? 0xFF : 0x10FFFF;
      if (v > 0 && static_cast<size_t>(v) <= nStates) ranges[v - 1].emplace_back(lo, hi);
      below = lo;
    }
    if (s.edgeC.value[e] <= 1) break;
  }
  for (auto& target : ranges) {
    std::vector<std::pair<long, long>>& r = target.second;
    std::sort(r.begin(), r.end());
    std::string label;
    for (size_t i = 0; i < r.size(); ++i) {
      // Touching ranges of one target read better as one.
      long lo = r[i].first, hi = r[i].second;
      while (i + 1 < r.size() && r[i + 1].first == hi + 1) hi = r[++i].second;
      if (!label.empty()) label += ",";
      label += showRange(lo, hi);
    }
    result.arrows.emplace_back(target.first, label);
  }
  return result;
}

void draw(const TableScanner& s, std::ostream& out) {
  const size_t nStates = std::min(s.staEdg.size(), s.staFin.size());
  const size_t nEdges = std::min(s.edgeC.size(), s.edgeS.size());
  std::vector<char> listStart(nEdges + 1, 0);
  for (size_t st = 0; st < s.staEdg.size(); ++st) {
    long k = s.staEdg.value[st];
    if (k >= 0 && static_cast<size_t>(k) <= nEdges) listStart[static_cast<size_t>(k)] = 1;
  }

  out << "digraph " << dotString(s.name.empty() ? "scanner" : showText(s.name, "")) << " {\n"
      << "  rankdir=LR;\n"
      << "  node [shape=circle];\n"
      << "  start [shape=point];\n";
  if (nStates > 0) out << "  start -> 0;\n";
  for (size_t st = 0; st < nStates; ++st) {
    long t = s.staFin.value[st];
    out << "  " << st;
    if (t > 0) {
      std::string name = static_cast<size_t>(t) < s.tokens.size() ? s.tokens[static_cast<size_t>(t)]
                                                                  : "token " + std::to_string(t);
      name = name.substr(0, name.find(SCN_SEP_TOK_ID_PATTERN));
      out << " [shape=doublecircle, label="
          << dotString(std::to_string(st) + "\n" + showText(name, "")) << "]";
    }
    out << ";\n";
  }

  // States that share a list share its arrows: each list is read once.
  std::map<long, ListArrows> lists;
  for (size_t st = 0; st < nStates; ++st) {
    long k = s.staEdg.value[st];
    if (k < 0 || static_cast<size_t>(k) >= nEdges) continue;
    auto found = lists.find(k);
    if (found == lists.end())
      found =
          lists.emplace(k, readList(s, static_cast<size_t>(k), nEdges, nStates, listStart)).first;
    for (const auto& arrow : found->second.arrows)
      out << "  " << st << " -> " << arrow.first << " [label=" << dotString(arrow.second) << "];\n";
    if (found->second.runsOn)
      out << "  " << st << " [color=red, xlabel=" << dotString("no covering edge") << "];\n";
  }
  out << "}\n";
}

}  // namespace
}  // namespace tabletools

bool dotTable(const std::string& tableText, int group, std::ostream& out, std::string& error) {
  try {
    // Only what the runtime accepts is drawn; --check says why a table fails.
    CQuorScanner runtime(false);
    if (!runtime.loadTableString(tableText)) {
      error = "the runtime does not load the table (QuorTableGen --check names the reason)";
      return false;
    }
    tabletools::TableModel model;
    tabletools::readTableModel(tableText, model);
    size_t index = 0;
    if (!tabletools::pickGroupScanner(model, group, index, error)) return false;
    tabletools::draw(model.scanners[index], out);
    if (!out) {
      error = "cannot write the DOT output";
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory while drawing the table";
  } catch (const std::exception& e) {
    error = std::string("cannot draw the table: ") + e.what();
  }
  return false;
}

}  // namespace quor
