// The cleaning rules on a file's text held whole in the string list.
#pragma once

#include "StringList.h"

namespace CleanKernel {

// The four rules on the loaded list: rule 1 and the line loop.
void CleanLines(TStringList& list);
// The same in one pass over byte text not yet cut into lines (list.IsUncut()): the kept lines
// are rewritten where they stand. Returns whether the text changed.
bool CleanBytesInPlace(TStringList& list);

}  // namespace CleanKernel
