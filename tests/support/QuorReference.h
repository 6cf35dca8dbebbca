// Test support: a deliberately naive model of the token walk, to check the
// runtime and the tables the tools write against. It parses the rules files'
// expression syntax on its own (no code shared with any table writer), decides
// membership by simulating a Thompson NFA per query, and tokenizes by brute
// force over those answers. Inputs are short; being plainly right matters, not
// speed.
//
// Expression syntax: literal bytes; "text" with escapes; \n \t \r \f \v \a \e,
// \\, \", \xHH, \ooo and \ before any other byte; classes [a-z] and [^...]
// (complement over bytes 1..255, a ']' first and a '-' first or last are
// literal); '.' (any byte but line feed); ( ), |, *, +, ?, {m}, {m,n}, {m,};
// {name} for a definition, used as if in parentheses. White space outside
// quotes and classes ends a rules file's expression, so here it is an error,
// as is '/' (trailing context is not modelled). Byte 0 never matches.
//
// Scope: tables without groups, Dyck, quotient or pattern tokens.

#ifndef QUOR_TESTS_REFERENCE_H
#define QUOR_TESTS_REFERENCE_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TableBuilder.h"

namespace quortest {

// One token of the model, numbered from 1 in the order added.
struct RefRule {
  std::string name;
  std::string expr;
  unsigned flags = 0;     // SCN_FLG_IgnoreToken and SCN_FLG_IgnoreCase act; others are not modelled
  bool caseless = false;  // every ASCII letter of expr matches both cases
};

class ReferenceModel {
 public:
  // unrecognised names token 0 and flags gives its flag bits.
  explicit ReferenceModel(std::string unrecognised = "U", unsigned flags = 0);
  ~ReferenceModel();
  ReferenceModel(const ReferenceModel&) = delete;
  ReferenceModel& operator=(const ReferenceModel&) = delete;

  // Makes {name} stand for expr in expressions added later. The text is parsed
  // at each use, so an error in it is reported by the addRule that uses it.
  void define(const std::string& name, const std::string& expr);

  // Adds the next token. False on a syntax error, with error() saying where;
  // the model is then unchanged.
  bool addRule(const RefRule& rule);
  const std::string& error() const { return error_; }
  size_t rules() const { return rules_.size(); }

  // Whether text is in the language of token (1 to rules()).
  bool accepts(size_t token, const std::string& text) const;
  // Whether text is a prefix of some string of the union of all tokens: the
  // walk of a trimmed automaton can still go on after it.
  bool viable(const std::string& text) const;

  // The tokens the walk delivers for text, ending with the "[EOF]" token, as
  // scanAll reports them (see note [walk model] in QuorReference.cpp). Text is
  // cut at its first NUL, as a string stream does.
  std::vector<Tok> scan(const std::string& text, bool lookahead,
                        const std::set<int>& skip = {}) const;

  // One line per token: number, name, expression and options.
  std::string listing() const;

  struct Nfa;  // defined in QuorReference.cpp

 private:
  std::string tokenName(int token) const;
  unsigned flagsOf(int token) const;

  std::vector<RefRule> rules_;
  std::vector<std::unique_ptr<Nfa>> nfas_;  // one per rule, same order
  std::map<std::string, std::string> definitions_;
  std::string unrecognised_;
  unsigned unrecognisedFlags_;
  std::string error_;
};

// Scans texts random texts (fixed by seed, lengths 0 to about maxLength)
// made of alphabet's pieces with a runtime scanner loaded from table and with
// model, in both lookahead modes, without a skip set and with {skip}, and
// compares the tokens (name, text, line, column). Returns a report of the
// first mismatches (the rules, the text and both token lists), empty when all
// agree.
std::string compareWithRuntime(const std::string& table, const ReferenceModel& model,
                               const std::vector<std::string>& alphabet, int skip,
                               unsigned seed, size_t texts = 300, size_t maxLength = 40);

// The tokens as lines, for failure messages.
std::string describe(const std::vector<Tok>& tokens);
// Text with control and high bytes escaped, quoted.
std::string quoted(const std::string& text);

}  // namespace quortest

#endif
