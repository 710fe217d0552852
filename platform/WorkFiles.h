// The names of the temporary and backup files the program makes beside a file while it saves:
// "." + the file's name + ".rg-" + eight characters from a-z and 0-9.
#pragma once

#include "Rtl.h"

namespace WorkFiles {

// True for a name of that form, whichever run made it.
bool IsWorkFileName(TTextView name);

}  // namespace WorkFiles
