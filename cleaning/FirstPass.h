// The one authority on a file's text: a read-only pass over its bytes that tells which encoding
// its mark names, whether it is text at all, how many lines it has, whether the cleaning would
// change it, its first line break, and so the mark and the line break a rewrite writes. Every
// way of cleaning a file takes its verdict; none looks at the encoding again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cleaning/Masks.h"
#include "cleaning/TidyCheck.h"

namespace Cleaning {

enum class TBreak { None, CrLf, Lf, Cr };

// The line break behind every line of a rewritten file: always CR LF, or the text's own first
// break (LF when it has none).
enum class TBreakRule { CrLf, FirstOfText };

class TFirstPass {
 public:
  // The file's bytes in order, in pieces of any size.
  void Feed(const char* data, size_t size);
  // After the last piece.
  void Finish();

  // Known as soon as the first three bytes have come (or all, when there are fewer): how the
  // text is made of units and the mark in front of it (EF BB BF, FF FE, FE FF or none; a file
  // without a mark is bytes in the ANSI code page, where UTF-8 without a mark passes too).
  TUnits Units() const { return FUnits; }
  size_t MarkLength() const { return FMark; }
  // The mark's bytes, as a rewrite writes them in front of the text.
  std::string_view Mark() const;
  // Behind a UTF-8 mark, where the bytes must be valid UTF-8.
  bool Utf8() const { return FUtf8; }
  // False when the file must not be loaded as text: invalid UTF-8 behind a UTF-8 mark, an odd
  // number of bytes behind a UTF-16 mark, or a unit outside the text set. Already false while
  // the bytes come in, as soon as a piece showed it, so the rest need not be read.
  bool Loadable() const { return FLoadable; }
  // Not loadable for its encoding (invalid UTF-8 behind its mark, an odd byte count behind a
  // UTF-16 mark), found before or with any unit outside the text set: a file that is not
  // loadable otherwise is not text.
  bool EncodingFault() const { return FEncodingFault; }
  // True as soon as the bytes fed so far show that the rules change the text.
  bool Untidy() const { return FCheckDone; }
  // True once the first line break is known; from then on LineBreak holds before Finish too.
  bool BreakKnown() const { return FFirstBreak != TBreak::None; }

  // Valid after Finish.
  uint64_t TextUnits() const { return FTextUnits; }  // units behind the mark
  // True when the rules leave the text as it is (only meaningful when Loadable).
  bool Tidy() const { return FTidy; }
  TBreak FirstBreak() const { return FFirstBreak; }
  // The number of lines the text is cut into.
  uint64_t Lines() const { return FLines; }
  // The line break a rewrite ends every line with, in the text's own units.
  std::string LineBreak(TBreakRule rule) const;

 private:
  void Decide(const char* head, size_t size);
  void Take(const char* data, size_t size);
  void Block(const char* p, size_t valid);
  void Masks(const TMasks& masks, size_t valid);
  void Utf8(const char* data, size_t size);
  void EncodingBroken() {
    FLoadable = false;
    FEncodingFault = true;
  }

  bool FDecided = false;
  std::string FHead;   // the first bytes, until the mark is known
  bool FUtf8 = false;  // behind a UTF-8 mark: the bytes must be valid UTF-8
  TUnits FUnits = TUnits::Bytes;
  size_t FMark = 0;
  uint64_t FBytes = 0;  // bytes behind the mark
  uint64_t FTextUnits = 0;
  bool FLoadable = true, FTidy = false;
  bool FEncodingFault = false;
  TTidyCheck FCheck;
  bool FCheckDone = false;
  TBreak FFirstBreak = TBreak::None;
  uint64_t FLineEnds = 0, FLines = 0;
  bool FAfterCr = false, FLastIsBreak = false;
  bool FCrPending = false;  // the first break is a CR at the end of a block
  char FStage[128];         // a block not yet complete
  size_t FStaged = 0;
  std::string FUtf8Carry;  // the start of a UTF-8 sequence cut at a piece's end
};

}  // namespace Cleaning
