// QuorTableGen: the table compiler. Turns a rules file (one token per line: a
// name, a regular expression, options) into the ".ltbl" table text that
// CQuorScanner loads. The rules format is described in tablegen/README.md.
//
//   #include <quor/QuorTableGen.h>
//   #include <quor/QuorScanner.h>
//   #include <cstdio>
//
//   int main() {
//     quor::CQuorTableGen gen;
//     const char* rules =
//         "%language calc\n"
//         "%define digit [0-9]\n"
//         "Number {digit}+(\\.{digit}+)?\n"
//         "Ident  [a-z_][a-z0-9_]*\n"
//         "Blank  [ \\t\\n]+  ignore\n";
//     if (!gen.compile(rules, "calc.rules")) {
//       for (const std::string& m : gen.messages()) std::fprintf(stderr, "%s\n", m.c_str());
//       return 1;
//     }
//     quor::CQuorScanner scanner(false);
//     return scanner.loadTableString(gen.table()) ? 0 : 1;
//   }
//
// Tokens are recognised by longest match, the earlier rule winning a tie. The
// compiler never throws, prints nothing, and keeps no static state.

#ifndef QUOR_TABLE_GEN_H
#define QUOR_TABLE_GEN_H

#include <string>
#include <vector>

namespace quor {

// A deterministic automaton in the table's own representation (the
// StaEdg, StaFin, EdgeC and EdgeS sections): state 0 starts every walk,
// each state's edges fall from its highest bound down to a covering bound 1,
// and an EdgeS value is the target state plus one, 0 for none.
struct CQuorAutomaton {
  std::vector<long> StaEdg;   // per state: its first edge
  std::vector<short> StaFin;  // per state: the token it accepts, 0 for none
  std::vector<long> EdgeC;    // per edge: the lowest character it covers
  std::vector<long> EdgeS;    // per edge: target state + 1, 0 for none
};

class CQuorTableGen {
 public:
  // The highest character code of the byte alphabet (the default) and of the
  // wide one (for tables scanned from wide streams).
  static constexpr long BYTE_MAX = 255;
  static constexpr long UNICODE_MAX = 0x10FFFF;

  CQuorTableGen();

  // Sets the alphabet that '.', negated classes and the table cover: codes 1
  // to maxCode (BYTE_MAX or UNICODE_MAX; other values are clamped to that
  // range). Applies to the following compiles.
  void setMaxCode(long maxCode);

  // With on, rules with %option utf8 compile to a table over code points,
  // as %option codepoints does, for the UTF-8 stream or a wide one; off
  // (the default), to a table over the bytes of UTF-8 text. Applies to the
  // following compiles.
  void setCodePoints(bool on);

  // Compiles rules text; name is the file name used in messages. True when
  // there was no error; the table text is then table(). Never throws.
  bool compile(const std::string& rules, const std::string& name);

  // The compiled table text (".ltbl"), empty after a failed compile.
  const std::string& table() const;

  // Errors and warnings of the last compile, one line each, formatted
  // "file:line:column: error: ..." or "file:line:column: warning: ...".
  const std::vector<std::string>& messages() const;

  // Compiles bare expressions (the rules format's expression syntax, where
  // white space is a literal character) into one automaton: expression k
  // yields token k + 1, longest match, the earlier one winning a tie; an
  // empty string adds a token that never matches. False on a syntax error
  // or a limit, with the reason in messages() (named "expression k"); out
  // is then empty. Never throws.
  bool compileExpressions(const std::vector<std::string>& exprs, CQuorAutomaton& out);

  // True when tableText is a table for code points, which the tools scan
  // through the UTF-8 stream: it has the comment line "# alphabet: utf8"
  // (which compile() writes for %option utf8, and the runtime skips as any
  // comment), or an EdgeC bound above 256 (a byte table's edges end at 256),
  // as a --wide table or one written by hand has. Never throws.
  static bool isCodePointTable(const std::string& tableText);

 private:
  long maxCode;                        // highest code of the alphabet
  bool codePoints = false;             // %option utf8 as %option codepoints
  std::string tableText;               // result of the last compile
  std::vector<std::string> messageList;  // errors and warnings of the last compile
};

}  // namespace quor

#endif  // QUOR_TABLE_GEN_H
