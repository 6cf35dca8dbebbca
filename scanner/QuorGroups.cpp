// Scanner groups: making a group active, the group switch step after each
// token and the group stack.
//
// Note [active group copy]: the walk reads only the top-level scanner's own
// StaEdg, StaFin, EdgeC, EdgeS and Flags, which hold a copy of the active
// group's. A walk thus costs the same with or without groups; the copy is paid
// at a switch, and a switch to the active group copies nothing. TokId is not
// copied: currentToken() reads the names from the active group scanner.

#include <quor/QuorScanner.h>

namespace quor {

void CQuorScanner::installGroup(short g, bool clearDyck) {
  CQuorScanner& grp = GrpScn[static_cast<size_t>(g)];
  Group = g;
  StaEdg = grp.StaEdg;
  StaFin = grp.StaFin;
  EdgeC = grp.EdgeC;
  EdgeS = grp.EdgeS;
  Flags = grp.Flags;
  cFast = true;  // the active tables are the group's again
  if (clearDyck) dscanner.clear();
  enterDyckTokens(grp);
}

// See note [group switch at the next token] in QuorEngine.cpp.
bool CQuorScanner::groupSwitchStep() {
  if (GrpScn.empty() || cTok < 0) return true;
  // Only a table loaded after scanStream() leaves no valid active group.
  if (Group < 0 || static_cast<size_t>(Group) >= GrpScn.size()) return false;
  // A token without an entry switches to group 0; the lookup records that.
  short target = GrpScn[static_cast<size_t>(Group)].Switch[cTok];
  if (target < 0 && (flagsOf(cTok) & SCN_FLG_GroupStack) == 0) return true;
  return switchGroup(target, false);
}

bool CQuorScanner::switchGroup(short Group, bool asgflg) {
  // The flags consulted are those of the group cTok was scanned in: still the
  // active ones, since nothing has been copied yet.
  bool stacked = cTok >= 0 && (flagsOf(cTok) & SCN_FLG_GroupStack) != 0;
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
  installGroup(target, true);
  return true;
}

}  // namespace quor
