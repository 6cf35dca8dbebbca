// QuorScanner: a runtime for table-driven lexical scanners.
//
// A scanner table (".ltbl" text: token names, token flags and a
// deterministic automaton) is loaded from a file or a string; the scanner then
// reads characters from a stream and delivers one token per nextToken() by
// longest match, with its name, text, line and column.
//
//   #include <quor/QuorScanner.h>
//   #include <cstdio>
//   #include <set>
//
//   int main() {
//     quor::CQuorScanner scanner(false);            // lookahead mode off
//     if (!scanner.loadTableFile("calc.ltbl")) return 1;
//     quor::CQuorStringStream stream("x1 = 42 + y");
//     std::set<int> skip;                           // no skipped characters
//     scanner.scanStream(&stream, skip);            // stream must outlive the scan
//     while (scanner.nextToken()) {
//       std::string name, text;
//       if (!scanner.currentToken(name, text)) return 1;
//       std::printf("%ld:%ld %s '%s'\n", scanner.getLine(), scanner.getCol(),
//                   name.c_str(), text.c_str());
//       if (scanner.eos()) return 0;                // "[EOF]" was the last token
//     }
//     return 1;                                     // nextToken failed
//   }
//
// Token numbers: -1 is the end-of-stream token (named "[EOF]"), 0 is text that
// forms no token of the active table, 1 and above are the table's tokens.
// Nothing here prints while scanning or keeps static state; a scanner tree and
// its stream are used by one thread at a time. A copy is a scanner of its
// own: given a stream of its own (scanStream), it may scan on another thread
// while the original scans (to scan on many threads, load once, then copy).
// A scanner moved from holds no table; it may be loaded again. No operation
// lets an exception out, not even when memory runs out: an allocation
// failure (or an exception from a derived class's override) ends the
// operation with its failure result, false or an empty string; a load then
// says "out of memory" on standard error, and nextToken() detaches the
// stream. Only copying a scanner, like copying a standard container, may
// throw std::bad_alloc, and an assignment that throws leaves its target as
// it was.

#ifndef QUOR_SCANNER_H
#define QUOR_SCANNER_H

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#if defined(__GNUC__)
#define QUOR_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QUOR_ALWAYS_INLINE inline
#endif

namespace quor {

// Declared for completeness; no operation uses it.
const unsigned long SCN_CHAR_SET_SIZE = static_cast<unsigned long>(-1);
// Token numbers inside a Dyck sub-scanner: opening text, closing text, content.
const int SCN_DYCKTOKEN_PREFIX = 1;
const int SCN_DYCKTOKEN_SUFFIX = 2;
const int SCN_DYCKTOKEN_PATTERN = 3;
// Separates a token's external name from its pattern part: "Name@000065".
const char SCN_SEP_TOK_ID_PATTERN = '@';

// Token flag bits, one byte per token in Flags.
const int SCN_FLG_IgnoreToken = 1;    // read and dropped; scanning goes on
const int SCN_FLG_IgnoreCase = 2;     // delivered text folded to lower case
const int SCN_FLG_EofToken = 4;       // declared only
const int SCN_FLG_SwitchToken = 8;    // declared only
const int SCN_FLG_CfgToken = 16;      // declared only
const int SCN_FLG_IndentToken = 32;   // declared only
const int SCN_FLG_PatternToken = 64;  // opens or closes a pattern
const int SCN_FLG_GroupStack = 128;   // group switch pushes to / pops from the stack

// Why nextToken() returned false, as scanFailure() tells it.
const int SCN_FAIL_None = 0;             // it has not, since scanStream()
const int SCN_FAIL_NoStream = 1;         // no stream was attached
const int SCN_FAIL_EmptyGroupStack = 2;  // a token returns to the saved group; none is saved
const int SCN_FAIL_NoSuchGroup = 3;      // a switch names a group the table does not have
const int SCN_FAIL_OutOfMemory = 4;      // memory ran out in a token (or an override threw)
const int SCN_FAIL_Step = 5;             // an engine step of a derived class returned false
const int SCN_FAIL_TableChanged = 6;     // a push token waited for bytes while the tables changed

// The largest offset, line or column a scan resumes from: resumeStream()
// refuses a state above it, and CQuorScanState::shift() makes none. A scan
// counts its positions with no check per character; from this bound it
// still has LONG_MAX - SCN_POS_MAX characters (over 4 * 10^18 with a 64-bit
// long) to read before one could overflow.
const long SCN_POS_MAX = LONG_MAX / 2;

// What a table is over, as tableAlphabet() tells it.
const int SCN_ALPHABET_Bytes = 0;       // bytes: a narrow stream
const int SCN_ALPHABET_Utf8 = 1;        // the bytes of UTF-8 text: a narrow stream,
                                        // whose columns then count characters
const int SCN_ALPHABET_CodePoints = 2;  // code points: CQuorUtf8Stream or another wide stream

// A source of characters. A narrow stream (unicode() false) delivers bytes
// 0..255; a wide stream delivers wide character codes. Any code at or below
// the bound cEof (0) ends the stream, so a NUL ends it too. Derive from this
// class to scan files or wide text: override sgetc() and, for wide text,
// unicode().
class CQuorStream {
 public:
  // No file name; end-of-stream bound 0.
  CQuorStream();
  // Keeps only the last component of Path as the file name (after the last
  // '/', else after the last '\'). Opens nothing.
  CQuorStream(std::string Path);
  virtual ~CQuorStream();

  // Delivers the next character and advances. The base has no characters: 0.
  virtual int sgetc();
  // True when c ends the stream (c <= cEof).
  virtual bool eof(int c);
  // True for a wide stream. The base is narrow.
  virtual bool unicode();
  // The file name kept from the constructor's path.
  virtual std::string& getFile();

 protected:
  std::string File;
  int cEof;
};

// A narrow stream over a byte string held in memory. The text is kept up to
// its first NUL byte.
class CQuorStringStream : public CQuorStream {
 public:
  CQuorStringStream();
  // Takes the text over (pass std::move(text) to avoid a copy), cut at its
  // first NUL.
  CQuorStringStream(std::string ntxt);

  // The next byte as 0..255, or 0 (end of stream) on every call past the end.
  int sgetc() override;
  // Replaces the text (up to its first NUL) and starts again at its first byte.
  virtual void setText(std::string ntxt);
  // The text being read.
  virtual std::string& getText();

 protected:
  // The scanner reads the text in place when neither class is overridden;
  // see note [fast walk] in QuorEngine.cpp.
  friend class CQuorScanner;
  friend class CQuorEngine;
  std::string txt;
  long pos;
};

class CQuorFileStream;  // <quor/QuorStreams.h>
class CQuorPushStream;  // <quor/QuorStreams.h>
class CQuorUtf8Stream;  // <quor/QuorStreams.h>

// One token of a batch (CQuorScanner::nextTokens()): what tokenOffset(),
// tokenLength(), tokenNumber() and tokenGroup() say of it after the
// nextToken() that delivers it.
struct CQuorTokenRecord {
  long offset;
  long length;
  short token;  // -1 for the end of the stream
  short group;  // -1 in a table without groups
  // Its text is the stream's own characters [offset, offset + length),
  // unchanged (not folded, no skipped character inside it). A token whose
  // text is not ends its batch, so its text is tokenText() (or
  // tokenWideText()) until the next scan.
  bool own;
};

// What CQuorScanner::pushToken() answers.
const int SCN_PUSH_TOKEN = 1;    // a token is ready
const int SCN_PUSH_MORE = 0;     // the bytes fed so far do not decide the next token
const int SCN_PUSH_FAILED = -1;  // no push scan, or it failed as nextToken() fails

// The state of a scan between two tokens, as a value: all that the rest of
// the scan depends on, and nothing of the table. CQuorScanner::scanState()
// takes it, CQuorScanner::resumeStream() scans on from it. It holds
// - the offset, line and column of the first character after the token
//   just delivered (offset(), line(), column());
// - that token's number and the group it was scanned in, since its group
//   switch is made at the start of the next token, and the group stack;
// - an open pattern: its start token, its group and its symbol;
// - the lookahead mode of the scan;
// - for a UTF-8 table (see CQuorScanner::tableAlphabet()), the UTF-8
//   sequence begun before offset() whose end the scan had not yet read,
//   so that the resumed scan counts the columns of its last bytes.
// Characters read past the token and given back to the input (by a
// lookahead fallback or a trailing context) are not held: the resumed scan
// reads them again from its stream, which is why that stream starts at
// offset(). The skip set is not held either; resumeStream() is given it.
// Copies are independent; two states are equal when they hold the same.
// Its size is sizeof(CQuorScanState) plus the group stack (two bytes an
// entry) and the pattern symbol (a byte a character) beyond the few the
// standard library keeps in place.
class CQuorScanState {
 public:
  // The state of no scan: resumeStream() refuses it.
  CQuorScanState();

  // Offset of the first character after the token, in the stream's
  // characters from the start of the original scan; -1 for no scan.
  long offset() const { return cOffset; }
  // Its line and column (from 1).
  long line() const { return cLine; }
  long column() const { return cCol; }
  // The group the token was scanned in; -1 in a table without groups.
  short group() const { return cGroup; }

  bool operator==(const CQuorScanState& other) const;
  bool operator!=(const CQuorScanState& other) const { return !(*this == other); }
  // True when the two states hold the same apart from their offset, line
  // and column: scans resumed from them over the same characters deliver
  // the same tokens, moved by the difference in position.
  bool samePastPosition(const CQuorScanState& other) const;
  // Moves the state by Offset characters, Line lines and Column columns,
  // as an edit before it moves the text it stands at. False, changing
  // nothing, for the state of no scan or when the offset would go below 0
  // or the line or column below 1, or any of them above SCN_POS_MAX (so
  // never past LONG_MAX): a state resumeStream() would refuse.
  bool shift(long Offset, long Line, long Column);

 private:
  friend class CQuorScanner;
  friend class CQuorEngine;
  long cOffset;               // of the character after the token, -1 for no scan
  long cLine;                 // its line
  long cCol;                  // and column
  short cTok;                 // the token just delivered, -1 the end of the stream
  short cGroup;               // the group it was scanned in
  short cPatTok;              // an open (or just closed) pattern's start token, or -1
  short cPatGrp;              // ... and its group
  bool cLookahead;            // the scan's lookahead mode
  unsigned cUtf8Seq;          // a UTF-8 sequence begun before the offset, 0 for none
  std::vector<short> cStack;  // saved groups, top at the back
  std::string cPatSym;        // the open pattern's symbol, empty for none
};

// The scanner: one table (or a tree of group and Dyck sub-scanners) and the
// state of the scan running over it.
//
// Ownership: the scanner owns its tables and sub-scanners (held by value). It
// never owns or frees the stream given to scanStream(); the caller keeps that
// stream alive while scanning.
//
// Copies are memberwise, so a copy shares the attached stream. The index of
// active Dyck sub-scanners is rebuilt in the copy from its own active table,
// so a copy never points into the scanner it was copied from.
//
// Speed: a CQuorScanner of this very class over a CQuorStringStream or
// CQuorFileStream of that very class reads the text in place through byte
// rows made from its tables, since no override can observe how it reads. A
// derived scanner or stream gets every virtual call it overrides, for every
// character, at the cost of the general walk. In lookahead mode the scanner
// also remembers where walks failed, so no input makes it quadratic; a
// derived scanner keeps that record while its overrides leave the reading
// to this class (see walkedCharacters()).
//
// The order of the virtual operations below is the binary interface of
// derived classes: add, remove or reorder one only with a new major version.
class CQuorScanner {
 public:
  // An empty scanner with lookahead mode lahead. Not explicit: callers may
  // write CQuorScanner s = false;
  CQuorScanner(bool lahead);
  // The same, with Language as its name.
  CQuorScanner(std::string Language, bool lahead);
  CQuorScanner(const CQuorScanner& other);
  CQuorScanner(CQuorScanner&& other) noexcept;
  CQuorScanner& operator=(const CQuorScanner& other);
  CQuorScanner& operator=(CQuorScanner&& other) noexcept;

 protected:
  // ---- Builders: store their argument unchecked; the loader calls them for
  // each table line and derived classes may call them to build a table in code.
  virtual void setLanguage(std::string Language);
  virtual void addToken(std::string Token);
  virtual void addTokenFlags(unsigned char Flag);
  virtual void addFinalState(short Token);
  virtual void addFirstEdge(long FirstEdge);
  virtual void addEdgeState(long State);
  virtual void addEdgeChar(wchar_t Character);
  virtual void addDyckToken(short Token);
  // Appends a copy of Scanner to the Dyck sub-scanners.
  virtual void addDyckScanner(CQuorScanner& Scanner);
  // Appends an empty sub-scanner (lookahead off).
  virtual void addDyckScanner();
  // After Token, switch to Group; replaces an earlier entry for Token.
  virtual void addSwitchToken(short Token, short Group);
  // Appends a copy of Scanner to the group scanners.
  virtual void addGroupScanner(CQuorScanner& Scanner);
  // Appends an empty group scanner (lookahead off).
  virtual void addGroupScanner();
  // The last group scanner, or this scanner when it has none. Never null;
  // valid until the group vector changes.
  virtual CQuorScanner* currentGroupScanner();
  // The last Dyck sub-scanner of currentGroupScanner(), or null if it has none.
  virtual CQuorScanner* currentDyckScanner();

  // ---- Engine steps, called through the token routine while a stream is
  // attached (cStream not null).
  // Scans one token into cTok, the token text, cLine and cCol. False when a
  // group switch fails; nextToken() then detaches the stream.
  virtual bool nextToken_default();
  // Continues a Dyck token (cTok has an entry in dscanner) to its matching
  // end. Leaves in cTok the Dyck token, or 0 when it broke or was still open
  // at the end of the input. Always true.
  virtual bool nextToken_dyck();
  // Makes Group active. With asgflg false, applies the group stack rules of
  // the token in cTok (-1 returns to the saved group). False, changing
  // nothing, when Group is no group or a return finds the stack empty.
  virtual bool switchGroup(short Group, bool asgflg);
  // Characters in the token text.
  virtual long currentLength();
  // Starts a token at the current position with empty text.
  virtual void beginToken();
  // Finishes a delivered token: quotient step, case folding, pattern step.
  // False only when closing a pattern fails to switch the group.
  virtual bool endToken();
  // Pattern step for a token with SCN_FLG_PatternToken. Opens or closes a
  // pattern; a token that breaks the pattern rules becomes token 0.
  virtual bool endPattern();
  // Quotient step: cuts a quotient token's trailing context and gives it back
  // to the input, or turns the token into 0 when its text breaks the quotient.
  // Runs on the text as read; a folding token's text is compared folded.
  // Always true.
  virtual bool endQuotient();
  // Appends c to the token text (one byte for a narrow stream).
  virtual void addCharacter(int c);
  // Drops skip-set characters at cC, counting their positions.
  virtual void skipCharacter();
  // Moves cC into the token text and reads the next character: from the back
  // buffer first, else from the stream with skip characters dropped. The
  // walks hold the tables across this call: an override must not change them.
  virtual void getCharacter();
  // Keeps the first cBackLen characters of the token text and gives the rest
  // back to the input; the position restarts from the token's start.
  // Requires 0 < cBackLen < currentLength().
  virtual void backbufQuotient(long cBackLen);
  // Gives back the characters after the last accepting position and resets
  // the position to (nBackLin, nBackCol). Requires cBackLen < currentLength().
  virtual void backbufLookahead(long cBackLen, long nBackLin, long nBackCol);
  // Decodes one code list p (seq false: start list, true: quotient list) into
  // result. False, with a message on standard error, when p is malformed.
  virtual bool initPatternSymbol(std::string p, bool seq, std::string& result);
  // Decodes the pattern part p of the token with key idx into cPatMap and
  // cQPatMap; pat is its SCN_FLG_PatternToken bit. Keys already present stay.
  virtual bool initPatternMap(std::string p, long idx, bool pat);
  // Decodes the pattern part of every token name. False at the first fault.
  virtual bool initPattern();
  // Applies one table line to the loader state. On success empties line. False
  // (leaving line) when a group or Dyck line finds no scanner to fill.
  virtual bool loadTableLine(std::string& line, CQuorScanner*& cScanner, std::string& object,
                             short& tokidx);

 public:
  // Releases the table and sub-scanners; never touches the stream.
  virtual ~CQuorScanner();

  // ---- Queries: never change the scanner.
  // The scanner's name (the language name of a loaded table).
  virtual std::string getLanguage();
  // Number of group scanners; 0 for a table without groups.
  virtual short getGroups();
  // Name of group GrpIdx, or "" when GrpIdx is not a group number.
  virtual std::string getGroupID(short GrpIdx);
  // Token names of group GrpIdx, or of this scanner's own list for -1; -1 for
  // any other GrpIdx.
  virtual short getTokens(short GrpIdx);
  // Name of token TokIdx of group GrpIdx (-1: this scanner's own list), or ""
  // when either index is out of range.
  virtual std::string getTokenID(short TokIdx, short GrpIdx);
  // The lookahead mode given to the constructor or setLookahead().
  virtual bool LookaheadEnabled();

  // ---- Loading: a load adds to what the scanner holds; nothing is cleared.
  // Loads the table file Path. False when it cannot be opened ("couldn't open"
  // on standard error), is incomplete, has a malformed automaton or pattern
  // part (one line on standard error), or a line fails.
  virtual bool loadTableFile(std::string Path);
  // Loads the table text Table in the same way, with the same result.
  virtual bool loadTableString(std::string Table);

  // ---- Scanning.
  // Attaches Stream (not owned; must stay alive while scanning) and prepares a
  // scan; SkipTokens is copied. In a table with groups group 0 becomes
  // active. Reads the first character. Always true.
  virtual bool scanStream(CQuorStream* Stream, std::set<int>& SkipTokens);
  // Scans the next token. True when a token is ready, the end-of-stream token
  // included (again on every later call). False when no stream is attached or
  // a group switch failed; the stream is then detached and scanFailure()
  // says why.
  virtual bool nextToken();
  // True when the current token is the end-of-stream token (also before any
  // scan).
  virtual bool eos() { return cTok == -1; }
  // Name and text of the current token for a narrow stream ("[EOF]" with
  // Value unchanged at the end). False, changing nothing (not even Token),
  // with no stream, a wide stream, or a token the name list does not hold.
  // On a wide stream (a CQuorUtf8Stream) take the token with the wide form
  // below, and its bytes with CQuorUtf8Stream::encode().
  virtual bool currentToken(std::string& Token, std::string& Value);
  // The same for a wide stream; false on a narrow one.
  virtual bool currentToken(std::string& Token, std::wstring& Value);
  // Line and column (from 1) of the current token's first character. A line
  // ends at each line feed; a column is a character of the stream, but for
  // a UTF-8 table over a narrow stream, whose columns count the characters
  // of the UTF-8 text (see tableAlphabet()).
  virtual long getLine();
  virtual long getCol();
  // File name of the attached stream, or "" with none.
  virtual std::string getFile();
  // Token up to its first SCN_SEP_TOK_ID_PATTERN: the name without its pattern.
  virtual std::string externalTokenID(std::string& Token);

  // ---- The current token without copies. Not virtual: they read what the
  // last nextToken() left, whichever class scanned it.
  // Attaches Stream with the skip set SkipTokens (none when left out), so
  // that scanStream(&stream) and scanStream(&stream, {}) compile; calls the
  // operation above.
  bool scanStream(CQuorStream* Stream, const std::set<int>& SkipTokens = std::set<int>());
  // Its number in its table: -1 end of stream, 0 text that forms no token,
  // 1 and above the table's tokens (the token numbers of the rules file).
  // A table whose final states name negative tokens delivers them as they
  // are (-1 then ends the stream's tokens as eos() says; currentToken()
  // refuses the others).
  short tokenNumber() const { return cTok; }
  // The group whose token list names it (as currentToken() does); -1 in a
  // table without groups.
  short tokenGroup() const { return cShownGroup != kNoShownGroup ? cShownGroup : Group; }
  // Its text, as currentToken() gives it, for a narrow stream; empty for a
  // wide stream, at the end of the stream and with no stream attached. The
  // view points into the stream's own buffer where the token lies there
  // whole (a CQuorStringStream, a CQuorFileStream when no refill cut the
  // token; both of exactly those classes, scanned by exactly this one),
  // else into the scanner's (folded text, a cut trailing context, a scan
  // with a skip set, a token across a refill, a derived scanner or
  // stream). Either way it stays valid until the next nextToken(),
  // scanStream() or load, or a change to the stream's text.
  std::string_view tokenText() const {
    return cView != nullptr && cTok != -1 ? std::string_view(cView, cViewLen) : bufferText();
  }
  // The same for a wide stream; empty for a narrow one.
  std::wstring_view tokenWideText() const;
  // Offset of its first character among the stream's characters, counted
  // from 0 at the first character read by scanStream() (skipped characters
  // count); at the end of the stream, the number of characters read. Over a
  // narrow stream these are bytes, also for a UTF-8 table.
  long tokenOffset() const { return cOff; }
  // Characters of the stream from its first to its last character (its
  // text's length plus the skipped characters inside it); 0 at the end.
  long tokenLength() const;
  // How many characters the walks of this scan have read: each character
  // once, and once more each time a fallback or a trailing context gave it
  // back; 0 after scanStream() and resumeStream(). The scan's cost, linear
  // in the input in both modes; tests and benchmarks watch it.
  // In lookahead mode it stays linear through the record of failed walks
  // (the class comment), which a derived scanner keeps as long as its
  // overrides leave the reading and giving back to this class: each
  // getCharacter() reads exactly one character through
  // CQuorScanner::getCharacter() and leaves cC, bbuffer and the token text
  // as that left them (an addCharacter() adds the character unchanged);
  // each backbufLookahead() gives back through CQuorScanner::backbufLookahead()
  // just what it is asked to; currentLength() is the token text's length;
  // and no other override changes cC or the number of characters in
  // bbuffer. Overrides that only watch (log, count, trace) and call the
  // base keep it. The scanner checks this at every character a walk reads
  // and at every fallback, and at the first failure drops the record for
  // the rest of the scan: the tokens stay the same, the walks become full
  // walks, quadratic at worst (n * n / 2 characters for the tokens a and
  // a+b over n a's). A character of bbuffer or of the token text rewritten
  // in place is beyond the checks: such a class calls forgetFailedWalks().
  long walkedCharacters() const;

  // ---- Tokens in batches. Not virtual.
  // Scans up to Max tokens into Tokens (the caller's, room for Max): the
  // tokens, in order, that as many nextToken() calls would deliver, with
  // the scan left as after the last of them, so that every query then
  // answers for the last record and the next call goes on after it. A
  // batch ends early after the end-of-stream token or a token that is not
  // its stream's own text (see CQuorTokenRecord). Returns the records
  // written; fewer than Max and no end token when a nextToken() would have
  // failed (scanFailure() says why; the records before it stand). Lines
  // and columns are counted for the last record only, so a batch costs
  // less than its tokens one by one; a scan needing the token routine
  // (groups that switch, Dyck tokens, patterns, trailing contexts, folding,
  // a skip set, a derived class or stream) takes those tokens one by one.
  size_t nextTokens(CQuorTokenRecord* Tokens, size_t Max);

  // ---- What the loaded table needs. Not virtual.
  // The table's alphabet, one of the SCN_ALPHABET_ constants: what its
  // "# alphabet: ..." comment line says (the compiler writes one), else
  // SCN_ALPHABET_CodePoints for a table with an edge above code 256 and
  // SCN_ALPHABET_Bytes for any other (also before a load). A table for
  // code points scanned from a narrow stream splits every character above
  // 0x7F: give it a CQuorUtf8Stream.
  // Columns of a SCN_ALPHABET_Utf8 table ("# alphabet: utf8-bytes", what
  // %option utf8 compiles to): scanStream() and its kin read that line, and
  // over a narrow stream such a table counts columns in the characters that
  // CQuorUtf8Stream would decode, as a code-point table over that stream
  // counts them: a well-formed sequence is one column, so a byte that
  // continues one adds none, and every other byte (a stray continuation
  // byte, C0, C1, F5..FF, a lead byte whose sequence is cut short or out of
  // range) is one of its own. Offsets and lengths stay in bytes, and a line
  // ends at a line feed. A skipped character is one column and ends any
  // sequence it interrupts. A token that starts at a character boundary has
  // the column that the code-point table gives it, through every path: pull
  // and push scans in any chunks, resumed scans, documents. In lookahead
  // mode every token does but one after a token 0 that ends inside a
  // character (the lead byte of a character no rule takes, or a walk into
  // one that passed no accepting state); in exact mode a walk may stop
  // there too (see tableNeedsLookahead()). The token after it starts at
  // the column after the character's lead, the character's other bytes add
  // the rest (none for a well-formed character), and the columns after the
  // character are right again. Over a wide stream the table is scanned as
  // any other, a column a character.
  int tableAlphabet() const;
  // True when the table's "# lookahead: needed" line says that its
  // automaton must back up: in exact mode a walk that passes a token and
  // stops after it gives token 0 for all it read (such as ".." for "." and
  // "..." tokens). Turn lookahead mode on for such a table (setLookahead()).
  // A SCN_ALPHABET_Utf8 table's walk that stops inside a character ends
  // before it in either mode, as over code points.
  bool tableNeedsLookahead() const;
  // Sets the lookahead mode. False, changing nothing, while a stream is
  // attached.
  bool setLookahead(bool on);

  // ---- Why a scan stopped. Not virtual.
  // The cause of the last nextToken() that returned false, one of the
  // SCN_FAIL_ constants; SCN_FAIL_None after scanStream() and after a
  // nextToken() that returned true. A failure leaves tokenNumber() and
  // tokenGroup() naming the token whose group switch (or pattern close)
  // failed, and Line and Col set to where the scan stopped: the position
  // right after that token, which may be an ignored one no caller saw.
  // Line and Col are left unchanged when there is no failure.
  int scanFailure(long& Line, long& Col) const;

  // ---- Saving a scan and going on from it later. Not virtual.
  // Copies into State the state of the scan after the current token (see
  // CQuorScanState), also before the first token and after the end of the
  // stream. False, leaving State as it was, when no stream is attached or
  // memory runs out, and while a push scan's token waits for bytes
  // (pushToken() answered SCN_PUSH_MORE in the middle of it).
  bool scanState(CQuorScanState& State) const;
  // Scans on from State over Stream (not owned; must stay alive while
  // scanning), whose first character is the one at State.offset() of the
  // original scan's stream, with the skip set that scan had: the tokens are
  // then those the original scan delivered after State was taken, with the
  // same numbers, texts, lines, columns and offsets. The scanner must hold
  // the table the original held and have its lookahead mode; what it read
  // or gave back before is dropped. Until the next nextToken() the current
  // token is State's token, with no text. False, changing nothing, when
  // State is of no scan, of the other lookahead mode, names a group the
  // table does not have, or has an offset, line or column above
  // SCN_POS_MAX (so that the scan from it counts on without overflow);
  // false with the stream detached when memory runs out. Over a push
  // stream (or a UTF-8 stream over one), the scan is a push scan of the
  // rest, as after pushStream(): take its tokens with pushToken().
  bool resumeStream(CQuorStream* Stream, const CQuorScanState& State,
                    const std::set<int>& SkipTokens = std::set<int>());

  // ---- Push scans: the input is handed over as it arrives. Not virtual.
  // Attaches Stream (not owned; must stay alive while scanning) for a push
  // scan with the skip set SkipTokens, as scanStream() does: a
  // CQuorPushStream, or a CQuorUtf8Stream over one (a UTF-8 sequence may
  // then be cut between two chunks). The scanner keeps its own state in the
  // push stream, so one serves one scan at a time. Take its tokens with
  // pushToken(): nextToken() would take the end of the bytes fed for the end
  // of the input. Bytes may be fed between any two tokens: the current
  // token keeps its text and position. False when Stream is neither or
  // memory runs out.
  bool pushStream(CQuorStream* Stream, const std::set<int>& SkipTokens = std::set<int>());
  // The next token of a push scan: SCN_PUSH_TOKEN when it is ready, to be
  // read as after nextToken() (the end-of-stream token once the stream is
  // finished and its bytes used up); SCN_PUSH_MORE when the bytes fed so
  // far do not decide it (its walk, or what follows it, needs the next
  // bytes): feed more and ask again; the current token is then the last
  // one's number with no text, as after resumeStream().
  // SCN_PUSH_FAILED with no push stream attached, or when nextToken()
  // would fail (the stream is then detached). After finish() the tokens
  // are exactly those of one pull scan of all the bytes fed. Cost: this
  // class stops a token's walk where the bytes ran out and goes on from
  // there, so every character is read once, as in one pull scan, and a
  // token comes as soon as the bytes that decide it are fed; meanwhile
  // scanState() is false. A derived class reads a waiting token again from
  // its start for each chunk it spans; past its first 64 bytes only once a
  // quarter more has been fed, so the cost stays linear and such a token
  // may come a little after the bytes ending it.
  int pushToken();

 protected:
  // Drops the record of failed walks (see walkedCharacters()) until the
  // next scanStream() or resumeStream(), which a derived class's push scan
  // also calls when it goes back to its last token: for a class whose
  // overrides rewrite characters already read in place, from beginToken()
  // to cover every scan.
  void forgetFailedWalks();

  // Every data member is also listed in QUOR_SCANNER_MEMBERS (QuorTables.cpp),
  // from which copy, move and swap are written: a member missing there is
  // silently dropped by all three. Add it there, and to the mid-scan state
  // of tests/lifecycle_test.cpp.
  // ---- The table.
  std::string Name;
  std::vector<long> StaEdg;           // per state: its first edge
  std::vector<short> StaFin;          // per state: token yielded, 0 for none
  std::wstring EdgeC;                 // per edge: lowest character it covers
  std::vector<long> EdgeS;            // per edge: target state + 1, 0 for none
  std::vector<std::string> TokId;     // per token: name (with pattern part)
  std::vector<unsigned char> Flags;   // per token: SCN_FLG_ bits
  std::vector<CQuorScanner> GrpScn;   // group scanners, by group number
  std::map<short, short> Switch;      // token -> group after it (group scanners)
  std::vector<short> GroupStack;      // saved groups, top at the back
  std::vector<short> dyckidx;         // Dyck token numbers ...
  std::vector<CQuorScanner> dyckpat;  // ... and their sub-scanners, by position
  std::map<short, CQuorScanner*> dscanner;  // active Dyck tokens (not owned)
  // ---- Patterns and quotients.
  short cPatTok;
  short cPatGrp;
  std::string cPatSym;                   // non-empty while a pattern is open
  std::map<long, std::string> cPatMap;   // token key -> pattern character set
  std::map<long, std::string> cQPatMap;  // token key -> kind + quotient characters
  // ---- The scan.
  CQuorStream* cStream;  // not owned
  long cLine;
  long cCol;
  long nLine;
  long nCol;
  std::string buffer;    // token text, narrow stream
  std::wstring wbuffer;  // token text, wide stream
  bool lookahead;
  std::vector<wchar_t> bbuffer;  // given-back characters, read from the back
  int cC;
  short cTok;
  short Group;
  std::set<int> skipC;
  bool (CQuorScanner::*next)();

  // The engine: its state, its walks and their helpers, defined in the
  // runtime's sources (scanner/QuorEngine.h), so that a change there
  // rebuilds no user. It lives here in storage of a fixed size: reaching it
  // costs no allocation and no pointer.
 private:
  friend class CQuorEngine;
  alignas(16) unsigned char cEngine[1024];
  // The current token's text where it lies in the stream, and its offset:
  // read by the queries above, written by the engine.
  const char* cView;  // the token's text in the stream, or null: in buffer
  size_t cViewLen;
  long cOff;  // stream offset of the token's first character
  // While a push token waits for bytes, the group of the token shown.
  static constexpr short kNoShownGroup = -2;
  short cShownGroup;
  std::string_view bufferText() const;
};

}  // namespace quor

#endif  // QUOR_SCANNER_H
