// The cleaning rules on whole blocks of 64 units, their line ends written in the cleaned text's
// break whatever they are (LF, CR LF, a lone CR): each block's kept units follow from its masks,
// the block behind it and a few bits about the units before it, with no branch on its lines or
// runs. The stream cleaner hands such stretches of text here and takes over where a block
// needs more (a unit outside the text set, a gap with a line end longer than the block behind).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cleaning/BreakUnits.h"
#include "cleaning/Masks.h"

namespace Cleaning {

// What the rules carry from block to block: the top unit of each word tells about the last
// unit before the block at work (the rest of a word is the block's own, for a level that reads
// it). W: a 64-bit word for one block, or a level's register of several.
template <class W>
struct TRuleCarry {
  W AfterEnd;     // at or behind a line end of the open gap
  W AfterSecond;  // at or behind a second one
  W White;        // white space within a line
  W Preceded;     // such white space, in a run with content right before it
  W Content;      // content
};

// What crosses from one block to the next, for every loop of the block cleaner and between it
// and the stream cleaner; every flag is 0 or 1.
struct TBlockRun {
  TRuleCarry<uint64_t> Rules{};
  uint64_t GapOpen = 1;      // the last unit is white space or a line end, or the text starts here
  uint64_t ContentSeen = 0;  // content comes somewhere before
  uint64_t LastBreak = 0;    // the last unit is a line end
  uint64_t AfterCr = 0;      // the last unit is a CR
  uint64_t KeepLf = 0;       // a kept CR, whose LF opens the next block
  uint64_t Blanks = 0;       // the blanks of the block before
  uint64_t Pairs = 0;        // those of them with a blank right before
  uint64_t Dropped = 0;      // not 0 once a unit other than the LF of a CR LF was left out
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
  return Detail::Ops().Run[static_cast<int>(written)][static_cast<int>(units)](in, blocks, out, state, count);
}

}  // namespace Cleaning
