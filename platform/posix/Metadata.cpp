// Everything a file has besides its bytes, given to the new file that takes its place: owner and
// group, the inode flags a user may set (chattr), the project ID and extent size hints, the
// extended attributes with the ACLs, the mode, and the file capabilities. A write clears the
// set-ID bits (unless root writes) and the capabilities (always), so those two come back after
// the content, on both ways of saving.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/SaveSteps.h"

namespace FileIO {

namespace {

#ifdef __linux__
constexpr const char* CapabilityName = "security.capability";

// The flags chattr sets for a file's owner (and j for root): no-dump, no-atime, compression and
// its opposite, no copy-on-write, synchronous writes, secure and undoable deletion, no tail
// merging, journalled data. Immutable and append-only files are not rewritten at all.
constexpr long UserFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_SYNC_FL |
                           FS_SECRM_FL | FS_UNRM_FL | FS_NOTAIL_FL | FS_JOURNAL_DATA_FL;

// Carries the user's inode flags of from to the still empty file to (no-copy-on-write takes
// only on an empty file). False when to cannot have them.
bool GiveInodeFlags(int from, int to) {
  int have = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &have) != 0) return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL;
  if ((have & UserFlags) == 0) return true;
  int flags = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = static_cast<int>((flags & ~UserFlags) | (have & UserFlags));
  if (::ioctl(to, FS_IOC_SETFLAGS, &flags) != 0) return false;
  int now = 0;
  return ::ioctl(to, FS_IOC_GETFLAGS, &now) == 0 && (now & UserFlags) == (have & UserFlags);
}

// What FS_IOC_FSGETXATTR tells of a file's own (xfs, ext4): its project, where its blocks are
// kept (the realtime volume, DAX), how they are allocated (extent size hints, no
// defragmentation, the filestream allocator). The flags FS_IOC_GETFLAGS shares are left to
// GiveInodeFlags; the inheriting ones are a folder's.
constexpr unsigned XFlags =
    FS_XFLAG_REALTIME | FS_XFLAG_EXTSIZE | FS_XFLAG_NODEFRAG | FS_XFLAG_FILESTREAM | FS_XFLAG_DAX | FS_XFLAG_COWEXTSIZE;

bool SameFsAttributes(const struct fsxattr& a, const struct fsxattr& b) {
  return (a.fsx_xflags & XFlags) == (b.fsx_xflags & XFlags) && a.fsx_projid == b.fsx_projid &&
         a.fsx_extsize == b.fsx_extsize && a.fsx_cowextsize == b.fsx_cowextsize;
}

// Carries the project ID, the extent size hints and the flags above of from to the still empty
// file to in dir (the hints take only on a file without blocks): a new file has the project of
// its folder, or none. False when to cannot have them (outside the first user namespace no
// project may be changed), or could not take the name: a folder that passes its project on
// takes no file of another project by a rename.
bool GiveFsAttributes(int from, int dir, int to) {
  struct fsxattr have {};
  if (::ioctl(from, FS_IOC_FSGETXATTR, &have) != 0) return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL;
  struct fsxattr folder {};
  if (::ioctl(dir, FS_IOC_FSGETXATTR, &folder) != 0) return false;
  if ((folder.fsx_xflags & FS_XFLAG_PROJINHERIT) != 0 && folder.fsx_projid != have.fsx_projid) return false;
  struct fsxattr want {};
  if (::ioctl(to, FS_IOC_FSGETXATTR, &want) != 0) return false;
  if (SameFsAttributes(have, want)) return true;
  want.fsx_xflags = (want.fsx_xflags & ~XFlags) | (have.fsx_xflags & XFlags);
  want.fsx_projid = have.fsx_projid;
  want.fsx_extsize = have.fsx_extsize;
  want.fsx_cowextsize = have.fsx_cowextsize;
  if (::ioctl(to, FS_IOC_FSSETXATTR, &want) != 0) return false;
  struct fsxattr now {};
  return ::ioctl(to, FS_IOC_FSGETXATTR, &now) == 0 && SameFsAttributes(have, now);
}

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

// The value of one attribute; false with errno set (ENODATA: there is none).
bool ReadAttribute(int fd, const char* name, std::string& value) {
  for (;;) {
    ssize_t n = ::fgetxattr(fd, name, nullptr, 0);
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n) + 1);
    n = ::fgetxattr(fd, name, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}
#endif

// Gives to the extended attributes of from, and only those: ACLs are attributes
// (system.posix_acl_access and _default), so they come along, and an ACL that the new file took
// from its folder goes. The capability is left to RestorePrivileges. False when an attribute
// cannot be read or set: the new file would lack something the file has.
bool GiveAttributes(int from, int to) {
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
  std::string value;
  for (const std::string& name : want) {
    if (name == CapabilityName) continue;
    if (!ReadAttribute(from, name.c_str(), value)) {
      if (errno == ENODATA) continue;  // gone since it was listed
      return false;
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
#else
  (void)from;
  (void)to;
  return true;
#endif
}

}  // namespace

TPrivileges ReadPrivileges(int fd, const struct stat& st) {
  TPrivileges p;
  p.Mode = st.st_mode & 07777;
#ifdef __linux__
  p.HasCapability = ReadAttribute(fd, CapabilityName, p.Capability);
#else
  (void)fd;
#endif
  return p;
}

bool GiveMetadata(int from, const struct stat& st, const TPrivileges& privileges, int dir, int to) {
  struct stat ts;
  if (::fstat(to, &ts) != 0) return false;
  // Owner and group first: a change of owner clears the set-ID bits and the capability, which
  // come back after the content.
  if ((ts.st_uid != st.st_uid || ts.st_gid != st.st_gid) && ::fchown(to, st.st_uid, st.st_gid) != 0) return false;
#ifdef __linux__
  if (!GiveInodeFlags(from, to)) return false;
  if (!GiveFsAttributes(from, dir, to)) return false;
  // Set once now to learn whether it can be set at all: the first write clears it again.
  if (privileges.HasCapability &&
      ::fsetxattr(to, CapabilityName, privileges.Capability.data(), privileges.Capability.size(), 0) != 0) {
    return false;
  }
#else
  (void)privileges;
  (void)dir;
#endif
  return GiveAttributes(from, to);
}

bool RestorePrivileges(int fd, const TPrivileges& privileges) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if ((st.st_mode & 07777) != privileges.Mode && ::fchmod(fd, privileges.Mode) != 0) return false;
#ifdef __linux__
  if (privileges.HasCapability) {
    std::string now;
    if ((!ReadAttribute(fd, CapabilityName, now) || now != privileges.Capability) &&
        ::fsetxattr(fd, CapabilityName, privileges.Capability.data(), privileges.Capability.size(), 0) != 0) {
      return false;
    }
  }
#endif
  return true;
}

}  // namespace FileIO
