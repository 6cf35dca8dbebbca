// The characters and numbers of a table text as the loader reads them. The
// table checker (tablegen/QuorTableCheck.cpp) includes this too: it must
// read a table exactly as the loader does, so both take these from one place.
// Private to the sources; not installed.

#ifndef QUOR_TABLE_TEXT_H
#define QUOR_TABLE_TEXT_H

namespace quor {

// White space of the C locale, whatever locale the application has set.
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The low 16 bits of v as a signed number: the value a 16-bit table entry
// (StaFin, Switch, DyckToken, a token index) keeps of a number line. short,
// because the runtime stores these as short; the checker's long columns
// widen it without loss. See note [numbered in 16 bits] in QuorLoader.cpp.
inline short low16(long v) {
  return static_cast<short>(static_cast<unsigned short>(v & 0xFFFF));
}

}  // namespace quor

#endif  // QUOR_TABLE_TEXT_H
