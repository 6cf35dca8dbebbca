// The document: a text in pieces, its tokens in runs that each start at a
// checkpoint, and the re-scan that brings them up to date after an edit.
//
// Note [the scanner's mode]: a table whose automaton must back up says so
// ("# lookahead: needed"); scanned without lookahead, a walk that passes a
// token and stops after it delivers all it read as token 0, which no caller
// of a document wants, and the document's constructor has no place for a
// mode. So the document turns lookahead on for such a table, and keeps the
// scanner's mode for any other. The mode is set while no stream is
// attached; a copy of a scanner that is scanning shares its stream, from
// which a scan over a stream that cannot be read detaches it.
//
// Note [line and unit counts]: per piece of text, its line feeds and the
// UTF-16 units of the characters that start in it, and their sums in a
// Fenwick tree, so that a position query finds its piece and what comes
// before it in log(pieces) steps, and reads at most that piece and the one
// its line starts in. The characters are those CQuorUtf8Stream decodes: a
// well-formed sequence is one character (two units above U+FFFF), any other
// byte one (its surrogate escape, one unit). Whether a byte starts a
// character depends only on the three bytes before it (a lead byte always
// does; a continuation byte does unless a lead at most three bytes back
// starts a well-formed sequence over it), and a character's length on the
// three after it. So an edit changes the counts only of the bytes from three
// before it to three after what it inserted (which stand for the bytes up to
// three after what it removed). When these lie in one piece, as nearly
// always, that piece's counts change by the difference; else the pieces that
// hold them, and those the edit made, are counted again. A change of counts
// goes into the tree in log(pieces) steps (a pass over the pieces per edit,
// as their offsets take, cost as much as the rest of the bookkeeping); an
// edit that makes or drops pieces builds it again.

#include <quor/QuorDocument.h>
#include <quor/QuorStreams.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace quor {

namespace {

// Bytes a piece of text holds, at most twice this after an edit.
const size_t kPiece = 4096;
// Texts stay below 2^31 bytes, so token lengths and indexes fit 32 bits.
const long kMaxText = 0x7fffffffL - 1;

// Bytes of the character at b, of which n bytes are there, as
// CQuorUtf8Stream decodes it: 2 to 4 for a well-formed sequence; 1 for an
// ASCII byte, and for a byte the stream escapes, which is one character
// (see note [surrogate escapes] in QuorUtf8Stream.cpp).
int sequenceLength(const unsigned char* b, size_t n) {
  const unsigned c = b[0];
  if (c < 0xC2 || c > 0xF4) return 1;
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  if (c <= 0xDF) {
    need = 1;
  } else if (c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (n <= need || b[1] < lo || b[1] > hi) return 1;
  for (size_t k = 2; k <= need; ++k)
    if (b[k] < 0x80 || b[k] > 0xBF) return 1;
  return static_cast<int>(need) + 1;
}

// A stream whose first read fails: scanStream() over it ends with the
// scanner attached to no stream, whose mode may then be set.
class Unreadable : public CQuorStream {
 public:
  int sgetc() override { throw std::bad_alloc(); }
};

}  // namespace

// Note [a token's record]: a token is 16 bytes: its offset from its run's
// state, whether it is on the state's line, its length, whether it has a
// text of its own, its number, group and column. Its offset and column now
// follow from where its run's state stands now (placeOf()); its line is the
// state's (now) plus the line feeds between, which a query counts (a span or
// so); its text is its bytes unless it has its own (folded, cut, without its
// skipped characters), kept by the run. The scan tells the two apart without
// comparing: a view into the push stream's bytes is the text's own bytes,
// and without a skip set its length is the token's.
struct CQuorDocument::Seg {
  // 16 bytes; see note [a token's record].
  // Whole words with a flag in the top bit, not bit-fields: a record is
  // written with plain stores, built in place.
  struct Tok {
    Tok(uint32_t OffFirst, uint32_t LenOwn, short Num, short Grp, int32_t Col)
        : offFirst(OffFirst), lenOwn(LenOwn), num(Num), grp(Grp), col(Col) {}
    uint32_t offFirst;  // offset from the state's, and whether on its line (top bit)
    uint32_t lenOwn;    // length, and whether it has a text of its own in texts
    short num, grp;
    int32_t col;        // as scanned
    long off() const { return static_cast<long>(offFirst & 0x7fffffffU); }
    bool first() const { return (offFirst >> 31) != 0; }
    long len() const { return static_cast<long>(lenOwn & 0x7fffffffU); }
    bool own() const { return (lenOwn >> 31) != 0; }
  };
  static_assert(sizeof(Tok) == 16, "a token's record is 16 bytes");
  CQuorScanState state;  // before its first token, as scanned
  long reach;            // bytes read when it was taken, as scanned
  std::vector<Tok> toks;
  // The texts of the tokens that have their own, by index in toks.
  std::vector<std::pair<uint32_t, std::string>> texts;

  const std::string& textOf(size_t k) const {
    auto below = [](const std::pair<uint32_t, std::string>& t, size_t i) { return t.first < i; };
    return std::lower_bound(texts.begin(), texts.end(), k, below)->second;
  }
};

// The document's text from an offset on, handed to a push stream a piece
// at a time as the scan asks for more (so that the scan takes the walks in
// place), recording how far it was read.
class CQuorDocument::Stream {
 public:
  Stream(const CQuorDocument& doc, long at) : cDoc(doc), cStart(at), cFed(at) {
    cPiece = pieceOf(doc, at);
    cIn = doc.cText.empty() ? 0 : static_cast<size_t>(at - doc.cTextAt[cPiece]);
  }
  CQuorPushStream& bytes() { return cBytes; }
  // Whether View lies in the bytes the push stream holds, which are the
  // text's own: a token's text there is its bytes. The push stream changes
  // what it holds only when fed.
  bool holds(std::string_view View) const {
    return View.data() >= cHeld && View.data() + View.size() <= cHeldEnd;
  }
  // Hands over the next piece, or ends the input after the last. False when
  // the input had ended (a scan that asks again would never end) or memory
  // runs out.
  bool more() {
    if (cBytes.finished()) return false;
    if (cFed >= cDoc.cSize) {
      cBytes.finish();
      return true;
    }
    while (cIn >= cDoc.cText[cPiece].size()) {
      ++cPiece;
      cIn = 0;
    }
    const std::string& piece = cDoc.cText[cPiece];
    const size_t n = piece.size() - cIn;
    if (!cBytes.feed(piece.data() + cIn, n)) return false;  // a NUL byte ends the input there
    const std::string& held = cBytes.getText();
    cHeld = held.data();
    cHeldEnd = held.data() + held.size();
    cIn += n;
    cFed += static_cast<long>(n);
    return true;
  }
  // One past the furthest byte delivered; once the input has ended and all
  // was delivered, one more: the end (or the NUL byte that ends the text)
  // counts as a byte.
  long reached() const {
    const long delivered = cStart + cBytes.delivered();
    return cBytes.finished() && cBytes.unread() == 0 ? delivered + 1 : delivered;
  }

  // The piece holding byte at (the last one for the end).
  static size_t pieceOf(const CQuorDocument& doc, long at) {
    if (doc.cTextAt.empty()) return 0;
    const auto it = std::upper_bound(doc.cTextAt.begin(), doc.cTextAt.end(), at);
    return static_cast<size_t>(it - doc.cTextAt.begin()) - 1;
  }

 private:
  const CQuorDocument& cDoc;
  CQuorPushStream cBytes;
  long cStart;    // offset of the first byte
  long cFed;      // offset after the last byte handed over
  size_t cPiece;  // piece and index of the next byte to hand over
  size_t cIn;
  const char* cHeld = nullptr;  // the bytes the push stream holds
  const char* cHeldEnd = nullptr;
};

CQuorDocument::CQuorDocument(const CQuorScanner& Scanner, const std::set<int>& SkipTokens,
                             long Span)
    : cLoaded(Scanner),
      cScanner(Scanner),
      cSkip(SkipTokens),
      cSpan(std::max(Span, 1L)),
      cSize(0),
      cFailed(false),
      cRefused(Scanner.tableAlphabet() == SCN_ALPHABET_CodePoints) {
  // See note [the scanner's mode]. Every scan starts from a copy of cLoaded.
  if (cLoaded.tableNeedsLookahead() && !cLoaded.LookaheadEnabled() && !cLoaded.setLookahead(true)) {
    Unreadable none;
    cLoaded.scanStream(&none);
    cLoaded.setLookahead(true);
  }
}

CQuorDocument::~CQuorDocument() = default;

void CQuorDocument::drop() {
  cSegs.clear();
  cAt.clear();
  cText.clear();
  cTextAt.clear();
  cCount.clear();
  cTree.clear();
  cSize = 0;
  cFailed = false;
}

bool CQuorDocument::setText(std::string_view Text) {
  if (cRefused || static_cast<long>(Text.size()) > kMaxText) return false;
  try {
    drop();
    if (spliceText(0, 0, Text) && rescan(0, 0, LONG_MAX, 0, std::string_view(), nullptr))
      return true;
  } catch (...) {
  }
  drop();
  return false;
}

bool CQuorDocument::edit(long Offset, long Removed, std::string_view Inserted,
                         CQuorDocChange* Change) {
  if (cRefused || Offset < 0 || Removed < 0 || Offset > cSize || Removed > cSize - Offset ||
      static_cast<long>(Inserted.size()) > kMaxText - (cSize - Removed))
    return false;
  try {
    const long delta = static_cast<long>(Inserted.size()) - Removed;
    // See note [where a re-scan may start]: the last checkpoint whose reach
    // is at most Offset; the first always is.
    size_t from = 0;
    size_t lo = 1, hi = cSegs.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (reachOf(mid) <= Offset)
        from = mid, lo = mid + 1;
      else
        hi = mid;
    }
    // What the edit removes, to tell which tokens it changed (text() is
    // empty when memory runs out).
    const std::string removed = Change != nullptr ? text(Offset, Removed) : std::string();
    if (Change != nullptr && static_cast<long>(removed.size()) != Removed) throw std::bad_alloc();
    // Past this point a failure (memory) leaves text and tokens apart, so
    // the document is emptied.
    if (spliceText(Offset, Removed, Inserted) &&
        (cSegs.empty() ? rescan(0, 0, LONG_MAX, 0, removed, Change)
                       : rescan(from, Offset, Offset + static_cast<long>(Inserted.size()), delta,
                                removed, Change)))
      return true;
  } catch (...) {
  }
  drop();
  return false;
}

bool CQuorDocument::spliceText(long at, long removed, std::string_view inserted) {
  if (cText.empty() && inserted.size() > 2 * kPiece) {
    // A whole text: its pieces straight from it, with no joined copy.
    for (size_t k = 0; k < inserted.size(); k += kPiece) {
      cText.emplace_back(inserted.substr(k, kPiece));
      cTextAt.push_back(static_cast<long>(k));
    }
    cSize = static_cast<long>(inserted.size());
    cCount.assign(cText.size(), Count{0, 0});
    recount(0, cSize, 0, cText.size(), true);
    return true;
  }
  if (cText.empty()) {
    cText.emplace_back();
    cTextAt.push_back(0);
    cCount.push_back({0, 0});
    cTree.assign(2, Count{0, 0});
  }
  const size_t p0 = Stream::pieceOf(*this, at);
  const size_t p1 = Stream::pieceOf(*this, at + removed);
  std::string joined(cText[p0], 0, static_cast<size_t>(at - cTextAt[p0]));
  joined.append(inserted);
  joined.append(cText[p1], static_cast<size_t>(at + removed - cTextAt[p1]), std::string::npos);
  std::vector<std::string> parts;
  if (joined.size() <= 2 * kPiece) {
    parts.push_back(std::move(joined));
  } else {
    for (size_t k = 0; k < joined.size(); k += kPiece) parts.push_back(joined.substr(k, kPiece));
  }
  // No empty piece but the only one.
  if (parts.size() == 1 && parts[0].empty() && (p0 > 0 || p1 + 1 < cText.size())) parts.clear();
  const long delta = static_cast<long>(inserted.size()) - removed;
  // See note [line and unit counts]: what the bytes the edit changes count,
  // before it, when they lie in one piece.
  const long from = std::max(at - 3, 0L);
  auto inPiece = [&](long to) {
    return from >= cTextAt[p0] && to <= cTextAt[p0] + static_cast<long>(cText[p0].size());
  };
  const bool counted = p0 == p1 && parts.size() == 1 && inPiece(std::min(at + removed + 3, cSize));
  Count was{0, 0};
  if (counted) {
    const char* const b = cText[p0].data() + (at - cTextAt[p0]);
    was = {static_cast<long>(std::count(b, b + removed, '\n')),
           unitsOf(from, std::min(at + removed + 3, cSize))};
  }
  if (parts.size() == p1 - p0 + 1) {
    // The usual edit: pieces change in place, those after only move.
    for (size_t k = 0; k < parts.size(); ++k) cText[p0 + k].swap(parts[k]);
    for (size_t p = p0 + 1; p < cText.size(); ++p)
      cTextAt[p] = cTextAt[p - 1] + static_cast<long>(cText[p - 1].size());
    cSize += delta;
    const long to = std::min(at + static_cast<long>(inserted.size()) + 3, cSize);
    if (counted && inPiece(to)) {
      const long feeds = static_cast<long>(std::count(inserted.begin(), inserted.end(), '\n'));
      const Count by{feeds - was.lines, unitsOf(from, to) - was.units};
      cCount[p0].lines += by.lines;
      cCount[p0].units += by.units;
      add(p0, by);
    } else {
      recount(at, static_cast<long>(inserted.size()), p0, parts.size(), false);
    }
    return true;
  }
  cText.erase(cText.begin() + static_cast<long>(p0), cText.begin() + static_cast<long>(p1) + 1);
  cText.insert(cText.begin() + static_cast<long>(p0), std::make_move_iterator(parts.begin()),
               std::make_move_iterator(parts.end()));
  cCount.erase(cCount.begin() + static_cast<long>(p0), cCount.begin() + static_cast<long>(p1) + 1);
  cCount.insert(cCount.begin() + static_cast<long>(p0), parts.size(), Count{0, 0});
  cTextAt.resize(cText.size());
  long off = p0 == 0 ? 0 : cTextAt[p0 - 1] + static_cast<long>(cText[p0 - 1].size());
  for (size_t p = p0; p < cText.size(); ++p) {
    cTextAt[p] = off;
    off += static_cast<long>(cText[p].size());
  }
  cSize = off;
  recount(at, static_cast<long>(inserted.size()), p0, parts.size(), true);
  return true;
}

// See note [line and unit counts]. Bytes [at, at + inserted) are new, and
// pieces [first, first + pieces) were made anew; with moved, pieces were
// made or dropped, so that the sums are all made again.
void CQuorDocument::recount(long at, long inserted, size_t first, size_t pieces, bool moved) {
  const long from = std::max(at - 3, 0L);
  const long to = std::min(at + inserted + 3, cSize);
  size_t q0 = Stream::pieceOf(*this, from);
  size_t q1 = Stream::pieceOf(*this, std::max(to - 1, from));
  if (pieces > 0) {
    q0 = std::min(q0, first);
    q1 = std::max(q1, first + pieces - 1);
  }
  q1 = std::min(q1, cText.size() - 1);
  for (size_t q = q0; q <= q1; ++q) {
    const std::string& t = cText[q];
    Count c{static_cast<long>(std::count(t.begin(), t.end(), '\n')), 0};
    walk(q, firstStart(q), t.size(), c.units, LONG_MAX);
    if (!moved) add(q, {c.lines - cCount[q].lines, c.units - cCount[q].units});
    cCount[q] = c;
  }
  if (!moved) return;
  // A Fenwick tree: entry k holds the pieces (k - lowbit(k), k], from 1.
  const size_t n = cText.size();
  cTree.assign(n + 1, Count{0, 0});
  for (size_t k = 1; k <= n; ++k) {
    cTree[k].lines += cCount[k - 1].lines;
    cTree[k].units += cCount[k - 1].units;
    const size_t up = k + (k & (~k + 1));
    if (up <= n) {
      cTree[up].lines += cTree[k].lines;
      cTree[up].units += cTree[k].units;
    }
  }
}

void CQuorDocument::add(size_t p, Count d) {
  for (size_t k = p + 1; k < cTree.size(); k += k & (~k + 1)) {
    cTree[k].lines += d.lines;
    cTree[k].units += d.units;
  }
}

CQuorDocument::Count CQuorDocument::before(size_t p) const {
  Count c{0, 0};
  for (size_t k = p; k > 0; k -= k & (~k + 1)) {
    c.lines += cTree[k].lines;
    c.units += cTree[k].units;
  }
  return c;
}

size_t CQuorDocument::pieceBy(long value, bool lines, Count& sum) const {
  // The most pieces from the first whose sum stays below value (lines) or
  // at most value (units).
  size_t pos = 0;
  sum = {0, 0};
  size_t step = 1;
  while (step * 2 < cTree.size()) step *= 2;
  for (; step > 0; step /= 2) {
    if (pos + step >= cTree.size()) continue;
    const Count& t = cTree[pos + step];
    if (lines ? sum.lines + t.lines < value : sum.units + t.units <= value) {
      pos += step;
      sum.lines += t.lines;
      sum.units += t.units;
    }
  }
  return pos;
}

long CQuorDocument::unitsOf(long from, long to) const {
  const size_t p = Stream::pieceOf(*this, from);
  size_t i = static_cast<size_t>(from - cTextAt[p]);
  const size_t end = static_cast<size_t>(to - cTextAt[p]);
  while (i < end && continues(cTextAt[p] + static_cast<long>(i))) ++i;
  long units = 0;
  walk(p, i, end, units, LONG_MAX);
  return units;
}

std::string CQuorDocument::text() const { return text(0, cSize); }

std::string CQuorDocument::text(long Offset, long Length) const {
  std::string out;
  try {
    if (Offset < 0 || Length <= 0 || Offset >= cSize) return out;
    Length = std::min(Length, cSize - Offset);
    out.reserve(static_cast<size_t>(Length));
    for (size_t p = Stream::pieceOf(*this, Offset); p < cText.size() && Length > 0; ++p) {
      const size_t in = static_cast<size_t>(std::max(Offset - cTextAt[p], 0L));
      const size_t n = std::min(cText[p].size() - in, static_cast<size_t>(Length));
      out.append(cText[p], in, n);
      Length -= static_cast<long>(n);
    }
  } catch (...) {
    out.clear();
  }
  return out;
}

// ---- The re-scan after an edit, in stages: resume() at a checkpoint,
// scanToMeeting(), smallestChange(), splice() and move().
//
// Note [where a re-scan may start]: the scan reads past a token before it
// delivers it (the next character at least; in lookahead mode perhaps far
// more, given back and read again later). So a token, and the state after
// it, depend on every byte the scan had read by then, not only on the
// token's own bytes. The document's stream records the furthest byte it
// delivered (the end of the text counts as a byte: a token that saw the end
// depends on there being nothing more), and each checkpoint keeps that
// reach. A checkpoint is a safe start for an edit at offset e only when its
// reach is at most e. The first checkpoint, before any token, depends on
// nothing. Reaches grow with the scan, so the start is found by a binary
// search (in edit()).

// What one stage of a re-scan hands to the next.
struct CQuorDocument::Scan {
  Scan(const CQuorDocument& doc, size_t From, long EditAt, long EditEnd, long Delta)
      : from(From),
        editAt(EditAt),
        editEnd(EditEnd),
        delta(Delta),
        startAt(From < doc.cAt.size() ? doc.cAt[From].offset : 0),
        in(doc, startAt) {}
  // The text is already edited: bytes [editAt, editEnd) are new, in place
  // of the removed ones, and old checkpoints after the edit stand delta
  // bytes off where they are now.
  const size_t from;  // the old checkpoint the scan starts at
  const long editAt, editEnd, delta;
  const long startAt;    // the offset the scan starts at
  Stream in;             // the text from there
  CQuorScanState state;  // the scan's, at its start and as it goes on
  long reach = 0;        // bytes read by the start, as they stand now
  // The new runs and where they stand.
  std::vector<std::unique_ptr<Seg>> fresh;
  std::vector<At> freshAt;
  size_t to = 0;     // the old checkpoint the scans met at; cAt.size() for none
  bool met = false;  // whether they met
  // What the meeting moved lines and columns by (on its line); 0 for none.
  long dLine = 0, dCol = 0;
  // The tokens of the old runs [from, to) and of the fresh ones; the index
  // of the first of either.
  long oldCount = 0, newCount = 0, firstTok = 0;
};

// See notes [where a re-scan may start] and [where a re-scan may stop]. The
// stages hand on what they found in scan.
bool CQuorDocument::rescan(size_t from, long editAt, long editEnd, long delta,
                           std::string_view removed, CQuorDocChange* change) {
  Scan scan(*this, from, editAt, editEnd, delta);
  if (!resume(scan) || !scanToMeeting(scan)) return false;
  if (change != nullptr) {
    change->rescanned = scan.in.reached() - scan.startAt;
    smallestChange(scan, removed, *change);
    change->first += scan.firstTok;
  }
  splice(scan);
  if (scan.met) move(scan);
  return true;
}

CQuorDocument::Place CQuorDocument::placeOf(const Seg& g, const At& a, size_t k) {
  const Seg::Tok& t = g.toks[k];
  return Place{a.offset + t.off(), t.col + (t.first() ? a.column - g.state.column() : 0)};
}

long CQuorDocument::reachOf(size_t k) const {
  const Seg& g = *cSegs[k];
  return g.reach + (cAt[k].offset - g.state.offset());
}

bool CQuorDocument::resume(Scan& scan) {
  if (!scan.in.more()) return false;
  if (scan.from == 0) {
    // A fresh copy: a scan begun anew would read first what the last one
    // gave back.
    cScanner = cLoaded;
    return cScanner.pushStream(&scan.in.bytes(), cSkip) && cScanner.scanState(scan.state);
  }
  const Seg& g = *cSegs[scan.from];
  const At& a = cAt[scan.from];
  scan.state = g.state;
  if (!scan.state.shift(a.offset - g.state.offset(), a.line - g.state.line(),
                        a.column - g.state.column()) ||
      !cScanner.resumeStream(&scan.in.bytes(), scan.state, cSkip))
    return false;
  scan.reach = reachOf(scan.from);
  return true;
}

// Note [where a re-scan may stop]: once the new scan stands at a token
// boundary at or after the edit's end, at the offset of an old checkpoint
// moved by the change in length, with a state equal to that checkpoint's
// past position, it would read the same bytes from the same state as the
// old scan did from there: the old tokens after it are right, moved by the
// change in offset and in lines, and in columns on that line only (columns
// count from the last newline, and the text after the boundary is the
// same). The scans meet only at old checkpoints, so a re-scan goes on to the
// first one after the edit where they agree.
bool CQuorDocument::scanToMeeting(Scan& scan) {
  Stream& in = scan.in;
  CQuorScanState& state = scan.state;
  std::vector<std::unique_ptr<Seg>>& fresh = scan.fresh;
  std::vector<At>& freshAt = scan.freshAt;
  const long editEnd = scan.editEnd, delta = scan.delta;
  // The open run's tokens gather here and go into it, sized, when it
  // closes: one allocation a run.
  std::vector<Seg::Tok> run;
  run.reserve(64);
  long runOff = 0, runLine = 0;
  auto close = [&] {
    fresh.back()->toks.assign(run.begin(), run.end());
    run.clear();
  };
  auto open = [&](const CQuorScanState& s, long r) {
    if (!fresh.empty()) close();
    fresh.push_back(std::make_unique<Seg>());
    fresh.back()->state = s;
    fresh.back()->reach = r;
    freshAt.push_back({s.offset(), s.line(), s.column(), 0});
    runOff = s.offset();
    runLine = s.line();
  };
  open(state, scan.reach);
  size_t to = scan.from + 1;  // the old checkpoint the scans may meet at
  bool met = false;
  for (;;) {
    int r;
    while ((r = cScanner.pushToken()) == SCN_PUSH_MORE)
      if (!in.more()) return false;
    if (r != SCN_PUSH_TOKEN) {
      cFailed = true;
      break;
    }
    const long off = cScanner.tokenOffset();
    // See note [a token's record]: a view into the push stream's bytes is
    // the text's own; else it may be folded, cut or without its skipped
    // characters. Without a skip set such a view is the token's length.
    const std::string_view v = cScanner.tokenText();
    const bool held = !v.empty() && in.holds(v);
    const long len = held && cSkip.empty() ? static_cast<long>(v.size()) : cScanner.tokenLength();
    uint32_t own = 0;
    if (static_cast<long>(v.size()) != len || (!v.empty() && !held && !textIs(off, v))) {
      fresh.back()->texts.emplace_back(static_cast<uint32_t>(run.size()), std::string(v));
      own = 1U << 31;
    }
    const uint32_t onLine = cScanner.getLine() == runLine ? 1U << 31 : 0U;
    run.emplace_back(static_cast<uint32_t>(off - runOff) | onLine, static_cast<uint32_t>(len) | own,
                     cScanner.tokenNumber(), cScanner.tokenGroup(),
                     static_cast<int32_t>(cScanner.getCol()));
    if (cScanner.eos()) {
      cFailed = false;
      break;
    }
    // Without a skip set the state stands at the token's end; with one,
    // skipped bytes may follow, so ask. Only a meeting and a checkpoint need
    // the whole state.
    long o = off + len;
    if (!cSkip.empty()) {
      if (!cScanner.scanState(state)) return false;
      o = state.offset();
    }
    const bool meet = o >= editEnd && [&] {
      while (to < cAt.size() && cAt[to].offset + delta < o) ++to;
      return to < cAt.size() && cAt[to].offset + delta == o;
    }();
    const bool checkpoint = o - runOff >= cSpan;
    if (!meet && !checkpoint) continue;
    if (cSkip.empty() && !cScanner.scanState(state)) return false;
    if (meet && state.offset() == o) {
      if (state.samePastPosition(cSegs[to]->state)) {
        met = true;
        scan.dLine = state.line() - cAt[to].line;
        scan.dCol = state.column() - cAt[to].column;
        break;
      }
    }
    if (state.offset() - runOff >= cSpan) open(state, in.reached());
  }
  close();
  scan.met = met;
  scan.to = met ? to : cAt.size();
  // A failed switch after a checkpoint leaves it without tokens.
  if (fresh.size() > 1 && fresh.back()->toks.empty()) {
    fresh.pop_back();
    freshAt.pop_back();
  }
  // The tokens replaced and those that took their place.
  for (size_t k = scan.from; k < scan.to; ++k)
    scan.oldCount += static_cast<long>(cSegs[k]->toks.size());
  for (const auto& g : fresh) scan.newCount += static_cast<long>(g->toks.size());
  scan.firstTok = scan.from < cAt.size() ? cAt[scan.from].token : 0;
  return true;
}

// Note [the smallest change]: an edit reports the fewest tokens replaced.
// The tokens kept before are the longest prefix of the re-scanned ones
// the same in all (number, group, text, offset, length, line and column:
// a token the edit's bytes went through may come out the same). Those kept
// after are the longest suffix of the rest the same but for positions
// moved by the edit: offsets by the change in length, lines by the change
// in lines, and columns on the line where the edit ends all by one amount
// (that of the tokens kept after the meeting point, when they are on it),
// the others not at all. Both are looked for among the re-scanned tokens
// only, the end of the text or a failed switch standing for a meeting
// point; a token over the edit's bytes is compared byte by byte with the
// removed ones, so nothing of it is taken on trust.
//
// The old runs [from, to) still stand where they were before the edit
// (cAt), the fresh ones where they are now; when the scans met at old run
// to, dCol is what the meeting moved columns by.
void CQuorDocument::smallestChange(const Scan& scan, std::string_view removed,
                                   CQuorDocChange& change) const {
  const std::vector<std::unique_ptr<Seg>>& fresh = scan.fresh;
  const size_t from = scan.from, to = scan.to;
  const long editAt = scan.editAt, editEnd = scan.editEnd, delta = scan.delta;
  const long oldCount = scan.oldCount, newCount = scan.newCount;
  change.first = 0;
  change.removed = oldCount;
  change.inserted = newCount;
  if (oldCount == 0 || newCount == 0) return;
  const long removedEnd = editAt + static_cast<long>(removed.size());
  // A byte of the text before the edit, at Offset of it.
  auto oldByte = [&](long o) {
    if (o < editAt) return byteAt(o);
    if (o < removedEnd) return static_cast<unsigned char>(removed[static_cast<size_t>(o - editAt)]);
    return byteAt(o + delta);
  };
  // Line feeds in [lo, hi) of the text before the edit.
  auto oldFeedsIn = [&](long lo, long hi) {
    long n = feedsIn(lo, std::min(hi, editAt));
    const long a = std::max(lo, editAt) - editAt, b = std::min(hi, removedEnd) - editAt;
    if (a < b) n += static_cast<long>(std::count(removed.begin() + a, removed.begin() + b, '\n'));
    if (hi > removedEnd) n += feedsIn(std::max(lo, removedEnd) + delta, hi + delta);
    return n;
  };

  // A token of either scan: its run, its record, its index in the run and
  // where it stands (the old ones before the edit).
  struct Ref {
    const Seg* g;
    const Seg::Tok* t;
    size_t k;
    long off, col;
  };
  auto ref = [](const Seg& g, const At& a, size_t k) {
    const Place p = placeOf(g, a, k);
    return Ref{&g, &g.toks[k], k, p.offset, p.column};
  };
  auto oldRef = [&](size_t run, size_t k) { return ref(*cSegs[run], cAt[run], k); };
  auto newRef = [&](size_t run, size_t k) { return ref(*fresh[run], scan.freshAt[run], k); };
  // Whether the texts are the same: a token's own text or its bytes.
  auto sameText = [&](const Ref& a, const Ref& b) {
    const long len = a.t->len();
    if (a.t->own() && b.t->own()) return a.g->textOf(a.k) == b.g->textOf(b.k);
    if (a.t->own() || b.t->own()) {
      const std::string& s = a.t->own() ? a.g->textOf(a.k) : b.g->textOf(b.k);
      const long o = a.t->own() ? b.off : a.off;
      if (static_cast<long>(s.size()) != len) return false;
      for (long i = 0; i < len; ++i) {
        const unsigned char c = a.t->own() ? oldByte(o + i) : byteAt(o + i);
        if (c != static_cast<unsigned char>(s[static_cast<size_t>(i)])) return false;
      }
      return true;
    }
    // Bytes the edit left alone are the same.
    if ((b.off + len <= editAt && a.off == b.off) ||
        (b.off >= removedEnd && a.off == b.off + delta))
      return true;
    for (long i = 0; i < len; ++i)
      if (byteAt(a.off + i) != oldByte(b.off + i)) return false;
    return true;
  };

  // The longest prefix of tokens the same in all.
  long same = 0;
  {
    // The same offset is the same line when as many line feeds lie from
    // the edit to it in both texts (before the edit, always); counted on
    // from token to token.
    long at = editAt, feedsNew = 0, feedsOld = 0;
    size_t fo = 0, fk = 0, oo = from, ok = 0;
    while (same < oldCount && same < newCount) {
      while (fresh[fo]->toks.size() == fk) ++fo, fk = 0;
      while (cSegs[oo]->toks.size() == ok) ++oo, ok = 0;
      const Ref a = newRef(fo, fk), b = oldRef(oo, ok);
      if (a.t->num != b.t->num || a.t->grp != b.t->grp || a.t->len() != b.t->len() ||
          a.off != b.off || a.col != b.col)
        break;
      if (a.off > at) {
        feedsNew += feedsIn(at, a.off);
        feedsOld += oldFeedsIn(at, a.off);
        at = a.off;
      }
      if (feedsNew != feedsOld || !sameText(a, b)) break;
      ++same, ++fk, ++ok;
    }
  }
  // The longest suffix of the rest the same but for positions moved by the
  // edit: offsets by delta, lines by its change in lines, and columns on
  // the line where the edit ends all by one amount, the others not at all.
  long tail = 0;
  {
    // Line feeds from a token before the edit's end to it, in the new
    // text and (from the old token) in the old one, counted on from token
    // to token: the lines moved by the edit's change in lines when they
    // are as many, and the token is on the edit's line when there are none.
    long atNew = editEnd, atOld = removedEnd, feedsNew = 0, feedsOld = 0;
    // After the edit's end, a token is on its line when no line feed lies
    // between. The first feed is looked for only as far as the tokens
    // compared go (the furthest comes first).
    long searched = editEnd, feedAt = -1;
    auto onEditLine = [&](long o) {
      if (o < editEnd) return feedsNew == 0;
      if (feedAt < 0 && o > searched) {
        feedAt = firstFeed(searched, o);
        searched = o;
      }
      return feedAt < 0 || o <= feedAt;
    };
    bool shiftSet = false;
    long shift = 0;
    // Tokens kept after the meeting point moved by dCol on the line the
    // scans met on: when the first of them is on the edit's line, so is
    // the meeting point.
    if (to < cSegs.size()) {
      const Seg& g = *cSegs[to];
      if (!g.toks.empty() && g.toks[0].first() && onEditLine(cAt[to].offset + delta)) {
        shiftSet = true;
        shift = scan.dCol;
      }
    }
    size_t fo = fresh.size() - 1, oo = to - 1;
    size_t fk = fresh[fo]->toks.size(), ok = cSegs[oo]->toks.size();
    while (tail < oldCount - same && tail < newCount - same) {
      while (fk == 0) --fo, fk = fresh[fo]->toks.size();
      while (ok == 0) --oo, ok = cSegs[oo]->toks.size();
      const Ref a = newRef(fo, fk - 1), b = oldRef(oo, ok - 1);
      if (a.t->num != b.t->num || a.t->grp != b.t->grp || a.t->len() != b.t->len() ||
          a.off != b.off + delta)
        break;
      // Here a token before the edit's end in one text is so in the other.
      if (a.off < atNew) {
        feedsNew += feedsIn(a.off, atNew);
        atNew = a.off;
      }
      if (b.off < atOld) {
        feedsOld += oldFeedsIn(b.off, atOld);
        atOld = b.off;
      }
      if (feedsNew != feedsOld) break;
      if (onEditLine(a.off)) {
        if (!shiftSet) shift = a.col - b.col;
        if (a.col - b.col != shift) break;
        shiftSet = true;
      } else if (a.col != b.col) {
        break;
      }
      if (!sameText(a, b)) break;
      ++tail, --fk, --ok;
    }
  }
  change.first = same;
  change.removed = oldCount - same - tail;
  change.inserted = newCount - same - tail;
}

void CQuorDocument::splice(Scan& scan) {
  const size_t from = scan.from, to = scan.to;
  std::vector<std::unique_ptr<Seg>>& fresh = scan.fresh;
  std::vector<At>& freshAt = scan.freshAt;
  long tok = scan.firstTok;
  for (size_t k = 0; k < fresh.size(); ++k) {
    freshAt[k].token = tok;
    tok += static_cast<long>(fresh[k]->toks.size());
  }
  const size_t oldRuns = to - from;
  if (fresh.size() == oldRuns) {
    for (size_t k = 0; k < oldRuns; ++k) {
      cSegs[from + k] = std::move(fresh[k]);
      cAt[from + k] = freshAt[k];
    }
  } else {
    cSegs.erase(cSegs.begin() + static_cast<long>(from), cSegs.begin() + static_cast<long>(to));
    cSegs.insert(cSegs.begin() + static_cast<long>(from), std::make_move_iterator(fresh.begin()),
                 std::make_move_iterator(fresh.end()));
    cAt.erase(cAt.begin() + static_cast<long>(from), cAt.begin() + static_cast<long>(to));
    cAt.insert(cAt.begin() + static_cast<long>(from), freshAt.begin(), freshAt.end());
  }
}

// Note [moved checkpoints]: a run keeps its state, its reach and its tokens
// as the scan that made them saw them; cAt says where its state stands now
// (and so where its reach does, reachOf(), and its tokens, placeOf()).
// Moving all the runs after an edit is then one pass over cAt, whatever the
// number of tokens. A token's column moves with its run only when the token
// is on the line its run's state was on.
void CQuorDocument::move(const Scan& scan) {
  // The runs after the fresh ones, from the meeting point on.
  // Copies, which the stores into cAt cannot change: the passes stay tight.
  const size_t kept = scan.from + scan.freshAt.size();
  const long delta = scan.delta, dLine = scan.dLine, dCol = scan.dCol;
  const long dTok = scan.newCount - scan.oldCount;
  const long metLine = cAt[kept].line;
  const long reached = scan.in.reached();
  for (size_t k = kept; k < cAt.size() && cAt[k].line == metLine; ++k) cAt[k].column += dCol;
  for (size_t k = kept; k < cAt.size(); ++k) {
    At& a = cAt[k];
    a.offset += delta;
    a.line += dLine;
    a.token += dTok;
  }
  // The new scan may have read further than the old one had by here; the
  // reach is then raised, which keeps reaches growing with the scan.
  for (size_t k = kept; k < cAt.size(); ++k) {
    const long r = reachOf(k);
    if (r >= reached) break;
    cSegs[k]->reach += reached - r;
  }
}

long CQuorDocument::tokens() const {
  return cAt.empty() ? 0 : cAt.back().token + static_cast<long>(cSegs.back()->toks.size());
}

size_t CQuorDocument::segOf(long index) const {
  const auto it = std::upper_bound(cAt.begin(), cAt.end(), index,
                                   [](long i, const At& a) { return i < a.token; });
  return static_cast<size_t>(it - cAt.begin()) - 1;
}

bool CQuorDocument::token(long Index, CQuorDocToken& Token) const {
  if (Index < 0 || Index >= tokens()) return false;
  const size_t k = segOf(Index);
  const Seg& g = *cSegs[k];
  const At& a = cAt[k];
  const size_t i = static_cast<size_t>(Index - a.token);
  const Seg::Tok& s = g.toks[i];
  const Place p = placeOf(g, a, i);
  Token.number = s.num;
  Token.group = s.grp;
  Token.length = s.len();
  Token.offset = p.offset;
  // See note [a token's record].
  Token.line = s.first() ? a.line : a.line + feedsIn(a.offset, Token.offset);
  Token.column = p.column;
  return true;
}

bool CQuorDocument::token(long Index, CQuorDocToken& Token, std::string& Text) const {
  CQuorDocToken t;
  if (!token(Index, t)) return false;
  try {
    const size_t k = segOf(Index);
    const size_t i = static_cast<size_t>(Index - cAt[k].token);
    std::string v = cSegs[k]->toks[i].own() ? cSegs[k]->textOf(i) : text(t.offset, t.length);
    Text.swap(v);
  } catch (...) {
    return false;
  }
  Token = t;
  return true;
}

long CQuorDocument::tokenAt(long Offset) const {
  const long n = tokens();
  if (cAt.empty()) return n;
  const auto it = std::upper_bound(cAt.begin(), cAt.end(), Offset,
                                   [](long o, const At& a) { return o < a.offset; });
  size_t k = it == cAt.begin() ? 0 : static_cast<size_t>(it - cAt.begin()) - 1;
  for (; k < cSegs.size(); ++k) {
    const Seg& g = *cSegs[k];
    for (size_t i = 0; i < g.toks.size(); ++i)
      if (placeOf(g, cAt[k], i).offset + std::max(g.toks[i].len(), 1L) > Offset)
        return cAt[k].token + static_cast<long>(i);
  }
  return n;
}

long CQuorDocument::checkpointBytes() const {
  // The state's group stack and pattern symbol, when a table has them, come
  // on top.
  return static_cast<long>(cSegs.size() * (sizeof(Seg) + sizeof(At) + sizeof(void*)));
}

long CQuorDocument::tokenBytes() const {
  size_t n = 0;
  for (const auto& g : cSegs) {
    n += g->toks.capacity() * sizeof(Seg::Tok) + g->texts.capacity() * sizeof(g->texts[0]);
    for (const auto& t : g->texts)
      if (t.second.capacity() > std::string().capacity()) n += t.second.capacity() + 1;
  }
  return static_cast<long>(n);
}

// Line feeds in [From, To) of the text.
long CQuorDocument::feedsIn(long From, long To) const {
  long n = 0;
  if (From >= To) return 0;
  for (size_t p = Stream::pieceOf(*this, From); p < cText.size() && cTextAt[p] < To; ++p) {
    const std::string& t = cText[p];
    const size_t a = static_cast<size_t>(std::max(From - cTextAt[p], 0L));
    const size_t b = static_cast<size_t>(std::min(To - cTextAt[p], static_cast<long>(t.size())));
    if (a < b) n += static_cast<long>(std::count(t.data() + a, t.data() + b, '\n'));
  }
  return n;
}

// The offset of the first line feed in [From, To) of the text, -1 for none.
long CQuorDocument::firstFeed(long From, long To) const {
  for (size_t p = Stream::pieceOf(*this, From); p < cText.size() && cTextAt[p] < To; ++p) {
    const std::string& t = cText[p];
    const size_t a = static_cast<size_t>(std::max(From - cTextAt[p], 0L));
    const size_t b = static_cast<size_t>(std::min(To - cTextAt[p], static_cast<long>(t.size())));
    if (a >= b) continue;
    const void* f = std::memchr(t.data() + a, '\n', b - a);
    if (f != nullptr) return cTextAt[p] + (static_cast<const char*>(f) - t.data());
  }
  return -1;
}

unsigned char CQuorDocument::byteAt(long Offset) const {
  const size_t p = Stream::pieceOf(*this, Offset);
  return static_cast<unsigned char>(cText[p][static_cast<size_t>(Offset - cTextAt[p])]);
}

bool CQuorDocument::textIs(long off, std::string_view v) const {
  if (v.empty()) return true;
  if (off < 0 || off + static_cast<long>(v.size()) > cSize) return false;
  size_t p = Stream::pieceOf(*this, off);
  size_t in = static_cast<size_t>(off - cTextAt[p]);
  for (size_t k = 0; k < v.size();) {
    while (in >= cText[p].size()) ++p, in = 0;
    const size_t n = std::min(cText[p].size() - in, v.size() - k);
    if (cText[p].compare(in, n, v.data() + k, n) != 0) return false;
    k += n;
    in += n;
  }
  return true;
}

// ---- Positions in UTF-16 units; see note [line and unit counts].

int CQuorDocument::lengthAt(size_t p, size_t i) const {
  const std::string& t = cText[p];
  if (i + 4 <= t.size())
    return sequenceLength(reinterpret_cast<const unsigned char*>(t.data()) + i, 4);
  // The character may go on into the pieces after, however short they are.
  unsigned char b[4];
  size_t n = 0;
  for (size_t q = p, k = i; n < 4 && q < cText.size();) {
    if (k < cText[q].size()) {
      b[n++] = static_cast<unsigned char>(cText[q][k++]);
    } else {
      ++q;
      k = 0;
    }
  }
  return sequenceLength(b, n);
}

bool CQuorDocument::continues(long off) const {
  if (off <= 0 || off >= cSize) return false;
  auto byte = [this](long o) {
    const size_t p = Stream::pieceOf(*this, o);
    return static_cast<unsigned char>(cText[p][static_cast<size_t>(o - cTextAt[p])]);
  };
  if ((byte(off) & 0xC0) != 0x80) return false;
  for (long d = 1; d <= 3 && off - d >= 0; ++d) {
    if ((byte(off - d) & 0xC0) == 0x80) continue;
    const size_t p = Stream::pieceOf(*this, off - d);
    return lengthAt(p, static_cast<size_t>(off - d - cTextAt[p])) > d;
  }
  return false;
}

size_t CQuorDocument::firstStart(size_t p) const {
  size_t i = 0;
  while (i < cText[p].size() && continues(cTextAt[p] + static_cast<long>(i))) ++i;
  return i;
}

size_t CQuorDocument::walk(size_t p, size_t i, size_t to, long& units, long most) const {
  const unsigned char* const b = reinterpret_cast<const unsigned char*>(cText[p].data());
  while (i < to) {
    if (i + 8 <= to && units + 8 <= most) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {  // eight ASCII bytes
        units += 8;
        i += 8;
        continue;
      }
    }
    const int n = b[i] < 0x80 ? 1 : lengthAt(p, i);
    const long u = n == 4 ? 2 : 1;
    if (units + u > most) break;
    units += u;
    i += static_cast<size_t>(n);
  }
  return i;
}

long CQuorDocument::unitsBefore(long off) const {
  const size_t p = Stream::pieceOf(*this, off);
  long units = before(p).units;
  walk(p, firstStart(p), static_cast<size_t>(off - cTextAt[p]), units, LONG_MAX);
  return units;
}

long CQuorDocument::lines() const { return before(cTree.empty() ? 0 : cTree.size() - 1).lines + 1; }

long CQuorDocument::lineStart(long line) const {
  if (line <= 0) return 0;
  // The piece that holds the line feed before the line.
  Count sum;
  const size_t p = pieceBy(line, true, sum);
  const char* t = cText[p].data();
  const char* const end = t + cText[p].size();
  for (long k = line - sum.lines;; --k) {
    t = static_cast<const char*>(std::memchr(t, '\n', static_cast<size_t>(end - t)));
    if (k == 1) return cTextAt[p] + (t - cText[p].data()) + 1;
    ++t;
  }
}

bool CQuorDocument::utf16Position(long Offset, long& Line, long& Character) const {
  if (Offset < 0 || Offset > cSize) return false;
  if (cText.empty()) {  // no text yet, or dropped
    Line = 0;
    Character = 0;
    return true;
  }
  while (continues(Offset)) --Offset;
  const size_t p = Stream::pieceOf(*this, Offset);
  const char* const t = cText[p].data();
  size_t in = static_cast<size_t>(Offset - cTextAt[p]);
  const long feeds = static_cast<long>(std::count(t, t + in, '\n'));
  Line = before(p).lines + feeds;
  if (feeds > 0) {
    // The line starts in this piece: count from there.
    size_t start = in;
    while (t[start - 1] != '\n') --start;
    Character = 0;
    walk(p, start, in, Character, LONG_MAX);
  } else {
    Character = unitsBefore(Offset) - unitsBefore(lineStart(Line));
  }
  return true;
}

long CQuorDocument::offsetOfUtf16(long Line, long Character) const {
  if (Line < 0 || Character < 0) return -1;
  if (cText.empty() || Line >= lines()) return cSize;
  const long start = lineStart(Line);
  const long end = Line + 1 < lines() ? lineStart(Line + 1) - 1 : cSize;
  // Most lines are short and in one piece: walk from the line's start.
  size_t p = Stream::pieceOf(*this, start);
  const size_t stop =
      static_cast<size_t>(std::min(end - cTextAt[p], static_cast<long>(cText[p].size())));
  long units = 0;
  size_t i = walk(p, static_cast<size_t>(start - cTextAt[p]), stop, units, Character);
  if (i < stop) return cTextAt[p] + static_cast<long>(i);
  if (cTextAt[p] + static_cast<long>(i) >= end) return end;
  // A line that goes on into the next pieces: find the piece of the unit
  // by the sums, and walk in it.
  const long target = unitsBefore(start) + Character;
  if (target >= unitsBefore(end)) return end;
  Count sum;
  p = std::min(pieceBy(target, false, sum), cText.size() - 1);
  units = sum.units;
  i = walk(p, firstStart(p), cText[p].size(), units, target);
  return std::min(cTextAt[p] + static_cast<long>(i), end);
}

}  // namespace quor
