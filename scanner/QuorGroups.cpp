// Scanner groups: making a group active, the group switch step after each
// token and the group stack.
//
// Note [active group copy]: the walk reads only the top-level scanner's own
// StaEdg, StaFin, EdgeC, EdgeS and Flags, which hold the active group's. A
// walk thus costs the same with or without groups. A derived class may read
// both the active tables and every group's, so for it a switch copies the
// group's tables, as long as they are. An exact CQuorScanner has no such
// reader: it exchanges its own tables with the group's instead (the group is
// then "parked" in cParked, holding the top-level scanner's own tables until
// the next switch gives them back), so a switch costs the same whatever the
// group's size, and the byte rows travel with their tables. TokId is neither
// copied nor exchanged: currentToken() reads the names from the group.

#include <quor/QuorScanner.h>

#include <typeinfo>
#include <utility>

#include "QuorInternal.h"

namespace quor {

void CQuorEngine::exchangeActive(CQuorScanner& grp) {
  using std::swap;
  swap(S().StaEdg, grp.StaEdg);
  swap(S().StaFin, grp.StaFin);
  swap(S().EdgeC, grp.EdgeC);
  swap(S().EdgeS, grp.EdgeS);
  swap(S().Flags, grp.Flags);
  swap(cRows, CQuorEngine::of(grp).cRows);
  swap(cRowsAct, CQuorEngine::of(grp).cRowsAct);
  swap(cRowsTried, CQuorEngine::of(grp).cRowsTried);
}

void CQuorEngine::copyActive(const CQuorScanner& grp) {
  S().StaEdg = grp.StaEdg;
  S().StaFin = grp.StaFin;
  S().EdgeC = grp.EdgeC;
  S().EdgeS = grp.EdgeS;
  S().Flags = grp.Flags;
  dropOwnRows();
}

void CQuorEngine::settleParked() {
  if (cParked >= 0 && static_cast<size_t>(cParked) < S().GrpScn.size()) {
    const CQuorScanner& grp = S().GrpScn[static_cast<size_t>(cParked)];
    unpark();
    copyActive(grp);
  }
  cParked = -1;
}

void CQuorEngine::unpark() {
  if (cParked < 0 || static_cast<size_t>(cParked) >= S().GrpScn.size()) {
    cParked = -1;
    return;
  }
  exchangeActive(S().GrpScn[static_cast<size_t>(cParked)]);
  cParked = -1;
}

// See note [active group copy].
void CQuorEngine::installGroup(short g, bool clearDyck) {
  unpark();
  CQuorScanner& grp = S().GrpScn[static_cast<size_t>(g)];
  S().Group = g;
  if (&typeid(S()) == &typeid(CQuorScanner)) {
    exchangeActive(grp);
    cParked = g;
  } else {
    copyActive(grp);
  }
  if (clearDyck) S().dscanner.clear();
  enterDyckTokens(grp);
}

// See note [group switch at the next token] in QuorEngine.cpp.
short CQuorEngine::switchTarget(short Token) {
  const size_t t = static_cast<size_t>(Token);
  if (t < cSwitchTo.size() && cSwitchTo[t] != kSwitchUnknown) return cSwitchTo[t];
  const short target = S().Switch[Token];
  if (t >= cSwitchTo.size()) cSwitchTo.resize(t + 1, kSwitchUnknown);
  cSwitchTo[t] = target;
  return target;
}

bool CQuorEngine::groupSwitchStep() {
  if (S().GrpScn.empty() || S().cTok < 0) return true;
  // Only a table loaded after scanStream() leaves no valid active group.
  if (S().Group < 0 || static_cast<size_t>(S().Group) >= S().GrpScn.size()) {
    cFailure = SCN_FAIL_NoSuchGroup;
    return false;
  }
  // A token without an entry switches to group 0; the lookup records that.
  // A derived class may change a group's map in its own ways, so only an
  // exact scanner looks it up through the cache.
  const bool exact = &typeid(S()) == &typeid(CQuorScanner);
  CQuorScanner& grp = S().GrpScn[static_cast<size_t>(S().Group)];
  const short target = exact ? CQuorEngine::of(grp).switchTarget(S().cTok) : grp.Switch[S().cTok];
  const bool stacked = (flagsOf(S().cTok) & SCN_FLG_GroupStack) != 0;
  if (target < 0 && !stacked) return true;
  // This class's switchGroup() changes nothing for the active group itself.
  if (exact && target == S().Group && !stacked) return true;
  if (S().switchGroup(target, false)) return true;
  // It changed nothing, so the state still shows why (for scanFailure()).
  const bool popping = target == -1 && stacked;
  const short to = popping && !S().GroupStack.empty() ? S().GroupStack.back() : target;
  if (popping && S().GroupStack.empty())
    cFailure = SCN_FAIL_EmptyGroupStack;
  else if (to < 0 || static_cast<size_t>(to) >= S().GrpScn.size())
    cFailure = SCN_FAIL_NoSuchGroup;
  else
    cFailure = SCN_FAIL_Step;
  return false;
}

bool CQuorScanner::switchGroup(short Group, bool asgflg) {
  CQuorEngine& E = CQuorEngine::of(*this);
  // The flags consulted are those of the group cTok was scanned in: still the
  // active ones, since nothing has been copied yet.
  bool stacked = cTok >= 0 && (E.flagsOf(cTok) & SCN_FLG_GroupStack) != 0;
  bool popping = !asgflg && Group == -1;
  short target = Group;
  if (popping) {
    if (!stacked || GroupStack.empty()) return false;
    target = GroupStack.back();
  }
  if (target < 0 || static_cast<size_t>(target) >= GrpScn.size()) return false;
  if (popping)
    GroupStack.pop_back();
  else if (!asgflg && stacked)
    GroupStack.push_back(this->Group);
  if (target == this->Group) return true;
  E.installGroup(target, true);
  return true;
}

}  // namespace quor
