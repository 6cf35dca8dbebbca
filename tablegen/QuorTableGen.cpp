// The table compiler's pipeline: parse the rules, then per scanner (each
// group, each Dyck sub-scanner) build the automaton, determinise, minimise
// and check for shadowed and empty-matching rules, then write the table.
// The stages live in their own files (see QuorTableGenStages.h); this file
// owns only their order, the warnings and the public boundary, where memory
// exhaustion becomes a message.

#include <quor/QuorScanner.h>
#include <quor/QuorTableGen.h>

#include <algorithm>
#include <new>

#include "QuorTableGenStages.h"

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

// True when the automaton of rules stays within kMaxDfaStates; adds the
// states it built to *built.
bool fits(const ExprArena& arena, const std::vector<NfaRule>& rules, long* built = nullptr) {
  Nfa nfa;
  Dfa dfa;
  std::vector<int> empty;
  std::map<int, std::set<int>> beatenBy;
  const bool ok = buildNfa(arena, rules, nfa) && buildDfa(nfa, dfa, empty, beatenBy);
  if (built != nullptr) *built += ok ? static_cast<long>(dfa.token.size()) : kMaxDfaStates;
  return ok;
}

// The automaton of rules is too large: names the first rule that needs that
// many states alone, else the first rule that takes the rules before it
// past the limit. Most often one rule's repetition is the cause, so each
// rule is tried alone first: a small rule's automaton is quickly built, and
// only the culprit's runs to the limit, so this costs about as much again
// as the failed construction. Only when no rule fails alone is the prefix
// halved (a few more subset constructions, each stopped at the limit).
void reportTooManyStates(const ExprArena& arena, const std::vector<Item>& items,
                         const std::vector<NfaRule>& rules, Diagnostics& diag,
                         const std::string& scannerWhat) {
  const std::string limit = std::to_string(kMaxDfaStates);
  auto alone = [&](const NfaRule& rule) {
    const Item& item = items[static_cast<size_t>(rule.token) - 1];
    diag.error(item.pos, item.what + " needs more than " + limit +
                             " states; a bounded repetition of a class that overlaps what "
                             "comes before it multiplies states");
  };
  if (rules.size() == 1) return alone(rules[0]);
  // The trials alone stop at a few times the limit in all: many large
  // rules that each fit go to the halving instead.
  long built = 0;
  for (const NfaRule& rule : rules) {
    if (built > 4 * kMaxDfaStates) break;
    if (!fits(arena, {rule}, &built)) return alone(rule);
  }
  size_t fit = 0, fail = rules.size();  // a prefix of fit rules fits, of fail does not
  while (fail - fit > 1) {
    size_t mid = fit + (fail - fit) / 2;
    if (fits(arena, std::vector<NfaRule>(rules.begin(), rules.begin() + static_cast<long>(mid))))
      fit = mid;
    else
      fail = mid;
  }
  const NfaRule& last = rules[fail - 1];
  const Item& item = items[static_cast<size_t>(last.token) - 1];
  diag.error(item.pos, item.what + " and the rules before it in " + scannerWhat +
                           " need more than " + limit + " states together; bounded "
                           "repetitions of classes multiply states");
}

// Compiles items (token k + 1 for item k) into out; false after an error.
// scannerPos and scannerWhat place and name a limit error.
// With utf8, nocase items fold by Unicode.
bool compileScanner(const ExprArena& arena, const std::vector<Item>& items, long maxCode,
                    bool utf8, Diagnostics& diag, SourcePos scannerPos,
                    const std::string& scannerWhat, CQuorAutomaton& out) {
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
  Dfa dfa;
  std::vector<int> empty;
  std::map<int, std::set<int>> beatenBy;
  if (!buildDfa(nfa, dfa, empty, beatenBy)) {
    reportTooManyStates(arena, items, rules, diag, scannerWhat);
    return false;
  }
  Dfa minimal = minimise(dfa);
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
  out = toAutomaton(minimal, maxCode);
  return true;
}

std::string externalName(const std::string& name) {
  return name.substr(0, name.find(SCN_SEP_TOK_ID_PATTERN));
}

bool compileGrammar(const Grammar& g, long maxCode, Diagnostics& diag,
                    std::vector<CompiledScanner>& out) {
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
    if (!compileScanner(g.arena, items, maxCode, g.utf8, diag, where, what, c.automaton)) return false;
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
      if (!compileScanner(g.arena, sub, maxCode, g.utf8, diag, r.pos, "the Dyck token" + of, d.automaton))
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

bool CQuorTableGen::compile(const std::string& rules, const std::string& name) {
  tableText.clear();
  messageList.clear();
  Diagnostics diag(name, messageList);
  try {
    Grammar g;
    if (!parseRules(rules, maxCode, diag, g)) return false;
    std::vector<CompiledScanner> scanners;
    if (!compileGrammar(g, g.utf8 ? UNICODE_MAX : maxCode, diag, scanners)) return false;
    std::string language = g.language.empty() ? defaultLanguage(name) : g.language;
    tableText = writeTable(name, language, g.hasGroups, g.utf8, scanners);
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
    if (compileScanner(arena, items, maxCode, false, diag, SourcePos(), "the expressions", out))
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
