#include "Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Platform.h"

namespace Paths {

TText ExpandFileName(TTextView path) {
  // As GetFullPathNameW: nothing to make a full path of.
  if (path.empty()) return TText();
  TText full;
  if (path[0] == u'/') {
    full = TText(path);
  } else {
    std::vector<char> buf(4096);
    // Fails when the current folder was removed: then there is no full path.
    while (getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) return TText();
      buf.resize(buf.size() * 2);
    }
    full = Platform::FromNative(buf.data());
    if (full.empty() || full.back() != u'/') full += u'/';
    full += path;
  }
  // Resolve "." and ".." by text; links are not looked at. A trailing slash stays.
  bool trailing = full.size() > 1 && full.back() == u'/';
  std::vector<TText> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find(u'/', i);
    if (j == TText::npos) j = full.size();
    TText part = full.substr(i, j - i);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  TText result;
  for (const auto& p : parts) result += u"/" + p;
  if (result.empty()) return u"/";
  if (trailing) result += u'/';
  return result;
}

bool DirectoryExists(TTextView path) {
  if (path.find_first_of(u"*?") != TTextView::npos) return false;
  struct stat st;
  if (stat(Platform::ToNative(path).c_str(), &st) != 0) {
    return !(errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP);
  }
  return S_ISDIR(st.st_mode);
}

}  // namespace Paths
