// The directory search over opendir/readdir, with the Windows attribute filter on top.
#include "DirSearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "Paths.h"
#include "Platform.h"

namespace Rtl {

namespace {

struct TListing {
  DIR* Dir = nullptr;
  std::string Folder;  // native, ends in '/'
  TText Mask;
  uint32_t Exclude = 0;
  ~TListing() {
    if (Dir) closedir(Dir);
  }
};

// Attributes of an entry: folder (links followed), hidden (a dot-name), device (anything that is
// neither a regular file nor a folder, dangling links included).
uint32_t EntryAttributes(const TListing& l, const dirent* e) {
  uint32_t attr = 0;
  if (e->d_name[0] == '.') attr |= faHidden;
  unsigned char type = e->d_type;
  if (type == DT_LNK || type == DT_UNKNOWN) {
    struct stat st;
    std::string full = l.Folder + e->d_name;
    if (stat(full.c_str(), &st) != 0) return attr | faDevice;
    if (S_ISDIR(st.st_mode)) return attr | faDirectory;
    if (S_ISREG(st.st_mode)) return attr | faArchive;
    return attr | faDevice;
  }
  if (type == DT_DIR) return attr | faDirectory;
  if (type == DT_REG) return attr | faArchive;
  return attr | faDevice;
}

int Advance(TSearchRec& rec) {
  auto* l = static_cast<TListing*>(rec.Handle.get());
  if (!l) return ENOENT;
  for (;;) {
    errno = 0;
    dirent* e = readdir(l->Dir);
    if (!e) return errno ? errno : ENOENT;
    TText name = Platform::FromNative(e->d_name);
    if (!MatchesMask(name, l->Mask)) continue;
    uint32_t attr = EntryAttributes(*l, e);
    if (attr & l->Exclude) continue;
    rec.Name = std::move(name);
    rec.Attr = attr;
    return 0;
  }
}

}  // namespace

int FindFirst(TTextView pattern, uint32_t attrMask, TSearchRec& rec) {
  FindClose(rec);
  auto l = std::make_shared<TListing>();
  TText folder = Paths::ExtractFilePath(pattern);
  l->Mask = Paths::ExtractFileName(pattern);
  l->Folder = Platform::ToNative(folder.empty() ? TText(u"./") : folder);
  l->Exclude = (faHidden | faSysFile | faDirectory | faDevice) & ~attrMask;
  l->Dir = opendir(l->Folder.c_str());
  if (!l->Dir) return errno ? errno : ENOENT;
  rec.Handle = l;
  int r = Advance(rec);
  if (r != 0) FindClose(rec);
  return r;
}

int FindNext(TSearchRec& rec) { return Advance(rec); }

void FindClose(TSearchRec& rec) { rec.Handle.reset(); }

bool GetFolderId(TTextView folder, TFolderId& id) {
  struct stat st;
  if (stat(Platform::ToNative(folder).c_str(), &st) != 0) return false;
  id.Volume = static_cast<uint64_t>(st.st_dev);
  id.File = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace Rtl
