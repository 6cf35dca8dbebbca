// The Unicode data of the expression parser under %option utf8: property
// classes (\p{...}) and simple case folding. The data is generated (see
// tablegen/unicode/gen_unicode_tables.py); this header is the only way in.
// Internal: not installed.

#ifndef QUOR_UNICODE_H
#define QUOR_UNICODE_H

#include <string>

#include "QuorTableGenStages.h"

namespace quor {
namespace tablegen {

// The Unicode version of the data, "15.0.0".
const char* unicodeVersion();

// The code points of the property name: a general category (Lu, L, LC,
// Letter, ...), a script (Greek, Grek, ...), XID_Start or XID_Continue.
// Names match loosely: case, '_', '-' and blanks are ignored. False, with
// out unchanged, when no property has that name.
bool unicodeProperty(const std::string& name, CharSet& out);

// The set with every code point's other case forms added: all the code
// points whose simple case folding equals that of a member.
CharSet foldCases(const CharSet& set);

}  // namespace tablegen
}  // namespace quor

#endif  // QUOR_UNICODE_H
