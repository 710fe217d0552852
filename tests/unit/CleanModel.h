// A plain model of the cleaning of one file's bytes, written the way the rules read: decode by
// the mark, cut into lines, clean line by line, join. The kernels are checked against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CleanModel {

using TUnits = std::u32string;  // one element per code unit of the file's encoding

enum TEncoding { Ansi, Utf8, Le, Be };

struct TResult {
  TEncoding Encoding = Ansi;
  std::string Mark;
  TUnits Units;  // the text as decoded, behind the mark
  bool Loadable = true;
  // Why a text is not loadable: its encoding is broken (invalid UTF-8 behind its mark, an odd last
  // byte behind a UTF-16 mark), or it holds a unit outside the text set; it can be both.
  bool EncodingFault = false, OutsideTextSet = false;
  bool Changed = false;
  uint64_t Lines = 0;   // the lines the loaded text is cut into
  std::string Written;  // what a save writes: the mark and the cleaned text, the rule's break behind every line
};

inline bool ValidUtf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint32_t c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

inline std::vector<TUnits> Cut(const TUnits& text) {
  std::vector<TUnits> lines;
  TUnits line;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = text[i++];
    if (c == U'\r' || c == U'\n') {
      if (c == U'\r' && i < text.size() && text[i] == U'\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

inline TUnits Join(const std::vector<TUnits>& lines) {
  TUnits text;
  for (const auto& l : lines) text += l + U"\r\n";
  return text;
}

// ESC is content: a colour sequence stays whole.
inline bool Trimmed(char32_t c) { return c <= 0x20 && c != 0x1B; }

inline TUnits Trim(const TUnits& s) {
  size_t b = 0, e = s.size();
  while (b < e && Trimmed(s[b])) ++b;
  while (e > b && Trimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

inline TUnits Reduce(const TUnits& s) {
  TUnits out;
  size_t run = 0;
  for (char32_t c : s) {
    run = c == U' ' ? run + 1 : 0;
    if (run <= 3) out += c;
  }
  return out;
}

inline bool NotText(char32_t c) { return c <= 6 || (c >= 0x0E && c <= 0x19) || (c >= 0x1C && c <= 0x1F); }

inline std::string Encode(const TUnits& units, TEncoding e) {
  std::string out;
  for (char32_t u : units) {
    if (e == Le) {
      out += char(u & 0xFF), out += char(u >> 8);
    } else if (e == Be) {
      out += char(u >> 8), out += char(u & 0xFF);
    } else {
      out += char(u);
    }
  }
  return out;
}

// The line break behind every line of a rewritten file: CR LF, or the text's first break (LF
// when it has none), as the list gives a loaded file on POSIX.
enum TBreakRule { CrLfAlways, FirstBreak };
#ifdef _WIN32
constexpr TBreakRule PlatformRule = CrLfAlways;
#else
constexpr TBreakRule PlatformRule = FirstBreak;
#endif

inline TUnits BreakOf(const TUnits& units, TBreakRule rule) {
  if (rule == CrLfAlways) return U"\r\n";
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] == U'\n') return U"\n";
    if (units[i] == U'\r') return i + 1 < units.size() && units[i + 1] == U'\n' ? U"\r\n" : U"\r";
  }
  return U"\n";
}

inline TResult Clean(const std::string& bytes, TBreakRule rule = CrLfAlways) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  TResult r;
  size_t skip = 0;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    r.Encoding = Utf8, skip = 3, r.Mark = "\xEF\xBB\xBF";
  } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    r.Encoding = Le, skip = 2, r.Mark = "\xFF\xFE";
  } else if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    r.Encoding = Be, skip = 2, r.Mark = "\xFE\xFF";
  }
  if (r.Encoding == Le || r.Encoding == Be) {
    r.EncodingFault = (size - skip) % 2 != 0;  // an odd last byte could not be written back
    for (size_t i = skip; i + 1 < size; i += 2)
      r.Units += r.Encoding == Le ? char32_t(data[i] | (data[i + 1] << 8)) : char32_t((data[i] << 8) | data[i + 1]);
  } else {
    r.EncodingFault = r.Encoding == Utf8 && !ValidUtf8(data + skip, size - skip);
    for (size_t i = skip; i < size; ++i) r.Units += char32_t(data[i]);
  }
  for (char32_t u : r.Units) r.OutsideTextSet = r.OutsideTextSet || NotText(u);
  r.Loadable = !r.EncodingFault && !r.OutsideTextSet;

  r.Lines = Cut(r.Units).size();
  const TUnits loaded = Join(Cut(r.Units));
  std::vector<TUnits> cleaned;
  for (const auto& l : Cut(Trim(loaded))) {
    TUnits line = Reduce(Trim(l));
    if (line.empty() && !cleaned.empty() && cleaned.back().empty()) continue;
    cleaned.push_back(line);
  }
  r.Changed = Join(cleaned) != loaded;
  TUnits result;
  const TUnits lineBreak = BreakOf(r.Units, rule);
  for (const auto& l : cleaned) result += l + lineBreak;
  r.Written = r.Mark + Encode(result, r.Encoding);
  return r;
}

}  // namespace CleanModel
