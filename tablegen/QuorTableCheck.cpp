// --check: the tools' own reading of a table text (with line numbers), and the
// checks that list what is wrong or suspicious in it.
//
// Note [edge lists]: the runtime searches a state's edges from its first edge
// for the first bound not above the character, and does not stop at the next
// state's edges. A state's own list therefore runs from its StaEdg entry to the
// next state's first edge, must fall strictly (a bound not below an earlier
// one is never taken) and must end with a covering edge (bound 1 or less);
// without one, low characters run on into the next list's edges.
//
// Every check here is linear in the table, or n log n where it sorts, so a
// hostile table of any size is checked in time proportional to its size.

#include <quor/QuorScanner.h>
#include <quor/QuorTableTools.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "QuorTableText.h"
#include "QuorTableModel.h"

namespace quor {
namespace tabletools {

namespace {

// Header lines under which number() stores values. Its chain of branches must match this list: a
// name listed here without a branch there would have its numbers dropped, and closeSection() would
// say nothing, since it takes a listed section as stored.
const char* const kSections[] = {"StaEdg", "StaFin", "EdgeC",    "EdgeS",
                                 "Flags",  "Switch", "DyckToken"};
// Words a misspelled header may have meant: the sections and the line forms.
const char* const kWords[] = {"StaEdg", "StaFin",    "EdgeC", "EdgeS", "Flags",
                              "Switch", "DyckToken", "Group", "Dyck",  "Language"};

// The whole line must match, case included, so "staedg" and "StaEdg" followed by a carriage return
// are both not sections.
bool isSection(const std::string& s) {
  for (const char* k : kSections)
    if (s == k) return true;
  return false;
}

// ASCII letters only, so the result depends neither on the locale nor on the sign of char.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edit distance ignoring case; a is cut to 32 characters, so a long line costs
// no more than a short one.
size_t distance(const std::string& a, const char* b) {
  // One row of the edit table is enough: before row i is filled, row[j] holds the distance between
  // the first i - 1 characters of a and the first j of b.
  const size_t n = std::min<size_t>(a.size(), 32), m = std::strlen(b);
  std::vector<size_t> row(m + 1);
  for (size_t j = 0; j <= m; ++j) row[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    // diag keeps the previous row's value at j - 1, which the inner loop has overwritten by the
    // time it is needed; up saves the next one before row[j] changes.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      size_t up = row[j];
      size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  // Each character cut off counts as one deletion, so a 100-character line is at least 68 away
  // from any word and is never taken for a misspelling.
  return row[m] + (a.size() - n);
}

// The known word a header was most likely meant to be, or "" for none.
std::string nearestWord(const std::string& header) {
  std::string trimmed = header;
  while (!trimmed.empty() && isBlank(trimmed.back())) trimmed.pop_back();
  // A name line has free text after the "=", so only its first five characters are compared.
  // "name=English" gets here as a header because apply() looks for "Name=" with its case; ignoring
  // case, its distance is 0.
  if (trimmed.size() >= 5 && distance(trimmed.substr(0, 5), "Name=") <= 1) return "Name=";
  std::string best;
  size_t bestDistance = 3;  // at most two edits away
  for (const char* word : kWords) {
    size_t d = distance(trimmed, word);
    // Strictly less, so on a tie the word listed first in kWords wins: "EdgeX" is one edit from
    // both "EdgeC" and "EdgeS" and gives "EdgeC".
    if (d < bestDistance) {
      bestDistance = d;
      best = word;
    }
  }
  return best;
}

// The text is cut before it is escaped, so the limit of 40 counts characters of the table, not of
// the report.
std::string quoted(const std::string& s) {
  if (s.size() > 40) return "'" + showText(s.substr(0, 40), "'") + "...'";
  return "'" + showText(s, "'") + "'";
}

// The reader: the loader's state plus what it needs to report dropped lines.
class Reader {
 public:
  explicit Reader(TableModel& model) : m(model) {
    // Scanner 0 is the top level and exists from the start, so target, currentGroup() and the
    // checks can index it even for an empty text.
    m.scanners.assign(1, TableScanner());
    m.scanners[0].label = "the table";
  }

  void run(const std::string& text) {
    size_t p = 0;
    long at = 0;
    // Once apply() sets loadStopped, the rest of the text is not read, so findings about later
    // lines are not made.
    while (p < text.size() && !m.loadStopped) {
      size_t lf = text.find('\n', p);
      ++at;
      if (lf == std::string::npos) {
        lastLineWithoutFeed(text.substr(p), at);
        break;
      }
      std::string line = text.substr(p, lf - p);
      p = lf + 1;
      // The carriage return is counted but stays in the line, so apply() compares headers with it
      // still attached. The count rises before apply() runs, which lets closeSection() know of the
      // line end when that header is closed.
      if (!line.empty() && line.back() == '\r' && crLines++ == 0) firstCr = at;
      apply(line, at);
    }
    // A section is otherwise closed only by the next header, so the last one has to be closed here
    // or its dropped numbers would go unreported.
    closeSection();
    if (crLines > 0)
      note(firstCr, true,
           "line ends with a carriage return (CR LF line ends, " + std::to_string(crLines) +
               " lines): headers such as 'StaEdg' and 'Group' then carry the carriage return "
               "and no longer match; save the table with LF line ends");
    // Labels are built last because a "Name=" line may come anywhere after the line that opened
    // its scanner.
    nameScanners();
  }

 private:
  TableModel& m;
  // Index in m.scanners of the scanner that lines now fill. It is an index, not a pointer, because
  // adding a scanner can move the vector's elements.
  size_t target = 0;
  // The current header line exactly as written, empty before the first one. Group, Dyck and
  // Language lines change target but leave this as it is, so numbers after them still belong to
  // the same section, now in another scanner.
  std::string object;
  long objectLine = 0;
  // Token index of the next Switch number; set back to 0 by a header line only.
  long tokidx = 0;
  long dropped = 0;  // numbers dropped under the current header
  long firstDropped = 0;
  long crLines = 0, firstCr = 0;

  void note(long line, bool error, std::string text) {
    m.findings.push_back(Finding{line, error, std::move(text)});
  }

  // Appends a scanner and returns its index; the caller still has to enter it in its parent's
  // list. The position is therefore the parent's list size before that entry: the first group gets
  // 0. References and pointers into m.scanners taken before the call may no longer hold.
  size_t addScanner(long at, bool dyck) {
    m.scanners.emplace_back();
    m.scanners.back().start = at;
    TableScanner& s = m.scanners.back();
    s.isDyck = dyck;
    s.parent = dyck ? target : 0;
    s.position = dyck ? m.scanners[target].dycks.size() : m.scanners[0].groups.size();
    return m.scanners.size() - 1;
  }

  // currentGroupScanner() of the scanner being loaded.
  size_t currentGroup() const {
    // The last group opened, whatever target is now, or the top level when the table has no
    // groups.
    return m.scanners[0].groups.empty() ? 0 : m.scanners[0].groups.back();
  }

  // Rest is never empty here, since run() calls this only with text left over. A leftover of
  // blanks or a comment loses nothing and gives a warning; anything else is content that is
  // ignored, so it is an error.
  void lastLineWithoutFeed(const std::string& rest, long at) {
    bool matters = false;
    for (char c : rest) matters = matters || !isBlank(c);
    matters = matters && rest[0] != '#';
    note(at, matters,
         matters ? "last line " + quoted(rest) + " has no line feed, so it is ignored"
                 : "the text does not end with a line feed");
  }

  // Reports the header that ends here if the runtime drops what it held.
  void closeSection() {
    // Numbers before the first header belong to no section and give only a warning, placed at the
    // first of them.
    if (object.empty()) {
      if (dropped > 0)
        note(firstDropped, false,
             std::to_string(dropped) + " number line(s) before any section header are dropped");
    } else if (!isSection(object)) {
      std::string stripped = object;
      if (stripped.back() == '\r') stripped.pop_back();
      // A known word spoilt only by CR LF is covered by the line-end finding.
      if (crLines == 0 || (!isSection(stripped) && stripped != "Group" && stripped != "Dyck" &&
                           stripped != "Language")) {
        // The raw header is passed on, as nearestWord() trims blanks itself. With no dropped
        // numbers and no near word, the line may be a harmless stray text, so it is reported as a
        // warning instead of an error.
        std::string word = nearestWord(object);
        std::string text = "unknown section " + quoted(object);
        if (!word.empty()) text += " (did you mean '" + word + "'?)";
        if (dropped > 0) text += ": its " + std::to_string(dropped) + " number(s) are dropped";
        note(objectLine, dropped > 0 || !word.empty(), text);
      }
    }
    // The count belongs to one header; left standing, it would be reported again under the next
    // one.
    dropped = 0;
  }

  // The order of the tests decides what a line is. "Name=" is looked for first and anywhere in the
  // line, so even a line that starts with a blank sets the name if it contains it. After that come
  // the three scanner lines, then headers, token names and numbers.
  void apply(const std::string& line, long at) {
    if (line.empty() || line[0] == '#') return;
    const char* text = line.c_str();
    // Valid only until addScanner() runs; the Group and Dyck branches therefore go back to
    // m.scanners by index.
    TableScanner* s = &m.scanners[target];
    if (const char* name = std::strstr(text, "Name=")) {
      s->name = name + 5;
    } else if (line == "Group") {
      size_t g = addScanner(at, false);
      m.scanners[0].groups.push_back(g);
      target = g;
    } else if (line == "Dyck") {
      size_t d = addScanner(at, true);
      // The new scanner is entered under target, but loading goes on in the last Dyck scanner of
      // the current group. The two agree for "Group" then "Dyck". A second "Dyck" straight after,
      // without "Language", is entered under the first Dyck scanner, and target returns to that
      // first one; dyck() later warns of the nested scanner.
      m.scanners[target].dycks.push_back(d);
      const TableScanner& cg = m.scanners[currentGroup()];
      if (cg.dycks.empty()) {
        note(at, true,
             "'Dyck' after 'Language' in a table with groups: the current group has no Dyck "
             "scanner to fill, and the runtime stops loading here");
        m.loadStopped = true;
        return;
      }
      target = cg.dycks.back();
    } else if (line == "Language") {
      target = 0;
    } else if (line[0] != '-' && !isDigit(line[0]) && !isBlank(line[0])) {
      // Must come before object and objectLine are replaced, because the report is about the
      // section that ends here.
      closeSection();
      object = line;
      objectLine = at;
      tokidx = 0;
    } else if (isBlank(line[0])) {
      // Only the first blank is removed; further blanks stay part of the token name. The line is
      // stored beside it, so tokens and tokenLines keep the same length.
      s->tokens.push_back(text + 1);
      s->tokenLines.push_back(at);
    } else {
      number(line, at);
    }
  }

  // Reads the number as strtol does and reports what is odd about it, then stores it under the
  // current header, cut to the width of its section. Bad input is reported but still stored, so
  // the later values of a column keep their places.
  void number(const std::string& line, long at) {
    const char* text = line.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be blamed on this line.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    bool range = errno == ERANGE;
    size_t used = static_cast<size_t>(end - text);
    if (used == 0 || (used == 1 && line[0] == '-')) {
      note(at, true, "number line " + quoted(line) + " has no digits; it is read as 0");
    } else {
      size_t junk = used;
      while (junk < line.size() && isBlank(line[junk])) ++junk;
      if (junk < line.size())
        note(at, true,
             "number " + quoted(line) + " has trailing characters; it is read as " +
                 std::to_string(value));
    }
    if (range) note(at, true, "number " + quoted(line) + " is out of range");

    // The scanner is looked up for each number, since Group, Dyck, Language and DyckToken lines
    // may have changed target under the same header.
    TableScanner& s = m.scanners[target];
    auto put = [&](Column& column, long v) {
      // Keeps the line of the first header that gave this column a value; 0 means none has. Later
      // headers of the same name do not replace it.
      if (column.header == 0) column.header = objectLine;
      column.add(v, at);
    };
    // Tests the value as read, before the cut, so it has to be called with the full value. For
    // Flags, 300 is reported and then stored as 300 & 0xFF = 44.
    auto fits = [&](long lo, long hi, const char* what) {
      if (value < lo || value > hi)
        note(at, true,
             std::string(what) + " value " + std::to_string(value) + " does not fit; it is cut");
    };
    if (object == "StaEdg") {
      put(s.staEdg, value);
    } else if (object == "StaFin") {
      fits(SHRT_MIN, SHRT_MAX, "StaFin");
      put(s.staFin, low16(value));
    } else if (object == "EdgeC") {
      fits(INT_MIN, INT_MAX, "EdgeC");
      // Keeps the low 32 bits: where long has 64 bits, 4294967297 is stored as 1.
      put(s.edgeC, static_cast<int>(static_cast<unsigned int>(value & 0xFFFFFFFF)));
    } else if (object == "EdgeS") {
      put(s.edgeS, value);
    } else if (object == "Flags") {
      fits(0, 255, "Flags");
      put(s.flags, value & 0xFF);
    } else if (object == "Switch") {
      fits(SHRT_MIN, SHRT_MAX, "Switch");
      if (s.switchHeader == 0) s.switchHeader = objectLine;
      // tokidx is narrowed after each number, so it can turn negative in a very long section; such
      // entries have no place in the vectors and are skipped.
      if (tokidx >= 0) {
        size_t t = static_cast<size_t>(tokidx);
        if (s.switchTarget.size() <= t) {
          s.switchTarget.resize(t + 1, -2);
          s.switchLine.resize(t + 1, 0);
        }
        // Entries are set by index, so a second Switch header for the same scanner, which restarts
        // tokidx at 0, overwrites the earlier ones.
        s.switchTarget[t] = low16(value);
        s.switchLine[t] = at;
      }
      tokidx = low16(tokidx + 1);
    } else if (object == "DyckToken") {
      // This lasts beyond the number: lines after it fill the group too, even if a Dyck scanner
      // was being filled before. From here on s may name another scanner than target, hence the
      // new lookup below.
      target = currentGroup();
      fits(SHRT_MIN, SHRT_MAX, "DyckToken");
      put(m.scanners[target].dyckTokens, low16(value));
    } else {
      if (dropped++ == 0) firstDropped = at;
    }
  }

  void nameScanners() {
    TableScanner& top = m.scanners[0];
    for (size_t g = 0; g < top.groups.size(); ++g) {
      TableScanner& s = m.scanners[top.groups[g]];
      s.label = "group " + std::to_string(g) + (s.name.empty() ? "" : " (" + s.name + ")");
    }
    // Dyck scanners come after their parents, so the parents are named first.
    for (size_t i = 1; i < m.scanners.size(); ++i) {
      // addScanner() appends, so a parent's index is below its child's and one pass in index order
      // finds each parent's label ready.
      TableScanner& s = m.scanners[i];
      if (!s.isDyck) continue;
      s.label = "Dyck scanner " + std::to_string(s.position) +
                (s.name.empty() ? "" : " (" + s.name + ")") + " of " + m.scanners[s.parent].label;
    }
  }
};

// A list of state numbers as "3, 5-9, 12", cut after a few runs.
std::string stateList(const std::vector<long>& states) {
  // Needs the states in ascending order without duplicates, as walk() collects them; only then do
  // neighbours in the vector form runs.
  std::string out;
  size_t runs = 0;
  for (size_t i = 0; i < states.size();) {
    size_t j = i;
    while (j + 1 < states.size() && states[j + 1] == states[j] + 1) ++j;
    // The ninth run ends the list, and the number given is that of all states, not of those left
    // out.
    if (++runs > 8) return out + ", ... (" + std::to_string(states.size()) + " in all)";
    if (!out.empty()) out += ", ";
    out += std::to_string(states[i]);
    if (j > i) out += "-" + std::to_string(states[j]);
    i = j + 1;
  }
  return out;
}

// Findings of one kind for one scanner, cut after a few so that a broken table
// of any size gives a report a reader can use.
class Limited {
 public:
  // The vector must outlive this object, because the destructor still appends to it. The closing
  // line therefore appears only when the object's scope ends.
  Limited(std::vector<Finding>& out, bool error) : f(out), err(error) {}
  ~Limited() {
    if (count > kShown)
      f.push_back(Finding{firstHidden, err,
                          "... and " + std::to_string(count - kShown) + " more like the above"});
  }
  // With 13 calls, ten findings are stored as given, the eleventh only sets firstHidden, and the
  // destructor adds "... and 3 more" at that line, so sorting by line puts it where the hidden
  // ones begin.
  void add(long line, std::string text) {
    if (++count <= kShown)
      f.push_back(Finding{line, err, std::move(text)});
    else if (count == kShown + 1)
      firstHidden = line;
  }

 private:
  static const size_t kShown = 10;
  std::vector<Finding>& f;
  bool err;
  size_t count = 0;
  long firstHidden = 0;
};

// States reachable from state 0 when an EdgeS value v > 0 leads to v - offset.
// Each edge is looked at once: a search that meets an edge already seen would
// go on exactly as the earlier one did (see note [edge lists]).
std::vector<char> reachable(const TableScanner& s, long offset) {
  // The caller must have checked the table first: StaEdg values lie in 0 to nEdges and EdgeS is as
  // long as EdgeC, since both are used as indexes below without a test.
  const size_t nStates = s.staEdg.size(), nEdges = s.edgeC.size();
  std::vector<char> seen(nStates, 0), edgeSeen(nEdges, 0);
  std::vector<size_t> work;
  if (nStates > 0) {
    seen[0] = 1;
    work.push_back(0);
  }
  while (!work.empty()) {
    size_t st = work.back();
    work.pop_back();
    // A first edge equal to nEdges is an empty list, and the loop does not start. The search goes
    // on past the next state's first edge, as the runtime's does, until a covering edge ends it.
    for (size_t e = static_cast<size_t>(s.staEdg.value[st]); e < nEdges && !edgeSeen[e]; ++e) {
      edgeSeen[e] = 1;
      long v = s.edgeS.value[e];
      // With offset 1, a value of 2 leads to state 1; with offset 0, to state 2. A 0 is skipped in
      // both readings, which loses nothing with offset 0, since state 0 is marked from the start.
      // Marking a state before it is pushed puts it on the work list at most once.
      if (v > 0 && v - offset >= 0 && static_cast<size_t>(v - offset) < nStates &&
          !seen[static_cast<size_t>(v - offset)]) {
        seen[static_cast<size_t>(v - offset)] = 1;
        work.push_back(static_cast<size_t>(v - offset));
      }
      if (s.edgeC.value[e] <= 1) break;
    }
  }
  return seen;
}

// Appends findings in the order of the checks; checkText() sorts them by line afterwards. The
// model is only read, so the checks of one scanner do not affect those of another.
class Checker {
 public:
  Checker(const TableModel& model, std::vector<Finding>& out) : m(model), f(out) {}

  void run() {
    const TableScanner& top = m.scanners[0];
    const size_t nGroups = top.groups.size();
    // Without groups the top level itself delivers tokens. With groups it only holds them, and
    // whatever else it has is reported as unused instead of being checked.
    if (nGroups == 0) {
      serving(top, 0);
    } else {
      unusedTop(top);
      for (size_t g : top.groups) serving(m.scanners[g], nGroups);
    }
  }

 private:
  const TableModel& m;
  std::vector<Finding>& f;

  void error(long line, const TableScanner& s, const std::string& text) {
    f.push_back(Finding{line, true, s.label + ": " + text});
  }
  void warning(long line, const TableScanner& s, const std::string& text) {
    f.push_back(Finding{line, false, s.label + ": " + text});
  }

  void unusedTop(const TableScanner& top) {
    if (!top.tokens.empty() || top.staEdg.size() > 0 || top.edgeC.size() > 0 ||
        top.dyckTokens.size() > 0)
      warning(top.tokenLines.empty() ? top.staEdg.header : top.tokenLines[0], top,
              "tokens, automaton or Dyck tokens before the first 'Group' are not used in a table "
              "with groups");
  }

  // A scanner whose tokens are delivered: the top-level one of a table without
  // groups, or a group.
  void serving(const TableScanner& s, size_t nGroups) {
    if (s.tokens.empty()) error(s.start, s, "no token names (lines starting with a blank)");
    if (s.flags.size() != s.tokens.size())
      error(s.flags.header ? s.flags.header : s.start, s,
            "Flags has " + std::to_string(s.flags.size()) + " values but there are " +
                std::to_string(s.tokens.size()) + " token names");
    automaton(s);
    switches(s, nGroups);
    dyckLists(s);
  }

  void switches(const TableScanner& s, size_t nGroups) {
    if (s.switchHeader == 0) return;
    // Zero groups is the mark of a table without groups, for which target groups cannot be
    // checked.
    if (nGroups == 0) {
      warning(s.switchHeader, s, "Switch is not used in a table without groups");
      return;
    }
    Limited bad(f, true);
    for (size_t t = 0; t < s.switchTarget.size(); ++t) {
      long g = s.switchTarget[t];
      if (g == -2 && s.switchLine[t] == 0) continue;
      bool stack = t < s.flags.size() && (s.flags.value[t] & SCN_FLG_GroupStack) != 0;
      // With 2 groups, target 2 is always an error and -1 never is; -2 is one only when the token
      // carries the group stack flag. A token beyond the end of Flags counts as having no flag.
      if (g >= static_cast<long>(nGroups) || (stack && g < -1))
        bad.add(s.switchLine[t], s.label + ": token " + std::to_string(t) + " switches to group " +
                                     std::to_string(g) + ", which does not exist (" +
                                     std::to_string(nGroups) + " groups); the scan stops there");
    }
    if (s.switchTarget.size() > s.tokens.size())
      warning(s.switchLine[s.tokens.size()], s,
              "Switch has " + std::to_string(s.switchTarget.size()) + " entries but there are " +
                  std::to_string(s.tokens.size()) + " token names");
  }

  // The i-th DyckToken belongs to the i-th Dyck scanner, so the two lists are compared by
  // position. Token 0 is refused as well as numbers without a name, and one entry can give both
  // errors. A Dyck scanner without a DyckToken is still checked in full.
  void dyckLists(const TableScanner& s) {
    for (size_t i = 0; i < s.dyckTokens.size(); ++i) {
      long t = s.dyckTokens.value[i];
      if (i >= s.dycks.size())
        error(s.dyckTokens.line[i], s,
              "DyckToken " + std::to_string(t) + " has no Dyck scanner (a 'Dyck' line)");
      if (t <= 0 || static_cast<size_t>(t) >= s.tokens.size())
        error(s.dyckTokens.line[i], s, "DyckToken " + std::to_string(t) + " names no token");
    }
    for (size_t i = 0; i < s.dycks.size(); ++i) {
      const TableScanner& d = m.scanners[s.dycks[i]];
      if (i >= s.dyckTokens.size()) warning(d.start, d, "serves no DyckToken, so it is never used");
      dyck(d);
    }
  }

  // Flags and Switch of a Dyck scanner are not looked at, and a nested Dyck scanner is only
  // reported, not checked itself.
  void dyck(const TableScanner& d) {
    if (d.tokens.size() < 3)
      error(d.start, d,
            "has " + std::to_string(d.tokens.size()) +
                " token names; a Dyck scanner needs at least 3 (other, opening, closing)");
    if (!d.dycks.empty())
      warning(m.scanners[d.dycks[0]].start, d, "holds a Dyck scanner, which is never used");
    automaton(d);
  }

  // Section presence, index ranges, then the edge lists and the walk.
  void automaton(const TableScanner& s) {
    // Cleared by each fault that would make the later checks read outside a column. Checking goes
    // on after it where it can, so one run reports as many faults as possible.
    bool ok = true;
    struct Need {
      const Column& column;
      const char* name;
      const char* meaning;
    };
    const Need needs[] = {{s.staEdg, "StaEdg", "per state, its first edge"},
                          {s.staFin, "StaFin", "per state, its token"},
                          {s.edgeC, "EdgeC", "per edge, its lowest character"},
                          {s.edgeS, "EdgeS", "per edge, target state + 1"}};
    for (const Need& n : needs) {
      if (n.column.size() == 0) {
        error(s.start, s, std::string("no ") + n.name + " section (" + n.meaning + ")");
        ok = false;
      }
    }
    // An empty column would make the size and range reports below repeat the same fault many times
    // over, and zeroBased() needs at least one EdgeS value.
    if (!ok) return;
    const size_t nEdges = s.edgeC.size();
    if (s.edgeS.size() != nEdges) {
      error(s.edgeS.header, s,
            "EdgeS has " + std::to_string(s.edgeS.size()) + " values but EdgeC has " +
                std::to_string(nEdges));
      ok = false;
    }
    if (s.staFin.size() != s.staEdg.size()) {
      error(s.staFin.header, s,
            "StaFin has " + std::to_string(s.staFin.size()) + " values but StaEdg has " +
                std::to_string(s.staEdg.size()));
      ok = false;
    }
    // A target state needs both a first edge and a token, so with unequal columns only the states
    // present in both count.
    const size_t nStates = std::min(s.staEdg.size(), s.staFin.size());
    {
      // The block ends the life of bad, which adds its closing line; each kind of finding thus
      // gets its own limit of ten.
      Limited bad(f, true);
      for (size_t st = 0; st < s.staEdg.size(); ++st) {
        long k = s.staEdg.value[st];
        // Equal to nEdges is allowed: it is an empty list after the last edge.
        if (k < 0 || static_cast<size_t>(k) > nEdges) {
          bad.add(s.staEdg.line[st], s.label + ": StaEdg of state " + std::to_string(st) + " is " +
                                         std::to_string(k) + ", outside EdgeC (" +
                                         std::to_string(nEdges) + " edges)");
          ok = false;
        }
      }
    }
    {
      Limited bad(f, true);
      for (size_t e = 0; e < s.edgeS.size(); ++e) {
        long v = s.edgeS.value[e];
        // Values are target + 1, so with 5 states a 5 is the last state and is valid, while 6 is
        // not. Zero and negative values lead nowhere and pass.
        if (v > 0 && static_cast<size_t>(v) > nStates) {
          bad.add(s.edgeS.line[e], s.label + ": EdgeS of edge " + std::to_string(e) + " is " +
                                       std::to_string(v) + ", target state " +
                                       std::to_string(v - 1) + " of " + std::to_string(nStates) +
                                       " states");
          ok = false;
        }
      }
    }
    {
      Limited bad(f, true);
      for (size_t st = 0; st < s.staFin.size(); ++st) {
        long t = s.staFin.value[st];
        // Does not clear ok, because walk() tests each token number itself before it uses it as an
        // index.
        if (t < 0 || static_cast<size_t>(t) >= s.tokens.size())
          bad.add(s.staFin.line[st], s.label + ": state " + std::to_string(st) + " yields token " +
                                         std::to_string(t) + ", which has no name");
      }
    }
    if (!ok) return;  // the walk checks below index by these values
    edgeLists(s);
    walk(s);
  }

  // See note [edge lists].
  void edgeLists(const TableScanner& s) {
    const size_t nEdges = s.edgeC.size(), nStates = s.staEdg.size();
    // The states of each list start, in edge order.
    std::vector<std::pair<long, size_t>> starts;
    // States whose first edge is nEdges have no edges and are left out, so no list below is empty.
    // Sorting the pairs orders equal first edges by state, which makes the lowest state the one
    // named in the findings.
    starts.reserve(nStates);
    for (size_t st = 0; st < nStates; ++st)
      if (static_cast<size_t>(s.staEdg.value[st]) < nEdges)
        starts.emplace_back(s.staEdg.value[st], st);
    std::sort(starts.begin(), starts.end());
    Limited rising(f, false), uncovered(f, false), dead(f, false);
    for (size_t i = 0; i < starts.size();) {
      const size_t k = static_cast<size_t>(starts[i].first);
      const size_t first = starts[i].second;
      size_t j = i;
      while (j < starts.size() && static_cast<size_t>(starts[j].first) == k) ++j;
      // States that share a first edge share one list, and j is the first entry with another edge.
      // For first edges 0, 0 and 3, the first list covers edges 0 to 2 and belongs to two states.
      const size_t end = j < starts.size() ? static_cast<size_t>(starts[j].first) : nEdges;
      const std::string who = "state " + std::to_string(first) +
                              (j - i > 1 ? " (and " + std::to_string(j - i - 1) + " more)" : "");
      // The value end stands for "no covering edge found".
      size_t cover = end;
      bool fell = true;
      for (size_t e = k; e < end; ++e) {
        // Only the first rise in a list is reported, as everything after it would often be a
        // consequence; the loop still runs on to find the covering edge.
        if (e > k && fell && s.edgeC.value[e] >= s.edgeC.value[e - 1]) {
          fell = false;
          rising.add(s.edgeC.line[e],
                     s.label + ": edge list of " + who +
                         " does not fall: " + std::to_string(s.edgeC.value[e]) + " is not below " +
                         std::to_string(s.edgeC.value[e - 1]) + " (line " +
                         std::to_string(s.edgeC.line[e - 1]) +
                         "), so this edge is never taken; list edges from the highest bound down");
        }
        if (cover == end && s.edgeC.value[e] <= 1) cover = e;
      }
      // The last list has no following edges to run on into, so it is left out. In the others end
      // is below nEdges, which also means that starts[j] exists.
      if (cover == end && end < nEdges)
        uncovered.add(s.edgeC.line[end - 1],
                      s.label + ": " + who + " has no covering edge (a last edge with EdgeC 1): " +
                          "characters below " + std::to_string(s.edgeC.value[end - 1]) +
                          " run on into the edges of state " + std::to_string(starts[j].second) +
                          " (line " + std::to_string(s.edgeC.line[end]) + ")");
      // For bounds 98, 97, 1, 0 the cover is edge 2 of the list, and the edge after it is
      // reported. In a list that does not fall, the rise has been reported already, so this is
      // left out.
      if (fell && cover + 1 < end)
        dead.add(s.edgeC.line[cover + 1],
                 s.label + ": edges after the covering edge of " + who + " are never searched");
      i = j;
    }
  }

  void walk(const TableScanner& s) {
    const size_t nStates = s.staEdg.size();
    // Offset 1 is the table's own meaning of EdgeS.
    std::vector<char> seen = reachable(s, 1);
    std::vector<long> lost;
    std::vector<char> yielded(s.tokens.size(), 0);
    for (size_t st = 0; st < nStates; ++st) {
      long t = s.staFin.value[st];
      // Only reachable states count as yielding. A reachable state with a token number outside the
      // names gets into neither list; automaton() has reported it.
      if (seen[st] && t >= 0 && static_cast<size_t>(t) < yielded.size())
        yielded[static_cast<size_t>(t)] = 1;
      else if (!seen[st])
        lost.push_back(static_cast<long>(st));
    }
    if (!lost.empty())
      warning(s.staEdg.line[static_cast<size_t>(lost[0])], s,
              "state(s) " + stateList(lost) + " cannot be reached from state 0");
    Limited idle(f, false);
    // Token 0 is left out: a name that no state yields is normal there.
    for (size_t t = 1; t < s.tokens.size(); ++t)
      if (!yielded[t])
        idle.add(s.tokenLines[t], s.label + ": token " + std::to_string(t) + " " +
                                      quoted(s.tokens[t]) + " is yielded by no reachable state");
    zeroBased(s, lost.size());
  }

  // EdgeS holds target + 1, so a value of n (the state count) is the only way
  // to reach the last state, and a table written with plain (zero-based)
  // state numbers never holds it: its values stay below n, its last state
  // gets no incoming edge, and the states it meant to reach come out one too
  // low. So the values look zero-based when none reaches n, some state is
  // unreachable, and reading them as plain state numbers reaches more states.
  // A correct table with an unreachable state is rare and already warned of.
  void zeroBased(const TableScanner& s, size_t lostPlusOne) {
    const size_t nStates = s.staEdg.size();
    if (nStates < 2 || lostPlusOne == 0) return;
    // The range check in automaton() has already refused values above nStates, so here the highest
    // can at most equal it.
    long highest = *std::max_element(s.edgeS.value.begin(), s.edgeS.value.end());
    if (highest >= static_cast<long>(nStates)) return;
    std::vector<char> plain = reachable(s, 0);
    size_t lostPlain = static_cast<size_t>(std::count(plain.begin(), plain.end(), 0));
    // Three states in a chain, one covering edge each, written with EdgeS 1, 2, 0: the highest is
    // 2, below 3. Read as target + 1, state 0 leads back to itself and 2 states are lost; read as
    // plain numbers, 0 leads to 1 and 1 to 2, and none is lost. The warning then says 3 of 3
    // states instead of 1.
    if (lostPlain < lostPlusOne)
      warning(s.edgeS.header, s,
              "EdgeS values look zero-based: none is " + std::to_string(nStates) +
                  " (the last state + 1), and read as plain state numbers they would reach " +
                  std::to_string(nStates - lostPlain) + " of " + std::to_string(nStates) +
                  " states instead of " + std::to_string(nStates - lostPlusOne) +
                  "; EdgeS holds target state + 1 (0: no transition)");
  }
};

const char* plural(size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// loaded is null when the runtime refused the table; the counts then come from the model. State
// and edge counts and those of Dyck scanners are the model's in either case.
void writeSummary(const TableModel& model, CQuorScanner* loaded, std::ostream& out) {
  const TableScanner& top = model.scanners[0];
  auto counts = [&](const TableScanner& s, long tokens, const std::string& indent) {
    out << indent << s.label << ": " << tokens
        << plural(static_cast<size_t>(tokens), " token", " tokens") << ", " << s.staEdg.size()
        << plural(s.staEdg.size(), " state", " states") << ", " << s.edgeC.size()
        << plural(s.edgeC.size(), " edge", " edges") << "\n";
    for (size_t d : s.dycks) {
      const TableScanner& ds = model.scanners[d];
      out << indent << "  " << ds.label << ": " << ds.tokens.size() << " tokens, "
          << ds.staEdg.size() << " states, " << ds.edgeC.size() << " edges\n";
    }
  };
  // The group and token counts are the runtime's when it loaded the table.
  if (top.groups.empty()) {
    long tokens = loaded ? loaded->getTokens(-1) : static_cast<long>(top.tokens.size());
    out << "  no groups\n";
    counts(top, tokens, "  ");
    return;
  }
  size_t groups = loaded ? static_cast<size_t>(loaded->getGroups()) : top.groups.size();
  out << "  " << groups << plural(groups, " group\n", " groups\n");
  for (size_t g = 0; g < top.groups.size(); ++g) {
    const TableScanner& s = model.scanners[top.groups[g]];
    long tokens =
        loaded ? loaded->getTokens(static_cast<short>(g)) : static_cast<long>(s.tokens.size());
    counts(s, tokens, "  ");
  }
}

int check(const std::string& path, std::ostream& out) {
  std::string text, error;
  if (!readWholeFile(path, "the table file", text, error)) {
    out << path << ": " << error << "\n";
    return 1;
  }
  return checkText(text, path, out);
}

}  // namespace

int checkText(const std::string& text, const std::string& path, std::ostream& out) {
  // The runtime's own load, with its own messages on its own streams.
  CQuorScanner runtime(false);
  // The result is kept, not acted on: the model is read and checked even when the load fails, so
  // that the report can say why.
  const bool loads = runtime.loadTableString(text);

  TableModel model;
  readTableModel(text, model);
  std::vector<Finding> findings = model.findings;
  // A model whose reading stopped is incomplete, and checks on it would report things that only
  // look absent because they come later in the text.
  if (!model.loadStopped) Checker(model, findings).run();
  size_t errors = 0;
  for (const Finding& x : findings) errors += x.error ? 1 : 0;
  if (!loads && errors == 0)
    findings.push_back(Finding{0, true,
                               "the runtime does not load the table (its message, if it gave "
                               "one, is on standard error)"});
  // Stable, so findings on the same line keep the order in which they were made.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });

  const TableScanner& top = model.scanners[0];
  out << path << ": language " << quoted(top.name) << ", "
      << (loads ? "loaded by the runtime" : "not loaded by the runtime") << "\n";
  writeSummary(model, loads ? &runtime : nullptr, out);
  // Counted anew while printing, because a finding may have been added since the first count.
  errors = 0;
  for (const Finding& x : findings) {
    out << path << ":";
    if (x.line > 0) out << x.line << ":";
    out << (x.error ? " error: " : " warning: ") << x.text << "\n";
    errors += x.error ? 1 : 0;
  }
  const size_t warnings = findings.size() - errors;
  out << errors << plural(errors, " error, ", " errors, ") << warnings
      << plural(warnings, " warning\n", " warnings\n");
  // 1 for any error, 2 for warnings alone, 0 for no findings; a file that cannot be read and an
  // exception also give 1.
  return errors > 0 ? 1 : warnings > 0 ? 2 : 0;
}

void readTableModel(const std::string& text, TableModel& model) { Reader(model).run(text); }

bool readWholeFile(const std::string& path, const char* what, std::string& text,
                   std::string& error, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot open ") + what;
    return false;
  }
  text.clear();
  char chunk[65536];
  // The last, partly filled chunk makes read() fail but leaves its size in gcount(), so both are
  // tested or the end of the file would be lost.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    const size_t n = static_cast<size_t>(in.gcount());
    // Written as a subtraction from limit so that the sum cannot overflow, with min() keeping it
    // from going below zero. With a limit of 100000 and 65536 bytes held, a next chunk may bring
    // at most 34464. The size is tested before the append, so text never exceeds the limit.
    if (n > limit - std::min(limit, text.size())) {
      error = std::string(what) + " is larger than " + std::to_string(limit) + " bytes";
      text.clear();
      return false;
    }
    text.append(chunk, n);
  }
  // Tells a read error from the normal end of the file, which also ends the loop.
  if (in.bad()) {
    error = std::string("cannot read ") + what;
    return false;
  }
  return true;
}

}  // namespace tabletools

namespace {

// Turns exceptions into a line of the report and the result for errors, so they do not reach the
// caller. Lines written to out before the exception stay there.
template <class Check>
int guardedCheck(const std::string& path, std::ostream& out, Check check) {
  try {
    return check();
  } catch (const std::bad_alloc&) {
    out << path << ": out of memory while checking the table\n";
  } catch (const std::exception& e) {
    out << path << ": cannot check the table: " << e.what() << "\n";
  } catch (...) {
    out << path << ": cannot check the table\n";
  }
  return 1;
}

}  // namespace

int checkTable(const std::string& path, std::ostream& out) {
  return guardedCheck(path, out, [&] { return tabletools::check(path, out); });
}

int tabletools::checkTableText(const std::string& text, const std::string& name,
                               std::ostream& out) {
  return guardedCheck(name, out, [&] { return checkText(text, name, out); });
}

}  // namespace quor
