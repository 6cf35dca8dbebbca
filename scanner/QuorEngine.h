// The token engine as one value: the state of a scan beyond the members
// the scanner's header shows, the walks and their helpers. Each scanner
// holds one in its fixed storage (CQuorScanner::cEngine), built and
// destroyed with it; S() is that scanner. Private to the runtime's sources:
// a change here rebuilds no user. The notes that explain the state are in
// the sources that use it, and the types declared here are defined in
// QuorInternal.h.

#ifndef QUOR_ENGINE_H
#define QUOR_ENGINE_H

#include <quor/QuorScanner.h>
#include <quor/QuorStreams.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

class CQuorEngine {
 public:
  CQuorEngine() = default;
  // A copy (or the moved state) of other's engine, for another scanner.
  CQuorEngine(const CQuorEngine& other);
  CQuorEngine(CQuorEngine&& other) noexcept;
  CQuorEngine& operator=(const CQuorEngine&) = delete;
  // Exchanges the state of the two engines; each keeps its scanner.
  void swapState(CQuorEngine& other) noexcept;

  // The engine of scanner s.
  static CQuorEngine& of(CQuorScanner& s) {
    return *std::launder(reinterpret_cast<CQuorEngine*>(s.cEngine));
  }
  static const CQuorEngine& of(const CQuorScanner& s) {
    return *std::launder(reinterpret_cast<const CQuorEngine*>(s.cEngine));
  }

  // The scanner whose engine this is: an engine lives only in a scanner's
  // storage, so its scanner lies at a fixed distance before it, and the
  // walks reach the scanner's members from the one pointer they have.
  CQuorScanner& S() {
    return *reinterpret_cast<CQuorScanner*>(reinterpret_cast<char*>(this) - kAt);
  }
  const CQuorScanner& S() const {
    return *reinterpret_cast<const CQuorScanner*>(reinterpret_cast<const char*>(this) - kAt);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  // CQuorScanner has no virtual base, so the place of its storage is fixed.
  static constexpr size_t kAt = offsetof(CQuorScanner, cEngine);
#pragma GCC diagnostic pop

  struct SkipPos;
  struct ByteRows;
  struct DeadPairs;
  struct ByteWindow;
  enum PlainResult : int;
  // How walkFast() ended.
  enum FastEnd : unsigned char {
    kFastWalked,    // the token's walk is done
    kFastIgnored,   // an ignored token, dropped whole (its text never copied)
    kFastNoWindow,  // the stream holds no window: the general walk must run
    kFastHeld,      // a push scan's walk waits for bytes (cHeld says where)
  };

  std::vector<SkipPos> cSkipPos;  // skip places in the token text
  std::vector<SkipPos> bSkipPos;  // skip places in bbuffer

  long cSkipped = 0;    // skipped characters before cC
  long cTextBase = -1;  // index in an exact string stream's text of offset 0, or -1
  std::shared_ptr<const int32_t> cRows;      // byte rows, shared by copies
  std::shared_ptr<const uint32_t> cRowsAct;  // per state: token and step bits
  bool cRowsTried = false;                   // buildRows() ran for the current tables
  short cParked = -1;                        // group whose tables are exchanged in, or -1
  std::vector<short> cSwitchTo;              // Switch looked up, by token
  long cIdx = 0;                             // index of cC among the characters the walks read
  std::vector<DeadPairs> cDead;              // failed walks, by active group + 1
  std::string cAgain;                        // given back, read again from cAgainAt on ...
  size_t cAgainAt = 0;
  int cAgainEnd = -1;             // ... then this character; see note [read again]
  std::vector<SkipPos> aSkipPos;  // skip places in cAgain
  bool cAgainOn = false;
  long cGivenBack = 0;                     // characters given back in this scan
  int cReadC = -1;                         // cC as the base's reader or give-back left it ...
  size_t cReadBack = 0;                    // ... and bbuffer's size; see note [derived walks]
  bool cRecordOff = false;                 // a derived class's steps failed the checks: no record
  unsigned char cFailure = SCN_FAIL_None;  // SCN_FAIL_ cause of the last failed nextToken()
  // Where a push scan's token stopped for bytes and what its walk had; see
  // note [held walk] in QuorPush.cpp.
  struct Held {
    unsigned char at = 0;  // kHeld*: 0 while no token waits
    bool dead = false;     // the walk checked dead pairs
    short backTok = -1, dyckTok = -1;
    int first = 0;
    short tok = -1;                   // the walk's cTok; cTok shows last's meanwhile
    short last = -1;                  // the token delivered before; S().cShownGroup its group
    long line = 0, col = 0, off = 0;  // the waiting token's start; cLine... show last's
    long state = -1, backLen = -1, backLin = -1, backCol = -1, depth = 0, dyckLen = 0;
    size_t base = 0;
    std::string text;  // the token text so far, out of the way meanwhile
    std::wstring wtext;
  };
  Held cHeld;
  // No token waits: cHeld and the group shown meanwhile cleared.
  void dropHeld() {
    cHeld = Held();
    S().cShownGroup = CQuorScanner::kNoShownGroup;
  }
  CQuorPushStream* cPushing = nullptr;  // the push stream, while pushToken() may hold a token
  CQuorPushStream* cPushOwn = nullptr;  // the push stream an exact push scan reads, or null
  signed char cAlphabet =
      -1;  // SCN_ALPHABET_ of the table's line, -1 with none (see tableAlphabet())
  bool cNeedsLookahead = false;  // the table's "# lookahead: needed" line
  bool cUtf8Cols = false;   // columns count UTF-8 characters: a UTF-8 table over a narrow stream
  unsigned cUtf8Seq = 0;    // with cUtf8Cols, the sequence the position may stand inside ...
  unsigned cUtf8SeqAt = 0;  // ... and the one at the token's start (see tableAlphabet())
  // See note [tokens walked ahead] in QuorBatch.cpp.
  std::vector<CQuorTokenRecord> cAhead;  // the tokens walked ahead ...
  uint32_t cAheadAt = 0, cAheadLen = 0;  // ... of which [cAheadAt, cAheadLen) are still to come
  bool cLazyPos = false;                 // cLine, cCol of the current token are not counted yet
  long cPosOff = 0, cPosLine = 1, cPosCol = 1;  // a place whose line and column are known ...
  unsigned cPosSeq = 0;                         // ... and the UTF-8 sequence there
  const char* cAheadFrom = nullptr;  // where the first token walked ahead lies in the window ...
  long cAheadOff = 0;                // ... and its offset
  static constexpr uint32_t kAheadMost = 256;  // see note [how far ahead] in QuorBatch.cpp
  static constexpr uint32_t kPlainRun = 16;
  uint32_t cAheadMost = kAheadMost;  // how far the next run may go, 0 for no run ...
  uint32_t cPlainRun = 0;            // ... until kPlainRun one-token scans with no cut
  uint32_t cPushLen = 0;  // in cAheadLen's stead for pushToken(): [cAheadAt, cPushLen) ...
  long cAheadAbs = 0;     // ... and cAheadFrom's place among all the bytes fed

  bool runDry() const;
  void refetch(int at);
  bool resumeHeld();
  bool holdFirst();
  bool dyckToken(const Held* from);
  int rereadToken(CQuorPushStream* push, CQuorUtf8Stream* utf8);
  int pushTokenElse();
  void tokenFailed();
  bool heldToken();
  struct Shown {
    long line, col, off;
    short group;
  };
  int heldAnswer(CQuorPushStream& Stream, short Last, const Shown& Place);

  void markState(CQuorScanState& State) const;
  bool resumeAt(CQuorStream* Stream, const CQuorScanState& State, const std::set<int>& SkipTokens);
  void utf8PositionAt(size_t k, long& line, long& col, unsigned& seq) const;
  static CQuorPushStream* pushSource(CQuorStream* Stream, CQuorUtf8Stream*& Utf8);
  bool rewindPush(CQuorPushStream& Stream, CQuorUtf8Stream* Utf8);
  std::string_view bufferText() const;
  void viewInText();
  void skippedAt(size_t k);
  short switchTarget(short Token);
  bool groupSwitchStep();
  void installGroup(short g, bool clearDyck);
  void relinkDyck();
  void enterDyckTokens(CQuorScanner& owner);
  unsigned char flagsOf(long t) const;
  const std::string* currentTokenName() const;
  bool wideStream() const;
  static long tokenKey(short grp, short tok);
  long currentKey() const;
  bool loadTableText(const char* text, size_t size);
  void readNeedsLine(const std::string& line);
  bool checkAlphabet();
  bool memoWalk() const;
  bool checksWalks() const;
  void markRead();
  bool readAsBase() const;
  void dropRecord();
  DeadPairs& deadPairs();
  void recordDead(long backLen, long n);
  void buildRows(bool utf8Cols);
  void dropStates(std::vector<char>& drop) const;
  void exchangeActive(CQuorScanner& grp);
  void unpark();
  void copyActive(const CQuorScanner& grp);
  void settleParked();
  void dropOwnRows();
  void dropRows();
  bool exactTypes() const;
  static bool exactStream(CQuorStream* Stream);
  void beginNarrowToken();
  void dropText(uint32_t act);
  void dropWalked(bool wide);
  bool endTokenHasNothingToDo() const;
  bool endsInsideCharacter(size_t& keep) const;
  bool inSink(long s) const;
  long stateAfter(size_t n) const;
  short tokenAfter(size_t keep) const;
  template <bool Exact, bool Lookahead>
  bool tokenRoutine(bool started, int held = 0);
  // The token routine's stages; Step says how the routine goes on after one.
  enum Step : unsigned char {
    kStepWalked,  // the walk ran: on to the steps after it
    kStepAgain,   // the next round of the routine (an ignored token, a new start)
    kStepTrue,    // the routine returns true (a token, or the scan waits for bytes) ...
    kStepFalse,   // ... or false (it failed)
  };
  // What a token's walk found, for the steps after it.
  struct Walk {
    long backLen = -1, backLin = -1, backCol = -1;  // the last accepting place (lookahead)
    short backTok = -1;                             // ... and its token, -1 for none
    const DeadPairs* dead = nullptr;                // the record the walk checked
    enum : unsigned char { kToken, kOneChar, kInDyck } kind = kToken;  // what resumed
    Held dyckHeld;  // the Dyck pass to go on with (kInDyck)
  };
  template <bool Exact>
  void beginTokenStep();
  template <bool Exact, bool Lookahead>
  Step resumeWalk(int at, Walk& w);
  template <bool Exact, bool Lookahead>
  Step startWalk(Walk& w);
  template <bool Exact, bool Lookahead>
  Step settleWalk(Walk& w);
  template <bool Exact>
  void fallBack(const Walk& w);
  bool tokenStartStep();
  bool plainState() const;
  bool quietSwitch(short tok) const;
  bool plainStart(bool wide, PlainResult& result);
  bool plainSwitch(short tok, PlainResult& result);
  template <bool Utf8>
  PlainResult plainToken();
  size_t plainRun(CQuorTokenRecord* Tokens, size_t Max);
  void positionOver(const char* text, size_t n, long& line, long& col, unsigned& seq) const;
  bool nextTokenElse();
  bool walkAhead();
  void deliverAhead();
  void placePushAhead(const CQuorPushStream& push);
  void deliverPushAhead(const CQuorPushStream& push);
  void countPosition();
  // See note [push owner] in QuorPush.cpp.
  void claimPush(CQuorPushStream* push);
  void releasePush(bool keepText);
  void textOutOfStream();
  void rewindAhead();
  void dropAhead();
  void endAheadRun();
  PlainResult plainUtf8Token();
  template <bool Lookahead>
  FastEnd walkFast(long& backLen, long& backLin, long& backCol, short& backTok, const Held* held);
  template <bool Lookahead, int Source>
  void walkGeneral(const CQuorScanner& t, long& backLen, long& backLin, long& backCol,
                   short& backTok, const DeadPairs* dead, long resumeState = -1);
  bool dyckInPlace(const CQuorScanner& dyck, bool contentUnnamed, long& depth);
  void giveBackSkipPos(size_t k, size_t n, size_t base);
  void giveBack(size_t k, size_t n);
  bool backEmpty() const;
  void fetchNext();
  void takeSkipPlace(std::vector<SkipPos>& list);
  bool giveBackAgain(size_t k, size_t n);
  void spillAgain();
  void endAgain();
  static bool outOfMemory();
  bool validateTree() const;
  // Exchanges every member of the two scanners, their engines' state too.
  static void swapScanners(CQuorScanner& a, CQuorScanner& b) noexcept;
  long stepOf(const int32_t* rows, long s, int c) const;
  static long edgeTarget(const long* staEdg, size_t nStates, const wchar_t* edgeC,
                         const long* edgeS, size_t nEdges, long s, int c);
};

}  // namespace quor

#endif  // QUOR_ENGINE_H
