// The cleaning rules on a file's text held whole in the string list.
#pragma once

#include "cleaning/StringList.h"

namespace Cleaning {

// The cleaning on the loaded list: the text's ends trimmed, then the line loop.
void CleanLines(TStringList& list);
// The same in one pass over byte text not yet cut into lines (list.IsUncut()): the kept lines
// are rewritten where they stand. Returns whether the text changed.
bool CleanBytesInPlace(TStringList& list);
// The cleaning of a loaded list in the way that suits how it holds the text. Returns whether
// the text changed.
bool CleanList(TStringList& list);

}  // namespace Cleaning
