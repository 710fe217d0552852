// The long way: the rules applied to one block at a time with all the state they carry, for
// what the block cleaner does not take (a break form it does not write, a run that waits for
// the block behind it, the text's last units). Apart from the driver so that each stays short.
#include <algorithm>
#include <bit>
#include <cstring>

#include "cleaning/StreamCleanerState.h"

namespace Cleaning::Streaming {

template <class Bits>
void TStreamCleaner::Block(const TMasks& m, size_t v, const TLookahead& next) {
  const uint64_t valid = UnitRange(0, v);
  const uint64_t top = uint64_t(1) << (v - 1);
  const uint64_t breaks = m.Breaks();
  const uint64_t content = valid & ~m.White;
  const uint64_t white = m.White & ~breaks;  // white space within a line
  const uint64_t gap = valid & ~content;
  // Where a line end starts: the LF of a CR LF ends no line of its own.
  const uint64_t ends = breaks & ~(m.Lf & ((m.Cr << 1) | (FAfterCr ? 1 : 0)));

  // What the loaded text has of this block: its units but the breaks, and a CR LF a line.
  FDelta -= static_cast<int64_t>(v - Bits::Count(breaks) + 2 * Bits::Count(ends));

  // The gap that goes on from the block before, and the one that reaches this block's end.
  const uint64_t goingOn = FGapOpen ? gap & ~(gap + 1) : 0;
  const unsigned gapTop = static_cast<unsigned>(std::countl_one(gap << (64 - v)));
  const uint64_t openGap = gapTop ? UnitRange(v - gapTop, v) : 0;
  const uint64_t noContentBefore = FContentBefore ? 0 : goingOn;
  if (FBreakWaits && content) {
    PutBreak();  // the content that ends the gap comes in this block
    FBreakWaits = false;
  }

  // Line ends: the first of each gap, and the second where content follows the gap.
  const uint64_t endBefore = (FGapOpen && FGapEnds > 0) ? 1 : 0;
  const uint64_t afterEnd = (gap & ~(gap + (ends | endBefore))) | ends;
  const uint64_t firstEnds = ends & ~((afterEnd << 1) | endBefore);
  const uint64_t laterEnds = ends & ~firstEnds;
  const uint64_t twoBefore = (FGapOpen && FGapEnds > 1) ? 1 : 0;
  const uint64_t afterSecond = (gap & ~(gap + (laterEnds | twoBefore))) | laterEnds;
  const uint64_t secondEnds = laterEnds & ~((afterSecond << 1) | twoBefore);
  uint64_t keptEnds = (firstEnds | (secondEnds & ~openGap)) & ~noContentBefore;
  const uint64_t openSecond = secondEnds & openGap & ~noContentBefore;
  if (openSecond) {
    if (next.AfterGap == 1) {
      keptEnds |= openSecond;
    } else if (next.AfterGap < 0) {
      FBreakWaits = true;
    }
  }

  // White space inside a line: its run stays when content stands right before and behind it.
  const uint64_t whiteIn = FWhiteOpen ? 1 : 0;
  const uint64_t starts = white & ~((white << 1) | whiteIn);
  const uint64_t allStarts = starts | (white & whiteIn);
  const uint64_t behind = (white + allStarts) & ~white;  // the unit behind each run that ends here
  const uint64_t followed = Bits::Deposit(Bits::Extract(content, behind), allStarts);
  const uint64_t preceded = (starts & ((content << 1) | (FLastContent ? 1 : 0))) | (FWhiteKept ? white & whiteIn : 0);
  const uint64_t keptStarts = followed & preceded;
  uint64_t keptWhite = white & ~(white + keptStarts);
  if ((keptStarts & whiteIn & 1) && FWhiteWaits) {
    EmitEarlier(FWhiteFrom, FPos);
    FWhiteWaits = false;
  }
  // The run that reaches the block's end.
  const unsigned whiteTop = static_cast<unsigned>(std::countl_one(white << (64 - v)));
  bool whiteKept = false, whiteWaits = false;
  uint64_t whiteFrom = 0;
  if (whiteTop) {
    const size_t at = v - whiteTop;
    const bool goesOn = at == 0 && FWhiteOpen;
    whiteKept = goesOn ? FWhiteKept : (preceded >> at) & 1;
    whiteWaits = goesOn && FWhiteWaits;
    whiteFrom = goesOn ? FWhiteFrom : FPos + at;
    if (whiteKept) {
      if (next.AfterWhite == 1) {
        if (whiteWaits) EmitEarlier(whiteFrom, FPos);
        whiteWaits = false;
        keptWhite |= UnitRange(at, v);
      } else if (next.AfterWhite == 0) {
        whiteKept = whiteWaits = false;
      } else {
        whiteWaits = true;
      }
    }
  } else if (FWhiteWaits) {
    FWhiteWaits = false;  // the run ended at a line break: it goes
  }
  keptWhite &= ~DroppedBlanks(m.Blank, FBlanks);

  // The kept units, the line ends as they stand where the text's break is the one written.
  const uint64_t keep = content | keptWhite;
  bool asTheyStand = false;
  uint64_t endUnits = keptEnds;
  switch (FForm) {
    case TBreakForm::Lf:
      asTheyStand = m.Cr == 0;
      break;
    case TBreakForm::Cr:
      asTheyStand = m.Lf == 0;
      break;
    case TBreakForm::CrLf:
      asTheyStand = (ends & m.Lf) == 0 && (m.Cr & ~(m.Lf >> 1) & (valid >> 1)) == 0 && (!(m.Cr & top) || next.Lf0);
      endUnits |= ((keptEnds << 1) & m.Lf) | (FKeepLf ? m.Lf & 1 : 0);
      break;
    case TBreakForm::Other:
      break;
  }
  const char* p = FData + (FPos - FWinStart) * FUnit;
  if (v < 64 && FData != FIn.get()) {
    // The text's last units, where nothing behind them may be read: a copy with room.
    std::memcpy(FIn.get(), p, v * FUnit);
    p = FIn.get();
  }
  if (asTheyStand) {
    const uint64_t all = keep | endUnits;
    if (all == valid && v == 64) {
      Room(64 * FUnit);
      CopyBlock(FOut.get() + FOutUsed, p);
      FOutUsed += 64 * FUnit;
      FDelta += 64;
    } else {
      Pack(p, all, 0, v);
    }
    FDelta += static_cast<int64_t>(2 * Bits::Count(keptEnds) - Bits::Count(endUnits));
    FKeepLf = FForm == TBreakForm::CrLf && (keptEnds & m.Cr & top);
  } else {
    // The text's own breaks go; the written one is put behind each kept line end.
    const uint64_t lf0 = FKeepLf ? m.Lf & 1 : 0;
    if (lf0) {
      Room(8);
      std::memcpy(FOut.get() + FOutUsed, p, FUnit);
      FOutUsed += FUnit;
    }
    size_t from = 0;
    for (uint64_t rest = keptEnds; rest; rest &= rest - 1) {
      const size_t at = static_cast<size_t>(std::countr_zero(rest));
      Pack(p, keep, from, at - from);
      PutBreak();
      from = at + 1;
    }
    Pack(p, keep, from, v - from);
    FKeepLf = false;
  }

  // What the next block needs of this one.
  if (gapTop) {
    const bool goesOn = gapTop == v && FGapOpen;
    FContentBefore = goesOn ? FContentBefore : true;
    const unsigned more = static_cast<unsigned>(Bits::Count(ends & openGap));
    FGapEnds = std::min(2u, (goesOn ? FGapEnds : 0) + more);
    if (FBreakWaits && next.AfterGap >= 0) {
      if (next.AfterGap == 1) PutBreak();
      FBreakWaits = false;
    }
  } else {
    FGapEnds = 0;
    FBreakWaits = false;
  }
  FGapOpen = gapTop != 0;
  FWhiteOpen = whiteTop != 0;
  FWhiteKept = whiteKept;
  FWhiteWaits = whiteWaits;
  FWhiteFrom = whiteFrom;
  FLastContent = (content & top) != 0;
  FAfterCr = (m.Cr & top) != 0;
  FLastIsBreak = (breaks & top) != 0;
  FBlanks = m.Blank;
}

// A whole block of white space in a gap that already has its two line ends keeps nothing,
// whatever follows (a second line end waiting for content goes on waiting): only what the next
// block needs changes. Empty lines by the thousand go this way.
bool TStreamCleaner::DeepInGap(const TMasks& m) {
  if (m.White != ~uint64_t(0) || !FGapOpen || FGapEnds < 2 || FWhiteWaits || FKeepLf) return false;
  const uint64_t breaks = m.Breaks();
  const uint64_t ends = breaks & ~(m.Lf & ((m.Cr << 1) | (FAfterCr ? 1 : 0)));
  FDelta -= static_cast<int64_t>(64 - Ones(breaks) + 2 * Ones(ends));
  FWhiteOpen = (m.White & ~breaks) >> 63;
  FWhiteKept = FKeepLf = FLastContent = false;
  FAfterCr = m.Cr >> 63;
  FLastIsBreak = breaks >> 63;
  FBlanks = m.Blank;
  return true;
}

template void TStreamCleaner::Block<TSoftBits>(const TMasks& m, size_t v, const TLookahead& next);
#ifdef RG_HARD_BITS
template void TStreamCleaner::Block<THardBits>(const TMasks& m, size_t v, const TLookahead& next);
#endif

}  // namespace Cleaning::Streaming
