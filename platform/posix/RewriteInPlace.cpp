// The rewrite in place, for a file that a new file could not replace with all it has (several
// hard links, an owner or attribute the process cannot give, a folder it may not write): a
// complete backup first, which the producer reads the old text from, then the new text over the
// file itself, which keeps its inode and so its links, owner, mode, flags and attributes. A
// write lease keeps other opens waiting meanwhile. A writer that gets in all the same (the lease
// broken, or none granted) never loses its bytes to the final cut: the old text comes back from
// the backup with the writer's bytes after it, and the replace starts over. On a failure the
// old bytes come back; only where that fails too does the backup stay.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/posix/LateClose.h"
#include "platform/SignalHold.h"
#include "platform/posix/SaveSteps.h"

namespace FileIO {

namespace {

// A complete copy of the file's old content, kept until the file has been rewritten: beside the
// file, or where its folder may not be written, in a private folder of the user's own. Read
// through a source of its own, which is what the producer gets.
class TBackup {
 public:
  TBackup(int dir, bool besideFile, const std::string& base, int from, const struct stat& st) {
    int where = dir;
    if (!besideFile) {
      // The user's TMPDIR; else /var/tmp before /tmp, since /tmp is often memory, and a backup
      // there would not outlive the power loss it is kept for.
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern;
      int err = ENOENT;
      for (const char* folder : {tmp && *tmp ? tmp : "/var/tmp", "/tmp"}) {
        pattern = std::string(folder) + "/randglatt-XXXXXX";
        if (::mkdtemp(pattern.data())) break;  // made 0700
        err = errno;
        pattern.clear();
      }
      if (pattern.empty()) Fail("backup", err);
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
    FFd.Reset(CreateWorkFile(where, base, FName));
    if (FFd.Get() < 0) {
      int err = errno;
      RemoveFolder();
      Fail("backup", err);
    }
    if (!CopyRange(from, 0, static_cast<uint64_t>(st.st_size), FFd.Get(), 0) || ::fsync(FFd.Get()) != 0) {
      int err = errno;
      Remove();
      Fail("backup", err);
    }
    TReadSource::TState& r = FSource.State();
    r.Fd = ::dup(FFd.Get());
    if (r.Fd < 0) {
      int err = errno;
      Remove();
      Fail("backup", err);
    }
    r.St = st;
  }
  ~TBackup() {
    FSource.Close();
    if (!FKeep) Remove();
  }
  TBackup(const TBackup&) = delete;
  TBackup& operator=(const TBackup&) = delete;
  int Fd() const { return FFd.Get(); }
  TReadSource& Source() { return FSource; }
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
  TReadSource FSource;
  bool FKeep = false;
};

// Opens the file for the rewrite. Non-blocking: another reader's lease (another run at the same
// file) gives EWOULDBLOCK at once.
int OpenForRewrite(int dir, const std::string& base, const TReadSource::TState& s, bool ownProtected) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::openat(dir, base.c_str(), flags);
  if (fd < 0 && errno == EACCES && ownProtected) {
    // A write-protected file of our own: the write permission is lent for the open only; the
    // open descriptor keeps it.
    if (::fchmod(s.Fd, (s.St.st_mode & 07777) | S_IWUSR) == 0) {
      fd = ::openat(dir, base.c_str(), flags);
      int openErr = errno;
      (void)::fchmod(s.Fd, s.St.st_mode & 07777);
      errno = openErr;
    }
  }
  if (fd < 0) {
    if (errno == EWOULDBLOCK) Changed("open");
    Fail("open", errno);
  }
  return fd;
}

// Whether only this process wrote to the file since the rewrite began: nobody opened it for
// writing (the write lease, where it got one, still held, or only being broken down to a read
// lease, by a reader who then sees the finished text), and the file as long as the old text or
// the new one, whichever is longer (an appender adds behind both).
bool OnlyOurs(int fd, bool leased, uint64_t oldSize, uint64_t newSize, uint64_t& size) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  size = static_cast<uint64_t>(now.st_size);
#ifdef __linux__
  if (leased) {
    const int lease = ::fcntl(fd, F_GETLEASE);
    if (lease != F_WRLCK && lease != F_RDLCK) return false;
  }
#else
  (void)leased;
#endif
  return size == std::max(oldSize, newSize);
}

// A stretch of the file: from, up to to.
struct TRange {
  uint64_t From, To;
};

// Puts the old text back in front of what another writer added behind the old end (in order,
// each part at or past the old end): the file then holds the old text and the writer's bytes,
// and the replace may start over. False with errno set when that failed.
bool GiveBackWithWriter(int fd, int backup, uint64_t oldSize, std::initializer_list<TRange> theirs) {
  // Positioned writes go to the end of a file open for appending.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ((fl & O_APPEND) != 0 && ::fcntl(fd, F_SETFL, fl & ~O_APPEND) != 0)) return false;
  if (!CopyRange(backup, 0, oldSize, fd, 0)) return false;
  uint64_t to = oldSize;
  for (const TRange& t : theirs) {
    if (t.To <= t.From) continue;
    // Moved down (or left where it is): a forward copy never reads what it already wrote.
    if (t.From != to && !CopyRange(fd, t.From, t.To - t.From, fd, to)) return false;
    to += t.To - t.From;
  }
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if (static_cast<uint64_t>(now.st_size) != to && ::ftruncate(fd, static_cast<off_t>(to)) != 0) return false;
  return ::fsync(fd) == 0;
}

// Writes past the old end as appends, so that another writer's append meanwhile is never
// overwritten but comes before the next piece of the new text, where it is seen: end is where
// the new text ends so far, and a write that lands elsewhere leaves theirs set. False with errno
// set, or with errno 0 where someone got in.
bool AppendChecked(int fd, const char* data, size_t size, uint64_t& end, TRange& theirs, TRange& ours) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // Replaced files not yet closed may hold the room a full disk lacks.
      if (errno == EINTR || ((errno == ENOSPC || errno == EDQUOT) && Platform::CloseHeldBack())) continue;
      return false;
    }
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    const uint64_t from = static_cast<uint64_t>(at) - static_cast<uint64_t>(n);
    if (from != end) {
      theirs = {end, from};
      ours = {from, static_cast<uint64_t>(at)};
      errno = 0;
      return false;
    }
    end = static_cast<uint64_t>(at);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class TInPlace : public TSaveWay {
 public:
  TInPlace(int dir, const std::string& base, TReadSource::TState& s, bool folderWritable, bool ownProtected)
      : FSt(s.St),
        FOldSize(static_cast<uint64_t>(FSt.st_size)),
        FPrivileges(ReadPrivileges(s.Fd, FSt)),
        FBackup(dir, folderWritable, base, s.Fd, FSt) {
    const struct stat& st = FSt;
    // A writer that came during the load waits for the lease: what it writes must not be cut off.
    if (!LeaseHeld(s)) Changed("lease");
    // Our own open for writing would break our own lease and wait for it: give it up, and look
    // again that nothing changed in the moment before.
    GiveUpLease(s);
    struct stat now;
    if (::fstatat(dir, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) Fail("stat", errno);
    if (!Unchanged(st, now)) Changed("stat");

    FFile.Reset(OpenForRewrite(dir, base, s, ownProtected));
    UnchangedSinceLoad();
#ifdef __linux__
    // A write lease makes every other open wait until this one is given up. The kernel grants it
    // only while no one else has the file open, our own read open included, so that goes first
    // (the backup holds the old bytes); someone else's open is another writer, or a reader that
    // would see the text half rewritten: the file is tried again later. Where no lease can be had
    // at all (not the owner), the size before the cut tells of a writer.
    ::close(s.Fd);
    s.Fd = -1;
    if (::fcntl(FFile.Get(), F_SETLEASE, F_WRLCK) == 0) {
      FLeased = true;
    } else if (errno == EAGAIN) {
      Changed("lease");
    }
    // Whatever was written in the moment without a lease.
    UnchangedSinceLoad();
#endif
  }

  // Not committed: the way back of a failed write.
  ~TInPlace() override {
    if (FFinished) return;
    try {
      Finish(false);
    } catch (...) {
    }
  }

  // Overwrites from the start and cuts at the end, so that a full disk can only strike where the
  // new text is longer than the old.
  bool Write(const char* data, size_t size) override {
    if (!FOk) return false;
    FOk = WriteOver(data, size);
    return FOk;
  }

  TReadSource& Old() override { return FBackup.Source(); }

  void Commit() override { Finish(FOk); }

 private:
  void UnchangedSinceLoad() const {
    struct stat fs;
    if (::fstat(FFile.Get(), &fs) != 0) Fail("fstat", errno);
    if (!SameFile(fs, FSt) || fs.st_size != FSt.st_size || !SameTime(fs.st_mtim, FSt.st_mtim)) Changed("open");
  }

  bool WriteOver(const char* data, size_t size) {
    uint64_t& written = FWritten;
    const uint64_t oldSize = FOldSize;
    const size_t over = written < oldSize ? static_cast<size_t>(std::min<uint64_t>(size, oldSize - written)) : 0;
    if (over > 0 && !WriteAll(FFile.Get(), data, over)) {
      FErr = errno;
      return false;
    }
    written += over;
    if (over == size) return true;
    if (!FAppending) {
      const int fl = ::fcntl(FFile.Get(), F_GETFL);
      if (fl < 0 || ::fcntl(FFile.Get(), F_SETFL, fl | O_APPEND) != 0) {
        FErr = errno;
        return false;
      }
      FAppending = true;
    }
    if (AppendChecked(FFile.Get(), data + over, size - over, written, FTheirs, FStrayOurs)) return true;
    FErr = errno;
    FIntruded = FErr == 0;
    return false;
  }

  // What follows the new text: ok where all of it went in and is to stay.
  void Finish(bool ok) {
    FFinished = true;
    TFd& file = FFile;
    TBackup& backup = FBackup;
    const TPrivileges& privileges = FPrivileges;
    const uint64_t oldSize = FOldSize, written = FWritten;
    int err = FErr;
    if (FIntruded) {
      // Someone appended while the new text was still growing: the old text back, and behind it
      // their bytes, those before the piece that landed behind them and those after it.
      struct stat fs;
      StartOverForWriter(::fstat(file.Get(), &fs) == 0 &&
                         GiveBackWithWriter(file.Get(), backup.Fd(), oldSize,
                                            {FTheirs, {FStrayOurs.To, static_cast<uint64_t>(fs.st_size)}}));
    }
    if (!ok && err == 0) err = EIO;
    const off_t length = static_cast<off_t>(written);
    uint64_t size = 0;
    if (ok && !OnlyOurs(file.Get(), FLeased, oldSize, written, size)) {
      // Someone got in: their bytes stay, behind the old text.
      StartOverForWriter(GiveBackWithWriter(file.Get(), backup.Fd(), oldSize, {{std::max(oldSize, written), size}}));
    }
    if (ok && ::ftruncate(file.Get(), length) != 0) {
      ok = false;
      err = errno;
    }
    // Only the owner (or root) can give the set-ID bits back, and only root the capability: for
    // anyone else the write took them as it would for any program that writes the file.
    if (ok) (void)RestorePrivileges(file.Get(), privileges);
    if (ok && ::fsync(file.Get()) != 0) {
      ok = false;
      err = errno;
    }
    if (ok) return;
    // The old bytes back, with anything another writer appended meanwhile; only when that
    // succeeds is the copy removed.
    struct stat fs;
    if (::fstat(file.Get(), &fs) != 0 ||
        !GiveBackWithWriter(file.Get(), backup.Fd(), oldSize,
                            {{std::max(oldSize, written), static_cast<uint64_t>(fs.st_size)}})) {
      backup.Keep();
    }
    (void)RestorePrivileges(file.Get(), privileges);
    Fail("write", err);
  }

  // Another writer got in: the old text is back with their bytes behind it (givenBack), and the
  // replace starts over; where that failed (errno says why), the backup is the only complete old
  // text and stays.
  [[noreturn]] void StartOverForWriter(bool givenBack) {
    const int giveBackErr = errno;
    (void)RestorePrivileges(FFile.Get(), FPrivileges);
    if (!givenBack) {
      FBackup.Keep();
      Fail("write", giveBackErr);
    }
    Changed("writer");
  }

  // From the backup's making to the file's rewrite or restore, signals wait.
  Platform::TSignalHold FHold;
  const struct stat FSt;
  const uint64_t FOldSize;
  const TPrivileges FPrivileges;
  TBackup FBackup;
  TFd FFile;
  bool FLeased = false;
  uint64_t FWritten = 0;  // how far the new text came: all of it, once the last write is in
  bool FAppending = false, FIntruded = false;
  TRange FTheirs{}, FStrayOurs{};
  bool FOk = true;  // every write so far went in; else FErr says why one did not (0: someone got in)
  int FErr = 0;
  bool FFinished = false;
};

}  // namespace

std::unique_ptr<TSaveWay> BeginRewriteInPlace(int dir, const std::string& base, TReadSource::TState& s,
                                              bool folderWritable, bool ownProtected) {
  return std::make_unique<TInPlace>(dir, base, s, folderWritable, ownProtected);
}

}  // namespace FileIO
