// The streaming cleaner's state and the members its files share: the buffers
// (StreamBuffers.cpp), the long way block by block (StreamLongWay.cpp) and the driver that
// chooses between the long way and the block cleaner (StreamCleaner.cpp). Only these include it.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cleaning/BitOps.h"
#include "cleaning/StreamCleaner.h"

namespace Cleaning::Streaming {

// The line break of the cleaned text, when it is one the text itself may hold.
enum class TBreakForm { Lf, Cr, CrLf, Other };

// What the block behind the current one tells: -1 where it does not say.
struct TLookahead {
  int AfterWhite = -1;  // the first unit that is no white space within a line is content
  int AfterGap = -1;    // a unit other than white space comes
  bool Lf0 = false;     // its first unit is an LF
};

// The units' positions count from the text's start (behind any mark), in units.
//
// A gap is a run of white space, line breaks included, between two runs of content. From the
// rules: a gap inside a line stays (its blanks beyond three aside) when content stands on both
// sides of it; otherwise its white space goes. Of its line ends the first stays when content
// comes before it (it ends a line with text); a second one stays for the empty lines when
// content comes before and behind it. The text ends with a line end when it has content. So each
// block's kept units follow from its masks and a few bits about the units before it, and from
// the block behind it for a gap that reaches the block's end; only a gap longer than a block
// waits for the block that ends it.
class TStreamCleaner {
  static constexpr size_t Batch = 64;  // blocks whose masks are built in one go

 public:
  TStreamCleaner(TSource& source, const TStreamText& text, std::string_view lineBreak, const TStreamSink& sink,
                 const TStreamLimits& limits)
      : FSource(source),
        FText(text),
        FUnit(UnitSize(text.Kind)),
        FBreak(lineBreak.substr(0, 4)),
        FSink(sink),
        FInCap(std::max<size_t>(limits.Input / FUnit, 1024)),
        FOutCap(std::max<size_t>(limits.Output, (Batch + 2) * 64 * 2)),
        FSideCap(std::max<size_t>(limits.Reread / FUnit, 64)),
        FIn(Take(0, FInCap * FUnit + 256)),
        FOut(Take(1, FOutCap)),
        FSide(Take(2, FSideCap * FUnit)) {
    FForm = FormOf(lineBreak);
  }

  bool Run(TStreamResult& result);

 private:
#ifdef RG_HARD_BITS
  using TBits = THardBits;
#else
  using TBits = TSoftBits;
#endif

  TBreakForm FormOf(std::string_view b) const {
    auto unitsOf = [this](std::string_view chars) {
      std::string out;
      for (char c : chars) {
        if (FText.Kind == TUnits::Utf16LE) {
          out += c, out += '\0';
        } else if (FText.Kind == TUnits::Utf16BE) {
          out += '\0', out += c;
        } else {
          out += c;
        }
      }
      return out;
    };
    if (b == unitsOf("\n")) return TBreakForm::Lf;
    if (b == unitsOf("\r")) return TBreakForm::Cr;
    if (b == unitsOf("\r\n")) return TBreakForm::CrLf;
    return TBreakForm::Other;
  }

  template <class Bits>
  bool RunWith(TStreamResult& result);
  size_t AsTheyStand(const TMasks* m, size_t blocks) const;
  // Whether the block cleaner may take over here: it writes the break, and nothing waits for
  // what follows.
  bool BlockRunFits() const {
    return FForm != TBreakForm::Other && !FBreakWaits && !FWhiteWaits && FPos - FWinStart >= 3;
  }
  size_t BlockRun(size_t blocks);
  bool DeepInGap(const TMasks& m);
  template <class Bits>
  void Block(const TMasks& m, size_t v, const TLookahead& next);

  void Fill();
  void ReadExact(char* into, size_t bytes);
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
    FDelta += 2;
  }
  // A whole block, in a copy of fixed size.
  void CopyBlock(char* out, const char* p) const {
    if (FUnit == 1) {
      std::memcpy(out, p, 64);
    } else {
      std::memcpy(out, p, 128);
    }
  }
  // The units [from, from + n) of the block at work, those whose bit is set in keep.
  void Pack(const char* p, uint64_t keep, size_t from, size_t n) {
    Room(64 * FUnit + 64);
    const uint64_t part = keep & UnitRange(from, from + n);
    const size_t kept = part == 0 ? 0 : PackKept(FText.Kind, FOut.get() + FOutUsed, p, part);
    FOutUsed += kept * FUnit;
    FDelta += static_cast<int64_t>(kept);
  }

  TSource& FSource;
  const TStreamText FText;
  const size_t FUnit;
  const std::string_view FBreak;  // at most 4 bytes
  char FBreakBytes[4] = {};
  TBreakForm FForm = TBreakForm::Other;
  const TStreamSink& FSink;
  const size_t FInCap, FOutCap, FSideCap;  // FInCap and FSideCap in units
  // The buffers, kept for the next cleaning on this thread: a fresh megabyte costs its page
  // faults again, as much as cleaning a few megabytes.
  struct TKept {
    std::unique_ptr<char[]> Buffer;
    size_t Size = 0;
  };
  static TKept* Kept();
  static std::unique_ptr<char[]> Take(int which, size_t size);
  static void Give(int which, std::unique_ptr<char[]>& buffer, size_t size);

 public:
  ~TStreamCleaner() {
    Give(0, FIn, FInCap * FUnit + 256);
    Give(1, FOut, FOutCap);
    Give(2, FSide, FSideCap * FUnit);
  }

 private:
  std::unique_ptr<char[]> FIn, FOut, FSide;
  const char* FData = nullptr;  // the window's units: FIn, or the text where the source holds it
  size_t FOutUsed = 0;
  bool FSinkOk = true;

  // The units [FWinStart, FWinEnd) of the text are in FIn; FPos is the start of the block at work.
  uint64_t FWinStart = 0, FWinEnd = 0, FPos = 0;

  // About the units before the block at work.
  bool FGapOpen = true;         // the last one is white space or a break, or the text starts here
  bool FContentBefore = false;  // content comes before the open gap
  unsigned FGapEnds = 0;        // line ends in the open gap, counted up to 2
  bool FWhiteOpen = false;      // the last one is white space within a line
  bool FWhiteKept = false;      // and its run stays if content follows: content before it, no line end
  bool FWhiteWaits = false;     // that run, from FWhiteFrom on, is not written yet
  uint64_t FWhiteFrom = 0;
  bool FBreakWaits = false;   // the open gap's empty lines get their line end once content comes
  bool FLastContent = false;  // the last one is content
  bool FAfterCr = false;      // the last one is a CR
  bool FKeepLf = false;       // a kept CR that ends the block before, whose LF comes next
  uint64_t FBlanks = 0;       // the blanks of the block before

  // For the comparison: the length of the cleaned text less that of the loaded text, both as
  // Text (read) gives them (CR LF behind every line).
  int64_t FDelta = 0;
  bool FLastIsBreak = false;
  uint64_t FBlockUnits = 0;
};

}  // namespace Cleaning::Streaming
