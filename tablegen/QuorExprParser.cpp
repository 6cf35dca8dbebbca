// Stage 1b: the expression parser. Reads one regular expression into a tree
// in the arena: literals, quoted strings, escapes, classes, '.', grouping,
// alternation, the postfix operators and {name} references. Owns the
// character set helpers; knows nothing of rules lines or automata.

#include <algorithm>
#include <cctype>

#include <quor/QuorStreams.h>

#include "QuorTableGenStages.h"
#include "QuorUnicode.h"

namespace quor {
namespace tablegen {

// Sorting by first code lets one pass compare each range with the last one kept. Ranges that
// overlap or touch are joined and inverted ones dropped, so the result is ascending with a gap
// between neighbours. {5,9}, {1,3}, {4,4} becomes {1,9}. An empty set stays empty.
CharSet normalise(CharSet set) {
  std::sort(set.begin(), set.end());
  CharSet out;
  for (const auto& r : set) {
    if (r.first > r.second) continue;
    // The + 1 joins neighbours such as {1,3} and {4,4}. The max below matters when the new range
    // lies inside the old one: {1,9} then {2,3} must keep 9 as its end.
    if (!out.empty() && r.first <= out.back().second + 1)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

// Walks the gaps between the ranges, with from as the lowest code not yet dealt with. The set must
// be ascending by first code. Starting at 1 keeps code 0 out of every complement.
CharSet complement(const CharSet& set, long maxCode) {
  CharSet out;
  long from = 1;
  for (const auto& r : set) {
    // Ranges beyond maxCode can give an inverted gap. With maxCode 255, {1,300} and {400,500} push
    // {301,255}, which the final normalise() drops.
    if (r.first > from) out.push_back({from, std::min(r.first - 1, maxCode)});
    from = std::max(from, r.second + 1);
  }
  if (from <= maxCode) out.push_back({from, maxCode});
  return normalise(out);
}

// Adds the other case of the ASCII letters only; other codes stand for themselves. The part of
// each range inside A-Z is copied 32 up and the part inside a-z 32 down, so X-c gains x-z and A-C.
// The loop reads set and appends to the copy, so growing the copy does not disturb the iteration.
CharSet bothCases(const CharSet& set) {
  CharSet out = set;
  for (const auto& r : set) {
    long lo = std::max(r.first, long('A')), hi = std::min(r.second, long('Z'));
    if (lo <= hi) out.push_back({lo + 32, hi + 32});
    lo = std::max(r.first, long('a'));
    hi = std::min(r.second, long('z'));
    if (lo <= hi) out.push_back({lo - 32, hi - 32});
  }
  return normalise(out);
}

// Returns the node's index, which stays valid when the vector grows and moves its nodes; a
// reference into nodes would not. The estimate has to be taken before the push, because the move
// empties the node's own vectors.
int ExprArena::add(Node node) {
  // The node, its heap blocks with their headers, and the room a growing
  // vector leaves.
  bytes += static_cast<long long>(sizeof(Node) * 3 / 2 + node.set.size() * 16 + node.kids.size() * 4 +
                                  (node.set.empty() ? 0 : 16) + (node.kids.empty() ? 0 : 16));
  nodes.push_back(std::move(node));
  return static_cast<int>(nodes.size()) - 1;
}

namespace {

// The -1 serves callers in two ways: as an error where a digit is required, and as the end of the
// digits where more are optional.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive descent; every error is reported once and makes the parse
// return -1 up the chain.
class ExprParser {
 public:
  ExprParser(const ExprContext& ctx, const std::string& text, size_t* contextAt)
      : ctx(ctx), text(text), contextAt(contextAt) {}

  // Gives the root's index, or -1 after an error. The position is reset first, so a caller that
  // gets a root and still sees npos knows there was no trailing context.
  int parse() {
    if (contextAt) *contextAt = std::string::npos;
    int root = alternation();
    if (root < 0) return -1;
    if (pos < text.size()) {
      // The text after the slash is left unread for the caller. For ab/c the root covers ab and
      // contextAt is 2; for /c the root is an Empty node and contextAt is 0.
      if (text[pos] == '/' && contextAt) {
        *contextAt = pos;
        return root;
      }
      // alternation() stops only at ')' or '/' before the end.
      return fail(pos, text[pos] == ')' ? "unmatched ')'"
                                        : "trailing context '/' is allowed once, at the top "
                                          "level of a rule");
    }
    return root;
  }

 private:
  // Turns an offset in text into a column of the source line. The -1 lets a parse method return
  // the call directly; the bool methods write fail(...) >= 0, which is false.
  int fail(size_t at, const std::string& message) {
    ctx.diag.error({ctx.line, ctx.firstCol + static_cast<long>(at)}, message);
    return -1;
  }

  // Every node of the parser passes through here, so this is where depth and memory are bounded.
  // The kids must already be in the arena, since the depth is one more than that of the deepest
  // kid. A referenced definition brings its own depth along, so a chain of definitions counts as
  // well.
  int node(Node n) {
    n.depth = 1;
    for (int k : n.kids) n.depth = std::max(n.depth, ctx.arena.nodes[k].depth + 1);
    if (n.depth > kMaxDepth) return fail(pos ? pos - 1 : 0, "expression nested deeper than " +
                                                               std::to_string(kMaxDepth) + " levels");
    // A literal costs a node a character: a long one is stopped here, long
    // before the automaton's limit would see it.
    if (ctx.arena.bytes > Budget::kMaxTreeBytes)
      return fail(pos ? pos - 1 : 0, (ctx.what.empty() ? std::string("the expression") : ctx.what) +
                                         " needs more memory than the compiler's budget (" +
                                         std::to_string(Budget::kMaxTreeBytes >> 20) +
                                         " MiB for the expressions of the whole file)");
    return ctx.arena.add(std::move(n));
  }

  // Expects the set in any order and stores it normalised. A set with nothing left, such as
  // [^\x01-\xFF] when maxCode is 255, is an error reported at the place the caller gives.
  int setNode(CharSet set, size_t at) {
    Node n;
    n.kind = NodeKind::Set;
    n.set = normalise(std::move(set));
    if (n.set.empty()) return fail(at, "empty class matches nothing");
    return node(std::move(n));
  }

  bool atEnd() const { return pos >= text.size(); }

  // items in a row: nothing, the one item itself, or a Concat node.
  int concatenation(std::vector<int> items) {
    // A lone item gets no wrapper, so ((a)) ends up as the plain Set node for a. sequenceOf() and
    // setOf() profit from this, as they look at the root's kind.
    if (items.size() == 1) return items[0];
    Node n;
    // No items is legal: the right side of a| and the inside of () both become an Empty node.
    n.kind = items.empty() ? NodeKind::Empty : NodeKind::Concat;
    n.kids = std::move(items);
    return node(std::move(n));
  }

  int alternation() {
    // Open groups need their own count, because nodes are made only on the way back up: a long run
    // of '(' would recurse deeply before node() could see any depth. The error returns leave level
    // raised, which does no harm as the whole parse ends with them.
    if (++level > kMaxDepth)
      return fail(pos, "expression nested deeper than " + std::to_string(kMaxDepth) + " levels");
    std::vector<int> alts;
    for (;;) {
      // sequence() leaves pos on '|', ')', '/' or at the end. Only '|' is consumed here; the
      // others belong to atom() or parse().
      int s = sequence();
      if (s < 0) return -1;
      alts.push_back(s);
      if (atEnd() || text[pos] != '|') break;
      ++pos;
    }
    --level;
    if (alts.size() == 1) return alts[0];
    Node n;
    n.kind = NodeKind::Alt;
    n.kids = std::move(alts);
    return node(std::move(n));
  }

  int sequence() {
    std::vector<int> items;
    // None of the stopping characters is consumed. A slash meant as a character therefore has to
    // be escaped, quoted or inside a class.
    while (!atEnd() && text[pos] != '|' && text[pos] != ')' && text[pos] != '/') {
      int p = postfixed();
      if (p < 0) return -1;
      items.push_back(p);
    }
    return concatenation(std::move(items));
  }

  // Reads a decimal count at pos; -1 when there is none.
  long count() {
    if (atEnd() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return -1;
    long v = 0;
    while (!atEnd() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      // Capping in each round keeps v * 10 + 9 at 10000009 or less, so a long count cannot
      // overflow, while its remaining digits are still consumed.
      v = std::min(v * 10 + (text[pos] - '0'), 1000000L);
      ++pos;
    }
    return v;
  }

  // Operators apply to one atom and stack from the inside out: a+? is a Repeat of 0 to 1 around a
  // Repeat of 1 or more. A max of -1 stands for no upper limit.
  int postfixed() {
    int a = atom();
    if (a < 0) return -1;
    while (!atEnd()) {
      char c = text[pos];
      int min, max;
      size_t at = pos;
      if (c == '*' || c == '+' || c == '?') {
        ++pos;
        min = c == '+' ? 1 : 0;
        max = c == '?' ? 1 : -1;
      } else if (c == '{' && pos + 1 < text.size() &&
                 std::isdigit(static_cast<unsigned char>(text[pos + 1]))) {
        ++pos;
        // Starting n at m covers the form without a comma: {3} gives 3 and 3, {3,} gives 3 and -1,
        // {3,5} gives 3 and 5.
        long m = count(), n = m;
        if (!atEnd() && text[pos] == ',') {
          ++pos;
          n = atEnd() || text[pos] == '}' ? -1 : count();
          // A -1 from count() also means that no digits were found, so the next character decides:
          // {2,} is open-ended, {2,x} is an error. Text that ends after the comma falls through to
          // the missing '}' below.
          if (n < -1 || (n == -1 && !atEnd() && text[pos] != '}'))
            return fail(pos, "expected a count or '}' in the repetition");
        }
        if (atEnd() || text[pos] != '}') return fail(pos, "expected '}' to close the repetition");
        ++pos;
        if (m > kMaxRepeat || n > kMaxRepeat)
          return fail(at, "repetition count above " + std::to_string(kMaxRepeat));
        // The open-ended -1 has to be let through first, as it is below every m. {5,2} is refused,
        // while {0} passes with both limits 0.
        if (n != -1 && n < m) return fail(at, "repetition {m,n} with n below m");
        min = static_cast<int>(m);
        max = static_cast<int>(n);
      } else {
        // A '{' without a digit after it is left in place; the next atom() reads it as a {name}
        // reference.
        break;
      }
      Node n;
      n.kind = NodeKind::Repeat;
      // The kid is the node built so far, so the next operator in the loop wraps this Repeat.
      n.kids = {a};
      n.min = min;
      n.max = max;
      a = node(std::move(n));
      if (a < 0) return -1;
    }
    return a;
  }

  // Reads one character (escape or plain byte) at pos into code; false
  // after reporting an error. zeroOk: code 0 may stand (a negated class
  // leaves it out, which changes nothing, as it never matches).
  bool character(long& code, bool zeroOk = false) {
    // The caller must have checked that a character is left, as the next line reads one without
    // looking.
    size_t at = pos;
    unsigned char c = static_cast<unsigned char>(text[pos++]);
    // With utf8 set, a byte from 0x80 up belongs to a longer sequence that makes one code. Without
    // it each byte is a code of its own.
    if (c >= 0x80 && ctx.utf8) {
      if (!utf8Literal(at, code)) return false;
    } else if (c != '\\') {
      code = c;
    } else {
      if (atEnd()) return fail(at, "expected a character after '\\'") >= 0;
      char e = text[pos++];
      switch (e) {
        case 'n': code = '\n'; break;
        case 't': code = '\t'; break;
        case 'r': code = '\r'; break;
        case 'f': code = '\f'; break;
        case 'v': code = '\v'; break;
        case 'a': code = '\a'; break;
        case 'e': code = 27; break;
        case 'u':
          if (!codePoint(at, code)) return false;
          break;
        case 'p': case 'P':
          // atom() and charClass() take \p{...} where a set may stand.
          return fail(at, std::string("'\\") + e +
                              "{...}' is a class: it cannot stand in a string or end a range") >= 0;
        case 'x': {
          // Takes one or two hex digits: \x41B is 0x41 followed by a separate B, and \x4g is 4
          // followed by g.
          int d = atEnd() ? -1 : hexValue(text[pos]);
          if (d < 0) return fail(pos, "expected a hex digit after '\\x'") >= 0;
          code = d;
          ++pos;
          if (!atEnd() && (d = hexValue(text[pos])) >= 0) {
            code = code * 16 + d;
            ++pos;
          }
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            code = e - '0';
            // Up to three octal digits in all: \101 is 65, and \18 is 1 followed by a separate 8.
            // Three digits can reach 511, hence the test below, which refuses \400 (256).
            for (int i = 0; i < 2 && !atEnd() && text[pos] >= '0' && text[pos] <= '7'; ++i)
              code = code * 8 + (text[pos++] - '0');
            if (code > 255) return fail(at, "octal escape above \\377") >= 0;
          } else {
            code = static_cast<unsigned char>(e);
          }
      }
    }
    if (code == 0 && !zeroOk)
      return fail(at, std::string(ctx.utf8 || ctx.maxCode > 255 ? "the code point" : "the byte") +
                          " 0 never matches (it ends every stream)") >= 0;
    return true;
  }

  // The code point of the UTF-8 sequence that starts at at (pos is just
  // past its first byte), decoded as the UTF-8 stream decodes input.
  bool utf8Literal(size_t at, long& code) {
    // Four bytes are enough for the longest UTF-8 sequence.
    CQuorUtf8Stream one(text.substr(at, 4));
    code = one.sgetc();
    if (code >= CQuorUtf8Stream::SCN_UTF8_ESCAPE_FIRST && code <= CQuorUtf8Stream::SCN_UTF8_ESCAPE_LAST)
      return fail(at, "malformed UTF-8 in the expression") >= 0;
    // The stream hands back the code point but not its length, so the length is derived from the
    // value: U+00E9 takes 2 bytes, U+20AC takes 3.
    pos = at + (code < 0x800 ? 2 : code < 0x10000 ? 3 : 4);
    return true;
  }

  // \u{H...}: one code point, at most 0x10FFFF and within the alphabet. pos
  // is just past the 'u'.
  bool codePoint(size_t at, long& code) {
    if (atEnd() || text[pos] != '{') return fail(pos, "expected '{' after '\\u'") >= 0;
    ++pos;
    code = 0;
    int digits = 0;
    // The cap is one above the highest code point, so an overlong number cannot overflow and is
    // still caught by the limit test after the brace. Leading zeros cost nothing.
    for (int d; !atEnd() && (d = hexValue(text[pos])) >= 0; ++pos, ++digits)
      code = std::min(code * 16 + d, 0x110000L);
    if (digits == 0 || atEnd() || text[pos] != '}')
      return fail(pos, "expected hex digits and '}' in '\\u{...}'") >= 0;
    ++pos;
    // Tested before the alphabet's own limit, so that a value outside Unicode is not answered with
    // the advice to add utf8.
    if (code > CQuorTableGen::UNICODE_MAX) return fail(at, "code point above 0x10FFFF") >= 0;
    if (code > ctx.maxCode)
      return fail(at, "code point above 0xFF in a byte table (add %option utf8)") >= 0;
    return true;
  }

  // Operators lose their meaning between quotes but escapes keep theirs: "a+" is an a followed by
  // a plus sign. The whole string is one atom, so "ab"* repeats both characters, and "" gives an
  // Empty node.
  int quoted() {
    size_t open = pos++;
    std::vector<int> items;
    while (!atEnd() && text[pos] != '"') {
      size_t at = pos;
      long code;
      if (!character(code)) return -1;
      // One Set node per character is the shape that sequenceOf() recognises as literal text.
      int s = setNode({{code, code}}, at);
      if (s < 0) return -1;
      items.push_back(s);
    }
    if (atEnd())
      return fail(open, "expected '\"' to close the string opened here");
    ++pos;
    return concatenation(std::move(items));
  }

  // \p{name} or \P{name} (its complement) at pos: 1 after adding the
  // property's code points to set, 0 when pos starts no such form, -1
  // after an error.
  int propertyClass(CharSet& set) {
    // A 0 leaves pos and set untouched, so the caller can go on to read the same text as an
    // ordinary character.
    if (text.compare(pos, 2, "\\p") != 0 && text.compare(pos, 2, "\\P") != 0) return 0;
    size_t at = pos;
    bool negate = text[pos + 1] == 'P';
    std::string form = negate ? "\\P" : "\\p";
    if (!ctx.utf8) return fail(at, "'" + form + "{...}' needs %option utf8");
    pos += 2;
    if (atEnd() || text[pos] != '{') return fail(pos, "expected '{' after '" + form + "'");
    size_t end = text.find('}', pos);
    if (end == std::string::npos || end == pos + 1)
      return fail(pos + 1, "expected a property name and '}' in '" + form + "{...}'");
    std::string name = text.substr(pos + 1, end - pos - 1);
    CharSet members;
    if (!unicodeProperty(name, members))
      return fail(pos + 1, "unknown property '" + name +
                               "' (expected a general category, a script, XID_Start or XID_Continue)");
    pos = end + 1;
    // Both ways within the alphabet, which has no 0 (a Cc).
    members = complement(members, ctx.maxCode);
    // The first complement is already the \P set. The second turns it back into the property, now
    // cut to 1..maxCode: {0,31} becomes {32,maxCode} and then {1,31}.
    if (!negate) members = complement(members, ctx.maxCode);
    // The set may now be out of order and overlapping; charClass() and setNode() normalise it
    // later.
    set.insert(set.end(), members.begin(), members.end());
    return 1;
  }

  // [:name:] at pos inside a class, with the C locale's members: 1 after
  // adding them to set, 0 when pos starts no such form ('[' is then a
  // member like any other), -1 after an error.
  int posixClass(CharSet& set) {
    if (text.compare(pos, 2, "[:") != 0) return 0;
    size_t end = pos + 2;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    // Without letters and a closing ":]" this is no named class: in [[:a] the members are '[', ':'
    // and a.
    if (end == pos + 2 || text.compare(end, 2, ":]") != 0) return 0;
    std::string name = text.substr(pos + 2, end - pos - 2);
    static const struct {
      const char* name;
      CharSet members;
    } classes[] = {
        {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
        {"digit", {{'0', '9'}}},
        {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
        {"upper", {{'A', 'Z'}}},
        {"lower", {{'a', 'z'}}},
        {"space", {{'\t', '\r'}, {' ', ' '}}},
        {"blank", {{'\t', '\t'}, {' ', ' '}}},
        {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
        {"print", {{' ', '~'}}},
        {"graph", {{'!', '~'}}},
        {"cntrl", {{1, 31}, {127, 127}}},  // the byte 0 never matches
        {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
    };
    for (const auto& c : classes) {
      if (name != c.name) continue;
      set.insert(set.end(), c.members.begin(), c.members.end());
      pos = end + 2;
      return 1;
    }
    // Once the form is complete, an unknown name is an error and is not reread as single members.
    return fail(pos, "unknown character class '[:" + name +
                         ":]' (expected alpha, digit, alnum, upper, lower, space, blank, punct, "
                         "print, graph, cntrl or xdigit)");
  }

  int charClass() {
    size_t open = pos++;
    bool negate = !atEnd() && text[pos] == '^';
    if (negate) ++pos;
    CharSet set;
    // Lets a ']' directly after "[" or "[^" count as a member: []a] holds ']' and a.
    bool first = true;
    // Remembered only for the error text: in [] or []abc the first ']' was taken as a member and
    // the class is still open at the end.
    const bool bracketFirst = !atEnd() && text[pos] == ']';
    while (!atEnd() && (text[pos] != ']' || first)) {
      size_t at = pos;
      first = false;
      // A named class is a member set, never a range end: '-' after it is
      // a member.
      int named = posixClass(set);
      if (named == 0) named = propertyClass(set);
      if (named < 0) return -1;
      if (named > 0) continue;
      long lo, hi;
      if (!character(lo, negate)) return -1;
      hi = lo;
      // A '-' right before the closing ']' is a member, so [a-] holds a and '-'. Anywhere else
      // after a single character it makes a range.
      if (pos + 1 < text.size() && text[pos] == '-' && text[pos + 1] != ']') {
        ++pos;
        if (!character(hi, negate)) return -1;
        if (hi < lo)
          return fail(at, "class range '" + text.substr(at, pos - at) + "' is out of order");
      }
      set.push_back({lo, hi});
    }
    if (atEnd() && bracketFirst)
      return fail(open, std::string("expected ']' to close the class opened here; a ']' right "
                                    "after '") + (negate ? "[^" : "[") +
                            "' is a member of the class, so it does not close it");
    if (atEnd()) return fail(open, "expected ']' to close the class opened here");
    ++pos;
    // complement() needs ascending ranges. Unsorted, [^za] would put 1 up to y into the result and
    // so let a match.
    set = normalise(set);
    if (negate) set = complement(set, ctx.maxCode);
    return setNode(set, open);
  }

  // sequence() calls this only with a character left that is not '|', ')' or '/', so those cases
  // do not appear in the switch.
  int atom() {
    size_t at = pos;
    char c = text[pos];
    switch (c) {
      case '(': {
        ++pos;
        int inner = alternation();
        if (inner < 0) return -1;
        if (atEnd() || text[pos] != ')') {
          // The inner alternation also stops at '/', and there the slash itself is the mistake,
          // not a missing ')'.
          if (!atEnd() && text[pos] == '/')
            return fail(pos, "trailing context '/' is allowed once, at the top level of a rule");
          return fail(at, "expected ')' to close the group opened here");
        }
        ++pos;
        return inner;
      }
      case '"':
        return quoted();
      case '[':
        return charClass();
      case '.':
        ++pos;
        // With maxCode 255 a dot is {1,9} and {11,255}: every code but 0 and the newline.
        return setNode(complement({{'\n', '\n'}}, ctx.maxCode), at);
      case '*': case '+': case '?':
        return fail(at, std::string("nothing to repeat before '") + c + "'");
      case ']': case '}':
        return fail(at, std::string("unmatched '") + c + "'");
      case '{': {
        size_t end = pos + 1;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
          ++end;
        if (end == pos + 1 || std::isdigit(static_cast<unsigned char>(text[pos + 1])))
          return fail(at, end == pos + 1 ? "expected a definition name after '{'"
                                         : "nothing to repeat before '{'");
        if (end >= text.size() || text[end] != '}')
          return fail(end, "expected '}' after the definition name");
        std::string name = text.substr(pos + 1, end - pos - 1);
        auto it = ctx.definitions.find(name);
        // Looked at only after the lookup has failed, so a name that already has an entry resolves
        // to that entry.
        if (it == ctx.definitions.end() && name == ctx.defining)
          return fail(at, "definition '" + name + "' refers to itself (an expression can use "
                          "only the definitions before it)");
        if (it == ctx.definitions.end()) return fail(at, "unknown definition '" + name + "'");
        pos = end + 1;
        // Hands out the definition's own root, not a copy. Two references share one subtree, so a
        // change made through one would show in the other. It is a whole atom, so {name}+ repeats
        // the entire definition.
        return it->second;
      }
      default: {
        CharSet property;
        // Has to come before character(), which rejects \p and \P as characters.
        int named = propertyClass(property);
        if (named < 0) return -1;
        if (named > 0) return setNode(property, at);
        long code;
        if (!character(code)) return -1;
        return setNode({{code, code}}, at);
      }
    }
  }

  // Context and text are held by reference and must outlive the parser; parseExpression() ensures
  // this by using it only within one call.
  const ExprContext& ctx;
  const std::string& text;
  size_t* contextAt;
  size_t pos = 0;  // next byte of text
  int level = 0;   // open alternations, for the depth guard
};

}  // namespace

// Returns the root's index in the arena, or -1 once an error has been reported. With a null
// contextAt a trailing context is itself an error.
int parseExpression(const ExprContext& ctx, const std::string& text, size_t* contextAt) {
  return ExprParser(ctx, text, contextAt).parse();
}

// Succeeds when the tree is one Set or a flat Concat of Sets with a single code each, and writes
// the text to out. An Empty root fails, and so does a"bc", whose second kid is a Concat. After a
// failure out may hold a prefix: ab[cd] leaves ab.
bool sequenceOf(const ExprArena& arena, int root, std::string& out, bool utf8Bytes) {
  const Node& n = arena.nodes[root];
  auto single = [&arena, utf8Bytes](int k, std::string& s) {
    const Node& m = arena.nodes[k];
    // A class with one member, such as [a], counts as that character. Without utf8Bytes a code
    // must fit in one byte.
    if (m.kind != NodeKind::Set || m.set.size() != 1 || m.set[0].first != m.set[0].second ||
        (!utf8Bytes && m.set[0].first > 255))
      return false;
    const long c = m.set[0].first;
    if (!utf8Bytes || c < 0x80) {
      s += static_cast<char>(c);
    } else {
      std::string bytes;
      CQuorUtf8Stream::encode(std::wstring(1, static_cast<wchar_t>(c)), bytes);
      s += bytes;
    }
    return true;
  };
  out.clear();
  if (n.kind == NodeKind::Set) return single(root, out);
  if (n.kind != NodeKind::Concat) return false;
  for (int k : n.kids)
    if (!single(k, out)) return false;
  return true;
}

// Looks through at most one Repeat of exactly one, or of one or more: [a-z] and [a-z]+ both give
// a-z, and the result does not tell which it was. [a-z]* fails because it can match nothing, and
// [a-z]++ because a second Repeat lies below the first. On failure out is left as it was.
bool setOf(const ExprArena& arena, int root, CharSet& out) {
  const Node* n = &arena.nodes[root];
  if (n->kind == NodeKind::Repeat && n->min == 1 && (n->max == -1 || n->max == 1))
    n = &arena.nodes[n->kids[0]];
  if (n->kind != NodeKind::Set) return false;
  out = n->set;
  return true;
}

}  // namespace tablegen
}  // namespace quor
