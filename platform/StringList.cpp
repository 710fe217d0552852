#include "StringList.h"

#include <cstring>

#include "FileIO.h"
#include "NotText.h"
#include "Utf8.h"

namespace Rtl {


void TStringList::Delete(int index) {
  EnsureCut();
  FLines.erase(FLines.begin() + index);
}

void TStringList::CutUncut() {
  FUncut = false;
  FLines.clear();
  CutLines(FData8.data(), FUncutBegin, FData8.size());
}

void TStringList::Truncate(int count) {
  if (count < Count()) FLines.resize(static_cast<size_t>(count));
}

void TStringList::SetEncoding(TEncoding encoding) {
  EnsureCut();
  FEncoding = encoding;
}

template <typename Unit>
std::basic_string<Unit> TStringList::Text() const {
  std::basic_string<Unit> out;
  size_t total = 0;
  for (int i = 0; i < Count(); ++i) total += Strings<Unit>(i).size() + 2;
  out.reserve(total);
  for (int i = 0; i < Count(); ++i) {
    out += Strings<Unit>(i);
    out += Unit('\r');
    out += Unit('\n');
  }
  return out;
}

template std::string TStringList::Text<char>() const;
template std::u16string TStringList::Text<char16_t>() const;

template <typename Unit>
void TStringList::SetText(std::basic_string_view<Unit> text) {
  FUncut = false;
  FLines.clear();
  if constexpr (sizeof(Unit) == 1) {
    FData8.assign(text.data(), text.size());
    FExtra8.clear();
    CutLines(FData8.data(), 0, FData8.size());
  } else {
    FData16.assign(text.data(), text.size());
    FExtra16.clear();
    CutLines(FData16.data(), 0, FData16.size());
  }
}

template void TStringList::SetText<char>(std::string_view);
template void TStringList::SetText<char16_t>(std::u16string_view);

template <typename Unit>
void TStringList::CutLines(const Unit* units, size_t begin, size_t size) {
  const Unit* p = units + begin;
  const Unit* end = units + size;
  if constexpr (sizeof(Unit) == 1) {
    // The next CR and the next LF are each looked for again only once passed, so a text with
    // only one kind of break is not searched to its end for the other kind at every line.
    auto next = [end](const Unit* from, Unit c) {
      const void* hit = std::memchr(from, c, static_cast<size_t>(end - from));
      return hit ? static_cast<const Unit*>(hit) : end;
    };
    const Unit* cr = next(p, '\r');
    const Unit* lf = next(p, '\n');
    while (p < end) {
      if (cr < p) cr = next(p, '\r');
      if (lf < p) lf = next(p, '\n');
      const Unit* b = cr < lf ? cr : lf;
      FLines.push_back({static_cast<uint64_t>(p - units), static_cast<uint64_t>(b - p)});
      if (b == end) break;
      p = b + 1;
      if (b == cr && p < end && p == lf) ++p;
    }
  } else {
    while (p < end) {
      const Unit* b = p;
      while (b < end && *b != u'\n' && *b != u'\r') ++b;
      FLines.push_back({static_cast<uint64_t>(p - units), static_cast<uint64_t>(b - p)});
      if (b == end) break;
      p = b + 1;
      if (*b == u'\r' && p < end && *p == u'\n') ++p;
    }
  }
}

template void TStringList::CutLines<char>(const char*, size_t, size_t);
template void TStringList::CutLines<char16_t>(const char16_t*, size_t, size_t);

template <typename Unit>
void TStringList::DoTrimText() {
  // Leading lines of white space go, then the leading white space of the first line left;
  // the same at the end. The lines between are the lines of the trimmed text.
  size_t first = 0, last = FLines.size();
  auto whiteOnly = [this](size_t i) {
    return NotText::TrimmedView(Strings<Unit>(static_cast<int>(i))).empty();
  };
  while (first < last && whiteOnly(first)) ++first;
  while (last > first && whiteOnly(last - 1)) --last;
  if (first == last) {
    FLines.clear();
    return;
  }
  if (first > 0 || last < FLines.size()) {
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(last), FLines.end());
    FLines.erase(FLines.begin(), FLines.begin() + static_cast<std::ptrdiff_t>(first));
  }
  auto head = Strings<Unit>(0);
  size_t lead = 0;
  while (lead < head.size() && NotText::IsTrimmed(head[lead])) ++lead;
  if (lead > 0) SetStrings<Unit>(0, head.substr(lead));
  int lastIndex = Count() - 1;
  auto tail = Strings<Unit>(lastIndex);
  size_t keep = tail.size();
  while (keep > 0 && NotText::IsTrimmed(tail[keep - 1])) --keep;
  if (keep < tail.size()) SetStrings<Unit>(lastIndex, tail.substr(0, keep));
}

void TStringList::TrimText() {
  EnsureCut();
  if (IsWide()) {
    DoTrimText<char16_t>();
  } else {
    DoTrimText<char>();
  }
}

uint64_t TStringList::TextLength() const {
  EnsureCut();
  uint64_t total = 0;
  for (const TSpan& s : FLines) total += s.Length + 2;
  return total;
}

// ---- load and save ---------------------------------------------------------------------------

void TStringList::LoadFromFile(TTextView fileName) {
  if (!FOwnSource) FOwnSource = std::make_unique<FileIO::TReadSource>();
  FOwnSource->Open(fileName);
  LoadFromSource(*FOwnSource);
}

void TStringList::LoadFromSource(FileIO::TReadSource& source) {
  FUncut = false;
  FLines.clear();
  FExtra8.clear();
  FExtra16.clear();
  FData16.clear();
  if (FOwnSource && &source != FOwnSource.get()) FOwnSource->Close();
  // Read into the list's own buffer: its memory is reused from one file to the next.
  source.ReadAll(FData8);
  DecodeData();
}

void TStringList::LoadFromBytes(std::string_view bytes) {
  FUncut = false;
  FLines.clear();
  FExtra8.clear();
  FExtra16.clear();
  FData16.clear();
  if (FOwnSource) FOwnSource->Close();
  FData8.assign(bytes.data(), bytes.size());
  DecodeData();
}

void TStringList::DecodeData() {
  const auto* b = reinterpret_cast<const unsigned char*>(FData8.data());
  const size_t n = FData8.size();

  size_t skip = 0;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    FEncoding = TEncoding::UTF8;
    skip = 3;
    if (!IsValidUtf8(std::string_view(FData8).substr(skip))) throw EFileError(u"Ung\u00FCltiges UTF-8");
  } else if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    FEncoding = b[0] == 0xFF ? TEncoding::UTF16LE : TEncoding::UTF16BE;
    const size_t body = n - 2;
    // An odd last byte could not be written back: the save would drop it.
    if (body % 2 != 0) throw EFileError(u"UTF-16 mit einem einzelnen Byte am Ende");
    const size_t units = body / 2;
    FData16.resize(units);
    const unsigned char* p = b + 2;
    const bool little = FEncoding == TEncoding::UTF16LE;
    for (size_t i = 0; i < units; ++i, p += 2) {
      FData16[i] = little ? static_cast<char16_t>(p[0] | (p[1] << 8)) : static_cast<char16_t>((p[0] << 8) | p[1]);
    }
    FData8.clear();
    FData8.shrink_to_fit();
    if (NotText::Holds(FData16.data(), FData16.size())) throw EFileError(u"Die Datei ist kein Text");
    NoteLineBreak(FData16.data(), 0, FData16.size());
    CutLines(FData16.data(), 0, FData16.size());
    if (FLines.size() > CountLimit) throw EFileError(u"Zu viele Zeilen");
    return;
  } else {
    FEncoding = TEncoding::Ansi;
  }
  if (NotText::Holds(FData8.data() + skip, n - skip)) throw EFileError(u"Die Datei ist kein Text");
  NoteLineBreak(FData8.data(), skip, n);
  FUncut = true;
  FUncutBegin = skip;
  // A text of n units has at most n lines: only a text that long needs counting.
  if (n - skip > CountLimit) {
    CutUncut();
    if (FLines.size() > CountLimit) throw EFileError(u"Zu viele Zeilen");
  }
}

void TStringList::SaveToFile(TTextView fileName, FileIO::TReadSource& source) const {
  FileIO::ReplaceFileContent(fileName, source,
                             [this](const FileIO::TSink& sink, FileIO::TReadSource&) { return WriteTo(sink); });
}

template <typename Unit>
void TStringList::NoteLineBreak(const Unit* units, size_t begin, size_t size) {
#ifdef _WIN32
  (void)units, (void)begin, (void)size;
  FLineBreak = DefaultLineBreak;
#else
  size_t at = begin;
  while (at < size && units[at] != Unit('\r') && units[at] != Unit('\n')) ++at;
  if (at == size) {
    FLineBreak = DefaultLineBreak;
  } else if (units[at] == Unit('\n')) {
    FLineBreak = "\n";
  } else {
    FLineBreak = at + 1 < size && units[at + 1] == Unit('\n') ? "\r\n" : "\r";
  }
#endif
}

void TStringList::SaveToFile(TTextView fileName) const {
  if (!FOwnSource) FOwnSource = std::make_unique<FileIO::TReadSource>();
  // A list that was not loaded from this file replaces whatever the file holds now.
  if (!FOwnSource->IsOpen()) FOwnSource->Open(fileName);
  try {
    SaveToFile(fileName, *FOwnSource);
  } catch (...) {
    FOwnSource->Close();
    throw;
  }
  FOwnSource->Close();
}

bool TStringList::WriteTo(const FileIO::TSink& sink) const {
  EnsureCut();
  // The content goes out in pieces of about a mebibyte: the list is never copied whole.
  std::string buf;
  constexpr size_t Chunk = 1 << 20;
  buf.reserve(Chunk + 64);
  auto flush = [&]() {
    bool ok = buf.empty() || sink(buf.data(), buf.size());
    buf.clear();
    return ok;
  };
  switch (FEncoding) {
    case TEncoding::UTF8: buf.append("\xEF\xBB\xBF"); break;
    case TEncoding::UTF16LE: buf.append("\xFF\xFE"); break;
    case TEncoding::UTF16BE: buf.append("\xFE\xFF"); break;
    case TEncoding::Ansi: break;
  }
  if (!IsWide()) {
    for (int i = 0; i < Count(); ++i) {
      auto line = Strings<char>(i);
      if (line.size() >= Chunk) {
        if (!flush() || !sink(line.data(), line.size())) return false;
      } else {
        buf.append(line.data(), line.size());
      }
      buf.append(FLineBreak);
      if (buf.size() >= Chunk && !flush()) return false;
    }
  } else {
    const bool little = FEncoding == TEncoding::UTF16LE;
    auto put = [&](char16_t u) {
      if (little) {
        buf += static_cast<char>(u & 0xFF);
        buf += static_cast<char>(u >> 8);
      } else {
        buf += static_cast<char>(u >> 8);
        buf += static_cast<char>(u & 0xFF);
      }
    };
    for (int i = 0; i < Count(); ++i) {
      for (char16_t u : Strings<char16_t>(i)) {
        put(u);
        if (buf.size() >= Chunk && !flush()) return false;
      }
      for (char b : FLineBreak) put(static_cast<char16_t>(b));
      if (buf.size() >= Chunk && !flush()) return false;
    }
  }
  return flush();
}

}  // namespace Rtl
