#include "FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// A new file in the folder of target, created exclusively and readable by its owner only.
int CreateTemp(const std::string& target, std::string& tempName) {
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Keep the name short enough for the file system whatever the original's length.
  if (base.size() > 200) base.resize(200);
  std::string pattern = folder + "." + base + ".rg-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd >= 0) tempName.assign(buf.data());
  return fd;
}

// Writes the producer's content to fd; false with errno set on failure.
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

// Several names share the file: a rename would split them, so rewrite it in place, with a
// complete copy kept beside it until the rewrite has succeeded.
void RewriteInPlace(const std::string& real, const struct stat& st, const TProducer& producer) {
  TFd file(::open(real.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (file.Get() < 0 && errno == EACCES && st.st_uid == ::geteuid()) {
    // A write-protected file of our own is rewritten like any other: the write permission is
    // lent for the open only, the open descriptor keeps it.
    if (::chmod(real.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) {
      file.Reset(::open(real.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
      int openErr = errno;
      (void)::chmod(real.c_str(), st.st_mode & 07777);
      errno = openErr;
    }
  }
  if (file.Get() < 0) Fail("open", errno);
  std::string backupName;
  TFd backup(CreateTemp(real, backupName));
  if (backup.Get() < 0) Fail("backup", errno);
  try {
    CopyFileContent(file.Get(), backup.Get());
    if (::fsync(backup.Get()) != 0) Fail("fsync", errno);
  } catch (...) {
    ::unlink(backupName.c_str());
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
    ::unlink(backupName.c_str());
    return;
  }
  // Put the old bytes back; only when that succeeds is the copy removed.
  try {
    if (::lseek(file.Get(), 0, SEEK_SET) != 0) Fail("lseek", errno);
    CopyFileContent(backup.Get(), file.Get());
    if (::ftruncate(file.Get(), st.st_size) != 0) Fail("ftruncate", errno);
    if (::fsync(file.Get()) != 0) Fail("fsync", errno);
    ::unlink(backupName.c_str());
  } catch (...) {
    // The copy stays: it is the only complete old content now.
  }
  Fail("write", err);
}

}  // namespace

void ReadWholeFile(TTextView fileName, std::string& bytes) {
  std::string name = Platform::ToNative(fileName);
  // Non-blocking, so that a FIFO put in the file's place cannot stop the run.
  TFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) Fail("open", errno);
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) Fail("fstat", errno);
  if (!S_ISREG(st.st_mode)) Fail("open", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  if (!ReadAll(fd.Get(), bytes, static_cast<size_t>(st.st_size))) Fail("read", errno);
}

void ReplaceFileContent(TTextView fileName, const TProducer& producer) {
  std::string name = Platform::ToNative(fileName);
  // The real location: a link stays a link and its target gets the new text.
  char* resolved = ::realpath(name.c_str(), nullptr);
  if (!resolved) Fail("realpath", errno);
  std::string real(resolved);
  std::free(resolved);

  struct stat st;
  if (::stat(real.c_str(), &st) != 0) Fail("stat", errno);
  if (!S_ISREG(st.st_mode)) Fail("stat", EINVAL);
  if (st.st_nlink > 1) {
    RewriteInPlace(real, st, producer);
    return;
  }

  std::string tempName;
  TFd temp(CreateTemp(real, tempName));
  if (temp.Get() < 0) Fail("create", errno);
  int err = 0;
  bool ok = Produce(temp.Get(), producer, err);
  if (ok) {
    // Owner and group where the process may; the permission bits after that, since a change of
    // owner clears the set-user-ID bits.
    if (::fchown(temp.Get(), st.st_uid, st.st_gid) != 0) {
      (void)::fchown(temp.Get(), static_cast<uid_t>(-1), st.st_gid);
    }
    if (::fchmod(temp.Get(), st.st_mode & 07777) != 0) {
      ok = false;
      err = errno;
    }
  }
  if (ok && ::fsync(temp.Get()) != 0) {
    ok = false;
    err = errno;
  }
  if (ok && temp.Close() != 0) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tempName.c_str(), real.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    temp.Close();
    ::unlink(tempName.c_str());
    Fail("write", err);
  }
}

}  // namespace FileIO
