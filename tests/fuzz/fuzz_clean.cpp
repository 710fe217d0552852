// Loads arbitrary bytes as a file, cleans them and checks the result against a plain model of
// the rules: decode, cut into lines, apply the rules line by line, join.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "NbReplace.h"
#include "NotText.h"
#include "StringList.h"

namespace {

using TUnits = std::u32string;  // one element per code unit of the file's encoding

void Require(bool ok) {
  if (!ok) std::abort();
}

bool ValidUtf8(const uint8_t* s, size_t n) {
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

std::vector<TUnits> Cut(const TUnits& text) {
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

TUnits Join(const std::vector<TUnits>& lines, const TUnits& lineBreak = U"\r\n") {
  TUnits text;
  for (const auto& l : lines) text += l + lineBreak;
  return text;
}

TUnits Trim(const TUnits& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= 0x20) ++b;
  while (e > b && s[e - 1] <= 0x20) --e;
  return s.substr(b, e - b);
}

TUnits Reduce(const TUnits& s) {
  TUnits out;
  size_t run = 0;
  for (char32_t c : s) {
    run = c == U' ' ? run + 1 : 0;
    if (run <= 3) out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Model: the encoding and the units.
  enum { Ansi, Utf8, Le, Be } encoding = Ansi;
  std::string mark;
  size_t skip = 0;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    encoding = Utf8, skip = 3, mark = "\xEF\xBB\xBF";
  } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    encoding = Le, skip = 2, mark = "\xFF\xFE";
  } else if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    encoding = Be, skip = 2, mark = "\xFE\xFF";
  }
  bool loadFails = false;
  bool tidyCheck = false;
  TUnits units;
  if (encoding == Le || encoding == Be) {
    loadFails = (size - skip) % 2 != 0;
    for (size_t i = skip; i + 1 < size; i += 2)
      units += encoding == Le ? char32_t(data[i] | (data[i + 1] << 8)) : char32_t((data[i] << 8) | data[i + 1]);
  } else {
    loadFails = encoding == Utf8 && !ValidUtf8(data + skip, size - skip);
    for (size_t i = skip; i < size; ++i) units += char32_t(data[i]);
  }
  for (char32_t u : units) loadFails = loadFails || NotText::IsNotTextUnit(u);

  // The look ahead for tidy files, fed in pieces cut where the first byte says, must never call
  // a file tidy that the rules would change or that fails to load.
  const bool avx2 = NbReplace::TTidyCheck::UseAvx2;
  for (bool wide : {false, avx2}) {
    NbReplace::TTidyCheck::UseAvx2 = wide;
    NbReplace::TTidyCheck check;
    const size_t cut = size ? data[0] % 97 : 0;
    bool fed = true;
    for (size_t i = 0; i < size && fed;) {
      const size_t piece = std::min<size_t>(size - i, cut + 1 + (i % 7));
      fed = check.Feed(reinterpret_cast<const char*>(data) + i, piece);
      i += piece;
    }
    const bool tidy = fed && check.Finish();
    Require(!check.NotText() || loadFails);  // a file refused early would fail to load
    if (!wide) {
      tidyCheck = tidy;
    } else {
      Require(tidy == tidyCheck);  // both ways of building the masks agree
    }
  }
  NbReplace::TTidyCheck::UseAvx2 = avx2;

  Rtl::TStringList list;
  try {
    list.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const Rtl::EFileError&) {
    Require(loadFails && !tidyCheck);
    return 0;
  }
  Require(!loadFails);

  // Model: the four rules as written, on whole texts.
  const TUnits loaded = Join(Cut(units));
  std::vector<TUnits> lines = Cut(Trim(loaded));
  std::vector<TUnits> cleaned;
  for (const auto& l : lines) {
    TUnits line = Reduce(Trim(l));
    if (line.empty() && !cleaned.empty() && cleaned.back().empty()) continue;
    cleaned.push_back(line);
  }
  const TUnits result = Join(cleaned);
  if (tidyCheck) Require(encoding == Ansi && result == loaded);
  // Text without a mark that the rules leave alone is seen as tidy, unless its first byte could
  // start a mark.
  if (encoding == Ansi && result == loaded && (size == 0 || (data[0] != 0xEF && data[0] != 0xFF && data[0] != 0xFE)))
    Require(tidyCheck);

  // A save ends every line with the text's first break (Windows: always CR LF).
  TUnits lineBreak = U"\r\n";
#ifndef _WIN32
  const size_t firstBreak = units.find_first_of(U"\r\n");
  lineBreak = firstBreak == TUnits::npos ? U"\n"
              : units[firstBreak] == U'\n' ? U"\n"
              : firstBreak + 1 < units.size() && units[firstBreak + 1] == U'\n' ? U"\r\n" : U"\r";
#endif
  std::string expected = mark;
  for (char32_t u : Join(cleaned, lineBreak)) {
    if (encoding == Le) {
      expected += char(u & 0xFF), expected += char(u >> 8);
    } else if (encoding == Be) {
      expected += char(u >> 8), expected += char(u & 0xFF);
    } else {
      expected += char(u);
    }
  }
  auto written = [](const Rtl::TStringList& l) {
    std::string out;
    Require(l.WriteTo([&out](const char* p, size_t n) {
      out.append(p, n);
      return true;
    }));
    return out;
  };

  // The one-pass way for byte text, as a file's cleaning takes it.
  if (list.IsUncut()) {
    Rtl::TStringList copy;
    copy.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    Require(NbReplace::CleanUncutBytes(copy) == (result != loaded));
    Require(written(copy) == expected);
  }

  // The line-by-line way.
  const uint64_t loadedLength = list.TextLength();
  Require(loadedLength == loaded.size());
  NbReplace::CleanLines(list);
  Require((list.TextLength() != loadedLength) == (result != loaded));
  Require(written(list) == expected);
  return 0;
}
