// Tells, while a text's masks come in block by block, whether the four cleaning rules would
// leave the text as it is. It looks at the units behind any mark only; a file that is not text
// is for the caller to find (the masks carry it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cleaning/Masks.h"

namespace Cleaning {

class TTidyCheck {
 public:
  // The masks of the next valid units (1 to 64; only the last block may be short). False as
  // soon as the text is known not to be tidy.
  bool Feed(const TMasks& masks, size_t valid);
  // Passes over units found plain (see PlainChunks) that come right behind the ones fed so far:
  // masks holds the last valid (4 to 64) of them, from bit 0. Only what the next block looks
  // back at is kept; nothing is checked.
  void Skip(const TMasks& masks, size_t valid, size_t units);
  // After the last block: true when the whole text is tidy.
  bool Finish() const;

 private:
  uint64_t FPos = 0;  // units taken so far
  bool FUntidy = false;
  bool FLastWhite = false;  // the last unit was white space other than a line break
  bool FLastBreak = false;  // the last unit was CR or LF
  // Masks of the units before the current block, the last unit at the top.
  uint64_t FBreaks = 0, FWhite = 0, FBlanks = 0, FCRs = 0, FCrLf = 0, FEmpty = 0;
};

}  // namespace Cleaning
