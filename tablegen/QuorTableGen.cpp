// The table compiler's pipeline: parse the rules, then per scanner (each
// group, each Dyck sub-scanner) build the automaton, determinise, minimise
// and check for shadowed and empty-matching rules, then write the table.
// The stages live in their own files (see QuorTableGenStages.h); this file
// owns only their order, the warnings and the public boundary, where memory
// exhaustion becomes a message.

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>
#include <quor/QuorTableGen.h>

#include <algorithm>
#include <new>
#include <queue>

#include "QuorTableGenStages.h"
#include "QuorTableModel.h"

namespace quor {

using namespace tablegen;

namespace {

// One token of a scanner being compiled, as messages name it.
struct Item {
  int root;           // expression tree, -1 for a token that never matches
  bool nocase;        // letters match both cases
  std::string what;   // "rule 'Ident'", "the closing expression of 'Comment'"
  SourcePos pos;      // of its expression
};

// Builds the automaton of rules as a trial, from the budget the compile had
// before this scanner: the limit it passes, Budget::None when it fits. Adds
// its steps to *spent and the states it built to *built.
Budget::Limit trial(const ExprArena& arena, const std::vector<NfaRule>& rules, const Budget& start,
                    long long* spent, long* built = nullptr) {
  Budget b = start;
  Nfa nfa;
  Dfa dfa;
  std::vector<int> empty;
  std::map<int, std::set<int>> beatenBy;
  if (!buildNfa(arena, rules, nfa)) return Budget::States;  // never for part of rules that fit
  const bool ok = buildDfa(nfa, dfa, empty, beatenBy, &b);
  *spent += b.steps - start.steps;
  if (built != nullptr) *built += ok ? static_cast<long>(dfa.token.size()) : kMaxDfaStates;
  return ok ? Budget::None : b.hit;
}

// What a limit is, as messages say it, and what usually passes it.
std::string needs(Budget::Limit limit) {
  if (limit == Budget::States) return "more than " + std::to_string(kMaxDfaStates) + " states";
  if (limit == Budget::Runs)
    return "more than " + std::to_string(Budget::kMaxCodeRuns) +
           " transitions over code points for the whole file";
  if (limit == Budget::Bytes)
    return "more memory than the compiler's budget (" + std::to_string(Budget::kMaxBytes >> 20) +
           " MiB for the whole file)";
  return "more work than the compiler's budget (" + std::to_string(Budget::kMaxSteps) +
         " steps for the whole file)";
}
const char kLargeSets[] = "bounded repetitions and rules that match the same text at once make "
                          "large sets of states";

// The automaton of rules passed limit: names the first rule that passes a
// limit alone, else the first rule that takes the rules before it past
// one. Most often one rule's repetition is the cause, so each rule is tried
// alone first: a small rule's automaton is quickly built, and only the
// culprit's runs to the limit. Only when no rule fails alone is the prefix
// halved. The trials stop once they have cost about as much as the failed
// construction (cost, in steps): a prefix known to fail is then named, which
// is still true, if not the shortest.
void reportOverLimit(const ExprArena& arena, const std::vector<Item>& items,
                     const std::vector<NfaRule>& rules, Diagnostics& diag,
                     const std::string& scannerWhat, const Budget& start, Budget::Limit limit,
                     long long cost) {
  auto alone = [&](const NfaRule& rule, Budget::Limit hit) {
    const Item& item = items[static_cast<size_t>(rule.token) - 1];
    diag.error(item.pos, item.what + " needs " + needs(hit) + "; " +
                             (hit == Budget::States || hit == Budget::Runs
                                  ? "a bounded repetition of a class that overlaps what comes "
                                    "before it multiplies states"
                                  : kLargeSets));
  };
  if (rules.size() == 1) return alone(rules[0], limit);
  const long long allowance = cost + 50 * 1000 * 1000;
  long long spent = 0;
  // The trials alone also stop at a few times the state limit in all: many
  // large rules that each fit go to the halving instead.
  long built = 0;
  for (const NfaRule& rule : rules) {
    if (built > 4 * kMaxDfaStates || spent > allowance) break;
    Budget::Limit hit = trial(arena, {rule}, start, &spent, &built);
    if (hit != Budget::None) return alone(rule, hit);
  }
  size_t fit = 0, fail = rules.size();  // a prefix of fit rules fits, of fail does not
  while (fail - fit > 1 && spent <= allowance) {
    size_t mid = fit + (fail - fit) / 2;
    Budget::Limit hit = trial(
        arena, std::vector<NfaRule>(rules.begin(), rules.begin() + static_cast<long>(mid)), start, &spent);
    if (hit == Budget::None) {
      fit = mid;
    } else {
      fail = mid;
      limit = hit;
    }
  }
  const NfaRule& last = rules[fail - 1];
  const Item& item = items[static_cast<size_t>(last.token) - 1];
  diag.error(item.pos, item.what + " and the rules before it in " + scannerWhat + " need " +
                           needs(limit) + " together; " +
                           (limit == Budget::States || limit == Budget::Runs
                                ? "bounded repetitions of classes multiply states"
                                : kLargeSets));
}

// How a scanner is compiled beyond its rules.
struct Target {
  long maxCode;        // highest code of the expressions' alphabet
  bool utf8;           // nocase items fold by Unicode
  bool bytes;          // an automaton over UTF-8 bytes (utf8 only)
  std::string unknown;  // the name of token 0, for the backing-up warning; empty: no warning
};

// UTF-8 of code points, for messages.
std::string utf8Text(const std::vector<long>& codes) {
  std::wstring wide;
  for (long c : codes) wide.push_back(static_cast<wchar_t>(c));
  std::string out;
  CQuorUtf8Stream::encode(wide, out);
  return out;
}

// Compiles items (token k + 1 for item k) into out; false after an error.
// scannerPos and scannerWhat place and name a limit error. needsLookahead
// is set when the automaton needs backing up.
bool compileScanner(const ExprArena& arena, const std::vector<Item>& items, const Target& target,
                    Diagnostics& diag, SourcePos scannerPos, const std::string& scannerWhat,
                    Budget& budget, CQuorAutomaton& out, bool& needsLookahead) {
  const long maxCode = target.maxCode;
  const bool utf8 = target.utf8;
  std::vector<NfaRule> rules;
  for (size_t k = 0; k < items.size(); ++k)
    if (items[k].root >= 0)
      rules.push_back({items[k].root, items[k].nocase, static_cast<int>(k) + 1, utf8});
  Nfa nfa;
  if (!buildNfa(arena, rules, nfa)) {
    diag.error(scannerPos, "the rules of " + scannerWhat + " need more than " +
                               std::to_string(kMaxNfaStates) +
                               " automaton states; reduce large repetition counts");
    return false;
  }
  // Building it is work too: each of many groups can take close to the
  // automaton limit.
  budget.steps += static_cast<long long>(nfa.states.size());
  Dfa dfa;
  std::vector<int> empty;
  std::map<int, std::set<int>> beatenBy;
  const Budget start = budget;
  if (!buildDfa(nfa, dfa, empty, beatenBy, &budget)) {
    // The trials need the room the failed construction held.
    nfa = Nfa();
    dfa = Dfa();
    reportOverLimit(arena, items, rules, diag, scannerWhat, start, budget.hit, budget.steps - start.steps);
    return false;
  }
  Dfa minimal = minimise(dfa, &budget);
  std::vector<bool> yielded(items.size() + 1, false);
  for (int t : minimal.token) yielded[t] = true;
  std::sort(empty.begin(), empty.end());
  for (size_t k = 0; k < items.size(); ++k) {
    int token = static_cast<int>(k) + 1;
    const Item& item = items[k];
    if (item.root < 0) continue;
    bool matchesEmpty = std::binary_search(empty.begin(), empty.end(), token);
    if (matchesEmpty && !yielded[token]) {
      diag.warning(item.pos, item.what + " matches only the empty string and can never be a token");
      continue;
    }
    if (matchesEmpty)
      diag.warning(item.pos, item.what + " matches the empty string; an empty match is never a "
                                         "token, only its longer matches are");
    if (!yielded[token]) {
      std::string by;
      size_t named = 0;
      for (int w : beatenBy[token]) {
        if (named == 3) {
          by += ", ...";
          break;
        }
        by += (named++ ? ", " : "") + items[w - 1].what;
      }
      diag.warning(item.pos, item.what + " can never match: earlier rules match everything it "
                                         "matches (" + by + ")");
    }
  }
  std::vector<long> witness;
  int backTok = 0;
  if (backingUpWitness(minimal, witness, backTok)) {
    needsLookahead = true;
    if (!target.unknown.empty() && backTok > 0) {
      const Item& item = items[static_cast<size_t>(backTok) - 1];
      std::string text = utf8Text(witness);
      diag.warning(item.pos, item.what + " needs lookahead mode to back up: \"" +
                                 tabletools::showText(text, "\"") + "\" scans as one " +
                                 target.unknown + " token in exact mode");
    }
  }
  if (target.bytes) {
    Dfa bytes;
    std::set<int> unsure;
    if (!toUtf8Bytes(minimal, bytes, budget, unsure)) {
      diag.error(scannerPos, "the rules of " + scannerWhat + " need " + needs(budget.hit) +
                                 " as an automaton over UTF-8 bytes; large classes of code "
                                 "points under bounded repetitions multiply states "
                                 "(%option codepoints keeps a table over code points)");
      return false;
    }
    for (int t : unsure)
      if (!target.unknown.empty() && t > 0 && static_cast<size_t>(t) <= items.size())
        diag.warning(items[static_cast<size_t>(t) - 1].pos,
                     items[static_cast<size_t>(t) - 1].what +
                         " takes a malformed byte where it does not take every character that "
                         "begins with that byte: a UTF-8 sequence cut short there may make other "
                         "tokens than with %option codepoints");
    minimal = Dfa();
    minimal = minimise(bytes, &budget);
    if (minimal.token.size() > static_cast<size_t>(kMaxDfaStates)) {
      diag.error(scannerPos, "the rules of " + scannerWhat + " need " + needs(Budget::States) +
                                 " as an automaton over UTF-8 bytes");
      return false;
    }
    // A walk that stops inside a character is settled by the scanner (see
    // note [a walk ends inside a character] in scanner/QuorEngine.cpp), so
    // the bytes add no need of lookahead mode to the rules' own.
    out = toAutomaton(minimal, CQuorTableGen::BYTE_MAX);
  } else {
    out = toAutomaton(minimal, maxCode);
  }
  // Kept to the end of the compile, and about as much again as table text.
  budget.kept += 2 * static_cast<long long>(out.EdgeC.size() * 16 + out.StaEdg.size() * 10);
  return true;
}

std::string externalName(const std::string& name) {
  return name.substr(0, name.find(SCN_SEP_TOK_ID_PATTERN));
}

// Warns when the pattern-start rule r can match a text without a character
// of its class (see textWithoutClass), naming a shortest such text. In a
// table over UTF-8 bytes the class's byte 0x80 and up stand for every
// character above ASCII. The checks of a file share checks, a budget of
// their own: past it they say nothing, and the tables are built all the
// same.
void warnOfTextsWithoutSymbol(const Grammar& g, const RuleDef& r, long maxCode, bool bytes,
                              Budget& checks, Diagnostics& diag) {
  if (r.patternStart.empty() || checks.hit != Budget::None) return;
  CharSet cls = r.patternStart;
  if (bytes && cls.back().second >= 0x80) cls.push_back({0x80, maxCode});
  std::vector<long> text;
  if (!textWithoutClass(g.arena, r.body, r.nocase, g.utf8, normalise(cls), maxCode, checks, text))
    return;
  diag.warning(r.exprPos, "rule '" + externalName(r.name) + "' can match \"" +
                              tabletools::showText(utf8Text(text), "\"") +
                              "\" without a character of its pattern-start class: such a token "
                              "is delivered as token 0");
}

bool compileGrammar(const Grammar& g, long maxCode, bool bytes, Diagnostics& diag,
                    std::vector<CompiledScanner>& out, bool& needsLookahead) {
  Budget budget;
  budget.kept = g.arena.bytes;
  if (g.utf8) budget.maxRuns = Budget::kMaxCodeRuns;
  Budget checks = budget;  // see warnOfTextsWithoutSymbol
  for (const ScannerDef& s : g.groups) {
    CompiledScanner c;
    c.name = s.name;
    c.tokens.push_back(s.unknown.name);
    c.flags.push_back(s.unknown.flags);
    c.switches.push_back(s.unknown.target);
    std::vector<Item> items;
    for (const RuleDef& r : s.rules) {
      c.tokens.push_back(r.name);
      c.flags.push_back(r.flags);
      c.switches.push_back(r.target);
      items.push_back({r.expr, r.nocase, "rule '" + externalName(r.name) + "'", r.exprPos});
    }
    std::string what = g.hasGroups ? "group '" + s.name + "'" : "this file";
    SourcePos where = g.hasGroups ? s.pos : (s.rules.empty() ? SourcePos() : s.rules[0].pos);
    if (!compileScanner(g.arena, items, {maxCode, g.utf8, bytes, s.unknown.name}, diag, where,
                        what, budget, c.automaton, needsLookahead))
      return false;
    for (const RuleDef& r : s.rules) {
      checks.kept = budget.kept;  // a check holds its automaton only while it runs
      warnOfTextsWithoutSymbol(g, r, maxCode, bytes, checks, diag);
    }
    for (size_t k = 0; k < s.rules.size(); ++k) {
      const RuleDef& r = s.rules[k];
      if (r.dyckClose < 0) continue;
      std::string of = " of '" + externalName(r.name) + "'";
      CompiledScanner d;
      d.name = externalName(r.name);
      d.tokens = {"other", "open", "close"};
      std::vector<Item> sub = {
          {r.dyckOpen, r.nocase, "the nesting expression" + of,
           r.dyckOpenPos.line ? r.dyckOpenPos : r.exprPos},
          {r.dyckClose, r.nocase, "the closing expression" + of, r.dyckClosePos}};
      if (r.dyckContent >= 0) {
        d.tokens.push_back("content");
        sub.push_back({r.dyckContent, r.nocase, "the content expression" + of, r.dyckContentPos});
      }
      d.flags.assign(d.tokens.size(), 0);
      if (!compileScanner(g.arena, sub, {maxCode, g.utf8, bytes, ""}, diag, r.pos,
                          "the Dyck token" + of, budget, d.automaton, needsLookahead))
        return false;
      c.dyck.push_back({static_cast<int>(k) + 1, std::move(d)});
    }
    out.push_back(std::move(c));
  }
  return !diag.failed();
}

std::string defaultLanguage(const std::string& name) {
  std::string base = name.substr(name.find_last_of('/') + 1);
  base = base.substr(0, base.find('.'));
  return base.empty() ? "rules" : base;
}

}  // namespace

CQuorTableGen::CQuorTableGen() : maxCode(BYTE_MAX) {}

void CQuorTableGen::setMaxCode(long code) {
  maxCode = std::min(std::max(code, BYTE_MAX), UNICODE_MAX);
}

void CQuorTableGen::setCodePoints(bool on) { codePoints = on; }

bool CQuorTableGen::compile(const std::string& rules, const std::string& name) {
  tableText.clear();
  messageList.clear();
  Diagnostics diag(name, messageList);
  try {
    Grammar g;
    g.codePoints = codePoints;
    if (!parseRules(rules, maxCode, diag, g)) return false;
    std::vector<CompiledScanner> scanners;
    const bool bytes = g.utf8 && !g.codePoints && !codePoints;
    bool needsLookahead = false;
    if (!compileGrammar(g, g.utf8 ? UNICODE_MAX : maxCode, bytes, diag, scanners, needsLookahead))
      return false;
    std::string language = g.language.empty() ? defaultLanguage(name) : g.language;
    const Alphabet alphabet = bytes ? Alphabet::Utf8Bytes
                              : g.utf8 || maxCode > BYTE_MAX ? Alphabet::CodePoints
                                                             : Alphabet::Bytes;
    tableText = writeTable(name, language, g.hasGroups, alphabet, needsLookahead, scanners);
    return true;
  } catch (const std::bad_alloc&) {
    diag.error(SourcePos(), "out of memory");
  } catch (const std::exception& e) {
    diag.error(SourcePos(), std::string("internal error: ") + e.what());
  }
  tableText.clear();
  return false;
}

const std::string& CQuorTableGen::table() const { return tableText; }

const std::vector<std::string>& CQuorTableGen::messages() const { return messageList; }

bool CQuorTableGen::compileExpressions(const std::vector<std::string>& exprs, CQuorAutomaton& out) {
  out = CQuorAutomaton();
  messageList.clear();
  try {
    ExprArena arena;
    std::map<std::string, int> none;
    std::vector<Item> items;
    bool ok = true;
    for (size_t k = 0; k < exprs.size(); ++k) {
      Diagnostics diag("expression " + std::to_string(k + 1), messageList);
      ExprContext ctx{arena, none, diag, maxCode, 1, 1};
      int root = exprs[k].empty() ? -1 : parseExpression(ctx, exprs[k], nullptr);
      if (root < 0 && !exprs[k].empty()) ok = false;
      items.push_back({root, false, "expression " + std::to_string(k + 1), {1, 1}});
    }
    if (!ok) return false;
    Diagnostics diag("expressions", messageList);
    Budget budget;
    budget.kept = arena.bytes;
    bool needsLookahead = false;
    if (compileScanner(arena, items, {maxCode, false, false, ""}, diag, SourcePos(),
                       "the expressions", budget, out, needsLookahead))
      return true;
  } catch (const std::bad_alloc&) {
    messageList.push_back("expressions: error: out of memory");
  } catch (const std::exception& e) {
    messageList.push_back(std::string("expressions: error: internal error: ") + e.what());
  }
  out = CQuorAutomaton();
  return false;
}

}  // namespace quor
