// The driver of the streaming cleaner: it reads the window, hands runs of blocks to the block
// cleaner where it may take them, copies blocks the rules leave as they stand, and sends the
// rest the long way, with the state carried from each to the next.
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

// Hands whole blocks from FPos on to the block cleaner, with the state in its terms and back;
// returns how many it cleaned.
size_t TStreamCleaner::BlockRun(size_t blocks) {
  // Where CR LF is written, a lone line end takes two units.
  const size_t block = 64 * FUnit * (FForm == TBreakForm::CrLf ? 2 : 1);
  if (FOutCap - FOutUsed < 3 * block) Flush();
  blocks = std::min(blocks, (FOutCap - FOutUsed) / block);
  // The rules' words tell by their top bit.
  auto top = [](bool flag) { return static_cast<uint64_t>(flag) << 63; };
  TBlockRun s;
  s.Rules.AfterEnd = top(FGapOpen && FGapEnds > 0);
  s.Rules.AfterSecond = top(FGapOpen && FGapEnds > 1);
  s.Rules.White = top(FWhiteOpen);
  s.Rules.Preceded = top(FWhiteKept);
  s.Rules.Content = top(FLastContent);
  s.GapOpen = FGapOpen;
  s.ContentSeen = FGapOpen ? FContentBefore : true;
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
  FGapEnds = s.Rules.AfterSecond >> 63 ? 2 : s.Rules.AfterEnd >> 63 ? 1 : 0;
  FWhiteOpen = s.Rules.White >> 63;
  FWhiteKept = s.Rules.Preceded >> 63;
  FWhiteWaits = false;
  FLastContent = s.Rules.Content >> 63;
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
