// Whether a new file must be flushed before it takes the old one's place, read from the options
// of the file's own mount. The replace is a rename that exchanges the two files, which no file
// system treats as the replace of a file by a new one: none writes the new data out by itself
// first. ext3 and ext4 in ordered or journalled data mode commit a rename only after the data
// whose blocks are allocated by then, so starting the new file's writing suffices there (what
// auto_da_alloc does for a plain rename); with data=writeback, or noauto_da_alloc where the user
// asked that renames be left alone, and on every other file system (xfs, btrfs, network and FUSE
// file systems, anything unknown) the data is flushed. tmpfs and ramfs do not outlive a crash.
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <string>

#include "SaveSteps.h"

namespace FileIO {

namespace {

// One comma-separated option list holds option.
bool HasOption(const std::string& options, const std::string& option) {
  std::stringstream list(options);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item == option) return true;
  }
  return false;
}

// The file system type and its options for the mount of device, from a mountinfo table: "id
// parent major:minor root point mount-options [optional fields] - type source super-options".
bool MountOf(std::istream& info, dev_t device, std::string& type, std::string& options) {
  const std::string want = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, mountOptions, field;
    if (!(fields >> id >> parent >> dev >> root >> point >> mountOptions) || dev != want) continue;
    while (fields >> field && field != "-") {
    }
    std::string source, super;
    if (!(fields >> type >> source >> super)) return false;
    options = mountOptions + "," + super;
    return true;
  }
  return false;
}

TFlush PolicyOf(const std::string& type, const std::string& options) {
  if (type == "tmpfs" || type == "ramfs") return TFlush::None;
  if (type == "ext3" || type == "ext4") {
    if (HasOption(options, "data=writeback") || HasOption(options, "noauto_da_alloc")) return TFlush::Full;
    return TFlush::StartWriteback;
  }
  return TFlush::Full;
}

}  // namespace

TFlush FlushPolicyOf(std::istream& mountinfo, dev_t device) {
  std::string type, options;
  return MountOf(mountinfo, device, type, options) ? PolicyOf(type, options) : TFlush::Full;
}

TFlush FlushBeforeRename(dev_t device) {
  // One answer per device: a run mostly stays on one.
  static dev_t lastDevice = 0;
  static TFlush lastAnswer = TFlush::Full;
  static bool known = false;
  if (known && device == lastDevice) return lastAnswer;
  std::ifstream mountinfo("/proc/self/mountinfo");
  lastAnswer = FlushPolicyOf(mountinfo, device);
  lastDevice = device;
  known = true;
  return lastAnswer;
}

}  // namespace FileIO
