// Stage 1a: the rules parser. Reads a rules file line by line into a
// Grammar: directives (%language, %group, %unknown, %define), rule lines
// (name, expression, options) and comments. Expressions go to the
// expression parser; trailing context and pattern sets become the pattern
// parts of token names here. Knows nothing of automata.

#include <cctype>
#include <set>
#include <quor/QuorScanner.h>

#include "QuorTableGenStages.h"

namespace quor {
namespace tablegen {

// Builds one message such as "rules.txt:12:5: error: ...". A position whose line is 0 stands for
// the file as a whole, so line and column are left out and the text follows the file name
// directly.
void Diagnostics::add(SourcePos at, const char* kind, const std::string& text) {
  std::string line = file + ":";
  if (at.line > 0) line += std::to_string(at.line) + ":" + std::to_string(at.col) + ":";
  out.push_back(line + " " + kind + ": " + text);
}

void Diagnostics::error(SourcePos at, const std::string& text) {
  // full() is asked twice on purpose: before the count, to drop errors beyond the limit, and after
  // it, so that the error that fills the quota carries the "stopping after" notice. Callers may
  // therefore go on reporting without checking the limit themselves.
  if (full()) return;
  ++errors;
  add(at, "error", full() ? text + " (stopping after " + std::to_string(kMaxErrors) + " errors)"
                          : text);
}

// Warnings leave the error count alone, so they neither use up the quota nor stop the parse.
void Diagnostics::warning(SourcePos at, const std::string& text) { add(at, "warning", text); }

namespace {

// '\n' is absent because run() has already split the text there. '\r' is present so that lines
// ending in CR LF parse like the others.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Options are words of letters and '-'; a short word or one with other
// characters after an expression is more of the expression.
bool looksLikeExpression(const std::string& word) {
  // This choice only affects the message: in "NUM a | b" the stray "|" is taken for more
  // expression and the error points at the blank, while a misspelt "ignroe" gets the list of known
  // options.
  if (word.size() <= 2) return true;
  for (char c : word)
    if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '-')) return true;
  return false;
}

bool isName(const std::string& s) {
  // The casts to unsigned char matter: std::isalpha and std::isalnum are undefined for the
  // negative values that bytes from 128 up have where char is signed.
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Three-digit decimal code units as token names carry them.
std::string unit(long code) {
  // The three digits hold 0 to 999; the callers here pass 0 to 255. For 42 the digits are 42/100 =
  // 0, 42/10%10 = 4 and 42%10 = 2, giving "042".
  char buf[4] = {char('0' + code / 100), char('0' + code / 10 % 10), char('0' + code % 10), 0};
  return buf;
}

// A set as code units, runs of three or more written as a range.
std::string setUnits(const CharSet& set) {
  std::string out;
  for (const auto& r : set) {
    // Clips each run to 1..255, the codes a unit may carry here. Code 0 must stay out because
    // rule() puts "000" in front of a pattern set as its mark.
    long lo = std::max(r.first, 1L), hi = std::min(r.second, 255L);
    if (lo > hi) continue;
    // [0-9] is 48 to 57 and becomes "048.xx057". The pair a, b has hi - lo = 1 and is written out
    // as "097098", which is shorter than a range.
    if (hi - lo >= 2) {
      out += unit(lo) + ".xx" + unit(hi);
    } else {
      for (long c = lo; c <= hi; ++c) out += unit(c);
    }
  }
  return out;
}

// One line of the rules file and the reading position in it.
class LineReader {
 public:
  LineReader(const std::string& text, long number) : text(text), number(number) {}

  void skipBlanks() {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
  }
  bool atEnd() const { return pos >= text.size(); }
  // At the end or at a comment that runs to the end of the line.
  bool done() {
    // The blanks are consumed even when the answer is false, so after a false result here() and
    // the readers start at the next word. Callers rely on this instead of skipping blanks again.
    skipBlanks();
    return atEnd() || text[pos] == '#';
  }
  // Columns count from 1 and in bytes, so a multi-byte character takes several. Code that indexes
  // text with a column has to subtract 1, as options() does.
  SourcePos here() const { return {number, static_cast<long>(pos) + 1}; }

  // The next word: bytes up to white space.
  std::string word() {
    size_t from = pos;
    while (pos < text.size() && !isBlank(text[pos])) ++pos;
    // Empty at the end of the line; callers turn that into their own "expected ..." message.
    return text.substr(from, pos - from);
  }
  // A word up to '=' or white space.
  std::string key() {
    size_t from = pos;
    while (pos < text.size() && !isBlank(text[pos]) && text[pos] != '=') ++pos;
    // The '=' is left unread, so that the following take('=') can tell "close=x" from a bare
    // "close".
    return text.substr(from, pos - from);
  }
  bool take(char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }

  // An expression: up to the first white space outside quotes and classes.
  // An unclosed quote or class runs to the end of the line, where the
  // expression parser reports it.
  std::string expression() {
    // Walks the bytes with two flags, quote and cls, of which at most one is set. It just finds
    // where the expression ends; the text is returned raw, with its quotes and escapes, for
    // parseExpression.
    size_t from = pos;
    bool quote = false, cls = false;
    while (pos < text.size()) {
      char c = text[pos];
      if (!quote && !cls && isBlank(c)) break;
      if (c == '\\') {
        pos += 2;
        continue;
      }
      if (quote) {
        quote = c != '"';
      } else if (cls) {
        cls = c != ']';
        // A [:name:] member ends with a ']' that does not close the class.
        if (c == '[' && pos + 1 < text.size() && text[pos + 1] == ':') {
          size_t end = pos + 2;
          while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
          // In [[:digit:] x] the inner '[' is at 1, the letters run from 3 to 7 and ":]" starts at
          // 8. pos becomes 9, the inner ']', and the common ++pos steps over it with the class
          // still open, so the blank after it stays in the expression.
          if (end > pos + 2 && text.compare(end, 2, ":]") == 0) pos = end + 1;
        }
      } else if (c == '"') {
        quote = true;
      } else if (c == '[') {
        cls = true;
        // A ']' right after '[' or '[^' is a member.
        if (pos + 1 < text.size() && text[pos + 1] == '^') ++pos;
        // For [^]a] the two tests move pos from 0 to 1 and then to 2, and the common ++pos goes on
        // to 'a'. The class is then closed by the ']' at 4, not by the one at 2.
        if (pos + 1 < text.size() && text[pos + 1] == ']') ++pos;
      }
      ++pos;
    }
    // Undoes the overshoot of a trailing backslash: in a line of 7 bytes pos can reach 8 and is
    // set back to 7. Otherwise here() would report a column too far, and a substr() starting at
    // pos would throw.
    if (pos > text.size()) pos = text.size();
    return text.substr(from, pos - from);
  }

  // A reference, so the line must outlive the reader. run() keeps both in the same loop round.
  const std::string& text;
  long number;
  size_t pos = 0;
};

class RulesParser {
 public:
  RulesParser(long maxCode, Diagnostics& diag, Grammar& grammar)
      : maxCode(maxCode), diag(diag), g(grammar) {}

  bool run(const std::string& text) {
    g.groups.resize(1);
    g.groups[0].unknown.name = "Unknown";
    g.groups[0].unknown.target = -1;
    long number = 0;
    size_t start = 0;
    // Past the budget every further expression would fail the same way.
    while (start < text.size() && !diag.full() && g.arena.bytes <= Budget::kMaxTreeBytes) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      ++number;
      std::string line = text.substr(start, end - start);
      start = end + 1;
      LineReader in(line, number);
      if (in.done()) continue;
      if (in.text[in.pos] == '%')
        directive(in);
      else
        rule(in);
    }
    resolveTargets();
    // A follow token closes only a pattern a start token opened; without
    // one, every follow token would be token 0.
    if (followAt.line != 0 && !patternStarts)
      diag.error(followAt, "pattern-follow without any pattern-start=CLASS rule: no pattern is "
                           "ever open, so every pattern-follow token would be token 0");
    bool anyRule = false;
    for (const ScannerDef& s : g.groups) anyRule = anyRule || !s.rules.empty();
    if (!anyRule && !diag.failed())
      diag.warning(SourcePos(), "no rules: every character of the input scans as token 0");
    return !diag.failed();
  }

 private:
  // The reference goes stale when group() adds a scanner, since the vector may then move its
  // elements. Hold it no longer than one line of the file.
  ScannerDef& current() { return g.groups.back(); }

  void directive(LineReader& in) {
    SourcePos at = in.here();
    std::string d = in.word();
    in.skipBlanks();
    SourcePos argAt = in.here();
    if (d == "%language") {
      std::string name = in.word();
      if (name.empty()) return diag.error(argAt, "expected a language name after %language");
      if (!in.done()) return diag.error(in.here(), "expected one language name after %language");
      if (languageAt.line != 0)
        return diag.error(at, "%language given twice (first at line " +
                                  std::to_string(languageAt.line) + ")");
      languageAt = at;
      g.language = name;
    } else if (d == "%group") {
      group(in, at, argAt);
    } else if (d == "%unknown") {
      ScannerDef& s = current();
      if (unknownAt.count(g.groups.size() - 1))
        return diag.error(at, "token 0 of this scanner is already named (line " +
                                  std::to_string(unknownAt[g.groups.size() - 1].line) + ")");
      std::string name = in.word();
      if (!isName(name))
        return diag.error(argAt, "expected a token name after %unknown (a letter or '_', "
                                 "then letters, digits, '_')");
      if (clashes(name, argAt)) return;
      unknownAt[g.groups.size() - 1] = at;
      s.unknown.name = name;
      s.unknown.pos = argAt;
      options(in, s.unknown, true);
    } else if (d == "%define") {
      std::string name = in.word();
      if (!isName(name))
        return diag.error(argAt, "expected a definition name after %define (a letter or '_', "
                                 "then letters, digits, '_')");
      if (definitions.count(name))
        return diag.error(argAt, "definition '" + name + "' given twice");
      in.skipBlanks();
      SourcePos exprAt = in.here();
      std::string text = in.expression();
      if (text.empty()) return diag.error(exprAt, "expected an expression after the name");
      ExprContext ctx{g.arena, definitions, diag, maxCode, exprAt.line, exprAt.col, g.utf8, name,
                      "definition '" + name + "'"};
      int root = parseExpression(ctx, text, nullptr);
      if (root < 0) return;
      if (!in.done())
        return diag.error(in.here(), "expected the end of the line after the definition");
      definitions[name] = root;
    } else if (d == "%option") {
      option(in, at, argAt);
    } else {
      diag.error(at, "unknown directive '" + d +
                         "' (expected %language, %group, %unknown, %define or %option)");
    }
  }

  // %option utf8: expressions are over code points, UTF-8 in them is read
  // as code points, and the table is one over the bytes of UTF-8 text.
  // %option codepoints: the same expressions, for a table over code points
  // (the UTF-8 stream or a wide one). They change how every expression
  // reads, so they come first.
  void option(LineReader& in, SourcePos at, SourcePos argAt) {
    std::string name = in.word();
    if (name != "utf8" && name != "codepoints")
      return diag.error(argAt, "unknown option '" + name + "' (expected utf8 or codepoints)");
    if (!in.done()) return diag.error(in.here(), "expected the end of the line after the option");
    if (!g.arena.nodes.empty())
      return diag.error(at, "%option " + name + " must come before the first rule or definition");
    g.utf8 = true;
    if (name == "codepoints") g.codePoints = true;
    maxCode = CQuorTableGen::UNICODE_MAX;
  }

  void group(LineReader& in, SourcePos at, SourcePos argAt) {
    std::string name = in.word();
    if (!isName(name))
      return diag.error(argAt, "expected a group name after %group (a letter or '_', then "
                               "letters, digits, '_')");
    if (!in.done()) return diag.error(in.here(), "expected the end of the line after the group name");
    auto seen = groupLines.find(name);
    if (seen != groupLines.end())
      return diag.error(argAt, "group '" + name + "' defined twice (first at line " +
                                   std::to_string(seen->second) + ")");
    if (!g.hasGroups) {
      // Also keeps the maps sound: unknownAt is keyed by scanner index, and an entry for the
      // discarded scanner 0 would otherwise be taken for the first real group's.
      if (!g.groups[0].rules.empty() || unknownAt.count(0))
        return diag.error(at, "%group after rules that belong to no group: with groups, every "
                              "rule and %unknown follows a %group line");
      g.hasGroups = true;
      g.groups.clear();
    }
    if (static_cast<long>(g.groups.size()) >= kMaxGroups)
      return diag.error(at, "too many groups: at most " + std::to_string(kMaxGroups));
    groupLines[name] = at.line;
    // Token names need to be unique only within one scanner, so the next group may use the same
    // names again.
    tokenLines.clear();
    g.groups.emplace_back();
    g.groups.back().name = name;
    g.groups.back().pos = at;
    g.groups.back().unknown.name = "Unknown";
    g.groups.back().unknown.target = -1;
  }

  // True (after an error) when name is taken in the current scanner.
  bool clashes(const std::string& name, SourcePos at) {
    ScannerDef& s = current();
    // The preset name "Unknown" reserves nothing; a rule may use it unless %unknown has claimed
    // it. When %unknown itself calls, its entry is not yet in unknownAt, so just the rules' names
    // are compared.
    if (s.unknown.name == name && unknownAt.count(g.groups.size() - 1)) {
      diag.error(at, "token '" + name + "' already names token 0 (line " +
                         std::to_string(s.unknown.pos.line) + ")");
      return true;
    }
    auto seen = tokenLines.find(name);
    if (seen != tokenLines.end()) {
      diag.error(at, "token '" + name + "' defined twice (first at line " +
                         std::to_string(seen->second) + ")");
      return true;
    }
    return false;
  }

  void rule(LineReader& in) {
    SourcePos at = in.here();
    std::string name = in.word();
    if (!isName(name))
      return diag.error(at, "expected a token name (a letter or '_', then letters, digits, "
                            "'_') at the start of the rule");
    if (clashes(name, at)) return;
    ScannerDef& s = current();
    if (static_cast<long>(s.rules.size()) + 1 >= kMaxTokens)
      return diag.error(at, "too many tokens in one scanner: at most " +
                                std::to_string(kMaxTokens - 1) + " rules");
    in.skipBlanks();
    RuleDef r;
    tokenLines[name] = at.line;
    r.name = name;
    r.pos = at;
    r.exprPos = in.here();
    std::string text = in.expression();
    if (text.empty()) return diag.error(r.exprPos, "expected an expression after the token name");
    ExprContext ctx{g.arena, definitions, diag, maxCode, r.exprPos.line, r.exprPos.col, g.utf8, "",
                    "rule '" + name + "'"};
    size_t slash;
    int body = parseExpression(ctx, text, &slash);
    if (body < 0) return;
    r.expr = body;
    r.body = body;
    std::string quotient;
    if (slash != std::string::npos && !trailingContext(ctx, text, slash, r, quotient)) return;
    exprEnd = in.here();
    if (!options(in, r, false)) return;
    if (r.dyckClose >= 0 && r.dyckOpen < 0) r.dyckOpen = body;
    // The runtime compares quotients and pattern sets with the folded text.
    bool folded = (r.flags & SCN_FLG_IgnoreCase) != 0;
    if (folded && !quotient.empty() && quotient[0] == '"') {
      for (char& c : quotient) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string part;
    if (!patternSet.empty()) r.patternStart = folded ? bothCases(patternSet) : patternSet;
    if (!patternSet.empty()) part = "000" + setUnits(r.patternStart);
    if (!quotient.empty()) {
      std::string q = quotient[0] == '"' ? unit('"') : unit('\'');
      if (quotient[0] == '"') {
        for (size_t i = 1; i < quotient.size(); ++i) q += unit(static_cast<unsigned char>(quotient[i]));
      } else {
        q += setUnits(folded ? bothCases(quotientSet) : quotientSet);
      }
      part = part.empty() ? q : part + SCN_SEP_TOK_ID_PATTERN + q;
    }
    if (!part.empty()) r.name += SCN_SEP_TOK_ID_PATTERN + part;
    s.rules.push_back(std::move(r));
  }

  // Reads the trailing context after the '/' at slash into quotient (its
  // kind character first) and joins it to the rule's expression.
  bool trailingContext(const ExprContext& ctx, const std::string& text, size_t slash, RuleDef& r,
                       std::string& quotient) {
    SourcePos at{r.exprPos.line, r.exprPos.col + static_cast<long>(slash) + 1};
    std::string rest = text.substr(slash + 1);
    // A lone '/' is most often meant as the character itself.
    const char* solidus = ": a bare '/' is the trailing context operator; to match a solidus "
                          "write \\/ or \"/\"";
    if (slash == 0) {
      diag.error({at.line, at.col - 1}, std::string("nothing before the trailing context") + solidus);
      return false;
    }
    if (rest.empty()) {
      diag.error(at, std::string("expected a trailing context after '/'") + solidus);
      return false;
    }
    ExprContext restCtx{ctx.arena, ctx.definitions, ctx.diag, ctx.maxCode, at.line, at.col, ctx.utf8, "",
                        ctx.what};
    int context = parseExpression(restCtx, rest, nullptr);
    if (context < 0) return false;
    std::string seq;
    if (sequenceOf(g.arena, context, seq, g.utf8 && !g.codePoints)) {
      quotient = '"' + seq;
    } else if (setOf(g.arena, context, quotientSet)) {
      quotient = "'";
      if (!bytesOfSet(quotientSet, at, "a trailing context class")) return false;
    } else {
      diag.error(at, "expected a trailing context of characters (\"*/\") or one class ([ \\n] "
                     "or [ \\n]+) after '/'");
      return false;
    }
    Node joined;
    joined.kind = NodeKind::Concat;
    joined.kids = {r.expr, context};
    joined.depth = std::max(g.arena.nodes[r.expr].depth, g.arena.nodes[context].depth) + 1;
    r.expr = g.arena.add(std::move(joined));
    return true;
  }

  // The runtime compares a set's members with single characters of the
  // token text; in a table over UTF-8 bytes those are bytes. ASCII members
  // mean the same there, and a set of every character above ASCII (a
  // negated class) becomes every byte above it, so a run of members still
  // ends at a character's boundary; a set of only some is refused.
  // Over code points the scanner compares no character above 255 (the
  // table's name units hold none), so members above it are left out; a
  // set of none but those could never match.
  bool bytesOfSet(CharSet& set, SourcePos at, const char* what) {
    if (set.empty() || set.back().second < 0x80) return true;
    if (!g.utf8 || g.codePoints) {
      if (set.front().first <= 0xFF) return true;
      diag.error(at, std::string(what) + " in a table over code points needs a member up to "
                                         "\\u{FF}: the scanner compares no other character");
      return false;
    }
    CharSet above = normalise({{0x80, 0xD7FF}, {0xE000, CQuorTableGen::UNICODE_MAX}});
    CharSet ascii, rest;
    for (const auto& r : set) {
      if (r.first < 0x80) ascii.push_back({r.first, std::min(r.second, 0x7FL)});
      if (r.second >= 0x80) rest.push_back({std::max(r.first, 0x80L), r.second});
    }
    bool all = true;
    for (const auto& r : above) {
      bool covered = false;
      for (const auto& m : rest) covered = covered || (m.first <= r.first && m.second >= r.second);
      all = all && covered;
    }
    if (!all) {
      diag.error(at, std::string(what) + " in a table over UTF-8 bytes takes ASCII characters, "
                                         "or every character above them (a negated class); "
                                         "%option codepoints takes the first 255 code points");
      return false;
    }
    ascii.push_back({0x80, 0xFF});
    set = normalise(ascii);
    return true;
  }

  // Reads the options after a rule's expression (or %unknown's name).
  bool options(LineReader& in, RuleDef& r, bool unknown) {
    patternSet.clear();
    bool follow = false, switched = false;
    std::set<std::string> given;
    for (bool firstWord = true; !in.done(); firstWord = false) {
      SourcePos at = in.here();
      std::string k = in.key();
      bool valued = in.take('=');
      // goto, push and pop have their own message below.
      if (!given.insert(k).second && k != "goto" && k != "push" && k != "pop")
        diag.warning(at, "option '" + k + (valued ? "=' given twice; the last one counts"
                                                  : "' given twice"));
      auto reject = [&](const std::string& why) {
        diag.error(at, why);
        return false;
      };
      if (unknown && k != "ignore" && k != "fold" && k != "goto" && k != "push" && k != "pop")
        return reject("option '" + k + "' is not for token 0 (expected ignore, fold, goto, push "
                      "or pop)");
      if (!valued && (k == "ignore" || k == "nocase" || k == "fold" || k == "pop" ||
                      k == "pattern-follow")) {
        if (k == "ignore") r.flags |= SCN_FLG_IgnoreToken;
        if (k == "nocase") r.nocase = true;
        if (k == "nocase" || k == "fold") r.flags |= SCN_FLG_IgnoreCase;
        if (k == "pattern-follow") {
          follow = true;
          if (followAt.line == 0) followAt = at;
        }
        if (k == "pop") {
          if (switched) return reject("only one of goto, push and pop per token");
          switched = true;
          r.flags |= SCN_FLG_GroupStack;
          r.target = -1;
          r.targetName.clear();
          r.targetPos = at;
        }
      } else if (!valued && (k == "goto" || k == "push")) {
        if (switched) return reject("only one of goto, push and pop per token");
        switched = true;
        in.skipBlanks();
        r.targetPos = in.here();
        r.targetName = in.word();
        if (!isName(r.targetName)) {
          diag.error(r.targetPos, "expected a group name after " + k);
          return false;
        }
        if (k == "push") r.flags |= SCN_FLG_GroupStack;
      } else if (valued && (k == "pattern-start" || k == "close" || k == "nest" || k == "content")) {
        SourcePos exprAt = in.here();
        std::string text = in.expression();
        if (text.empty()) return reject("expected an expression after '" + k + "='");
        ExprContext ctx{g.arena, definitions, diag, maxCode, exprAt.line, exprAt.col, g.utf8, "",
                        "rule '" + r.name + "'"};
        int root = parseExpression(ctx, text, nullptr);
        if (root < 0) return false;
        if (k == "pattern-start") {
          if (!setOf(g.arena, root, patternSet) && !sequenceOf(g.arena, root, scratch))
            return reject("expected a class after 'pattern-start=' ([A-Z])");
          if (patternSet.empty())
            for (char c : scratch) patternSet.push_back({static_cast<unsigned char>(c), static_cast<unsigned char>(c)});
          patternSet = normalise(patternSet);
          if (!bytesOfSet(patternSet, exprAt, "a pattern-start class")) return false;
          r.flags |= SCN_FLG_PatternToken;
          patternStarts = true;
        } else if (k == "close") {
          r.dyckClose = root;
          r.dyckClosePos = exprAt;
        } else if (k == "nest") {
          r.dyckOpen = root;
          r.dyckOpenPos = exprAt;
        } else {
          r.dyckContent = root;
          r.dyckContentPos = exprAt;
        }
      } else if (!unknown && firstWord && looksLikeExpression(k)) {
        // The expression was cut at a blank: say so at the blank.
        char blank = in.text[static_cast<size_t>(exprEnd.col) - 1];
        size_t from = static_cast<size_t>(at.col) - 1;
        std::string rest = in.text.substr(from, in.text.find_first_of(" \t\r\f\v", from) - from);
        diag.error(exprEnd, std::string("this ") + (blank == '\t' ? "tab" : "blank") +
                                " ends the expression, and '" + rest + "' after it is no option; to match a blank, quote it (\" \"), "
                                "escape it (\\ ) or use a class ([ ])");
        return false;
      } else {
        return reject("unknown option '" + k + (valued ? "=" : "") +
                      "' (expected ignore, nocase, fold, goto GROUP, push GROUP, pop, "
                      "pattern-start=CLASS, pattern-follow, close=EXPR, nest=EXPR, content=EXPR)");
      }
      if (follow && !patternSet.empty())
        return reject("pattern-start and pattern-follow exclude each other");
      if (follow) r.flags |= SCN_FLG_PatternToken;
    }
    if ((r.dyckOpen >= 0 || r.dyckContent >= 0) && r.dyckClose < 0) {
      diag.error(r.dyckOpen >= 0 ? r.dyckOpenPos : r.dyckContentPos,
                 "nest= and content= need close= (the Dyck token's closing expression)");
      return false;
    }
    return true;
  }

  void resolveTargets() {
    // Looked up once per switching token: a search of the groups for each
    // made 32,000 groups with a goto each take seconds.
    std::map<std::string, int> numbers;
    for (size_t i = 0; i < g.groups.size(); ++i) numbers[g.groups[i].name] = static_cast<int>(i);
    for (ScannerDef& s : g.groups) {
      std::vector<RuleDef*> all{&s.unknown};
      for (RuleDef& r : s.rules) all.push_back(&r);
      for (RuleDef* r : all) {
        bool stack = (r->flags & SCN_FLG_GroupStack) != 0;
        if (!g.hasGroups && (stack || !r->targetName.empty())) {
          diag.error(r->targetPos,
                     "goto, push and pop need groups (%group)");
          continue;
        }
        if (r->targetName.empty()) continue;
        auto found = numbers.find(r->targetName);
        r->target = found == numbers.end() ? -1 : found->second;
        if (r->target < 0) diag.error(r->targetPos, "unknown group '" + r->targetName + "'");
      }
    }
  }

  long maxCode;
  Diagnostics& diag;
  Grammar& g;
  std::map<std::string, int> definitions;  // %define name -> root node
  std::map<size_t, SourcePos> unknownAt;   // scanner index -> its %unknown line
  std::map<std::string, long> groupLines;  // group name -> its %group line
  std::map<std::string, long> tokenLines;  // current scanner's token name -> its line
  SourcePos languageAt;                    // the %language line
  SourcePos exprEnd;                       // just past the rule's expression
  SourcePos followAt;                      // the first pattern-follow option
  bool patternStarts = false;              // some rule has pattern-start=
  CharSet patternSet;                      // the rule's pattern-start set
  CharSet quotientSet;                     // the rule's set quotient
  std::string scratch;                     // a pattern-start sequence
};

}  // namespace

// On failure the grammar may be partly filled, so it should be used only when the result is true.
bool parseRules(const std::string& text, long maxCode, Diagnostics& diag, Grammar& grammar) {
  return RulesParser(maxCode, diag, grammar).run(text);
}

}  // namespace tablegen
}  // namespace quor
