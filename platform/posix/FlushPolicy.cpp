// What a new file needs before it takes the old one's place, decided only from what is known
// for certain about its file system: the type its mount names and, for ext3 and ext4, whether
// the kernel reports a journal. Mount options decide nothing: the table does not list defaults.
//
// On a journalled ext3 or ext4 the new file's data is written and waited for: its blocks are on
// the device, and their extents converted from unwritten (dioread_nolock, ext4's default since
// Linux 5.6), before the exchange is made; the journal commits transactions in order, each
// after flushing the device's cache, so the exchange reaches the disk only with that data and
// its extents, in every data mode. That costs no journal commit of its own. Everywhere else (an
// ext4 without a journal, xfs, btrfs, network and FUSE file systems, anything unknown) nothing is
// known about the order, and the data is flushed. tmpfs and ramfs do not outlive a crash.
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/SaveSteps.h"

namespace FileIO {

namespace {

// The file system type of the mount of device, from a mountinfo table: "id parent major:minor
// root point mount-options [optional fields] - type source super-options".
bool TypeOf(std::istream& info, dev_t device, std::string& type) {
  const std::string want = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, mountOptions, field;
    if (!(fields >> id >> parent >> dev >> root >> point >> mountOptions) || dev != want) continue;
    while (fields >> field && field != "-") {
    }
    std::string source;
    return static_cast<bool>(fields >> type >> source);
  }
  return false;
}

}  // namespace

TFlush FlushPolicyOf(const std::string& type, bool journalled) {
  if (type == "tmpfs" || type == "ramfs") return TFlush::None;
  if ((type == "ext3" || type == "ext4") && journalled) return TFlush::WaitWriteback;
  return TFlush::Full;
}

TFlush FlushPolicyOf(std::istream& mountinfo, dev_t device, bool journalled) {
  std::string type;
  return TypeOf(mountinfo, device, type) ? FlushPolicyOf(type, journalled) : TFlush::Full;
}

bool Ext4Journalled(const std::string& sys, dev_t device) {
  // The block device's kernel name is the name of its ext4 folder.
  const std::string link = sys + "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string path(target, static_cast<size_t>(n));
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") return false;
  // The journal thread's process ID (0 where it lies outside this PID namespace); "<none>"
  // without a journal. A kernel without the entry tells nothing.
  std::ifstream task(sys + "/fs/ext4/" + name + "/journal_task");
  std::string value;
  if (!(task >> value) || value.empty()) return false;
  for (const char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TFlush FlushBeforeRename(dev_t device) {
  // One answer per device: a run mostly stays on one.
  thread_local dev_t lastDevice = 0;
  thread_local TFlush lastAnswer = TFlush::Full;
  thread_local bool known = false;
  if (known && device == lastDevice) return lastAnswer;
  std::ifstream mountinfo("/proc/self/mountinfo");
  lastAnswer = FlushPolicyOf(mountinfo, device, Ext4Journalled("/sys", device));
  lastDevice = device;
  known = true;
  return lastAnswer;
}

}  // namespace FileIO
