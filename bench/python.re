// The Python-like token set of examples/python/python.rules as a
// direct-coded scanner over UTF-8 (re2c -8), token numbers in the rules'
// order (Continuation, 11, and Blank, 12, are dropped). The identifier
// classes idstart and idcont come from python_classes.re, which bench/run.sh
// writes from the rules' own definitions compiled over code points, so both
// scanners take the same characters. The text ends in a NUL that only the
// end rule reads; the corpus is well-formed UTF-8 (a malformed byte would
// end a string or comment here where the runtime's decoder goes on).
// Prints the kinds too (KindTally).

#include "bench_common.h"

namespace {

// Scans the next token from cursor: its number, or 0 at the end; start is
// where its text begins.
int nextToken(const unsigned char*& YYCURSOR, const unsigned char*& start) {
  const unsigned char* YYMARKER;
  for (;;) {
    start = YYCURSOR;
    /*!re2c
      re2c:define:YYCTYPE = "unsigned char";
      re2c:yyfill:enable = 0;

      !include "python_classes.re";
      digitpart  = [0-9] ("_"? [0-9])*;
      exponent   = [eE] [+-]? digitpart;
      pointfloat = digitpart? "." digitpart | digitpart ".";
      float      = pointfloat exponent? | digitpart exponent;
      prefix     = [rRuUfFbB] | [fFbB] [rR] | [rR] [fFbB];
      any        = [^\x00];
      esc        = "\\" ("\r\n" | any);
      short1     = "'" ([^'\\\r\n\x00] | esc)* "'";
      short2     = ["] ([^"\\\r\n\x00] | esc)* ["];
      long1      = "'''" ("'"? "'"? ([^'\\\x00] | esc))* "'''";
      long2      = ["]["]["] (["]? ["]? ([^"\\\x00] | esc))* ["]["]["];

      "\x00"  { return 0; }
      "False" | "None" | "True" | "and" | "as" | "assert" | "async" | "await" | "break"
        | "class" | "continue" | "def" | "del" | "elif" | "else" | "except" | "finally"
        | "for" | "from" | "global" | "if" | "import" | "in" | "is" | "lambda" | "nonlocal"
        | "not" | "or" | "pass" | "raise" | "return" | "try" | "while" | "with" | "yield"
        { return 1; }
      idstart idcont*  { return 2; }
      [1-9] ("_"? [0-9])* | "0"+ ("_"? "0")* | "0" [xX] ("_"? [0-9a-fA-F])+
        | "0" [oO] ("_"? [0-7])+ | "0" [bB] ("_"? [01])+  { return 3; }
      float  { return 4; }
      (float | digitpart) [jJ]  { return 5; }
      prefix? (long1 | long2 | short1 | short2)  { return 6; }
      "**" | "//" | "<<" | ">>" | "<=" | ">=" | "==" | "!=" | ":=" | [-+*/%@&|^~<>]  { return 7; }
      "**=" | "//=" | ">>=" | "<<=" | "..." | "->" | [-+*/%@&|^] "=" | [()[\]{},:.;=]  { return 8; }
      "#" [^\r\n\x00]*  { return 9; }
      "\r\n" | "\r" | "\n"  { return 10; }
      "\\" ("\r\n" | "\r" | "\n")  { continue; }
      [ \t\f]+  { continue; }
      [^\n\x00]  { return 13; }
      *  { return 13; }
    */
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s INPUT\n", argv[0]);
    return 2;
  }
  std::string text;
  if (!readWhole(argv[1], text, 1)) return 1;  // the end NUL
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* start;
  KindTally tally;
  for (int t; (t = nextToken(cursor, start)) != 0;)
    tally.add(static_cast<uint64_t>(t), static_cast<uint64_t>(cursor - start));
  tally.print();
  return 0;
}
