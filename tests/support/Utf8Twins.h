// Rules with %option utf8 compiled twice, over code points and over UTF-8
// bytes, and scanned side by side: the byte table through a narrow stream
// must give the tokens the code-point table gives through CQuorUtf8Stream.

#ifndef QUOR_TEST_UTF8_TWINS_H
#define QUOR_TEST_UTF8_TWINS_H

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Utf8Placed.h"

namespace quortest {

// Name (without its pattern part) and text (UTF-8, as in the input) of
// each token up to the end.
typedef std::vector<std::pair<std::string, std::string>> NamedTokens;

void PrintTo(const PlacedToken& t, std::ostream* os);

// The two tables of rules; false (with an ADD_FAILURE naming the rules and
// the messages) when either fails to compile.
bool compileTwins(const std::string& rules, std::string& points, std::string& bytes);

// The tokens of text scanned by a table over code points through the UTF-8
// stream, or by a table over bytes through a string stream; at most limit.
NamedTokens scanPoints(const std::string& table, const std::string& text, bool lookahead,
                       size_t limit = 2000);
NamedTokens scanBytes(const std::string& table, const std::string& text, bool lookahead,
                      size_t limit = 2000);

// The tokens of text placed in its bytes (see placedScan()), scanned as
// scanPoints() and scanBytes() do.
PlacedTokens placedPoints(const std::string& table, const std::string& text, bool lookahead);
PlacedTokens placedBytes(const std::string& table, const std::string& text, bool lookahead);

// The token names of text with the code-point table in exact mode, after
// checking that the byte table gives the code-point table's tokens in
// lookahead mode.
std::vector<std::string> utf8Names(const std::string& rules, const std::string& text);

}  // namespace quortest

#endif  // QUOR_TEST_UTF8_TWINS_H
