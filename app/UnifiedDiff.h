// A unified diff of one file's text before and after the cleaning, such that `patch -p0` (or
// `git apply -p0`) makes the new bytes from the old ones exactly: the lines as patch cuts them (at
// LF, each with its own break, the last perhaps without one), three lines of context.
#pragma once

#include <string>
#include <string_view>

namespace UnifiedDiff {

// The diff of before and after for the file name (bytes, as patch is to find it); empty when
// they are equal. The texts are bytes (the ANSI code page or UTF-8, a mark included). The
// alignment follows the cleaning: it changes lines in place and drops lines that are white space
// only, so every line that holds more than white space is paired with its cleaned form; a pair of
// texts that does not fit that gets one hunk over the whole text, which patch applies as well.
std::string Of(std::string_view name, std::string_view before, std::string_view after);

// The name as a diff header spells it: as it is, or in C-style quotes (as patch and git read them)
// when it holds a control character, a quote or a backslash, or begins or ends with a blank.
std::string HeaderName(std::string_view name);

}  // namespace UnifiedDiff
