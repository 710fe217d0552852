// How Windows hands a program its arguments: as one command-line text that the program splits
// itself. The rules are plain text work, built on both systems so that both test them; only the
// Windows backend applies them (Platform::CommandLineArguments).
#pragma once

#include <vector>

#include "platform/Rtl.h"

namespace Platform {

// The arguments of a command-line text, element 0 being the program's path. Blanks and control
// characters separate arguments outside quotes and belong to them inside; quotes are dropped
// and a backslash is text (no escapes); no argument is empty.
std::vector<TText> SplitCommandLine(TTextView commandLine);

}  // namespace Platform
