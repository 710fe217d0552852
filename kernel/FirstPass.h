// The first, read-only pass over a file's bytes: which encoding its mark names, whether it can
// be loaded as text at all, whether the cleaning would change it, and its first line break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Masks.h"
#include "StringList.h"
#include "TidyCheck.h"

namespace CleanKernel {

enum class TBreak { None, CrLf, Lf, Cr };

class TFirstPass {
 public:
  // The file's bytes in order, in pieces of any size.
  void Feed(const char* data, size_t size);
  // After the last piece.
  void Finish();

  // Valid after Finish.
  Rtl::TEncoding Encoding() const { return FEncoding; }
  TUnits Units() const { return FUnits; }
  size_t MarkLength() const { return FMark; }
  uint64_t TextUnits() const { return FTextUnits; }  // units behind the mark
  // False when a load must fail: invalid UTF-8 behind a UTF-8 mark, an odd number of bytes
  // behind a UTF-16 mark, or a unit outside the text set. Already false while the bytes come in as soon
  // as a piece showed it, so the rest need not be read.
  bool Loadable() const { return FLoadable; }
  // True when the rules leave the text as it is (only meaningful when Loadable).
  bool Tidy() const { return FTidy; }
  TBreak FirstBreak() const { return FFirstBreak; }
  // The number of lines the text is cut into.
  uint64_t Lines() const { return FLines; }

 private:
  void Decide(const char* head, size_t size);
  void Take(const char* data, size_t size);
  void Block(const char* p, size_t valid);
  void Masks(const TMasks& masks, size_t valid);
  void Utf8(const char* data, size_t size);

  bool FDecided = false;
  std::string FHead;  // the first bytes, until the mark is known
  Rtl::TEncoding FEncoding = Rtl::TEncoding::Ansi;
  TUnits FUnits = TUnits::Bytes;
  size_t FMark = 0;
  uint64_t FBytes = 0;  // bytes behind the mark
  uint64_t FTextUnits = 0;
  bool FLoadable = true, FTidy = false;
  TTidyCheck FCheck;
  bool FCheckDone = false;
  TBreak FFirstBreak = TBreak::None;
  uint64_t FLineEnds = 0, FLines = 0;
  bool FAfterCr = false, FLastIsBreak = false;
  bool FCrPending = false;  // the first break is a CR at the end of a block
  char FStage[128];         // a block not yet complete
  size_t FStaged = 0;
  std::string FUtf8Carry;   // the start of a UTF-8 sequence cut at a piece's end
};

}  // namespace CleanKernel
