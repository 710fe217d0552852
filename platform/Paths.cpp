#include "Paths.h"

namespace Paths {

namespace {
bool IsDelimiter(char16_t c) { return c == PathDelim || (HasDrives && c == u':'); }

size_t LastDelimiter(TTextView path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsDelimiter(path[i - 1])) return i - 1;
  }
  return TTextView::npos;
}
}  // namespace

TText ExtractFileDrive(TTextView path) {
  if constexpr (!HasDrives) {
    return TText();
  } else {
    if (path.size() >= 2 && path[1] == u':') return TText(path.substr(0, 2));
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
      // Up to, not including, the second backslash after the leading pair.
      size_t found = 0;
      for (size_t i = 2; i < path.size(); ++i) {
        if (path[i] == u'\\' && ++found == 2) return TText(path.substr(0, i));
      }
      TTextView whole = path;
      if (!whole.empty() && whole.back() == u'\\') whole.remove_suffix(1);
      return TText(whole);
    }
    return TText();
  }
}

TText ExtractFilePath(TTextView path) {
  size_t pos = LastDelimiter(path);
  return pos == TTextView::npos ? TText() : TText(path.substr(0, pos + 1));
}

TText ExtractFileName(TTextView path) {
  size_t pos = LastDelimiter(path);
  return pos == TTextView::npos ? TText(path) : TText(path.substr(pos + 1));
}

TText IncludeTrailingPathDelimiter(TTextView path) {
  TText result(path);
  if (result.empty() || result.back() != PathDelim) result += PathDelim;
  return result;
}

}  // namespace Paths
