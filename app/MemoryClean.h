// The cleaning of a text held in memory into memory: the bytes a run would write, for a diff of
// what a run would change and for the filter. Both texts are held whole: the old bytes as given,
// the new ones (never longer in units than the old, a mark and one break per line aside) beside
// them, while the cleaner itself takes only its fixed buffers.
#pragma once

#include <string>
#include <string_view>

#include "cleaning/CleanText.h"
#include "cleaning/Masks.h"

namespace MemoryClean {

struct TCleaned {
  Cleaning::TVerdict Verdict = Cleaning::TVerdict::Tidy;
  Cleaning::TUnits Units = Cleaning::TUnits::Bytes;
  std::string Bytes;  // Changed: the new text, mark and all
};

// What a run makes of a file of these bytes.
TCleaned Clean(std::string_view bytes);

}  // namespace MemoryClean
