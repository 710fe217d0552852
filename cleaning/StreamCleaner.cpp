#include "cleaning/StreamCleaner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "cleaning/BitOps.h"
#include "cleaning/BlockRun.h"
#include "cleaning/StreamCleanerState.h"

namespace Cleaning {

size_t TMemorySource::Read(char* data, size_t size) {
  const size_t n = std::min(size, FBytes.size() - FPos);
  std::memcpy(data, FBytes.data() + FPos, n);
  FPos += n;
  return n;
}

namespace Streaming {

bool TStreamCleaner::Run(TStreamResult& result) {
  return HasBitDeposit() ? RunWith<TBits>(result) : RunWith<TSoftBits>(result);
}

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

// Hands whole blocks from FPos on to the block cleaner, with the state in its terms and back;
// returns how many it cleaned.
size_t TStreamCleaner::BlockRun(size_t blocks) {
  // Where CR LF is written, a lone line end takes two units.
  const size_t block = 64 * FUnit * (FForm == TBreakForm::CrLf ? 2 : 1);
  if (FOutCap - FOutUsed < 3 * block) Flush();
  blocks = std::min(blocks, (FOutCap - FOutUsed) / block);
  TBlockRun s;
  s.GapOpen = FGapOpen;
  s.ContentSeen = FGapOpen ? FContentBefore : true;
  s.EndBefore = FGapOpen && FGapEnds > 0;
  s.TwoBefore = FGapOpen && FGapEnds > 1;
  s.WhiteOpen = FWhiteOpen;
  s.WhiteKept = FWhiteKept;
  s.LastContent = FLastContent;
  s.LastBreak = FLastIsBreak;
  s.Blanks = FBlanks;
  s.AfterCr = FAfterCr;
  s.KeepLf = FKeepLf;
  size_t written = 0;
  const TWrittenBreak form = FForm == TBreakForm::Lf   ? TWrittenBreak::Lf
                             : FForm == TBreakForm::Cr ? TWrittenBreak::Cr
                                                       : TWrittenBreak::CrLf;
  const size_t done =
      CleanBlockRun(FText.Kind, form, FData + (FPos - FWinStart) * FUnit, blocks, FOut.get() + FOutUsed, s, written);
  if (done == 0) return 0;
  FOutUsed += written * FUnit;
  FDelta += s.Delta;
  FGapOpen = s.GapOpen;
  FContentBefore = s.ContentSeen;
  FGapEnds = s.TwoBefore ? 2 : s.EndBefore ? 1 : 0;
  FWhiteOpen = s.WhiteOpen;
  FWhiteKept = s.WhiteKept;
  FWhiteWaits = false;
  FLastContent = s.LastContent;
  FLastIsBreak = s.LastBreak;
  FBlanks = s.Blanks;
  FAfterCr = s.AfterCr;
  FKeepLf = s.KeepLf;
  FPos += done * 64;
  FBlockUnits += done * 64;
  return done;
}

// How many whole blocks from m on the rules leave as they are, each with the block behind it
// at hand: every gap white space inside a line (no four blanks), or one or two line ends as
// they are written, with content on both sides. Only from a place behind content.
size_t TStreamCleaner::AsTheyStand(const TMasks* m, size_t blocks) const {
  if (FForm == TBreakForm::Other || FGapOpen || FBreakWaits || FKeepLf || FWhiteOpen) return 0;
  uint64_t history = FBlanks;
  size_t n = 0;
  for (; n < blocks; ++n) {
    const TMasks& b = m[n];
    const uint64_t breaks = b.Breaks(), white = b.White & ~breaks;
    uint64_t wrong = 0;
    switch (FForm) {
      case TBreakForm::Lf:
        wrong = b.Cr;
        break;
      case TBreakForm::Cr:
        wrong = b.Lf;
        break;
      case TBreakForm::CrLf:
        wrong = ((b.Cr << 1) ^ b.Lf) | (b.Cr >> 63);
        break;
      case TBreakForm::Other:
        break;
    }
    // A third line end in a row: two empty lines (two ends, one empty line, stay).
    const uint64_t three = FForm == TBreakForm::CrLf
                               ? breaks & (breaks << 1) & (breaks << 2) & (breaks << 3) & (breaks << 4)
                               : breaks & (breaks << 1) & (breaks << 2);
    wrong |= b.NotText | (white & ((breaks << 1) | (breaks >> 1))) | three | DroppedBlanks(b.Blank, history) |
             ((b.White >> 63) & m[n + 1].White);
    if (wrong) break;
    history = b.Blank;
  }
  return n;
}

template <class Bits>
bool TStreamCleaner::RunWith(TStreamResult& result) {
  std::memcpy(FBreakBytes, FBreak.data(), FBreak.size());
  FSource.Seek(FText.Offset);
  FData = FIn.get();
  if (const std::string_view whole = FSource.View();
      FText.Units > 0 && FText.Offset <= whole.size() && (whole.size() - FText.Offset) / FUnit >= FText.Units) {
    FData = whole.data() + FText.Offset;
    FWinEnd = FText.Units;
  }
  const uint64_t total = FText.Units;
  TMasks masks[Batch + 1];
  auto lookahead = [](const TMasks& n, size_t nv) {
    TLookahead a;
    const uint64_t valid = UnitRange(0, nv);
    const uint64_t content = valid & ~n.White, white = n.White & ~n.Breaks();
    if (const uint64_t other = valid & ~white)
      a.AfterWhite = static_cast<int>((content >> std::countr_zero(other)) & 1);
    if (content) a.AfterGap = 1;
    a.Lf0 = n.Lf & 1;
    return a;
  };
  // Where the block cleaner stops, a few blocks go the long way before it is tried again; more
  // each time it cannot take over at once.
  size_t batch = 1;
  while (FPos < total) {
    if (FWinEnd - FPos < 128 && FWinEnd < total) Fill();
    if (BlockRunFits() && FWinEnd - FPos >= 128) {
      if (BlockRun(static_cast<size_t>((FWinEnd - FPos) / 64))) {
        batch = 1;
        continue;
      }
      batch = std::min(Batch, 2 * batch);
    }
    // Whole blocks only but for the text's last one, each with the masks of the one behind it.
    const uint64_t avail = FWinEnd - FPos;
    const bool last = FWinEnd == total;
    const uint64_t span = ((FForm != TBreakForm::Other ? batch : Batch) + 1) * 64;
    const size_t units = static_cast<size_t>(std::min<uint64_t>(span, last ? avail : avail & ~uint64_t(63)));
    BuildMaskRun(FText.Kind, FData + (FPos - FWinStart) * FUnit, units, masks);
    const size_t blocks = (units + 63) / 64;
    const bool toTheEnd = last && units == avail;
    const size_t work = toTheEnd ? blocks : blocks - 1;
    for (size_t i = 0; i < work; ++i) {
      const size_t v = std::min<size_t>(64, units - i * 64);
      if (const size_t n = AsTheyStand(masks + i, std::min(work, blocks - 1) - i)) {
        // Blocks the rules leave as they are go out in one copy.
        Room(n * 64 * FUnit);
        std::memcpy(FOut.get() + FOutUsed, FData + (FPos - FWinStart) * FUnit, n * 64 * FUnit);
        FOutUsed += n * 64 * FUnit;
        FBlanks = masks[i + n - 1].Blank;
        FLastContent = true;  // or a gap that the block behind ends at its first unit
        FAfterCr = FLastIsBreak = false;
        FPos += n * 64;
        i += n - 1;
        continue;
      }
      if (masks[i].NotText) {
        result.NotText = true;
        return FSinkOk;
      }
      if (v == 64 && DeepInGap(masks[i])) {
        FPos += 64;
        continue;
      }
      const TLookahead next = i + 1 < blocks ? lookahead(masks[i + 1], std::min<size_t>(64, units - (i + 1) * 64))
                                             : TLookahead{0, 0, false};
      Block<Bits>(masks[i], v, next);
      FPos += v;
    }
  }
  if (!FGapOpen || (FContentBefore && FGapEnds == 0)) PutBreak();  // the last line with content
  Flush();
  if (total > 0 && !FLastIsBreak) FDelta -= 2;  // the loaded text's last line, without a break
  result.Changed = FDelta != 0;
  result.BlockUnits = FBlockUnits;
  return FSinkOk;
}

}  // namespace Streaming

bool StreamClean(TSource& source, const TStreamText& text, std::string_view lineBreak, const TStreamSink& sink,
                 TStreamResult& result, const TStreamLimits& limits) {
  Streaming::TStreamCleaner cleaner(source, text, lineBreak, sink, limits);
  return cleaner.Run(result);
}

}  // namespace Cleaning
