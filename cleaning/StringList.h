// The string list that holds one file's text as lines.
//
// The text is kept in the file's own code units (bytes for the ANSI code page and UTF-8,
// 16-bit units for UTF-16) and is never decoded: the cleaning rules only look at units up to
// U+0020, which are single units of the same value in each of these encodings. Lines are spans
// into one buffer; a line that is written gets its units from a second buffer. What the text
// is (its units, its mark, whether it is text at all) the first pass decides; the list takes
// its verdict.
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
  // mark becomes the list's lines (byte text is cut only when its lines are first asked for).
  // The list takes the memory of bytes and leaves its previous buffer there, so that memory is
  // reused from one file to the next. WriteTo writes the pass's mark and ends every line with
  // lineBreak (bytes in the text's own units).
  void Take(std::string& bytes, const TFirstPass& pass, std::string_view lineBreak);
  // The bytes of a rewritten file (the mark, then every line and its break), in pieces to sink
  // (the save's sink type, spelled out so that the list needs nothing of the save).
  bool WriteTo(const std::function<bool(const char* data, size_t size)>& sink) const;

  // Lines are counted in an int; a file with more lines is never taken, and so never saved short.
  static constexpr uint64_t MaxCount = 0x7FFFFFFF;
  int Count() const {
    EnsureCut();
    return static_cast<int>(FLines.size());
  }

  // Line access in the list's own units (Unit = char or char16_t, as IsWide() says).
  // A view stays valid until the list takes a text or its text is set again.
  template <typename Unit>
  std::basic_string_view<Unit> Strings(int index) const;
  template <typename Unit>
  void SetStrings(int index, std::basic_string_view<Unit> line);
  // Removes the lines from count on, in one step.
  void Truncate(int count);
  // Line to := line from, without copying units.
  void MoveLine(int from, int to) {
    EnsureCut();
    FLines[static_cast<size_t>(to)] = FLines[static_cast<size_t>(from)];
  }

  // Text (read): every line followed by CR LF. Text (write): all lines replaced by the text cut
  // at CR LF, CR or LF; a break at the very end starts no further line. The units are set
  // first, for a text built by hand.
  template <typename Unit>
  std::basic_string<Unit> Text() const;
  template <typename Unit>
  void SetText(std::basic_string_view<Unit> text);
  void SetUnits(TUnits units);

  // Text := TrimWhite(Text), done on the lines without building the text.
  void TrimText();

  // The length of Text (read) in units, without building it.
  uint64_t TextLength() const;

  // Byte text is cut into lines only when they are first asked for. Until then it can be
  // rewritten in one pass instead: each new line is written over the place of the line it
  // comes from (it is never longer) and its span added, in order.
  bool IsUncut() const { return FUncut; }
  char* UncutData() { return FData8.data(); }
  size_t UncutBegin() const { return FUncutBegin; }
  size_t UncutEnd() const { return FData8.size(); }
  void StartRewrite() {
    FUncut = false;
    FLines.clear();
    // Room for lines of 40 bytes on average, so that the spans of a large file are not copied
    // over and over as they grow; room that is never used costs no memory.
    FLines.reserve((FData8.size() - FUncutBegin) / 40 + 16);
  }
  void AddLine(size_t start, size_t length) { FLines.push_back({start, length}); }

 private:
  struct TSpan {
    uint64_t Start;  // unit offset into the data buffer, or with ExtraBit into the extra buffer
    uint64_t Length;
  };
  static constexpr uint64_t ExtraBit = uint64_t(1) << 63;

  template <typename Unit>
  // Cuts units[begin, size) into lines; span starts count from units.
  void CutLines(const Unit* units, size_t begin, size_t size);
  template <typename Unit>
  void DoTrimText();
  void EnsureCut() const {
    if (FUncut) const_cast<TStringList*>(this)->CutUncut();
  }
  void CutUncut();

  TUnits FUnits = TUnits::Bytes;
  std::string_view FMark;
  std::string FLineBreak = "\r\n";
  std::string FData8, FExtra8;
  std::u16string FData16, FExtra16;
  std::vector<TSpan> FLines;
  bool FUncut = false;  // FData8 from FUncutBegin on holds the taken text, not yet in FLines
  size_t FUncutBegin = 0;
};

// Line access is on the hot path of the cleaning: defined here so that it inlines.
template <typename Unit>
inline std::basic_string_view<Unit> TStringList::Strings(int index) const {
  EnsureCut();
  const TSpan& s = FLines[static_cast<size_t>(index)];
  if constexpr (sizeof(Unit) == 1) {
    const std::string& buf = (s.Start & ExtraBit) ? FExtra8 : FData8;
    return std::string_view(buf.data() + (s.Start & ~ExtraBit), s.Length);
  } else {
    const std::u16string& buf = (s.Start & ExtraBit) ? FExtra16 : FData16;
    return std::u16string_view(buf.data() + (s.Start & ~ExtraBit), s.Length);
  }
}

template <typename Unit>
inline void TStringList::SetStrings(int index, std::basic_string_view<Unit> line) {
  EnsureCut();
  TSpan& s = FLines[static_cast<size_t>(index)];
  auto& data = [this]() -> std::basic_string<Unit>& {
    if constexpr (sizeof(Unit) == 1)
      return FData8;
    else
      return FData16;
  }();
  auto& extra = [this]() -> std::basic_string<Unit>& {
    if constexpr (sizeof(Unit) == 1)
      return FExtra8;
    else
      return FExtra16;
  }();
  // A piece of the loaded text (a trimmed line) needs no copy.
  if (line.data() >= data.data() && line.data() + line.size() <= data.data() + data.size()) {
    s.Start = static_cast<uint64_t>(line.data() - data.data());
    s.Length = line.size();
    return;
  }
  if (!extra.empty() && line.data() >= extra.data() && line.data() + line.size() <= extra.data() + extra.size()) {
    s.Start = static_cast<uint64_t>(line.data() - extra.data()) | ExtraBit;
    s.Length = line.size();
    return;
  }
  s.Start = static_cast<uint64_t>(extra.size()) | ExtraBit;
  s.Length = line.size();
  extra.append(line.data(), line.size());
}

}  // namespace Cleaning
