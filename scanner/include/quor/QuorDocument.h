// QuorDocument: the tokens of a text that is edited, kept up to date by
// re-scanning only around each edit.
//
// A document holds a narrow text, its tokens (number, group, offset, length,
// line, column and text, as a scan of the whole text delivers them) and
// checkpoints: the scan's state (CQuorScanState) every so many bytes. An
// edit re-scans from the last checkpoint whose scan read nothing at or after
// the edit, and stops at the first checkpoint after the edit where the new
// scan's state is the old one moved by the edit; the tokens after it are
// kept, moved by the change in length, in lines, and in columns on the line
// the scans met. The tokens are then those a scan of the whole edited text
// would deliver.
//
//   quor::CQuorScanner scanner(false);
//   if (!scanner.loadTableFile("clike.ltbl")) return 1;
//   quor::CQuorDocument doc(scanner);
//   if (!doc.setText("int x = 1; /* note */")) return 1;
//   quor::CQuorDocChange change;
//   if (!doc.edit(8, 1, "42", &change)) return 1;  // "int x = 42; ..."
//   quor::CQuorDocToken tok;
//   std::string text;
//   for (long i = change.first; i < change.first + change.inserted; ++i)
//     if (doc.token(i, tok, text)) std::printf("%ld:%ld %s\n", tok.line, tok.column, text.c_str());
//
// Positions count bytes from 0 (offsets) and lines and columns from 1, as
// the scanner counts them; the positions for language servers
// (utf16Position()) count lines and UTF-16 units from 0. Like the scanner's
// string stream, the scan ends at the first NUL byte of the text. A
// document is used by one thread at a time; it holds a copy of the scanner
// it was given and nothing of the caller's. No operation but the
// constructor lets an exception out: when memory runs out the operation
// fails and the document holds no tokens until the next edit or setText()
// scans the text again.
//
// Cost: a checkpoint is about 200 bytes, every SCN_DOC_SPAN bytes of text
// or more (one token may be longer); a token takes 16 bytes and its text
// only when it is not the text's own bytes (folded, cut, or with skipped
// characters left out); its line is counted when asked for (a pass over a
// span of text at most). An edit costs the bytes re-scanned, about a span on
// each side of the edit (more when the table reads far ahead, or the edit
// changes what follows, as opening a comment does), plus one pass over the
// checkpoints after the edit to move their positions. The line feeds and
// UTF-16 units of each piece of text (4 KB or so) take 32 bytes, and an
// edit counts again the few bytes around it.

#ifndef QUOR_DOCUMENT_H
#define QUOR_DOCUMENT_H

#include <quor/QuorScanner.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// One token of a document.
struct CQuorDocToken {
  short number;  // as tokenNumber(): -1 the end of the text, 0 no token
  short group;   // as tokenGroup(): -1 in a table without groups
  long offset;   // its first byte
  long length;   // bytes from its first to its last, as tokenLength()
  long line;     // line and column of its first byte, from 1
  long column;
};

// What an edit changed: the tokens from first on, removed of them, were
// replaced by the inserted tokens now from first on; the tokens after them
// are the old ones, moved. It is the smallest such range: it keeps out
// every token it can, before it as it was and after it moved by the edit
// (see note [the smallest change] in QuorDocument.cpp). removed and
// inserted may both be 0 when the edit changed no token but the positions
// of those after it.
struct CQuorDocChange {
  long first = 0;
  long removed = 0;
  long inserted = 0;
  // Bytes the edit's scan read, given back and read again counted once.
  long rescanned = 0;
};

class CQuorDocument {
 public:
  // Bytes of text between two checkpoints, at least, when none is given.
  static constexpr long SCN_DOC_SPAN = 512;

  // A document over a copy of Scanner, whose table is loaded, scanned with
  // the skip set SkipTokens; Span bytes at least between checkpoints (1
  // when below). The text is empty and unscanned: call setText(). The scan
  // keeps Scanner's lookahead mode, but for a table that needs lookahead
  // (tableNeedsLookahead()), which it always scans in lookahead mode: in the
  // other mode such a table delivers token 0 for all a walk read past its
  // last token. The document scans bytes: a table over bytes or over UTF-8
  // bytes (SCN_ALPHABET_Bytes, SCN_ALPHABET_Utf8). A table over code points
  // (SCN_ALPHABET_CodePoints) would split every character above 0x7F into
  // bytes, so the document refuses it: refused() is then true, and setText()
  // and edit() fail. Scanner should not be in the middle of a scan: what
  // that scan read ahead and the groups it saved would carry into the
  // document's first scan. Like copying a scanner (twice: one to scan from
  // the start, one that goes on), this may throw std::bad_alloc; nothing
  // else does.
  explicit CQuorDocument(const CQuorScanner& Scanner,
                         const std::set<int>& SkipTokens = std::set<int>(),
                         long Span = SCN_DOC_SPAN);
  CQuorDocument(const CQuorDocument&) = delete;
  CQuorDocument& operator=(const CQuorDocument&) = delete;
  ~CQuorDocument();

  // True when the document refuses the scanner it was given, whose table
  // is over code points (see the constructor): it then holds no text and
  // no tokens, and setText() and edit() fail, changing nothing.
  bool refused() const { return cRefused; }

  // Replaces the text and scans all of it. False, changing nothing, when
  // the scanner was refused or the text would pass 2^31 - 2 bytes; false
  // when memory runs out (the document then holds no text and no tokens).
  bool setText(std::string_view Text);
  // Removes Removed bytes at Offset and inserts Inserted there, then brings
  // the tokens up to date; Change, when given, says which tokens changed.
  // False, changing nothing, when the scanner was refused, Offset or
  // Removed are negative, the removed bytes run past the end, or the text
  // would pass 2^31 - 2 bytes; false when memory runs out (see above).
  bool edit(long Offset, long Removed, std::string_view Inserted,
            CQuorDocChange* Change = nullptr);

  // The text's bytes, and Length of them from Offset (fewer at the end);
  // empty when memory runs out.
  long size() const { return cSize; }
  std::string text() const;
  std::string text(long Offset, long Length) const;
  // Number of tokens, the end-of-text token included when the scan reached
  // it (a scan stopped by a failed group switch ends without it).
  long tokens() const;
  // True when the scan stopped on a failed group switch: the tokens end
  // before the end of the text. A scanner that runs out of memory in the
  // middle of a token stops in the same way, and the document cannot tell
  // the two apart: its tokens then end there too, until an edit before
  // that place or setText() scans on.
  bool failed() const { return cFailed; }
  // Token Index and its text (as tokenText() gives it). False, changing
  // nothing, when Index is not a token's.
  bool token(long Index, CQuorDocToken& Token, std::string& Text) const;
  bool token(long Index, CQuorDocToken& Token) const;
  // The index of the token holding byte Offset, else of the first token
  // after it; tokens() when there is none.
  long tokenAt(long Offset) const;
  // Checkpoints held; bytes they take (states, positions and bookkeeping).
  long checkpoints() const { return static_cast<long>(cSegs.size()); }
  long checkpointBytes() const;
  // Bytes the tokens take: their records and the texts of their own.
  long tokenBytes() const;

  // ---- Positions as an editor speaking the Language Server Protocol gives
  // them (in its default encoding, "utf-16"): a line and a character offset
  // in the line, both from 0 (unlike the tokens' lines and columns, which
  // count from 1), the offset in UTF-16 code units. The text is read as
  // CQuorUtf8Stream reads it: a character above U+FFFF is two units, any
  // other one, and so is each byte of malformed UTF-8 (the stream makes it
  // one character U+DC80..U+DCFF). Only a line feed ends a line, as in the
  // tokens' lines: a carriage return is a character of its line (the
  // protocol also ends a line at a lone CR, and before CR LF). A query
  // costs log(pieces) steps and a pass over at most three pieces of the
  // text (a few KB each), whatever the size of the text and of its lines.
  //
  // Lines in the text: its line feeds plus one.
  long lines() const;
  // Line and Character of byte Offset, from 0 to size(); an offset inside a
  // character stands for the character's first byte. False, changing
  // nothing, when Offset is below 0 or past size().
  bool utf16Position(long Offset, long& Line, long& Character) const;
  // The offset of the character Character units into line Line. A
  // Character past the end of the line gives the line's end (its line feed,
  // or size() on the last line), as the protocol says; one between the two
  // units of a character above U+FFFF gives that character's first byte;
  // a Line past the last gives size(). -1 when Line or Character is below 0.
  long offsetOfUtf16(long Line, long Character) const;

 private:
  struct Seg;
  class Stream;
  struct Scan;

  bool rescan(size_t from, long editAt, long editEnd, long delta, std::string_view removed,
              CQuorDocChange* change);
  bool spliceText(long at, long removed, std::string_view inserted);
  struct Count {
    long lines, units;
  };
  void recount(long at, long inserted, size_t first, size_t pieces, bool moved);
  void add(size_t piece, Count by);
  Count before(size_t piece) const;
  size_t pieceBy(long value, bool lines, Count& sum) const;
  long unitsOf(long from, long to) const;
  int lengthAt(size_t piece, size_t in) const;
  bool continues(long off) const;
  size_t firstStart(size_t piece) const;
  size_t walk(size_t piece, size_t in, size_t to, long& units, long most) const;
  long unitsBefore(long off) const;
  long lineStart(long line) const;
  size_t segOf(long index) const;
  long feedsIn(long from, long to) const;
  long firstFeed(long from, long to) const;
  unsigned char byteAt(long off) const;
  bool textIs(long off, std::string_view v) const;
  void drop();

  CQuorScanner cLoaded;           // the scanner given, for scans from the start
  CQuorScanner cScanner;          // the copy that scans
  std::set<int> cSkip;            // its skip set
  long cSpan;                     // bytes between checkpoints, at least
  std::vector<std::string> cText; // the text in pieces of a few KB
  std::vector<long> cTextAt;      // per piece: its first byte's offset
  // Per piece, its line feeds and the UTF-16 units of the characters that
  // start in it; their sums, as a Fenwick tree (see note [line and unit
  // counts]).
  std::vector<Count> cCount;
  std::vector<Count> cTree;
  long cSize;                     // bytes of text
  bool cFailed;                   // the scan stopped on a failed switch
  bool cRefused;                  // the table is over code points
  // Per checkpoint, from the first (the start of the text): its tokens
  // and state, and where it is now (see note [moved checkpoints]).
  std::vector<std::unique_ptr<Seg>> cSegs;
  struct At {
    long offset, line, column, token;
  };
  std::vector<At> cAt;

  // The stages of rescan(), in order; see rescan() and struct Scan.
  // Starts the scan at checkpoint from: a fresh copy of the loaded scanner
  // at the start, else resumed from the checkpoint's state where it stands.
  bool resume(Scan& scan);
  // Scans into fresh runs until the scan meets an old checkpoint after the
  // edit in the same state, or the text ends or a group switch fails.
  bool scanToMeeting(Scan& scan);
  // The fewest tokens replaced, from the first re-scanned one.
  void smallestChange(const Scan& scan, std::string_view removed, CQuorDocChange& change) const;
  // Puts the fresh runs in place of the old runs [from, to).
  void splice(Scan& scan);
  // Moves the checkpoints after the meeting point by what the edit changed.
  void move(const Scan& scan);

  // Where token k of run g stands, the run's state standing at a: its
  // offset, and its column (see note [a token's record]).
  struct Place {
    long offset, column;
  };
  static Place placeOf(const Seg& g, const At& a, size_t k);
  // Bytes checkpoint k's scan had read, counted where it stands now.
  long reachOf(size_t k) const;
};

}  // namespace quor

#endif  // QUOR_DOCUMENT_H
