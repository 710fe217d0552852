// The directory search over a folder's descriptor: the folder is opened through FolderPath, so
// that a path of any length is listed, and every entry is looked at relative to it.
#include "platform/DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/posix/FolderPath.h"

namespace Rtl {

namespace {

// A descriptor that only names a file or folder: no read right needed, never blocks.
#ifdef O_PATH
constexpr int NameOnly = O_PATH | O_CLOEXEC;
#else
constexpr int NameOnly = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
#endif

class TOwnedFd {
 public:
  explicit TOwnedFd(int fd) : Fd(fd) {}
  ~TOwnedFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TOwnedFd(const TOwnedFd&) = delete;
  TOwnedFd& operator=(const TOwnedFd&) = delete;
  const int Fd;
};

struct TEntry {
  std::string Name;  // native
  TEntryKind Kind;
  bool Link;
};

// The listing is read whole when the search starts and the folder is closed at once: the
// files that the scan rewrites are renamed into place, and a file system that files a renamed
// entry anew (tmpfs, btrfs) could otherwise deliver it a second time. It also keeps the number
// of open descriptors flat however deep the walk goes.
struct TListing {
  std::vector<TEntry> Entries;  // what the search delivers, in listing order
  size_t Next = 0;
};

TEntryKind KindOf(mode_t mode) {
  return S_ISREG(mode) ? TEntryKind::File : S_ISDIR(mode) ? TEntryKind::Folder : TEntryKind::Other;
}

// What the entry is, links followed (a dangling link is Other), and whether it is a link.
void Classify(int dir, const dirent& d, TEntry& e) {
  unsigned char type = d.d_type;
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dir, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      e.Kind = TEntryKind::Other;
      e.Link = false;
      return;
    }
    type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
  }
  e.Link = type == DT_LNK;
  if (e.Link) {
    e.Kind = ::fstatat(dir, d.d_name, &st, 0) == 0 ? KindOf(st.st_mode) : TEntryKind::Other;
  } else {
    e.Kind = type == DT_DIR ? TEntryKind::Folder : type == DT_REG ? TEntryKind::File : TEntryKind::Other;
  }
}

int Advance(TSearchRec& rec) {
  auto* l = static_cast<TListing*>(rec.Handle.get());
  if (!l || l->Next >= l->Entries.size()) return ENOENT;
  const TEntry& e = l->Entries[l->Next++];
  rec.Name = Platform::FromNative(e.Name);
  rec.Kind = e.Kind;
  rec.Link = e.Link;
  rec.NotLocal = false;
  return 0;
}

std::string NativeFolder(TTextView folder) { return Platform::ToNative(folder.empty() ? TText(u"./") : TText(folder)); }

}  // namespace

int FindFirst(TTextView pattern, TSearchFor what, TSearchRec& rec) {
  FindClose(rec);
  const TText mask = Paths::ExtractFileName(pattern);
  const int fd = FolderPath::OpenFolder(NativeFolder(Paths::ExtractFilePath(pattern)));
  if (fd < 0) return errno ? errno : ENOENT;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int e = errno;
    ::close(fd);
    return e ? e : EIO;
  }
  auto l = std::make_shared<TListing>();
  int error = 0;
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      error = errno;
      break;
    }
    if (!MatchesMask(Platform::FromNative(d->d_name), mask)) continue;
    TEntry e{d->d_name, TEntryKind::Other, false};
    Classify(fd, *d, e);
    if (what == TSearchFor::Files && e.Kind != TEntryKind::File) continue;
    l->Entries.push_back(std::move(e));
  }
  ::closedir(dir);
  // A listing cut short by an error is no listing of the folder: nothing of it is delivered.
  if (error != 0) return error;
  rec.Handle = l;
  const int r = Advance(rec);
  if (r != 0) FindClose(rec);
  return r;
}

int FindNext(TSearchRec& rec) { return Advance(rec); }

void FindClose(TSearchRec& rec) { rec.Handle.reset(); }

bool FolderUnreadable(int code) { return code != 0 && code != ENOENT && code != ENOTDIR; }

bool GetFolderId(TTextView folder, TFolderId& id) {
  struct stat st;
  if (!FolderPath::Stat(NativeFolder(folder), st)) return false;
  id.Volume = static_cast<uint64_t>(st.st_dev);
  id.File = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool OnKernelFileSystem(TTextView folder) {
#ifdef __linux__
  const std::string path = NativeFolder(folder);
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) {
    if (errno != ENAMETOOLONG) return false;
    const TOwnedFd fd(FolderPath::Open(path, NameOnly | O_DIRECTORY));
    if (fd.Fd < 0 || ::fstatfs(fd.Fd, &fs) != 0) return false;
  }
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
  const TOwnedFd fd(FolderPath::Open(NativeFolder(folder) + Platform::ToNative(name), NameOnly | O_NOFOLLOW));
  struct stat st;
  return fd.Fd >= 0 && ::fstat(fd.Fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool RealPath(TTextView path, TText& real) {
  std::string resolved;
  if (!FolderPath::RealPath(Platform::ToNative(path), resolved)) return false;
  real = Platform::FromNative(resolved);
  return true;
}

}  // namespace Rtl
