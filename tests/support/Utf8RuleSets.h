// Rules files written with %option utf8 that the tests and the fuzzers
// scan over UTF-8 bytes against their code-point twins: scripts, case
// folding beyond ASCII, strings and comments with malformed bytes by name,
// backing up over non-ASCII text, groups, nested comments and trailing
// contexts. None is of the kind the compiler warns may cut a sequence cut
// short otherwise, so their twins agree on every text.

#ifndef QUOR_TEST_UTF8_RULE_SETS_H
#define QUOR_TEST_UTF8_RULE_SETS_H

namespace quortest {

struct Utf8RuleSet {
  const char* what;
  const char* rules;
};

inline const Utf8RuleSet kUtf8RuleSets[] = {
    {"identifiers and numbers of several scripts",
     "%option utf8\n"
     "Greek   \\p{Greek}+\n"
     "Ident   [\\p{L}_][\\p{L}\\p{Nd}_]*\n"
     "Number  \\p{Nd}+\n"
     "Op      [-+*/=<>]+\n"
     "Blank   [ \\t\\n]+  ignore\n"
     "Other   .\n"},
    {"case folding beyond ASCII",
     "%option utf8\n"
     "Strasse stra\xC3\x9F" "e  nocase\n"
     "Kelvin  k+        nocase\n"
     "Sigma   \\u{3C3}    nocase\n"
     "Word    [\\p{Ll}\\p{Lu}]+\n"
     "Other   .\n"},
    {"strings, comments and malformed bytes by name",
     "%option utf8\n"
     "Str      \\\"([^\"\\\\\\n]|\\\\.)*\\\"\n"
     "Comment  \"#\"[^\\n]*\n"
     "Bad      [\\u{DC80}-\\u{DCFF}]\n"
     "Name     [^\\u{DC80}-\\u{DCFF}\\x01-\\x7F]+\n"
     "Other    .\n"},
    {"backing up over non-ASCII text",
     "%option utf8\n"
     "Float  [0-9]+\\.[0-9]+\n"
     "Int    [0-9]+\n"
     "Ell    \"...\"\n"
     "Dot    \\.\n"
     "Arrow  \"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\"\n"
     "Euro   \xE2\x82\xAC\n"
     "Alpha  \xCE\xB1\xCE\xB2?\xCE\xB3\n"
     "Junk   [^a-zA-Z\\s\\d.]+\n"},
    {"groups",
     "%option utf8\n"
     "%group code\n"
     "Open   \\\"  goto str\n"
     "Ident  \\p{L}+\n"
     "Blank  [ \\n]+  ignore\n"
     "%group str\n"
     "Body   [^\"\\n]+\n"
     "Close  \\\"  goto code\n"
     "Eol    \\n   goto code\n"},
    {"nested comments and trailing contexts",
     "%option utf8\n"
     "Comment  \"(*\"  close=\"*)\"\n"
     "Kw       if/\"(\"\n"
     "Money    [0-9]+/\"%\"\n"
     "Word     \\p{L}+/[ ,;]\n"
     "Ident    \\p{L}+\n"
     "Other    .\n"},
};

}  // namespace quortest

#endif  // QUOR_TEST_UTF8_RULE_SETS_H
