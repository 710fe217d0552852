// The streaming cleaner's memory: the input window that is read in pieces, the output that goes
// to the sink, and the side buffer for a run of white space that is read again once the text
// behind it shows that it stays. Kept apart from the rules, which only see the window's units.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "base/Failures.h"
#include "cleaning/StreamCleanerState.h"

namespace Cleaning::Streaming {

TStreamCleaner::TKept* TStreamCleaner::Kept() {
  thread_local TKept kept[3];
  return kept;
}

std::unique_ptr<char[]> TStreamCleaner::Take(int which, size_t size) {
  TKept& k = Kept()[which];
  if (k.Buffer && k.Size >= size) return std::move(k.Buffer);
  k.Buffer.reset();
  k.Size = size;
  return std::unique_ptr<char[]>(new char[size]);
}

void TStreamCleaner::Give(int which, std::unique_ptr<char[]>& buffer, size_t size) {
  TKept& k = Kept()[which];
  if (!k.Buffer || k.Size < size) k.Buffer = std::move(buffer), k.Size = size;
}

void TStreamCleaner::ReadExact(char* into, size_t bytes) {
  while (bytes > 0) {
    const size_t n = FSource.Read(into, bytes);
    if (n == 0) throw Rtl::EFileError(u"Die Datei ist k\u00FCrzer geworden");
    into += n;
    bytes -= n;
  }
}

void TStreamCleaner::Fill() {
  // Keep a run of white space that waits for what follows it, unless that is more than a quarter of
  // the buffer: such a run is read again if it stays.
  // The three units before the block at work stay too, for the block cleaner.
  uint64_t keepFrom = std::max(FWinStart, FPos - std::min<uint64_t>(FPos, 3));
  if (FWhiteWaits && FWhiteFrom >= FWinStart && FPos - FWhiteFrom <= FInCap / 4)
    keepFrom = std::min(keepFrom, FWhiteFrom);
  const size_t keep = static_cast<size_t>(FWinEnd - keepFrom);
  std::memmove(FIn.get(), FIn.get() + (keepFrom - FWinStart) * FUnit, keep * FUnit);
  FWinStart = keepFrom;
  const uint64_t want = std::min<uint64_t>(FInCap - keep, FText.Units - FWinEnd);
  ReadExact(FIn.get() + keep * FUnit, static_cast<size_t>(want) * FUnit);
  FWinEnd += want;
}

// Writes the units [from, to) of a run of white space inside a line, before the block at work,
// without the blanks the reduction drops; the unit before from is content.
void TStreamCleaner::EmitEarlier(uint64_t from, uint64_t to) {
  bool moved = false;
  unsigned blanks = 0;  // blanks (up to 3) right before the piece
  while (from < to) {
    const char* p;
    uint64_t count;
    if (from >= FWinStart) {
      p = FData + (from - FWinStart) * FUnit;
      count = to - from;
    } else {
      count = std::min<uint64_t>({FSideCap, to - from, FWinStart - from});
      FSource.Seek(FText.Offset + from * FUnit);
      ReadExact(FSide.get(), static_cast<size_t>(count) * FUnit);
      p = FSide.get();
      moved = true;
    }
    for (uint64_t done = 0; done < count;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(64, count - done));
      const uint64_t blank = BuildMasks(FText.Kind, p + done * FUnit, n).Blank;
      const uint64_t history = blanks ? ~uint64_t(0) << (64 - blanks) : 0;
      Room(64 * FUnit);
      const size_t kept = CopyKept(FText.Kind, FOut.get() + FOutUsed, p + done * FUnit, n,
                                   DroppedBlanks(blank, history) & UnitRange(0, n));
      FOutUsed += kept * FUnit;
      FDelta += static_cast<int64_t>(kept);
      const unsigned top = static_cast<unsigned>(std::countl_one(blank << (64 - n)));
      blanks = top >= n ? std::min<unsigned>(3, blanks + static_cast<unsigned>(n)) : std::min(3u, top);
      done += n;
    }
    from += count;
  }
  if (moved) FSource.Seek(FText.Offset + FWinEnd * FUnit);
}

}  // namespace Cleaning::Streaming
