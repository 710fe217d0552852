// The cleaning rules on whole blocks of 64 units, their line ends written in the cleaned text's
// break whatever they are (LF, CR LF, a lone CR): each block's kept units follow from its masks,
// the block behind it and a few bits about the units before it, with no branch on its lines or
// runs. The stream cleaner hands such stretches of text here and takes over where a block
// needs more (a unit outside the text set, a run of white space longer than the block behind).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cleaning/BreakUnits.h"
#include "cleaning/Masks.h"

namespace Cleaning {

// What crosses from one block to the next; every flag is 0 or 1.
struct TBlockRun {
  uint64_t GapOpen = 1;      // the last unit is white space or a line end, or the text starts here
  uint64_t ContentSeen = 0;  // content comes somewhere before
  uint64_t EndBefore = 0;    // the open gap holds a line end
  uint64_t TwoBefore = 0;    // and a second one
  uint64_t WhiteOpen = 0;    // the last unit is white space within a line
  uint64_t WhiteKept = 0;    // whose run has content right before it
  uint64_t LastContent = 0;  // the last unit is content
  uint64_t LastBreak = 0;    // the last unit is a line end
  uint64_t AfterCr = 0;      // the last unit is a CR
  uint64_t KeepLf = 0;       // a kept CR, whose LF opens the next block
  uint64_t Blanks = 0;       // the blanks of the block before
  // Less than 0 when a unit was dropped, else 0: the cleaned text's length less the loaded
  // one's, as far as telling a change goes.
  int64_t Delta = 0;
};

// Cleans blocks of a text from in on, each with the block behind it at hand, the kept line ends
// written as written says: at most blocks - 1 of them, up to the first that needs more than this.
// in holds blocks whole blocks, behind three units of the same text; out has room for that many
// blocks and one more, or, where CR LF is written, for twice that many. Returns the blocks
// cleaned, their kept units in out and written their number.
inline size_t CleanBlockRun(TUnits units, TWrittenBreak written, const char* in, size_t blocks, char* out,
                            TBlockRun& state, size_t& count) {
  return Detail::Active->Run[static_cast<int>(written)][static_cast<int>(units)](in, blocks, out, state, count);
}

}  // namespace Cleaning
