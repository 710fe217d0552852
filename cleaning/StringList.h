// The string list that holds one file's text as lines.
//
// The text is kept in the file's own code units (bytes for the ANSI code page and UTF-8,
// 16-bit units for UTF-16) and is never decoded: the cleaning rules only look at units up to
// U+0020, which are single units of the same value in each of these encodings. Lines are spans
// into one buffer. What the text is (its units, its mark, whether it is text at all) the first
// pass decides; the list takes its verdict.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/FirstPass.h"
#include "cleaning/Masks.h"

namespace Cleaning {

class TStringList {
 public:
  TUnits Units() const { return FUnits; }
  // UTF-16 lists hold char16_t units; all others char.
  bool IsWide() const { return FUnits != TUnits::Bytes; }

  // Takes the bytes of a file that the finished first pass found loadable: the text behind the
  // mark becomes the list's lines. The list takes the memory of bytes and leaves its previous
  // buffer there, so that memory is reused from one file to the next. WriteTo writes the pass's
  // mark and ends every line with lineBreak (bytes in the text's own units).
  void Take(std::string& bytes, const TFirstPass& pass, std::string_view lineBreak);
  // The bytes of a rewritten file (the mark, then every line and its break), in pieces to sink
  // (the save's sink type, spelled out so that the list needs nothing of the save).
  bool WriteTo(const std::function<bool(const char* data, size_t size)>& sink) const;

  // Lines are counted in an int; a file with more lines is never taken, and so never saved short.
  static constexpr uint64_t MaxCount = 0x7FFFFFFF;
  int Count() const { return static_cast<int>(FLines.size()); }

  // Line access in the list's own units (Unit = char or char16_t, as IsWide() says).
  // A view stays valid until the list takes a text or its text is set again.
  template <typename Unit>
  std::basic_string_view<Unit> Strings(int index) const;

  // Text (read): every line followed by CR LF. Text (write): all lines replaced by the text cut
  // at CR LF, CR or LF; a break at the very end starts no further line. The units are set
  // first, for a text built by hand.
  template <typename Unit>
  std::basic_string<Unit> Text() const;
  template <typename Unit>
  void SetText(std::basic_string_view<Unit> text);
  void SetUnits(TUnits units);

  // The length of Text (read) in units, without building it.
  uint64_t TextLength() const;

 private:
  struct TSpan {
    uint64_t Start;  // unit offset into the data buffer
    uint64_t Length;
  };

  // Cuts units[begin, size) into lines; span starts count from units.
  template <typename Unit>
  void CutLines(const Unit* units, size_t begin, size_t size);

  TUnits FUnits = TUnits::Bytes;
  std::string_view FMark;
  std::string FLineBreak = "\r\n";
  std::string FData8;
  std::u16string FData16;
  std::vector<TSpan> FLines;
};

template <typename Unit>
inline std::basic_string_view<Unit> TStringList::Strings(int index) const {
  const TSpan& s = FLines[static_cast<size_t>(index)];
  if constexpr (sizeof(Unit) == 1) {
    return std::string_view(FData8.data() + s.Start, s.Length);
  } else {
    return std::u16string_view(FData16.data() + s.Start, s.Length);
  }
}

}  // namespace Cleaning
