// The table compiler's stages and the data they hand on, in pipeline order:
// rules text -> Grammar (QuorRulesParser.cpp, expressions by
// QuorExprParser.cpp) -> Nfa per scanner (QuorNfa.cpp) -> Dfa
// (QuorSubset.cpp) -> minimal Dfa (QuorMinimise.cpp) -> table text
// (QuorTableWriter.cpp). QuorTableGen.cpp runs them. Internal: not installed.

#ifndef QUOR_TABLE_GEN_STAGES_H
#define QUOR_TABLE_GEN_STAGES_H

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <quor/QuorTableGen.h>

namespace quor {
namespace tablegen {

// Guards against hostile input; each is reported with a message when hit.
const int kMaxDepth = 200;            // nesting of groups, postfix operators and definitions
const int kMaxRepeat = 1000;          // the counts of {m,n}
const long kMaxNfaStates = 1000000;   // all expressions of one scanner together
const long kMaxDfaStates = 100000;    // one scanner's automaton
const int kMaxTokens = 32767;         // token numbers are 16-bit signed, token 0 included
const int kMaxGroups = 32767;         // group numbers are 16-bit signed
const int kMaxErrors = 50;            // a compile stops reporting after this many

// What one compile may spend, shared by its stages, so that no rules file
// within the 64 MiB input cap needs more than about 1 GB or a minute.
// Memory is an estimate of the bytes of the large structures (expression
// trees, automata, the subset construction's sets); time is counted in the
// steps of the subset construction and the minimiser, each a few
// nanoseconds. A stage that would pass a limit stops and says which.
struct Budget {
  enum Limit { None, States, Bytes, Steps, Runs };
  static const long long kMaxBytes = 512LL << 20;
  // The expression trees' share: a tree costs about 100 bytes a character,
  // and more than ~2 million nodes exceed the automaton limit of any scanner
  // unless many groups share them out.
  static const long long kMaxTreeBytes = 256LL << 20;
  static const long long kMaxSteps = 1000LL * 1000 * 1000;
  // Over code points a class of many ranges costs a transition a range in
  // every state that moves on it; a bounded repetition of one multiplies
  // states and so those transitions, faster than the bytes they hold
  // reach the budget (%option utf8: the property classes).
  static const long long kMaxCodeRuns = 2000000;
  long long kept = 0;   // bytes held for the rest of the compile
  long long steps = 0;  // steps taken so far
  long long runs = 0;   // transitions of the automata so far
  long long maxRuns = -1;  // their limit, -1 for none
  Limit hit = None;     // the limit a stage stopped at
};

// Closed code ranges, sorted, disjoint and not adjacent.
typedef std::vector<std::pair<long, long>> CharSet;
CharSet normalise(CharSet set);
CharSet complement(const CharSet& set, long maxCode);
// Adds the other case of every ASCII letter.
CharSet bothCases(const CharSet& set);

struct SourcePos {
  long line = 0;  // from 1; 0 for no position (the file as a whole)
  long col = 0;   // from 1, in bytes
};

// Collects the messages of one compile.
class Diagnostics {
 public:
  Diagnostics(std::string file, std::vector<std::string>& out) : file(std::move(file)), out(out) {}
  void error(SourcePos at, const std::string& text);
  void warning(SourcePos at, const std::string& text);
  bool failed() const { return errors > 0; }
  // True when so many errors were reported that the compile should stop.
  bool full() const { return errors >= kMaxErrors; }
  const std::string& fileName() const { return file; }

 private:
  void add(SourcePos at, const char* kind, const std::string& text);
  std::string file;               // name used in every message
  std::vector<std::string>& out;  // where the lines go
  int errors = 0;                 // errors reported so far
};

// ---- Expressions (QuorExprParser.cpp)

enum class NodeKind { Empty, Set, Concat, Alt, Repeat };

// One node of an expression tree. Trees live in an arena and refer to their
// children by index, so a definition's tree is shared by every use.
struct Node {
  NodeKind kind = NodeKind::Empty;
  CharSet set;            // Set: the characters matched
  std::vector<int> kids;  // Concat, Alt: in order; Repeat: one
  int min = 0;            // Repeat: at least min times
  int max = -1;           // Repeat: at most max times, -1 for no bound
  int depth = 1;          // nesting depth, for the kMaxDepth guard
};

struct ExprArena {
  std::vector<Node> nodes;
  long long bytes = 0;  // estimated, for the budget
  int add(Node node);
};

// What an expression parse needs from its surroundings.
struct ExprContext {
  ExprArena& arena;
  const std::map<std::string, int>& definitions;  // name -> root node
  Diagnostics& diag;
  long maxCode;       // alphabet: codes 1..maxCode
  long line;          // source line of the text
  long firstCol;      // source column of the text's first byte
  bool utf8 = false;  // %option utf8: a literal byte from 0x80 up starts a UTF-8 sequence
  std::string defining{};  // the %define whose expression this is, if any
  std::string what{};      // "rule 'R'", "definition 'D'": for the budget's message
};

// Parses text (the expression alone: white space in it is a literal). With
// contextAt set, a top-level '/' ends the expression and its index is stored
// there (npos when there is none); without, a '/' is an error. Returns the
// root node, or -1 after reporting an error.
int parseExpression(const ExprContext& ctx, const std::string& text, size_t* contextAt);

// The byte string of an expression that is a plain sequence of single
// characters (a quotient's trailing context), false for any other shape;
// with utf8Bytes, characters are written as UTF-8 (a table over UTF-8
// bytes compares bytes), else each must be a byte.
bool sequenceOf(const ExprArena& arena, int root, std::string& out, bool utf8Bytes = false);
// The set of an expression that is one class, optionally with '+'.
bool setOf(const ExprArena& arena, int root, CharSet& out);

// ---- Rules (QuorRulesParser.cpp)

// One token: a rule line, or a Dyck sub-scanner's opening, closing or content.
struct RuleDef {
  std::string name;         // the table's token name, pattern part included
  SourcePos pos;            // of the name, for messages
  SourcePos exprPos;        // of the expression
  int expr = -1;            // root node, trailing context included
  int body = -1;            // root node without the trailing context
  CharSet patternStart;     // pattern-start=: the class the text is searched for
                            // (both cases when folded), empty for none
  bool nocase = false;      // letters match both cases
  unsigned flags = 0;       // SCN_FLG_ bits
  int target = -1;          // Switch entry: group number, -1 stay or return
  std::string targetName;   // goto/push group, resolved after parsing
  SourcePos targetPos;      // of that group name
  // Dyck: the sub-scanner's opening, closing and content roots (-1: none).
  int dyckOpen = -1, dyckClose = -1, dyckContent = -1;
  SourcePos dyckClosePos, dyckOpenPos, dyckContentPos;
};

struct ScannerDef {
  std::string name;          // Name= line (the group's name with groups)
  SourcePos pos;             // of the %group line
  RuleDef unknown;          // token 0: name, flags and switch only
  std::vector<RuleDef> rules;  // tokens 1 and up
};

struct Grammar {
  std::string language;             // Name= of the top-level scanner
  bool hasGroups = false;           // %group lines: every rule lies in a group
  bool utf8 = false;                // %option utf8 (or codepoints): expressions over code points
  bool codePoints = false;          // %option codepoints: a table for the UTF-8 stream, not bytes
  std::vector<ScannerDef> groups;  // without groups: the one scanner
  ExprArena arena;                  // every expression tree
};

// Reads rules text into grammar. False when an error was reported.
bool parseRules(const std::string& text, long maxCode, Diagnostics& diag, Grammar& grammar);

// ---- Automata (QuorNfa.cpp, QuorSubset.cpp, QuorMinimise.cpp)

// A Thompson automaton in compact form: an Eps state has up to two
// successors, a Set state one successor under the characters of its set.
struct Nfa {
  enum Kind { Eps, Set, Accept };
  struct State {
    Kind kind;
    int out1, out2;  // successors, -1 for none
    int set;         // Set: index into sets; Accept: the token
  };
  std::vector<State> states;
  std::vector<CharSet> sets;
  int start = -1;
};

// One rule for the Nfa: its tree, case mode and token.
struct NfaRule {
  int root;
  bool nocase;
  int token;
  bool unicodeCase = false;  // nocase by Unicode simple case folding (%option utf8), not ASCII
};

// Builds the automaton of all rules from one start state. False when it
// would exceed kMaxNfaStates.
bool buildNfa(const ExprArena& arena, const std::vector<NfaRule>& rules, Nfa& nfa);

// A deterministic automaton with its transitions as runs of codes.
struct Dfa {
  struct Run {
    long lo, hi;  // closed code range
    int target;   // state number
  };
  std::vector<int> token;              // per state, 0 for none
  std::vector<std::vector<Run>> runs;  // per state, rising, no gaps filled
  // A state without transitions that accepts nothing and is kept all the
  // same, so that a walk can end in it (a UTF-8 character that starts no
  // token is read whole into it); -1 for none.
  int sink = -1;
};

// Subset construction with longest match and the lowest token winning a
// tie. False when the automaton would exceed kMaxDfaStates or the budget
// (budget->hit says which; without a budget, a fresh one applies). State 0
// accepts nothing (an empty match is never a token); emptyMatch receives the
// tokens that the empty string matches, beatenBy for each token the earlier
// tokens that won a state it accepts.
bool buildDfa(const Nfa& nfa, Dfa& dfa, std::vector<int>& emptyMatch,
              std::map<int, std::set<int>>& beatenBy, Budget* budget = nullptr);

// Hopcroft minimisation after dropping the states from which no final state
// can be reached; states renumbered in breadth-first order from state 0 over
// rising codes, so equal rules give equal tables.
Dfa minimise(const Dfa& dfa, Budget* budget = nullptr);

// The automaton over code points as one over UTF-8 bytes that gives the
// same tokens as the code-point automaton through CQuorUtf8Stream (see
// QuorUtf8Bytes.cpp), not yet minimal. False past the budget or about 8
// times kMaxDfaStates states (budget.hit says which). unsure receives the
// tokens whose rules take a malformed byte where they do not take every
// character that begins with it: there a sequence cut short can be cut
// into tokens otherwise than over code points.
bool toUtf8Bytes(const Dfa& codePoints, Dfa& bytes, Budget& budget, std::set<int>& unsure);
// A short text on which dfa needs backing up, as code points, with the
// token of the accepting state it passes: a walk that passes an accepting
// state and ends in one that accepts nothing, where exact mode gives token
// 0 and lookahead mode backs up to the token. False when no walk does.
bool backingUpWitness(const Dfa& dfa, std::vector<long>& text, int& token);

// ---- Checks (QuorPatternCheck.cpp)

// A shortest text that the expression body (nocase and unicodeCase as for
// buildNfa) matches without any character of cls, as code points up to
// maxCode; false when every text it matches holds one, or past the budget
// (its steps are charged to it). A pattern-start rule's token for such a
// text has no pattern symbol and is delivered as token 0.
bool textWithoutClass(const ExprArena& arena, int body, bool nocase, bool unicodeCase,
                      const CharSet& cls, long maxCode, Budget& budget, std::vector<long>& text);

// ---- Output (QuorTableWriter.cpp)

// The automaton in table form: each state's edges fall from its highest
// bound to a covering bound 1 (with a closing edge above maxCode when the
// state moves on maxCode itself).
CQuorAutomaton toAutomaton(const Dfa& dfa, long maxCode);

// A compiled scanner ready to write.
struct CompiledScanner {
  std::string name;                 // Name= line
  std::vector<std::string> tokens;  // token 0 first
  std::vector<unsigned> flags;      // per token
  std::vector<int> switches;        // per token (groups only)
  CQuorAutomaton automaton;
  // Dyck sub-scanners with the token they serve.
  std::vector<std::pair<int, CompiledScanner>> dyck;
};

// The comment lines that say what a table needs; the runtime reads them
// (CQuorScanner::tableAlphabet(), tableNeedsLookahead()) and skips them as
// any comment when loading. "# alphabet: utf8" was written for code-point
// tables before byte tables for UTF-8 existed, and still means code points.
const char kAlphabetUtf8[] = "# alphabet: utf8\n";
const char kAlphabetBytes[] = "# alphabet: bytes\n";
const char kAlphabetUtf8Bytes[] = "# alphabet: utf8-bytes\n";
const char kAlphabetCodePoints[] = "# alphabet: code-points\n";
const char kLookaheadNeeded[] = "# lookahead: needed\n";
const char kLookaheadNotNeeded[] = "# lookahead: not needed\n";

enum class Alphabet { Bytes, Utf8Bytes, CodePoints };

// The table text: a comment naming the source, the alphabet and lookahead
// lines, the language name, then each scanner (after a "Group" line when
// withGroups).
std::string writeTable(const std::string& source, const std::string& language, bool withGroups,
                       Alphabet alphabet, bool needsLookahead,
                       const std::vector<CompiledScanner>& scanners);

}  // namespace tablegen
}  // namespace quor

#endif  // QUOR_TABLE_GEN_STAGES_H
