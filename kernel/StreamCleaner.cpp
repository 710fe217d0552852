#include "StreamCleaner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "Rtl.h"

namespace CleanKernel {

size_t TMemorySource::Read(char* data, size_t size) {
  const size_t n = std::min(size, FBytes.size() - FPos);
  std::memcpy(data, FBytes.data() + FPos, n);
  FPos += n;
  return n;
}

namespace {

class TStreamCleaner {
 public:
  TStreamCleaner(TSource& source, const TStreamText& text, std::string_view lineBreak, const TStreamSink& sink,
                 const TStreamLimits& limits)
      : FSource(source),
        FText(text),
        FUnit(UnitSize(text.Kind)),
        FBreak(lineBreak.substr(0, 4)),
        FSink(sink),
        FInCap(std::max<size_t>(limits.Input / FUnit, 256)),
        FOutCap(std::max<size_t>(limits.Output, 4 * 64 * 2 + lineBreak.size())),
        FSideCap(std::max<size_t>(limits.Reread / FUnit, 64)),
        FIn(new char[FInCap * FUnit + 128]()),
        FOut(new char[FOutCap]),
        FSide(new char[FSideCap * FUnit]) {}

  bool Run(TStreamResult& result);
  void Block(const TMasks& m, size_t v, uint64_t& previousBlank);

 private:
  void Fill();
  void ReadExact(char* into, size_t bytes);
  void StartLine(uint64_t first);
  void EndLine();
  void Emit(uint64_t from, uint64_t to);
  void EmitEarlier(uint64_t from, uint64_t to);
  void Room(size_t bytes) {
    if (FOutUsed + bytes > FOutCap) Flush();
  }
  void Flush() {
    if (FOutUsed && FSinkOk) FSinkOk = FSink(FOut.get(), FOutUsed);
    FOutUsed = 0;
  }
  void PutBreak() {
    Room(8);
    std::memcpy(FOut.get() + FOutUsed, FBreakBytes, 4);
    FOutUsed += FBreak.size();
    ++FOutLines;
  }

  TSource& FSource;
  const TStreamText FText;
  const size_t FUnit;
  const std::string_view FBreak;  // at most 4 bytes
  char FBreakBytes[4] = {};
  const TStreamSink& FSink;
  const size_t FInCap, FOutCap, FSideCap;  // FInCap and FSideCap in units
  std::unique_ptr<char[]> FIn, FOut, FSide;
  size_t FOutUsed = 0;
  bool FSinkOk = true;

  // The units [FWinStart, FWinEnd) of the text are in FIn; FPos is the start of the block at work.
  uint64_t FWinStart = 0, FWinEnd = 0, FPos = 0;
  uint64_t FBlockDrop = 0;  // of the block at work

  bool FLineText = false;   // the current line holds a unit other than white space
  uint64_t FEmitted = 0;    // the current line is written up to here
  uint64_t FCommitEnd = 0;  // behind its last unit other than white space
  bool FAnyLine = false;    // a line has been written
  bool FEmptyPending = false;  // an empty line after the last line written
  bool FAfterCr = false;

  // For the comparison: the loaded text and the cleaned text as Text (read) would give them.
  uint64_t FTerminators = 0, FCrLfs = 0, FOutUnits = 0, FOutLines = 0;
  bool FLastIsBreak = false;
};

void TStreamCleaner::ReadExact(char* into, size_t bytes) {
  while (bytes > 0) {
    const size_t n = FSource.Read(into, bytes);
    if (n == 0) throw Rtl::EFileError(u"Die Datei ist k\u00FCrzer geworden");
    into += n;
    bytes -= n;
  }
}

void TStreamCleaner::Fill() {
  // Keep what the current line may still write, unless that is more than half the buffer: such
  // a run of white space is read again if it stays.
  uint64_t keepFrom = FPos;
  if (FLineText && FEmitted < FPos && FEmitted >= FWinStart && FPos - FEmitted <= FInCap / 2) keepFrom = FEmitted;
  const size_t keep = static_cast<size_t>(FWinEnd - keepFrom);
  std::memmove(FIn.get(), FIn.get() + (keepFrom - FWinStart) * FUnit, keep * FUnit);
  FWinStart = keepFrom;
  const uint64_t want = std::min<uint64_t>(FInCap - keep, FText.Units - FWinEnd);
  ReadExact(FIn.get() + keep * FUnit, static_cast<size_t>(want) * FUnit);
  FWinEnd += want;
}

void TStreamCleaner::StartLine(uint64_t first) {
  if (FAnyLine && FEmptyPending) PutBreak();  // one empty line stays between lines
  FEmptyPending = false;
  FLineText = true;
  FEmitted = first;
}

void TStreamCleaner::EndLine() {
  if (FLineText) {
    if (FCommitEnd > FEmitted) Emit(FEmitted, FCommitEnd);
    PutBreak();
    FAnyLine = true;
    FLineText = false;
  } else if (FAnyLine) {
    FEmptyPending = true;
  }
}

// Writes the units [from, to) of the current line, without the blanks the reduction drops.
// from is the line's first unit other than white space or lies right behind one, so no blank
// before it counts for the reduction.
void TStreamCleaner::Emit(uint64_t from, uint64_t to) {
  if (from < FPos) {
    const uint64_t end = std::min(to, FPos);
    EmitEarlier(from, end);
    from = end;
  }
  if (from < to) {
    // Within the block at work: its masks hold the answer.
    const size_t a = static_cast<size_t>(from - FPos), n = static_cast<size_t>(to - from);
    const char* p = FIn.get() + (FPos - FWinStart + a) * FUnit;
    const uint64_t drop = (FBlockDrop >> a) & UnitRange(0, n);
    Room(64 * FUnit);
    char* out = FOut.get() + FOutUsed;
    size_t kept = n;
    if (drop == 0) {
      // Both buffers have room for a whole block behind the units.
      if (FUnit == 1) {
        std::memcpy(out, p, 64);
      } else {
        std::memcpy(out, p, 128);
      }
    } else {
      kept = CopyKept(FText.Kind, out, p, n, drop);
    }
    FOutUsed += kept * FUnit;
    FOutUnits += kept;
  }
  FEmitted = to;
}

// The same for units before the block at work: from the buffer, or read again.
void TStreamCleaner::EmitEarlier(uint64_t from, uint64_t to) {
  bool moved = false;
  unsigned blanks = 0;  // blanks (up to 3) right before the piece
  while (from < to) {
    const char* p;
    uint64_t count;
    if (from >= FWinStart) {
      p = FIn.get() + (from - FWinStart) * FUnit;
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
      const size_t kept =
          CopyKept(FText.Kind, FOut.get() + FOutUsed, p + done * FUnit, n, DroppedBlanks(blank, history) & UnitRange(0, n));
      FOutUsed += kept * FUnit;
      FOutUnits += kept;
      const unsigned top = static_cast<unsigned>(std::countl_one(blank << (64 - n)));
      blanks = top >= n ? std::min<unsigned>(3, blanks + static_cast<unsigned>(n)) : std::min(3u, top);
      done += n;
    }
    from += count;
  }
  if (moved) FSource.Seek(FText.Offset + FWinEnd * FUnit);
}

void TStreamCleaner::Block(const TMasks& m, size_t v, uint64_t& previousBlank) {
  const uint64_t valid = UnitRange(0, v);
  const uint64_t breaks = m.Breaks();
  // The LF of a CR LF ends no line of its own.
  const uint64_t terminators = breaks & ~(m.Lf & ((m.Cr << 1) | (FAfterCr ? 1 : 0)));
  const uint64_t text = valid & ~m.White;
  FBlockDrop = DroppedBlanks(m.Blank, previousBlank);
  previousBlank = m.Blank;
  if (FAfterCr && (m.Lf & 1)) ++FCrLfs;
  if (text == 0 && !FLineText) {
    // Empty lines only, as in a long run of them: each would only say that one is pending.
    if (terminators && FAnyLine) FEmptyPending = true;
    FTerminators += Ones(terminators);
    FCrLfs += Ones(m.Cr & (m.Lf >> 1));
    FAfterCr = (m.Cr >> (v - 1)) & 1;
    FLastIsBreak = (breaks >> (v - 1)) & 1;
    return;
  }

  size_t segStart = 0;
  uint64_t rest = terminators;
  for (;;) {
    const size_t segEnd = rest ? static_cast<size_t>(std::countr_zero(rest)) : v;
    if (const uint64_t t = text & UnitRange(segStart, segEnd)) {
      if (!FLineText) StartLine(FPos + static_cast<uint64_t>(std::countr_zero(t)));
      FCommitEnd = FPos + 64 - static_cast<uint64_t>(std::countl_zero(t));
    }
    if (!rest) break;
    ++FTerminators;
    if (segEnd + 1 < v && ((m.Cr & (m.Lf >> 1)) >> segEnd) & 1) ++FCrLfs;
    EndLine();
    rest &= rest - 1;
    segStart = segEnd + 1;
  }
  // What the open line has for sure is written now; white space behind it waits.
  if (FLineText && FCommitEnd > FEmitted) Emit(FEmitted, FCommitEnd);
  FAfterCr = (m.Cr >> (v - 1)) & 1;
  FLastIsBreak = (breaks >> (v - 1)) & 1;
}

bool TStreamCleaner::Run(TStreamResult& result) {
  std::memcpy(FBreakBytes, FBreak.data(), FBreak.size());
  FSource.Seek(FText.Offset);
  const uint64_t total = FText.Units;
  uint64_t previousBlank = 0;
  constexpr size_t Batch = 64;  // blocks whose masks are built in one go
  TMasks masks[Batch];
  while (FPos < total) {
    if (FWinEnd - FPos < 64 && FWinEnd < total) Fill();
    // Whole blocks only, but for the text's last one.
    const uint64_t avail = FWinEnd - FPos;
    const size_t units = static_cast<size_t>(std::min<uint64_t>(Batch * 64, FWinEnd == total ? avail : avail & ~uint64_t(63)));
    BuildMaskRun(FText.Kind, FIn.get() + (FPos - FWinStart) * FUnit, units, masks);
    for (size_t i = 0, done = 0; done < units; ++i) {
      const size_t v = std::min<size_t>(64, units - done);
      if (masks[i].NotText) {
        result.NotText = true;
        return FSinkOk;
      }
      Block(masks[i], v, previousBlank);
      FPos += v;
      done += v;
    }
  }
  if (FLineText) EndLine();
  Flush();
  const uint64_t loadedLines = FTerminators + (total > 0 && !FLastIsBreak ? 1 : 0);
  const uint64_t nonBreak = total - FTerminators - FCrLfs;
  result.Changed = FOutUnits + 2 * FOutLines != nonBreak + 2 * loadedLines;
  return FSinkOk;
}

}  // namespace

bool StreamClean(TSource& source, const TStreamText& text, std::string_view lineBreak, const TStreamSink& sink,
                 TStreamResult& result, const TStreamLimits& limits) {
  TStreamCleaner cleaner(source, text, lineBreak, sink, limits);
  return cleaner.Run(result);
}

bool StreamClean(TSource& source, const TStreamText& text, std::string_view lineBreak, const TStreamSink& sink,
                 bool& changed, const TStreamLimits& limits) {
  TStreamResult result;
  const bool ok = StreamClean(source, text, lineBreak, sink, result, limits);
  changed = result.Changed;
  return ok;
}

}  // namespace CleanKernel
