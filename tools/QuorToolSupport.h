// What the command-line tools share (QuorTableGen, QuorScan): reading a rules
// file under a size cap, taking an option's value and reading it as a number.
// Private to the tools: built as a static library that they link, never
// installed.

#ifndef QUOR_TOOL_SUPPORT_H
#define QUOR_TOOL_SUPPORT_H

#include <cstddef>
#include <string>

namespace quor {
namespace tools {

// Rules files are small; one without end (a pipe that never closes,
// /dev/zero) is refused at this size instead of filling the memory.
constexpr size_t kMaxRulesBytes = size_t(64) << 20;

// How a read of a rules file ended.
enum class RulesRead {
  Ok,
  Failed,    // it could not be opened or read: the system's reason is given
  TooLarge,  // it holds more than kMaxRulesBytes
};

// Reads the whole file path into text, NUL bytes included (the compiler
// names their place). On Failed, reason is the system's text ("No such file
// or directory", "Is a directory"); text is then unspecified.
RulesRead readRulesFile(const std::string& path, std::string& text, std::string& reason);

// Reads text as a decimal number from min to max: digits only, the whole
// text, no sign or blanks. False (value unchanged) otherwise.
bool readNumber(const std::string& text, long min, long max, long& value);

// Takes the value of the option at argv[i], the next argument: into gets it
// and i moves onto it. False (both unchanged) when argv[i] is the last.
bool optionValue(int argc, char** argv, int& i, std::string& into);

}  // namespace tools
}  // namespace quor

#endif  // QUOR_TOOL_SUPPORT_H
