// The C-like token set of examples/clike/clike.rules as a direct-coded
// scanner, token numbers in the rules' order (Blank, 11, is dropped). The
// text ends in a NUL that no rule but the end rule reads, so the scanner
// needs no bounds check: every class below leaves \x00 out.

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

      letter = [A-Za-z_];
      digit  = [0-9];
      exp    = [eE] [+-]? digit+;
      escape = "\\" ([ntrfvae0\\'"?] | "x" [0-9A-Fa-f]+ | [0-7]{1,3});

      "\x00"  { return 0; }
      "#" [a-z]+  { return 1; }
      "if" | "else" | "while" | "for" | "do" | "return" | "break" | "continue" | "int"
        | "char" | "double" | "float" | "void" | "struct" | "const" | "static" | "sizeof"
        { return 2; }
      letter (letter | digit)*  { return 3; }
      digit+ ("." digit*)? exp? | "." digit+ exp? | "0" [xX] [0-9A-Fa-f]+  { return 4; }
      ["] ([^"\\\n\x00] | escape)* ["]  { return 5; }
      "'" ([^'\\\n\x00] | escape) "'"  { return 6; }
      "/*" ([^*\x00] | "*"+ [^*/\x00])* "*"+ "/"  { return 7; }
      "//" [^\n\x00]*  { return 8; }
      "<<=" | ">>=" | "->" | "++" | "--" | "<<" | ">>" | "<=" | ">=" | "==" | "!=" | "&&"
        | "||" | [-+*/%&|^!=<>] "="?  { return 9; }
      [~?:;,.(){}[\]]  { return 10; }
      [ \t\r\n]+  { continue; }
      [\x01-\xff]  { return 12; }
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
  Tally tally;
  for (int t; (t = nextToken(cursor, start)) != 0;)
    tally.add(static_cast<uint64_t>(t), static_cast<uint64_t>(cursor - start));
  tally.print();
  return 0;
}
