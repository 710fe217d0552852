#include "FileIO.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Platform.h"
#include "Utf8.h"

namespace FileIO {

namespace {

[[noreturn]] void Fail(const char* what, int err) {
  throw Rtl::EFileError(Rtl::AsciiToText(what) + u": " + Rtl::Utf8ToText(std::strerror(err)));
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
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string& bytes, size_t hint) {
  bytes.clear();
#ifdef MADV_HUGEPAGE
  if (hint + 1 > bytes.capacity() && hint >= (64u << 20)) {
    // A large buffer is touched page by page when it is first filled; in huge pages that costs
    // a five-hundredth of the page faults.
    bytes.reserve(hint + 1);
    const auto start = reinterpret_cast<uintptr_t>(bytes.data());
    const uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t from = (start + huge - 1) & ~(huge - 1);
    const uintptr_t to = (start + bytes.capacity()) & ~(huge - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
#endif
  bytes.resize(hint + 1);
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  return true;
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

// A new file beside base in the folder dir: created exclusively (an existing name or a link is
// never opened) and readable by its owner only until it gets the original's permissions.
int CreateTempAt(int dir, const std::string& base, std::string& tempName) {
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string stem = "." + (base.size() > 200 ? base.substr(0, 200) : base) + ".rg-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      unsigned long long seed = static_cast<unsigned long long>(::time(nullptr)) * 6364136223846793005ull +
                                static_cast<unsigned long long>(::getpid()) * 1442695040888963407ull + attempt;
      std::memcpy(random, &seed, sizeof random);
    }
    tempName = stem;
    for (unsigned char r : random) tempName += digits[r % 36];
    int fd = ::openat(dir, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

void CopyFileContent(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) < 0) Fail("lseek", errno);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("read", errno);
    }
    if (n == 0) break;
    if (!WriteAll(to, buf, static_cast<size_t>(n))) Fail("write", errno);
  }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Several names share the file: a rename would split them, so rewrite it in place, with a
// complete copy kept beside it until the rewrite has succeeded.
void RewriteInPlace(int dir, const std::string& base, const struct stat& st, const TProducer& producer) {
  TFd file(::openat(dir, base.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.Get() < 0 && errno == EACCES && st.st_uid == ::geteuid()) {
    // A write-protected file of our own is rewritten like any other: the write permission is
    // lent for the open only; the open descriptor keeps it.
    TFd probe(::openat(dir, base.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat ps;
    if (probe.Get() >= 0 && ::fstat(probe.Get(), &ps) == 0 && SameFile(ps, st) &&
        ::fchmod(probe.Get(), (st.st_mode & 07777) | S_IWUSR) == 0) {
      file.Reset(::openat(dir, base.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      int openErr = errno;
      (void)::fchmod(probe.Get(), st.st_mode & 07777);
      errno = openErr;
    }
  }
  if (file.Get() < 0) Fail("open", errno);
  struct stat fs;
  if (::fstat(file.Get(), &fs) != 0) Fail("fstat", errno);
  if (!SameFile(fs, st)) Fail("open", ESTALE);

  std::string backupName;
  TFd backup(CreateTempAt(dir, base, backupName));
  if (backup.Get() < 0) Fail("backup", errno);
  try {
    CopyFileContent(file.Get(), backup.Get());
    if (::fsync(backup.Get()) != 0) Fail("fsync", errno);
  } catch (...) {
    ::unlinkat(dir, backupName.c_str(), 0);
    throw;
  }

  // Overwrite from the start and cut at the end, so that a full disk can only strike where the
  // new text is longer than the old.
  int err = 0;
  bool ok = ::lseek(file.Get(), 0, SEEK_SET) == 0;
  if (!ok) err = errno;
  if (ok) ok = Produce(file.Get(), producer, err);
  off_t length = ok ? ::lseek(file.Get(), 0, SEEK_CUR) : 0;
  if (ok && (length < 0 || ::ftruncate(file.Get(), length) != 0)) {
    ok = false;
    err = errno;
  }
  if (ok && ::fsync(file.Get()) != 0) {
    ok = false;
    err = errno;
  }
  if (ok) {
    ::unlinkat(dir, backupName.c_str(), 0);
    return;
  }
  // Put the old bytes back; only when that succeeds is the copy removed.
  try {
    if (::lseek(file.Get(), 0, SEEK_SET) != 0) Fail("lseek", errno);
    CopyFileContent(backup.Get(), file.Get());
    if (::ftruncate(file.Get(), st.st_size) != 0) Fail("ftruncate", errno);
    if (::fsync(file.Get()) != 0) Fail("fsync", errno);
    ::unlinkat(dir, backupName.c_str(), 0);
  } catch (...) {
    // The copy stays: it is the only complete old content now.
  }
  Fail("write", err);
}

}  // namespace

void ReadWholeFile(TTextView fileName, std::string& bytes, TFileIdentity& identity) {
  std::string name = Platform::ToNative(fileName);
  // Non-blocking, so that a FIFO put in the file's place cannot stop the run; a regular file
  // reads the same either way.
  TFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) Fail("open", errno);
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) Fail("fstat", errno);
  if (!S_ISREG(st.st_mode)) Fail("open", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  if (!ReadAll(fd.Get(), bytes, static_cast<size_t>(st.st_size))) Fail("read", errno);
}

bool ScanFile(TTextView fileName, uint64_t minimumSize, const TConsumer& consume) {
  std::string name = Platform::ToNative(fileName);
  TFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) return false;
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) < minimumSize) return false;
  // A piece small enough to stay in the cache while it is looked at.
  static char buffer[256 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!consume(buffer, static_cast<size_t>(n))) return false;
  }
}

void ReplaceFileContent(TTextView fileName, const TFileIdentity& expected, const TProducer& producer) {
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
  if (::fstatat(dir.Get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) Fail("stat", errno);
  if (!S_ISREG(st.st_mode)) Fail("stat", EINVAL);
  if (expected.Known && (static_cast<uint64_t>(st.st_dev) != expected.Volume ||
                         static_cast<uint64_t>(st.st_ino) != expected.File)) {
    Fail("stat", ESTALE);  // another file has taken the name since it was read
  }
  if (st.st_nlink > 1) {
    RewriteInPlace(dir.Get(), base, st, producer);
    return;
  }

  std::string tempName;
  TFd temp(CreateTempAt(dir.Get(), base, tempName));
  if (temp.Get() < 0) Fail("create", errno);
  int err = 0;
  bool ok = Produce(temp.Get(), producer, err);
  static const uid_t euid = ::geteuid();
  static const gid_t egid = ::getegid();
  if (ok && (st.st_uid != euid || st.st_gid != egid)) {
    // Owner and group where the process may; the permission bits after that, since a change of
    // owner clears the set-user-ID bits.
    if (::fchown(temp.Get(), st.st_uid, st.st_gid) != 0) {
      (void)::fchown(temp.Get(), static_cast<uid_t>(-1), st.st_gid);
    }
  }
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
  if (ok && ::renameat(dir.Get(), tempName.c_str(), dir.Get(), base.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    temp.Close();
    ::unlinkat(dir.Get(), tempName.c_str(), 0);
    Fail("write", err);
  }
}

}  // namespace FileIO
