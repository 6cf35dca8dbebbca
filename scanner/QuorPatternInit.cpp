// Pattern token preparation: decoding the pattern part of token names
// ("Name@<code list>" or "Name@<start list>@<quotient list>") into the
// pattern character sets (cPatMap) and quotient strings (cQPatMap).
//
// A code list is a run of three-character decimal units. A start list opens
// with the unit 000; a quotient list opens with its kind (34: a sequence of
// characters, 39: a set). A unit whose first character is '.' after a
// character-adding unit marks a range up to the unit after it.

#include <quor/QuorScanner.h>

#include <cstdio>
#include <cstdlib>

#include "QuorInternal.h"

namespace quor {

namespace {

// A code unit read as strtol reads its three characters alone.
long unitValue(const std::string& p, size_t pos) {
  std::string unit = p.substr(pos, 3);
  return std::strtol(unit.c_str(), nullptr, 10);
}

}  // namespace

bool CQuorScanner::initPatternSymbol(std::string p, bool seq, std::string& result) {
  result.clear();
  if (p.size() % 3 != 0) {
    std::fprintf(stderr, "invalid start pattern or quotient token ID\n");
    return false;
  }
  size_t pos = 0;
  while (pos < p.size()) {
    long code = unitValue(p, pos);
    if (pos == 0 && !seq) {
      if (code != 0) {
        std::fprintf(stderr, "invalid pattern token ID");
        return false;
      }
      pos += 3;
      continue;
    }
    if (pos == 0 && seq && (code & 0xFF) != '"' && (code & 0xFF) != '\'') {
      std::fprintf(stderr, "invalid quotient token ID");
      return false;
    }
    result.push_back(static_cast<char>(code & 0xFF));
    if (pos + 3 < p.size() && p[pos + 3] == '.') {
      if (p.size() - pos < 9) {
        std::fprintf(stderr, "invalid start pattern or quotient token ID");
        return false;
      }
      long last = unitValue(p, pos + 6);
      for (long c = code + 1; c <= last; ++c) result.push_back(static_cast<char>(c & 0xFF));
      pos += 9;
    } else {
      pos += 3;
    }
  }
  if (!seq && result.empty()) {
    std::fprintf(stderr, "missing pattern characters");
    return false;
  }
  return true;
}

bool CQuorScanner::initPatternMap(std::string p, long idx, bool pat) {
  std::string decoded;
  size_t sep = p.find(SCN_SEP_TOK_ID_PATTERN);
  if (pat && sep != std::string::npos) {
    if (cPatMap.count(idx) == 0) {
      if (!initPatternSymbol(p.substr(0, sep), false, decoded)) return false;
      cPatMap[idx] = decoded;
    }
    if (cQPatMap.count(idx) == 0) {
      if (!initPatternSymbol(p.substr(sep + 1), true, decoded)) return false;
      cQPatMap[idx] = decoded;
    }
  } else if (pat && p.compare(0, 3, "000") == 0) {
    if (cPatMap.count(idx) == 0) {
      if (!initPatternSymbol(p, false, decoded)) return false;
      cPatMap[idx] = decoded;
    }
  } else if (cQPatMap.count(idx) == 0) {
    if (!initPatternSymbol(p, true, decoded)) return false;
    cQPatMap[idx] = decoded;
  }
  return true;
}

bool CQuorScanner::initPattern() {
  // Visits one token list; grp is -1 for a table without groups.
  auto visit = [this](const CQuorScanner& s, short grp) {
    for (size_t t = 0; t < s.TokId.size(); ++t) {
      const std::string& name = s.TokId[t];
      size_t sep = name.find(SCN_SEP_TOK_ID_PATTERN);
      if (sep == std::string::npos) continue;
      // A group whose flag list is shorter than its names: no flags.
      bool pat = t < s.Flags.size() && (s.Flags[t] & SCN_FLG_PatternToken) != 0;
      long key =
          CQuorEngine::tokenKey(grp, static_cast<short>(static_cast<unsigned short>(t & 0xFFFF)));
      if (!initPatternMap(name.substr(sep + 1), key, pat)) return false;
    }
    return true;
  };
  if (GrpScn.empty()) return visit(*this, -1);
  for (size_t g = 0; g < GrpScn.size(); ++g)
    if (!visit(GrpScn[g], static_cast<short>(static_cast<unsigned short>(g & 0xFFFF))))
      return false;
  return true;
}

}  // namespace quor
