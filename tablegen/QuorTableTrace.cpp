// --trace: scans a file with the runtime and shows its walk, character by
// character, and each token as it is delivered.
//
// Note [traced walk]: the trace is a scanner derived from CQuorScanner that
// overrides the reading steps and calls the base in each, so what it shows is
// the runtime's own scan. The walk keeps its state number in a local, so the
// trace follows it beside the runtime: from state 0 at each token (and at each
// pass of a Dyck token), the target of the current state on cC, searched in
// the very tables the walk reads (the active group's copy, or the Dyck
// sub-scanner's). The token shown per character is the runtime's own cTok,
// which the walk sets before it takes the character. The trace only watches
// and calls the base, so it keeps the record of failed walks (note [derived
// walks] in QuorDead.cpp) and shows the walks the scan takes: a walk that
// falls back while its state still has an edge for cC and the input goes
// on stopped at a dead pair, which the trace says before the fallback.

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>
#include <quor/QuorTableTools.h>

#include <algorithm>
#include <new>
#include <set>

#include "QuorTableModel.h"

namespace quor {
namespace tabletools {

namespace {

// A sub-scanner's tables are protected members of another object; a pointer
// to member taken through the derived class is the standard way to read them.
struct Tables {
  const std::vector<long>* staEdg;
  const std::wstring* edgeC;
  const std::vector<long>* edgeS;
  const std::vector<std::string>* tokId;
};

class CQuorTraceScanner : public CQuorScanner {
 public:
  CQuorTraceScanner(bool lahead, std::ostream& out) : CQuorScanner(lahead), os(out) {}

  // The input comes through the UTF-8 stream: texts are code points.
  void readsCodePoints() { utf8 = true; }

  // Scans one token and writes the line of the token delivered.
  bool traceToken() {
    if (!nextToken()) return false;
    delivered = true;
    std::string name, text;
    std::wstring wide;
    if (!(utf8 ? currentToken(name, wide) : currentToken(name, text))) {
      // A state may yield a token the names do not hold; --check reports it.
      name = "token " + std::to_string(cTok);
      text = buffer;
      wide = wbuffer;
    }
    os << "deliver " << externalTokenID(name);
    if (!eos()) os << " \"" << shown(text, wide) << "\"";
    os << " at " << getLine() << ":" << getCol() << "\n";
    return true;
  }

  bool atEnd() { return eos(); }

 protected:
  void beginToken() override {
    // A token dropped here without being delivered was an ignored one.
    if (!delivered && cStream != nullptr && currentLength() > 0 && cTok >= 0)
      os << "ignore " << tokenName(own(), cTok) << " \"" << shown(buffer, wbuffer) << "\"\n";
    delivered = false;
    CQuorScanner::beginToken();
    state = 0;
    started = false;
    lastAccepted = 0;
    goesOn = false;
  }

  void getCharacter() override {
    if (!started) {
      started = true;
      os << "token at " << nLine << ":" << nCol;
      if (!GrpScn.empty()) os << " in group " << Group << " (" << getGroupID(Group) << ")";
      os << "\n";
    }
    const Tables t = dyck != nullptr ? tablesOf(*dyck) : own();
    const int c = cC;
    const long to = target(t, state, c);
    os << "  " << (dyck != nullptr ? "  " : "") << "state " << state << " " << character(c) << " ";
    if (to < 0)
      os << "no edge: one character of token 0";
    else
      os << "-> " << to << (cTok > 0 ? "  accepts " + tokenName(t, cTok) : "");
    // The walk remembers the last accepting state in lookahead mode only; a
    // Dyck pass never falls back.
    const bool fallback = lookahead && dyck == nullptr;
    if (to >= 0 && fallback && cTok <= 0 && lastAccepted > 0)
      os << "  (last accepted " << tokenName(t, lastAccepted) << ")";
    os << "\n";
    if (to >= 0 && fallback && cTok > 0) lastAccepted = cTok;

    CQuorScanner::getCharacter();

    state = to < 0 ? 0 : to;
    goesOn = false;
    if (to < 0) return;
    if (cStream->eof(cC)) {
      os << "  " << (dyck != nullptr ? "  " : "") << "state " << to << " at the end of the input\n";
      state = 0;
    } else if (target(t, to, cC) < 0) {
      os << "  " << (dyck != nullptr ? "  " : "") << "state " << to << " has no edge for "
         << character(cC) << "\n";
      state = 0;  // the next character starts a new walk or Dyck pass
    } else {
      goesOn = true;
    }
  }

  void backbufLookahead(long cBackLen, long nBackLin, long nBackCol) override {
    long given = currentLength() - cBackLen;
    if (goesOn && dyck == nullptr)
      os << "  stops at a dead pair: an earlier walk went on from state " << state << " at this "
         << character(cC) << " and accepted nothing\n";
    goesOn = false;
    CQuorScanner::backbufLookahead(cBackLen, nBackLin, nBackCol);
    os << "  back to the last accepting state: " << tokenName(own(), cTok) << " of " << cBackLen
       << " characters, " << given << " given back\n";
    lastAccepted = 0;
  }

  void backbufQuotient(long cBackLen) override {
    long given = currentLength() - cBackLen;
    CQuorScanner::backbufQuotient(cBackLen);
    os << "  trailing context: " << given << " characters given back\n";
  }

  bool nextToken_dyck() override {
    auto found = dscanner.find(cTok);
    if (found == dscanner.end() || found->second == nullptr) return CQuorScanner::nextToken_dyck();
    os << "  " << tokenName(own(), cTok) << " opens a Dyck token; its scanner "
       << found->second->getLanguage() << " goes on\n";
    dyck = found->second;
    state = 0;
    bool ok = CQuorScanner::nextToken_dyck();
    dyck = nullptr;
    os << "  the Dyck token ends as " << tokenName(own(), cTok) << "\n";
    return ok;
  }

  bool switchGroup(short G, bool asgflg) override {
    const short from = Group;
    const size_t depth = GroupStack.size();
    bool ok = CQuorScanner::switchGroup(G, asgflg);
    if (!ok) {
      os << "switch from group " << from << " to " << G << " fails\n";
      return false;
    }
    if (Group != from || GroupStack.size() != depth) {
      os << "switch to group " << Group << " (" << getGroupID(Group) << ")";
      if (GroupStack.size() > depth) os << ", group " << from << " saved";
      if (GroupStack.size() < depth) os << ", taken from the group stack";
      os << "\n";
    }
    return true;
  }

 private:
  // A token's text as shown: its bytes, or from the UTF-8 stream its code points.
  std::string shown(const std::string& bytes, const std::wstring& codes) const {
    if (!utf8) return showText(bytes, "\"");
    std::string out;
    for (wchar_t c : codes) out += c == L' ' ? " " : showCharacter(static_cast<long>(c), "\"");
    return out;
  }

  std::ostream& os;
  bool utf8 = false;                   // the input is read as UTF-8
  const CQuorScanner* dyck = nullptr;  // the Dyck sub-scanner walking, if any
  long state = 0;                      // the walk's state, followed beside it
  bool started = false;                // the token's heading is written
  bool delivered = false;              // the last token went to the caller
  short lastAccepted = 0;              // lookahead: last accepting token seen
  bool goesOn = false;                 // the walk's state has an edge for cC

  static Tables tablesOf(const CQuorScanner& s) {
    return Tables{&(s.*(&CQuorTraceScanner::StaEdg)), &(s.*(&CQuorTraceScanner::EdgeC)),
                  &(s.*(&CQuorTraceScanner::EdgeS)), &(s.*(&CQuorTraceScanner::TokId))};
  }

  // The active tables; names from the active group scanner, as the runtime's
  // currentToken() reads them.
  Tables own() const {
    Tables t{&StaEdg, &EdgeC, &EdgeS, &TokId};
    if (Group >= 0 && static_cast<size_t>(Group) < GrpScn.size())
      t.tokId = tablesOf(GrpScn[static_cast<size_t>(Group)]).tokId;
    return t;
  }

  // The runtime's edge search (see note [edge lists] in QuorTableCheck.cpp),
  // with every index checked.
  static long target(const Tables& t, long s, int c) {
    if (s < 0 || static_cast<size_t>(s) >= t.staEdg->size()) return -1;
    long k = (*t.staEdg)[static_cast<size_t>(s)];
    if (k < 0) return -1;
    const size_t n = std::min(t.edgeC->size(), t.edgeS->size());
    for (size_t e = static_cast<size_t>(k); e < n; ++e)
      if (static_cast<int>((*t.edgeC)[e]) <= c) return (*t.edgeS)[e] > 0 ? (*t.edgeS)[e] - 1 : -1;
    return -1;
  }

  // A character between single quotes; a space shows as itself there.
  static std::string character(int c) {
    return "'" + (c == ' ' ? std::string(" ") : showCharacter(c, "'")) + "'";
  }

  static std::string tokenName(const Tables& t, long tok) {
    if (tok < 0) return "[EOF]";
    if (static_cast<size_t>(tok) >= t.tokId->size()) return "token " + std::to_string(tok);
    const std::string& name = (*t.tokId)[static_cast<size_t>(tok)];
    return name.substr(0, name.find(SCN_SEP_TOK_ID_PATTERN));
  }
};

// The trace of a table already read: table is its text, tablePath names it.
// mode: 1 lookahead on, 0 off, -1 on when the table says it needs it.
int trace(const std::string& table, const std::string& tablePath, const std::string& inputPath,
          int mode, std::ostream& out, std::ostream& err) {
  CQuorTraceScanner scanner(mode == 1, out);
  if (!scanner.loadTableString(table)) {
    err << tablePath
        << ": the runtime does not load the table (QuorTableGen --check names the "
           "reason)\n";
    return 1;
  }
  if (mode < 0 && scanner.tableNeedsLookahead()) {
    scanner.setLookahead(true);
    out << "lookahead mode: the table needs backing up (--exact turns it off)\n";
  }
  std::string text, error;
  // A table for code points is scanned as QuorScan scans it, through the
  // UTF-8 stream; byte by byte it would split every character above 0x7F.
  const bool utf8 = scanner.tableAlphabet() == SCN_ALPHABET_CodePoints;
  if (!readWholeFile(inputPath, "the input", text, error)) {
    err << inputPath << ": " << error << "\n";
    return 1;
  }
  if (text.find('\0') != std::string::npos)
    err << inputPath << ": warning: the scan ends at the first NUL byte\n";
  CQuorStringStream bytes(text);
  CQuorUtf8Stream codes(text);
  if (utf8) {
    scanner.readsCodePoints();
    out << "reading " << inputPath << " as UTF-8: the table is for code points\n";
  }
  std::set<int> skip;
  scanner.scanStream(utf8 ? static_cast<CQuorStream*>(&codes) : &bytes, skip);
  while (scanner.traceToken()) {
    if (scanner.atEnd()) return out ? 0 : 1;
    // An output that fails (a full disk) gets no more of the trace.
    if (!out) return 1;
  }
  err << inputPath << ": the scan stopped: a group switch failed\n";
  return 1;
}

}  // namespace
}  // namespace tabletools

int tabletools::traceTableText(const std::string& table, const std::string& name,
                               const std::string& inputPath, int lookahead, std::ostream& out,
                               std::ostream& err) {
  try {
    return trace(table, name, inputPath, lookahead, out, err);
  } catch (const std::bad_alloc&) {
    err << "out of memory while tracing\n";
  } catch (const std::exception& e) {
    err << "cannot trace: " << e.what() << "\n";
  }
  return 1;
}

int traceTable(const std::string& tablePath, const std::string& inputPath, bool lookahead,
               std::ostream& out, std::ostream& err) {
  return tabletools::traceTableFile(tablePath, inputPath, lookahead ? 1 : -1, out, err);
}

int tabletools::traceTableFile(const std::string& tablePath, const std::string& inputPath,
                               int lookahead, std::ostream& out, std::ostream& err) {
  try {
    std::string table, error;
    if (!tabletools::readWholeFile(tablePath, "the table", table, error)) {
      err << tablePath << ": " << error << "\n";
      return 1;
    }
    return tabletools::trace(table, tablePath, inputPath, lookahead, out, err);
  } catch (const std::bad_alloc&) {
    err << "out of memory while tracing\n";
  } catch (const std::exception& e) {
    err << "cannot trace: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace quor
