// The cleaning of a file's text held whole in memory: the first pass's verdict, and where the
// rules change the text, the bytes of the rewritten file.
#pragma once

#include <string>
#include <string_view>

#include "cleaning/FirstPass.h"
#include "cleaning/StringList.h"

namespace Cleaning {

// What a file's bytes are, for the cleaning.
enum class TVerdict {
  NotText,       // a unit outside the text set (see TFirstPass::Loadable): never rewritten
  BadEncoding,   // invalid for the encoding its mark names (TFirstPass::EncodingFault): a load failure
  TooManyLines,  // more lines than the list counts: never rewritten
  Tidy,          // the rules leave the text as it is
  Changed,       // the rules change it
};

// Cleans a file's bytes held whole, the stream cleaner reading them where they are: where the
// rules change the text, cleaned holds the bytes of the rewritten file (the mark, then the
// cleaned text with the line break that rule gives). A text of more than maxLines lines is
// TooManyLines (a lower limit shows on small files what happens to huge ones). units, where
// given, gets the units the text is made of.
TVerdict CleanBytes(std::string_view bytes, std::string& cleaned, TBreakRule rule,
                    uint64_t maxLines = TStringList::MaxCount, TUnits* units = nullptr);

// The verdict of a finished first pass on a text that is not cleaned here.
TVerdict VerdictOf(const TFirstPass& pass, uint64_t maxLines = TStringList::MaxCount);

}  // namespace Cleaning
