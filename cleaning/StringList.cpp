#include "cleaning/StringList.h"

#include <cstring>

namespace Cleaning {

void TStringList::SetUnits(TUnits units) { FUnits = units; }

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
  FLines.clear();
  if constexpr (sizeof(Unit) == 1) {
    FData8.assign(text.data(), text.size());
    CutLines(FData8.data(), 0, FData8.size());
  } else {
    FData16.assign(text.data(), text.size());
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

uint64_t TStringList::TextLength() const {
  uint64_t total = 0;
  for (const TSpan& s : FLines) total += s.Length + 2;
  return total;
}

// ---- the taken text and its save -------------------------------------------------------------

void TStringList::Take(std::string& bytes, const TFirstPass& pass, std::string_view lineBreak) {
  FLines.clear();
  FData16.clear();
  FUnits = pass.Units();
  FMark = pass.Mark();
  FLineBreak.assign(lineBreak);
  FData8.swap(bytes);
  const size_t begin = pass.MarkLength();
  if (FUnits == TUnits::Bytes) {
    CutLines(FData8.data(), begin, FData8.size());
    return;
  }
  // An odd last byte is not text: the first pass refuses such a file.
  const size_t units = (FData8.size() - begin) / 2;
  FData16.resize(units);
  const auto* p = reinterpret_cast<const unsigned char*>(FData8.data()) + begin;
  const bool little = FUnits == TUnits::Utf16LE;
  for (size_t i = 0; i < units; ++i, p += 2) {
    FData16[i] = little ? static_cast<char16_t>(p[0] | (p[1] << 8)) : static_cast<char16_t>((p[0] << 8) | p[1]);
  }
  FData8.clear();
  FData8.shrink_to_fit();
  CutLines(FData16.data(), 0, FData16.size());
}

bool TStringList::WriteTo(const std::function<bool(const char* data, size_t size)>& sink) const {
  // The content goes out in pieces of about a mebibyte: the list is never copied whole.
  std::string buf;
  constexpr size_t Chunk = 1 << 20;
  buf.reserve(Chunk + 64);
  auto flush = [&]() {
    bool ok = buf.empty() || sink(buf.data(), buf.size());
    buf.clear();
    return ok;
  };
  buf.append(FMark);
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
    const bool little = FUnits == TUnits::Utf16LE;
    for (int i = 0; i < Count(); ++i) {
      for (char16_t u : Strings<char16_t>(i)) {
        if (little) {
          buf += static_cast<char>(u & 0xFF);
          buf += static_cast<char>(u >> 8);
        } else {
          buf += static_cast<char>(u >> 8);
          buf += static_cast<char>(u & 0xFF);
        }
        if (buf.size() >= Chunk && !flush()) return false;
      }
      buf.append(FLineBreak);
      if (buf.size() >= Chunk && !flush()) return false;
    }
  }
  return flush();
}

}  // namespace Cleaning
