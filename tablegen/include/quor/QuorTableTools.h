// QuorTableTools: look inside a scanner table.
//
// Read-only tools over a finished .ltbl table, used by the table compiler's
// --check, --dot, --trace, --header and --cpp and callable from any program:
//
//   #include <quor/QuorTableTools.h>
//   #include <iostream>
//
//   int main(int argc, char** argv) {
//     if (argc != 2) return 64;
//     return quor::checkTable(argv[1], std::cout);   // 0 clean, 1 errors, 2 warnings
//   }
//
// None of them changes the table, and none throws: out of memory and stream
// failures become a failure result with a message.

#ifndef QUOR_TABLE_TOOLS_H
#define QUOR_TABLE_TOOLS_H

#include <ostream>
#include <string>

namespace quor {

// Loads the table file path with the runtime and writes a report to out: its
// groups, tokens, states and edges, then every problem found, each with the
// table file's line number. Returns 0 for a clean table, 1 for errors (a file
// that cannot be read included), 2 for warnings only. The runtime's own load
// messages stay on its standard streams. Never throws.
int checkTable(const std::string& path, std::ostream& out);

// Writes the automaton of group (-1: the automaton of a table without groups)
// of the table text as Graphviz DOT to out: one node per state, final states
// labelled with their token, one arrow per target labelled with the character
// ranges that lead there. For a table with groups -1 draws group 0. False with
// a message in error when the runtime does not load the text or there is no
// such group; out then holds nothing from this call.
bool dotTable(const std::string& tableText, int group, std::ostream& out, std::string& error);

// Scans inputPath with the table at tablePath (lookahead mode on with
// lookahead, else when the table says it needs it: a line of the trace then
// says so; a table for code points is read through the UTF-8 stream) and
// writes the trace to out: per character the state, the character, the next
// state and the token accepted so far, and each token as it is delivered.
// Messages go to err. Returns the exit status: 0 when the scan reached the end
// of the input, 1 when the table or input cannot be read or a group switch
// stopped the scan.
int traceTable(const std::string& tablePath, const std::string& inputPath, bool lookahead,
               std::ostream& out, std::ostream& err);

// Writes the C++ header of the table text's tokens into header (see
// tablegen/README.md, "The generated header"): an enum of token numbers per
// group, the group numbers, the fingerprint of the names and checkTokens(),
// which compares a loaded scanner's names with them. source names the rules
// in the header's first line; with embedded the header also declares the
// table that sourceForTable() defines. False with a message in error when
// the runtime does not load the text; header is then empty.
bool headerForTable(const std::string& tableText, const std::string& source, bool embedded,
                    std::string& header, std::string& error);

// Writes a C++ source into cpp that defines the table text as kTable (with
// kTableSize, its length) in the namespace of the header above. False with a
// message in error when the runtime does not load the text; cpp is then empty.
bool sourceForTable(const std::string& tableText, const std::string& source, std::string& cpp,
                    std::string& error);

// The namespace of the header and source of a table of the language named
// language: the name made a C++ identifier (see tablegen/README.md, "Names":
// "c++" gives "c", "3d" gives "lang_3d"). Two languages may give one
// namespace; the overloads below choose another.
std::string headerNamespace(const std::string& language);

// As headerForTable() and sourceForTable() above, in the namespace nameSpace
// instead of the language's ("": the language's), so that the tables of
// one language, or of two that give one namespace, can be in one program.
// nameSpace must be a name that headerNamespace() keeps as it is (a C++
// identifier that starts with a letter, has no "__" and is no keyword or
// standard macro); false with a message in error otherwise, the output then
// empty.
bool headerForTable(const std::string& tableText, const std::string& source, bool embedded,
                    const std::string& nameSpace, std::string& header, std::string& error);
bool sourceForTable(const std::string& tableText, const std::string& source,
                    const std::string& nameSpace, std::string& cpp, std::string& error);

}  // namespace quor

#endif  // QUOR_TABLE_TOOLS_H
