#include "FileIO.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "FolderPath.h"
#include "LateClose.h"
#include "Platform.h"
#include "SignalHold.h"
#include "Utf8.h"
#include "WorkFiles.h"

namespace FileIO {

struct TReadSource::TState {
  int Fd = -1;
  struct stat St {};  // as it was once the lease was held
  bool Leased = false;
  uint64_t Position = 0;
  TFileIdentity Identity;
  // Opened within a tree: the folder that holds the file, and the file's name in it.
  std::shared_ptr<TFolder> Folder;
  std::string Base;
  // Renamed over: the descriptor holds the old file's last reference.
  bool Replaced = false;
};

namespace {

[[noreturn]] void Fail(const char* what, int err) {
  throw Rtl::EFileError(Rtl::AsciiToText(what) + u": " + Rtl::Utf8ToText(std::strerror(err)));
}

[[noreturn]] void Changed(const char* what) {
  throw EFileChanged(Rtl::AsciiToText(what) + u": ge\u00E4ndert");
}

class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd) {
    Close();
    FFd = fd;
  }
  int Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
  }
  int Close() {
    int r = 0;
    if (FFd >= 0) r = ::close(FFd);
    FFd = -1;
    return r;
  }

 private:
  int FFd;
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size > (1u << 30) ? (1u << 30) : size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Replaced files not yet closed hold space that a full disk may be missing.
      if ((errno == ENOSPC || errno == EDQUOT) && Platform::CloseHeldBack()) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads up to size bytes at offset; fewer only at the end of the file.
bool ReadAt(int fd, char* data, size_t size, uint64_t offset, size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, data + got, std::min<size_t>(size - got, 1u << 30), static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file is the one opened and nobody wrote to it, changed its metadata or gave it another
// name since: a write changes the size or the modification time, the rest the change time.
bool Unchanged(const struct stat& was, const struct stat& now) {
  return SameFile(was, now) && was.st_size == now.st_size && SameTime(was.st_mtim, now.st_mtim) &&
         SameTime(was.st_ctim, now.st_ctim);
}

// A lease broken since the open means someone has opened the file for writing (or is about to):
// their open waits until the lease is given up, and what they write must not be replaced.
bool LeaseHeld(const TReadSource::TState& s) {
#ifdef __linux__
  return !s.Leased || ::fcntl(s.Fd, F_GETLEASE) == F_RDLCK;
#else
  (void)s;
  return true;
#endif
}

void GiveUpLease(TReadSource::TState& s) {
#ifdef __linux__
  if (s.Leased) (void)::fcntl(s.Fd, F_SETLEASE, F_UNLCK);
#endif
  s.Leased = false;
}

void CheckUnchanged(const TReadSource::TState& s, const struct stat& now) {
  if (!Unchanged(s.St, now)) Changed("stat");
  if (!LeaseHeld(s)) Changed("lease");
}

// Whether the new file's data must be flushed before it is renamed over the old one. ext2/3/4 (in
// its default ordered mode with auto_da_alloc) and btrfs write a file's data before they commit a
// rename that replaces another file, so after a crash the name holds the old or the new text,
// never an empty one; tmpfs and ramfs do not outlive a crash anyway. There, a flush per file would
// only make a run over many small files many times slower. Everywhere else: flush.
bool NeedsFlushBeforeRename(int fd, dev_t device) {
#ifdef __linux__
  // One answer per file system: a run mostly stays on one.
  static dev_t lastDevice = 0;
  static int lastAnswer = -1;
  if (lastAnswer >= 0 && device == lastDevice) return lastAnswer != 0;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  bool needs;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0x858458F6UL:  // ramfs
      needs = false;
      break;
    default:
      needs = true;
  }
  lastDevice = device;
  lastAnswer = needs ? 1 : 0;
  return needs;
#else
  (void)fd;
  (void)device;
  return true;
#endif
}

// Random bytes for a work file's name. Fetched for a few dozen names at a time: a generator
// seeded once would let anyone who sees two names tell the next and make it first.
void RandomTag(unsigned char (&tag)[WorkFiles::TagLength]) {
  static unsigned char pool[32 * WorkFiles::TagLength];
  static size_t used = sizeof pool;
  static uint64_t fallback = static_cast<uint64_t>(::time(nullptr)) * 6364136223846793005ull +
                             static_cast<uint64_t>(::getpid()) * 1442695040888963407ull;
  if (used == sizeof pool) {
    if (::getrandom(pool, sizeof pool, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof pool)) {
      // No random source yet: names that differ between runs; the exclusive create does the rest.
      uint64_t z = (fallback += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      static_assert(sizeof tag == sizeof z);
      std::memcpy(tag, &z, sizeof tag);
      return;
    }
    used = 0;
  }
  std::memcpy(tag, pool + used, sizeof tag);
  used += sizeof tag;
}

// A new file beside base in the folder dir: created exclusively (an existing name or a link is
// never opened) and readable by its owner only until it gets the original's permissions.
int CreateTempAt(int dir, const std::string& base, std::string& tempName) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[WorkFiles::TagLength];
    RandomTag(random);
    tempName = WorkFiles::NameFor<char>(base, random);
    int fd = ::openat(dir, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Replaced files not yet closed hold inodes too.
    if (fd < 0 && (errno == ENOSPC || errno == EDQUOT) && Platform::CloseHeldBack()) {
      fd = ::openat(dir, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes the producer's content to fd; false with err set on failure.
bool Produce(int fd, const TProducer& producer, int& err) {
  err = 0;
  bool ok = producer([fd, &err](const char* data, size_t size) {
    if (WriteAll(fd, data, size)) return true;
    err = errno;
    return false;
  });
  if (!ok && err == 0) err = EIO;
  return ok;
}


// Copies the first size bytes of from (read at offsets, so its position stays) to to; false with
// errno set when a read or write failed or the file was shorter.
bool CopyContent(int from, uint64_t size, int to) {
  std::vector<char> buf(1 << 20);
  uint64_t done = 0;
  while (done < size) {
    size_t got = 0;
    if (!ReadAt(from, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done)), done, got)) {
      return false;
    }
    if (got == 0) {
      errno = EIO;
      return false;
    }
    if (!WriteAll(to, buf.data(), got)) return false;
    done += got;
  }
  return true;
}

#ifdef __linux__
// The names of the extended attributes of fd, each ended by a NUL; false with errno set.
bool ListAttributes(int fd, std::vector<char>& names) {
  for (;;) {
    ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) return false;
    names.resize(static_cast<size_t>(n));
    if (n == 0) return true;
    n = ::flistxattr(fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;  // grew meanwhile: ask again
  }
}

std::vector<std::string> SplitNames(const std::vector<char>& names) {
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size();) {
    std::string name(names.data() + i);
    i += name.size() + 1;
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}
#endif

// Gives to the extended attributes of from, and only those: ACLs are attributes
// (system.posix_acl_access and _default), so they come along, and an ACL that the new file took
// from its folder goes. False when an attribute cannot be read or set: the new file would lack
// something the file has.
bool CopyAttributes(int from, int to) {
#ifdef __linux__
  std::vector<char> raw;
  std::vector<std::string> want, have;
  if (!ListAttributes(from, raw)) {
    if (errno != ENOTSUP) return false;
  } else {
    want = SplitNames(raw);
  }
  if (ListAttributes(to, raw)) have = SplitNames(raw);
  for (const std::string& name : have) {
    if (std::find(want.begin(), want.end(), name) == want.end() && ::fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  std::vector<char> value;
  for (const std::string& name : want) {
    ssize_t n;
    for (;;) {
      n = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (n < 0) break;
      value.resize(static_cast<size_t>(n) + 1);
      n = ::fgetxattr(from, name.c_str(), value.data(), value.size());
      if (n >= 0 || errno != ERANGE) break;
    }
    if (n < 0) {
      if (errno == ENODATA) continue;  // gone since it was listed
      return false;
    }
    if (::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(n), 0) != 0) return false;
  }
  return true;
#else
  (void)from;
  (void)to;
  return true;
#endif
}

// A complete copy of the file's old content, kept until the file has been rewritten: beside the
// file, or where its folder may not be written, in a private folder of the user's own.
class TBackup {
 public:
  TBackup(int dir, bool besideFile, const std::string& base, int from, uint64_t size) {
    int where = dir;
    if (!besideFile) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/randglatt-XXXXXX";
      if (!::mkdtemp(pattern.data())) Fail("backup", errno);  // made 0700
      FPrivate = pattern;
      FPrivateFd.Reset(::open(FPrivate.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
      if (FPrivateFd.Get() < 0) {
        int err = errno;
        ::rmdir(FPrivate.c_str());
        Fail("backup", err);
      }
      where = FPrivateFd.Get();
    }
    FDir = where;
    FFd.Reset(CreateTempAt(where, base, FName));
    if (FFd.Get() < 0) {
      int err = errno;
      RemoveFolder();
      Fail("backup", err);
    }
    if (!CopyContent(from, size, FFd.Get()) || ::fsync(FFd.Get()) != 0) {
      int err = errno;
      Remove();
      Fail("backup", err);
    }
  }
  ~TBackup() {
    if (!FKeep) Remove();
  }
  TBackup(const TBackup&) = delete;
  TBackup& operator=(const TBackup&) = delete;
  int Fd() const { return FFd.Get(); }
  // The backup is the only complete old content now: it stays.
  void Keep() { FKeep = true; }

 private:
  void Remove() {
    FFd.Close();
    if (!FName.empty()) ::unlinkat(FDir, FName.c_str(), 0);
    FName.clear();
    RemoveFolder();
  }
  void RemoveFolder() {
    FPrivateFd.Close();
    if (!FPrivate.empty()) ::rmdir(FPrivate.c_str());
    FPrivate.clear();
  }

  int FDir = -1;
  std::string FName, FPrivate;
  TFd FFd, FPrivateFd;
  bool FKeep = false;
};

// Rewrites the file in place, with a complete copy kept until the rewrite has succeeded: the
// file keeps its inode and so its links, owner, group, mode and attributes.
void RewriteInPlace(int dir, const std::string& base, TReadSource::TState& s, bool folderWritable, bool ownProtected,
                    const TProducer& producer) {
  Platform::TSignalHold hold;
  const struct stat st = s.St;
  TBackup backup(dir, folderWritable, base, s.Fd, static_cast<uint64_t>(st.st_size));

  // A writer that came during the load waits for the lease: what it writes must not be cut off.
  if (!LeaseHeld(s)) Changed("lease");
  // Our own open for writing would break our own lease and wait for it: give it up, and look
  // again that nothing changed in the moment before.
  GiveUpLease(s);
  struct stat now;
  if (::fstatat(dir, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) Fail("stat", errno);
  if (!Unchanged(st, now)) Changed("stat");

  // Non-blocking: another reader's lease (another run at the same file) gives EWOULDBLOCK at once.
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  TFd file(::openat(dir, base.c_str(), flags));
  if (file.Get() < 0 && errno == EACCES && ownProtected) {
    // A write-protected file of our own: the write permission is lent for the open only; the
    // open descriptor keeps it.
    if (::fchmod(s.Fd, (st.st_mode & 07777) | S_IWUSR) == 0) {
      file.Reset(::openat(dir, base.c_str(), flags));
      int openErr = errno;
      (void)::fchmod(s.Fd, st.st_mode & 07777);
      errno = openErr;
    }
  }
  if (file.Get() < 0) {
    if (errno == EWOULDBLOCK || errno == EAGAIN) Changed("open");
    Fail("open", errno);
  }
  auto unchangedSinceLoad = [&file, &st] {
    struct stat fs;
    if (::fstat(file.Get(), &fs) != 0) Fail("fstat", errno);
    if (!SameFile(fs, st) || fs.st_size != st.st_size || !SameTime(fs.st_mtim, st.st_mtim)) Changed("open");
  };
  unchangedSinceLoad();
#ifdef __linux__
  // A writer that opens the file while it is rewritten would append behind text that the cut at
  // the end then removes. A write lease makes its open wait until this one is closed. The kernel
  // grants it only while no one else has the file open, our own read open included, so that goes
  // first (the backup holds the old bytes); someone else's open is another writer, or a reader
  // that would see the text half rewritten: the file is tried again later. Where no lease can be
  // had at all (not the owner), a writer may still come in between, as with any program that
  // rewrites a file in place.
  ::close(s.Fd);
  s.Fd = -1;
  if (::fcntl(file.Get(), F_SETLEASE, F_WRLCK) != 0 && errno == EAGAIN) Changed("lease");
  // Whatever was written in the moment without a lease.
  unchangedSinceLoad();
#endif

  // Overwrite from the start and cut at the end, so that a full disk can only strike where the
  // new text is longer than the old.
  // A producer that reads the source reads the complete copy: the file itself is overwritten
  // under it.
  int err = 0;
  struct TReadCopy {
    TReadSource::TState& S;
    const int Fd;
    ~TReadCopy() { S.Fd = Fd; }
  } readCopy{s, s.Fd};
  s.Fd = backup.Fd();
  bool ok = Produce(file.Get(), producer, err);
  s.Fd = readCopy.Fd;
  off_t length = ok ? ::lseek(file.Get(), 0, SEEK_CUR) : 0;
  if (ok && (length < 0 || ::ftruncate(file.Get(), length) != 0)) {
    ok = false;
    err = errno;
  }
  if (ok && ::fsync(file.Get()) != 0) {
    ok = false;
    err = errno;
  }
  if (ok) return;
  // Put the old bytes back; only when that succeeds is the copy removed.
  if (::lseek(file.Get(), 0, SEEK_SET) != 0 || !CopyContent(backup.Fd(), static_cast<uint64_t>(st.st_size), file.Get()) ||
      ::ftruncate(file.Get(), st.st_size) != 0 || ::fsync(file.Get()) != 0) {
    backup.Keep();
  }
  Fail("write", err);
}

// Writes the new content to a new file that gets everything the file has and renames it over the
// file. False, with nothing left behind, when the new file cannot get all of that.
bool ReplaceByNewFile(int dir, const std::string& base, TReadSource::TState& s, const TProducer& producer) {
  Platform::TSignalHold hold;
  const struct stat& st = s.St;
  std::string tempName;
  TFd temp(CreateTempAt(dir, base, tempName));
  if (temp.Get() < 0) Fail("create", errno);
  struct TDiscard {
    int Dir;
    const std::string& Name;
    TFd& Fd;
    bool Armed = true;
    ~TDiscard() {
      if (!Armed) return;
      Fd.Close();
      ::unlinkat(Dir, Name.c_str(), 0);
    }
  } discard{dir, tempName, temp};

  struct stat ts;
  if (::fstat(temp.Get(), &ts) != 0) Fail("fstat", errno);
  // Owner and group first: a change of owner clears the set-user-ID bits, which the mode sets
  // again below.
  if ((ts.st_uid != st.st_uid || ts.st_gid != st.st_gid) && ::fchown(temp.Get(), st.st_uid, st.st_gid) != 0) {
    return false;
  }
  if (!CopyAttributes(s.Fd, temp.Get())) return false;

  int err = 0;
  bool ok = Produce(temp.Get(), producer, err);
  // The mode after the content: writing may clear the set-ID bits.
  if (ok && ::fchmod(temp.Get(), st.st_mode & 07777) != 0) {
    ok = false;
    err = errno;
  }
  if (ok && NeedsFlushBeforeRename(temp.Get(), st.st_dev) && ::fsync(temp.Get()) != 0) {
    ok = false;
    err = errno;
  }
  if (ok && temp.Close() != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) Fail("write", err);
  struct stat now;
  if (::fstatat(dir, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) Fail("stat", errno);
  CheckUnchanged(s, now);
  if (::renameat(dir, tempName.c_str(), dir, base.c_str()) != 0) Fail("rename", errno);
  discard.Armed = false;
  s.Replaced = true;
  return true;
}

// Splits a path into the folder that holds it and its own name.
void SplitPath(const std::string& path, std::string& folder, std::string& base) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") Fail("open", EINVAL);
}

// Opens the folder and checks that it lies in the tree within (resolved, ending in '/').
int OpenFolderWithin(const std::string& folder, const std::string& within) {
  TFd dir(FolderPath::OpenFolder(folder));
  if (dir.Get() < 0) Fail("open", errno);
  std::string place;
  if (!FolderPath::Place(dir.Get(), place)) {
    // No kernel name for it: the folder's resolved name, as long as it is still this folder.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) Fail("realpath", errno);
    place = resolved;
    std::free(resolved);
    struct stat a, b;
    if (::fstat(dir.Get(), &a) != 0 || ::stat(place.c_str(), &b) != 0 || !SameFile(a, b)) Fail("open", ELOOP);
  }
  if (place.back() != '/') place += '/';
  if (place.compare(0, within.size(), within) != 0) Fail("open", EXDEV);
  return dir.Release();
}

}  // namespace

// A folder opened and found to lie in the tree. A walk takes a folder's files one after the
// other, so the last one is kept for the next file: the descriptor stays the folder that was
// checked, wherever a name in its path may lead meanwhile.
struct TReadSource::TFolder {
  int Fd = -1;
  std::string Path, Within;
  ~TFolder() {
    if (Fd >= 0) ::close(Fd);
  }
};

namespace {

std::shared_ptr<TReadSource::TFolder> LastFolder;

std::shared_ptr<TReadSource::TFolder> FolderWithin(const std::string& path, const std::string& within, bool fresh) {
  if (!fresh && LastFolder && LastFolder->Path == path && LastFolder->Within == within) return LastFolder;
  LastFolder.reset();
  auto folder = std::make_shared<TReadSource::TFolder>();
  folder->Fd = OpenFolderWithin(path, within);
  folder->Path = path;
  folder->Within = within;
  LastFolder = folder;
  return folder;
}

// Opens the file name within the tree: in its folder, never through a link; a file link is
// followed to its target, whose folder must lie in the tree too.
int OpenWithin(const std::string& name, const std::string& within, int flags,
               std::shared_ptr<TReadSource::TFolder>& folder, std::string& base) {
  std::string path = name, folderPath;
  for (int round = 0;; ++round) {
    SplitPath(path, folderPath, base);
    const bool cached = LastFolder && LastFolder->Path == folderPath && LastFolder->Within == within;
    folder = FolderWithin(folderPath, within, false);
    int fd = ::openat(folder->Fd, base.c_str(), flags | O_NOFOLLOW);
    if (fd >= 0) return fd;
    if (errno == ENOENT && cached) {
      // The folder kept from the last file may have been replaced by a new one of its name.
      folder = FolderWithin(folderPath, within, true);
      fd = ::openat(folder->Fd, base.c_str(), flags | O_NOFOLLOW);
      if (fd >= 0) return fd;
    }
    if (errno != ELOOP || round > 0) Fail("open", errno);
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (!resolved) Fail("realpath", errno);
    path = resolved;
    std::free(resolved);
  }
}

}  // namespace

TReadSource::TReadSource() : FState(std::make_unique<TState>()) {}
TReadSource::~TReadSource() { Close(); }

void TReadSource::Open(TTextView fileName, TTextView within) {
  Close();
  std::string name = Platform::ToNative(fileName);
  // Non-blocking, so that a FIFO put in the file's place cannot stop the run; a regular file
  // reads the same either way.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  TFd fd;
  std::shared_ptr<TFolder> folder;
  std::string base;
  if (within.empty()) {
    fd.Reset(::open(name.c_str(), flags));
    if (fd.Get() < 0) Fail("open", errno);
  } else {
    fd.Reset(OpenWithin(name, Platform::ToNative(within), flags, folder, base));
  }
  bool leased = false;
#ifdef __linux__
  // A lease break is told by SIGIO, whose default would end the program; the lease is looked at
  // instead when it matters.
  static const bool ignored = (::signal(SIGIO, SIG_IGN), true);
  (void)ignored;
  // The lease comes before the one fstat, so that the state compared before the replace is one
  // the lease has guarded from the start. Only a regular file can be leased (anything else gets
  // EINVAL), and only it can be open for writing elsewhere (EAGAIN).
  if (::fcntl(fd.Get(), F_SETLEASE, F_RDLCK) == 0) {
    leased = true;
  } else if (errno == EAGAIN) {
    Fail("lease", EBUSY);  // another process has the file open for writing
  }
  // Otherwise (not the owner, a file system without leases, not a regular file) the comparison
  // before the replace holds alone.
#endif
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) Fail("fstat", errno);
  if (!S_ISREG(st.st_mode)) Fail("open", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  FState->St = st;
  FState->Leased = leased;
  FState->Position = 0;
  FState->Identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  FState->Fd = fd.Release();
  FState->Folder = std::move(folder);
  FState->Base = base;
}

void TReadSource::Close() {
  // Gives up the lease. The old file of a replaced one is freed on closing: that is left to a
  // background thread, the file having its new content already.
  if (FState->Fd >= 0) {
    if (FState->Replaced) {
      Platform::CloseLater(FState->Fd, static_cast<uint64_t>(FState->St.st_blocks) * 512);
    } else {
      ::close(FState->Fd);
    }
  }
  FState->Fd = -1;
  FState->Replaced = false;
  FState->Folder.reset();
  FState->Base.clear();
  FState->Leased = false;
  FState->Identity = {};
}

bool TReadSource::IsOpen() const { return FState->Fd >= 0; }
uint64_t TReadSource::Size() const { return static_cast<uint64_t>(FState->St.st_size); }
const TFileIdentity& TReadSource::Identity() const { return FState->Identity; }

size_t TReadSource::Read(char* buffer, size_t size) {
  if (FState->Fd < 0) Fail("read", EBADF);
  const uint64_t left = Size() - std::min(Size(), FState->Position);
  size_t got = 0;
  if (!ReadAt(FState->Fd, buffer, static_cast<size_t>(std::min<uint64_t>(size, left)), FState->Position, got)) {
    Fail("read", errno);
  }
  FState->Position += got;
  return got;
}

void TReadSource::Seek(uint64_t offset) { FState->Position = offset; }
bool TReadSource::Leased() const { return FState->Leased; }

bool SourceReadableDuringReplace() { return true; }

void TReadSource::ReadAll(std::string& bytes) {
  if (FState->Fd < 0) Fail("read", EBADF);
  const uint64_t size64 = Size();
  if (size64 > bytes.max_size() - 1) Fail("read", EFBIG);
  const size_t size = static_cast<size_t>(size64);
  bytes.clear();
#ifdef MADV_HUGEPAGE
  if (size + 1 > bytes.capacity() && size >= (64u << 20)) {
    // A large buffer is touched page by page when it is first filled; in huge pages that costs
    // a five-hundredth of the page faults.
    bytes.reserve(size + 1);
    const auto start = reinterpret_cast<uintptr_t>(bytes.data());
    const uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t from = (start + huge - 1) & ~(huge - 1);
    const uintptr_t to = (start + bytes.capacity()) & ~(huge - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
#endif
  bytes.resize(size);
  size_t got = 0;
  if (!ReadAt(FState->Fd, bytes.data(), size, 0, got)) Fail("read", errno);
  // Shorter than at open: cut meanwhile; the save will see the change.
  bytes.resize(got);
  FState->Position = got;
}

namespace {

// An append-only folder takes new names but lets none be removed or replaced: a new file made
// there could neither take the file's place nor be taken away again.
bool AppendOnly(int dirFd) {
#ifdef __linux__
  int flags = 0;
  return ::ioctl(dirFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
  (void)dirFd;
  return false;
#endif
}

void ReplaceInFolder(int dirFd, const std::string& base, TReadSource::TState& s, const TProducer& producer) {
  struct stat st;
  if (::fstatat(dirFd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) Fail("stat", errno);
  if (!S_ISREG(st.st_mode)) Fail("stat", EINVAL);
  // The lease is looked at right before the replace; here the name must still lead to the file.
  if (!Unchanged(s.St, st)) Changed("stat");

  // Only what the user could change: the file must be writable for the process itself (not
  // merely its folder), or be the process's own write-protected file.
  static const uid_t euid = ::geteuid();
  bool ownProtected = false;
  if (::faccessat(dirFd, base.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno != EACCES || st.st_uid != euid) Fail("access", errno);
    ownProtected = true;
  }
  struct stat ds;
  if (::fstat(dirFd, &ds) != 0) Fail("fstat", errno);
  const bool folderWritable = ::faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) == 0 && !AppendOnly(dirFd);
  // In a sticky folder only the owner of the file or the folder may rename over the file.
  const bool stickyForeign = (ds.st_mode & S_ISVTX) != 0 && euid != 0 && st.st_uid != euid && ds.st_uid != euid;
  if (st.st_nlink == 1 && folderWritable && !stickyForeign && ReplaceByNewFile(dirFd, base, s, producer)) return;
  RewriteInPlace(dirFd, base, s, folderWritable, ownProtected, producer);
}

}  // namespace

namespace {
void Replace(TTextView fileName, TReadSource& source, const TProducer& producer) {
  TReadSource::TState& s = source.State();
  if (s.Fd < 0) Fail("open", EBADF);
  if (s.Folder) {
    // Opened within a tree: the folder it was found in, never a name looked up again.
    ReplaceInFolder(s.Folder->Fd, s.Base, s, producer);
    return;
  }
  std::string real = Platform::ToNative(fileName);
  struct stat st;
  if (::lstat(real.c_str(), &st) != 0) Fail("stat", errno);
  if (S_ISLNK(st.st_mode)) {
    // A link stays a link: its target gets the new text.
    char* resolved = ::realpath(real.c_str(), nullptr);
    if (!resolved) Fail("realpath", errno);
    real = resolved;
    std::free(resolved);
  }
  // From here on every name is taken relative to the one folder, so that nothing swapped into
  // the path meanwhile can move the new file elsewhere.
  size_t slash = real.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
  std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
  TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) Fail("open", errno);
  ReplaceInFolder(dir.Get(), base, s, producer);
}

}  // namespace

void ReplaceFileContent(TTextView fileName, TReadSource& source, const TProducer& producer) {
  // A producer that abandons the save counts as a failed write, so that the file is put back as
  // it was; then the abandonment goes on in place of that failure.
  std::exception_ptr abandoned;
  const TProducer guarded = [&producer, &abandoned](const TSink& sink) {
    try {
      return producer(sink);
    } catch (const ESaveAbandoned&) {
      abandoned = std::current_exception();
      return false;
    }
  };
  try {
    Replace(fileName, source, guarded);
  } catch (...) {
    if (abandoned) std::rethrow_exception(abandoned);
    throw;
  }
  if (abandoned) std::rethrow_exception(abandoned);
}

}  // namespace FileIO
