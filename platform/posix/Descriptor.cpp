// Descriptor ownership and the I/O loops: every short read or write, EINTR and a full disk are
// handled here once, so that the save steps read as their steps.
#include "platform/posix/Descriptor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Utf8.h"
#include "platform/FileIO.h"
#include "platform/posix/LateClose.h"

namespace FileIO {

void Fail(const char* what, int err) {
  const TText text = Rtl::AsciiToText(what) + u": " + Rtl::Utf8ToText(std::strerror(err));
  if (err == ENOSPC || err == EDQUOT || err == EMFILE || err == ENFILE) throw ENoRoom(text);
  throw Rtl::EFileError(text);
}

void Changed(const char* what) { throw EFileChanged(Rtl::AsciiToText(what) + u": ge\u00E4ndert"); }

int TFd::Close() {
  int r = 0;
  if (FFd >= 0) r = ::close(FFd);
  FFd = -1;
  return r;
}

namespace {
constexpr size_t Chunk = size_t(1) << 30;

// Replaced files not yet closed hold space and inodes that a full disk may be missing.
bool RoomFreed() { return (errno == ENOSPC || errno == EDQUOT) && Platform::CloseHeldBack(); }
}  // namespace

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, std::min(size, Chunk));
    if (n < 0) {
      if (errno == EINTR || RoomFreed()) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllAt(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, std::min(size, Chunk), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR || RoomFreed()) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool ReadAt(int fd, char* data, size_t size, uint64_t offset, size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, data + got, std::min(size - got, Chunk), static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool CopyRange(int from, uint64_t fromOffset, uint64_t size, int to, uint64_t toOffset) {
  std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(size, uint64_t(1) << 20)));
  for (uint64_t done = 0; done < size;) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
    if (!ReadAt(from, buf.data(), want, fromOffset + done, got)) return false;
    if (got == 0) {
      errno = EIO;
      return false;
    }
    if (!WriteAllAt(to, buf.data(), got, toOffset + done)) return false;
    done += got;
  }
  return true;
}

}  // namespace FileIO
