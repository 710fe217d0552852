#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Platform.h"
#include "platform/posix/FolderPath.h"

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
  // "." goes. ".." takes back the component before it, as text, unless that component is a link:
  // the kernel then goes up from the link's target, so the prefix is resolved first. Names the
  // user typed stay as typed everywhere else.
  bool trailing = full.size() > 1 && full.back() == u'/';
  std::vector<TText> parts;
  auto joined = [&parts]() {
    TText p;
    for (const auto& part : parts) p += u"/" + part;
    return p;
  };
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find(u'/', i);
    if (j == TText::npos) j = full.size();
    TText part = full.substr(i, j - i);
    if (part == u"..") {
      if (!parts.empty()) {
        const std::string prefix = Platform::ToNative(joined());
        struct stat st;
        std::string real;
        if (FolderPath::Stat(prefix, st, false) && S_ISLNK(st.st_mode) && FolderPath::RealPath(prefix, real)) {
          const TText resolved = Platform::FromNative(real);
          parts.clear();
          for (size_t a = 1; a < resolved.size();) {
            size_t b = resolved.find(u'/', a);
            if (b == TText::npos) b = resolved.size();
            parts.push_back(resolved.substr(a, b - a));
            a = b + 1;
          }
        }
        if (!parts.empty()) parts.pop_back();
      }
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  TText result = joined();
  if (result.empty()) return u"/";
  if (trailing) result += u'/';
  return result;
}

bool DirectoryExists(TTextView path) {
  if (path.find_first_of(u"*?") != TTextView::npos) return false;
  struct stat st;
  if (!FolderPath::Stat(Platform::ToNative(path), st)) {
    return !(errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP);
  }
  return S_ISDIR(st.st_mode);
}

}  // namespace Paths
