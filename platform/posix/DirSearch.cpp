// The directory search over opendir/readdir, with the Windows attribute filter on top.
#include "DirSearch.h"

#include <dirent.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Paths.h"
#include "Platform.h"

namespace Rtl {

namespace {

// The listing is read whole when the search starts and the folder is closed at once: the
// files that the scan rewrites are renamed into place, and a file system that files a renamed
// entry anew (tmpfs, btrfs) could otherwise deliver it a second time. It also keeps the number
// of open descriptors flat however deep the walk goes.
struct TEntry {
  std::string Name;  // native
  unsigned char Type;
};

struct TListing {
  std::string Folder;  // native, ends in '/'
  uint32_t Exclude = 0;
  std::vector<TEntry> Entries;  // the names that match the mask, in listing order
  size_t Next = 0;
};

// Attributes of an entry: folder (links followed), hidden (a dot-name), device (anything that is
// neither a regular file nor a folder, dangling links included), link.
uint32_t EntryAttributes(const TListing& l, const TEntry& e) {
  uint32_t attr = 0;
  if (e.Name[0] == '.') attr |= faHidden;
  unsigned char type = e.Type;
  const std::string full = l.Folder + e.Name;
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (lstat(full.c_str(), &st) != 0) return attr | faDevice;
    type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
  }
  if (type == DT_LNK) {
    attr |= faSymLink;
    if (stat(full.c_str(), &st) != 0) return attr | faDevice;
    if (S_ISDIR(st.st_mode)) return attr | faDirectory;
    if (S_ISREG(st.st_mode)) return attr | faArchive;
    return attr | faDevice;
  }
  if (type == DT_DIR) return attr | faDirectory;
  if (type == DT_REG) return attr | faArchive;
  return attr | faDevice;
}

// Attributes are taken when the entry is delivered, so they are as fresh as they can be.
int Advance(TSearchRec& rec) {
  auto* l = static_cast<TListing*>(rec.Handle.get());
  if (!l) return ENOENT;
  while (l->Next < l->Entries.size()) {
    const TEntry& e = l->Entries[l->Next++];
    uint32_t attr = EntryAttributes(*l, e);
    if (attr & l->Exclude) continue;
    rec.Name = Platform::FromNative(e.Name);
    rec.Attr = attr;
    rec.Link = (attr & faSymLink) != 0;
    return 0;
  }
  return ENOENT;
}

}  // namespace

int FindFirst(TTextView pattern, uint32_t attrMask, TSearchRec& rec) {
  FindClose(rec);
  auto l = std::make_shared<TListing>();
  TText folder = Paths::ExtractFilePath(pattern);
  const TText mask = Paths::ExtractFileName(pattern);
  l->Folder = Platform::ToNative(folder.empty() ? TText(u"./") : folder);
  l->Exclude = (faHidden | faSysFile | faDirectory | faDevice) & ~attrMask;
  DIR* dir = opendir(l->Folder.c_str());
  if (!dir) return errno ? errno : ENOENT;
  // A read error ends the listing early, as its end does.
  for (;;) {
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) break;
    if (!MatchesMask(Platform::FromNative(e->d_name), mask)) continue;
    l->Entries.push_back({e->d_name, e->d_type});
  }
  closedir(dir);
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

bool OnKernelFileSystem(TTextView folder) {
#ifdef __linux__
  struct statfs fs;
  if (statfs(Platform::ToNative(folder).c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9FA0UL:      // proc
    case 0x62656572UL:  // sysfs
    case 0x1CD1UL:      // devpts
    case 0x27E0EBUL:    // cgroup
    case 0x63677270UL:  // cgroup2
    case 0x64626720UL:  // debugfs
    case 0x74726163UL:  // tracefs
    case 0x73636673UL:  // securityfs
    case 0x6165676CUL:  // pstore
    case 0xCAFE4A11UL:  // bpf
    case 0x62656570UL:  // configfs
    case 0x65735543UL:  // fusectl
    case 0xDE5E81E4UL:  // efivarfs
    case 0xF97CFF8CUL:  // selinuxfs
    case 0x42494E4DUL:  // binfmt_misc
    case 0x6E736673UL:  // nsfs
      return true;
    default:
      return false;
  }
#else
  (void)folder;
  return false;
#endif
}

bool SearchDelivers(TTextView folder, TTextView mask, TTextView name) {
  // The search above matches names with MatchesMask and delivers regular files.
  if (!MatchesMask(name, mask)) return false;
  struct stat st;
  return lstat(Platform::ToNative(TText(folder) + TText(name)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RealPath(TTextView path, TText& real) {
  char* resolved = ::realpath(Platform::ToNative(path).c_str(), nullptr);
  if (!resolved) return false;
  real = Platform::FromNative(resolved);
  std::free(resolved);
  return true;
}

}  // namespace Rtl
