#include "platform/Paths.h"

namespace Paths {

namespace {
bool IsDelimiter(char16_t c) { return c == PathDelim || (HasDrives && c == u':'); }

// \\?\UNC\ or \\.\UNC\, the letters in any case.
constexpr size_t LongUncPrefixLength = 8;
bool IsLongUncPrefix(TTextView p) {
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  return p.size() >= LongUncPrefixLength && p[0] == u'\\' && p[1] == u'\\' && (p[2] == u'?' || p[2] == u'.') &&
         p[3] == u'\\' && upper(p[4]) == u'U' && upper(p[5]) == u'N' && upper(p[6]) == u'C' && p[7] == u'\\';
}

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
      // Up to, not including, the second backslash after the leading pair; in the long form
      // of a share (\\?\UNC\server\share) after that prefix, so that the share is the drive.
      const size_t start = IsLongUncPrefix(path) ? LongUncPrefixLength : 2;
      size_t found = 0;
      for (size_t i = start; i < path.size(); ++i) {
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
