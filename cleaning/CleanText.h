// The cleaning of a file's text held whole in memory: the first pass's verdict, and where the
// rules change the text, the cleaned lines in the string list.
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
  Changed,       // the rules change it: the list holds the cleaned text
};

// Cleans a file's bytes. Only a text that changes is taken into the list (which takes the
// memory of bytes, see TStringList::Take) and cleaned there, ready for list.WriteTo with the
// file's mark and the line break that rule gives. A text of more than maxLines lines is
// TooManyLines (a lower limit shows on small files what happens to huge ones).
TVerdict CleanText(std::string& bytes, TStringList& list, TBreakRule rule, uint64_t maxLines = TStringList::MaxCount);

// Cleans a file's bytes as a file too large to hold is cleaned, the stream cleaner reading them
// where they are: where the rules change the text, cleaned holds the bytes of the rewritten
// file (the mark, then the cleaned text with the line break that rule gives). The verdict as
// CleanText gives it. units, where given, gets the units the text is made of.
TVerdict CleanBytes(std::string_view bytes, std::string& cleaned, TBreakRule rule,
                    uint64_t maxLines = TStringList::MaxCount, TUnits* units = nullptr);

// The verdict of a finished first pass on a text that is not cleaned here.
TVerdict VerdictOf(const TFirstPass& pass, uint64_t maxLines = TStringList::MaxCount);

}  // namespace Cleaning
