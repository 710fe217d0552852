// The string list that holds one file's text.
//
// The text is kept in the file's own code units (bytes for the ANSI code page and UTF-8,
// 16-bit units for UTF-16) and is never decoded: the cleaning rules only look at units up to
// U+0020, which are single units of the same value in each of these encodings. Lines are spans
// into one buffer; a line that is written gets its units from a second buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileIO.h"
#include "Rtl.h"

namespace Rtl {

enum class TEncoding { Ansi, UTF8, UTF16LE, UTF16BE };

class TStringList {
 public:
  TEncoding Encoding() const { return FEncoding; }
  // UTF-16 lists hold char16_t units; all others char.
  bool IsWide() const { return FEncoding == TEncoding::UTF16LE || FEncoding == TEncoding::UTF16BE; }

  // Opens the file with other readers allowed and writers refused, reads it, picks the encoding
  // by its mark (EF BB BF, FF FE, FE FF, in this order; else the ANSI code page, no mark) and
  // cuts the text into lines. Raises EFileError when the file cannot be opened or read, when
  // UTF-8 after its mark is invalid, when a UTF-16 file holds an odd number of bytes after its
  // mark, when the text holds a unit that text does not hold (NotText.h; such a file must never
  // be rewritten), or when it has more lines than CountLimit. The file stays open for the save
  // (see FileIO::TReadSource).
  void LoadFromFile(TTextView fileName);
  // The same from a file already open (read from its start); the save then needs that source.
  void LoadFromSource(FileIO::TReadSource& source);
  // The same from bytes in memory, as if they were a file's.
  void LoadFromBytes(std::string_view bytes);
  // Writes the mark of Encoding() and Text (read) in the file's place (FileIO::ReplaceFileContent):
  // the file must still be the one loaded, unchanged; on any failure it is as it was. The source
  // is the one the list was loaded from; without one (a list loaded from bytes or built by hand)
  // the file is opened here. Raises EFileError (EFileChanged when someone else changed it).
  void SaveToFile(TTextView fileName, FileIO::TReadSource& source) const;
  void SaveToFile(TTextView fileName) const;
  // The bytes a save writes (the mark, then Text in the list's encoding), in pieces.
  bool WriteTo(const FileIO::TSink& sink) const;
  // The line break a save ends every line with, as bytes of one code unit each: on Windows
  // always CR LF; elsewhere the first break of the loaded text (CR LF, LF or CR), LF when it
  // had none. Text (read) and the comparison it serves always use CR LF.
  std::string_view LineBreak() const { return FLineBreak; }
  void SetLineBreak(std::string_view lineBreak) { FLineBreak = lineBreak; }

  // Lines are counted in an int; a file with more lines is refused at load, never saved short.
  static constexpr uint64_t MaxCount = 0x7FFFFFFF;
  // The limit a load applies: MaxCount, lowered only by tests.
  static inline uint64_t CountLimit = MaxCount;
  int Count() const {
    EnsureCut();
    return static_cast<int>(FLines.size());
  }

  // Line access in the list's own units (Unit = char or char16_t, as IsWide() says).
  // A view stays valid until the list is loaded or its text is set again.
  template <typename Unit>
  std::basic_string_view<Unit> Strings(int index) const;
  template <typename Unit>
  void SetStrings(int index, std::basic_string_view<Unit> line);
  void Delete(int index);
  // Removes the lines from count on, in one step.
  void Truncate(int count);
  // Line to := line from, without copying units.
  void MoveLine(int from, int to) {
    EnsureCut();
    FLines[static_cast<size_t>(to)] = FLines[static_cast<size_t>(from)];
  }

  // Text (read): every line followed by CR LF. Text (write): all lines replaced by the text cut
  // at CR LF, CR or LF; a break at the very end starts no further line.
  template <typename Unit>
  std::basic_string<Unit> Text() const;
  template <typename Unit>
  void SetText(std::basic_string_view<Unit> text);
  // Sets the encoding as a load would (tests build lists by hand).
  void SetEncoding(TEncoding encoding);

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
#ifdef _WIN32
  static constexpr std::string_view DefaultLineBreak = "\r\n";
#else
  static constexpr std::string_view DefaultLineBreak = "\n";
#endif

  template <typename Unit>
  // Cuts units[begin, size) into lines; span starts count from units.
  void CutLines(const Unit* units, size_t begin, size_t size);
  template <typename Unit>
  void DoTrimText();
  // Picks the encoding of the bytes in FData8; UTF-16 is cut into lines at once.
  void DecodeData();
  // Notes the line break of the loaded text (the units from begin on).
  template <typename Unit>
  void NoteLineBreak(const Unit* units, size_t begin, size_t size);
  void EnsureCut() const {
    if (FUncut) const_cast<TStringList*>(this)->CutUncut();
  }
  void CutUncut();

  TEncoding FEncoding = TEncoding::Ansi;
  std::string_view FLineBreak = DefaultLineBreak;
  std::string FData8, FExtra8;
  std::u16string FData16, FExtra16;
  std::vector<TSpan> FLines;
  bool FUncut = false;  // FData8 from FUncutBegin on holds the loaded text, not yet in FLines
  size_t FUncutBegin = 0;
  // The file LoadFromFile opened; it stays open until the list is loaded again or saved.
  mutable std::unique_ptr<FileIO::TReadSource> FOwnSource;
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
    if constexpr (sizeof(Unit) == 1) return FData8; else return FData16;
  }();
  auto& extra = [this]() -> std::basic_string<Unit>& {
    if constexpr (sizeof(Unit) == 1) return FExtra8; else return FExtra16;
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

}  // namespace Rtl
