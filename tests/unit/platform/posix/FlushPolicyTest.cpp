// Which mounts get the new file flushed before it takes the old one's place.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/SaveSteps.h"

namespace {

using FileIO::TFlush;

// Feeds made-up data to the two questions behind the flush choice: a mount table held in a string,
// with a journal flag, must yield a flush mode, and a small folder tree shaped like sysfs must
// yield the flag. The first test sets the flag by hand, so neither test relies on the other or on
// the machine's own mounts. The flag counts for ext3 and ext4: ext2 and xfs want a full flush even
// where it is true.
TEST(FlushPolicy, ReadFromTheFilesOwnMount) {
  struct TCase {
    const char* Name;
    std::string Line;  // the mount of device 8:1
    bool Journalled;   // what the kernel reports
    TFlush Want;
  };
  // The torn line repeats these fields but stops before the lone dash, so the device matches while
  // no file system type can be read; Full is wanted then, despite the true flag.
  const std::string head = "36 25 8:1 / /data ";
  const TCase cases[] = {
      {"ext4 with a journal", head + "rw,relatime shared:1 - ext4 /dev/sda1 rw", true, TFlush::WaitWriteback},
      // Options tell nothing either way: defaults are not listed.
      {"ext4, journalled data", head + "rw - ext4 /dev/sda1 rw,data=journal", true, TFlush::WaitWriteback},
      {"ext4 data=writeback", head + "rw - ext4 /dev/sda1 rw,data=writeback", true, TFlush::WaitWriteback},
      {"ext4 noauto_da_alloc", head + "rw - ext4 /dev/sda1 rw,noauto_da_alloc", true, TFlush::WaitWriteback},
      {"ext3 with a journal", head + "rw - ext3 /dev/sda1 rw,data=ordered", true, TFlush::WaitWriteback},
      {"ext4 without a journal", head + "rw - ext4 /dev/sda1 rw", false, TFlush::Full},
      {"ext4, options that claim order", head + "rw - ext4 /dev/sda1 rw,data=ordered", false, TFlush::Full},
      {"ext2", head + "rw - ext2 /dev/sda1 rw", true, TFlush::Full},
      {"xfs", head + "rw master:3 - xfs /dev/sda1 rw,attr2", true, TFlush::Full},
      {"btrfs", head + "rw - btrfs /dev/sda1 rw,ssd,space_cache=v2", false, TFlush::Full},
      {"NFS", head + "rw - nfs4 srv:/x rw,vers=4.2", false, TFlush::Full},
      {"FUSE", head + "rw,nosuid - fuse.sshfs user@h: rw,user_id=0", false, TFlush::Full},
      {"tmpfs", head + "rw - tmpfs tmpfs rw,size=1024k", false, TFlush::None},
      {"not in the table", "36 25 8:2 / /other rw - ext4 /dev/sda2 rw", true, TFlush::Full},
      {"a torn line", "36 25 8:1 / /data rw shared:1", true, TFlush::Full},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Another device first, whose type must not count.
    std::istringstream table("20 1 8:3 / / rw - tmpfs tmpfs rw\n" + c.Line + "\n");
    // For the row with 8:2 neither line belongs to device 8:1: taking the first would give None
    // and the last WaitWriteback, where Full is wanted.
    EXPECT_EQ(FileIO::FlushPolicyOf(table, makedev(8, 1), c.Journalled), c.Want);
  }
}

// The journal as a sysfs of the same shape tells it.
TEST(FlushPolicy, JournalAsTheKernelReportsIt) {
  namespace fs = std::filesystem;
  const fs::path sys =
      fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / ("rg-sys-" + std::to_string(::getpid()));
  // Creating a link that exists throws, so the leftovers of an earlier process with the same id
  // must go first.
  fs::remove_all(sys);
  fs::create_directories(sys / "dev/block");
  struct TCase {
    const char* Name;
    unsigned Minor;
    const char* Device;  // the kernel's name of the block device, nullptr: no link
    const char* Task;    // journal_task's content, nullptr: no such entry
    bool Want;
  };
  const TCase cases[] = {
      {"a journal thread", 1, "sda1", "4395\n", true},
      {"a journal thread in another PID namespace", 2, "sda2", "0\n", true},
      {"no journal", 3, "sda3", "<none>\n", false},
      {"a kernel without the entry", 4, "sda4", nullptr, false},
      {"an empty entry", 5, "sda5", "", false},
      {"no such device", 6, nullptr, nullptr, false},
  };
  for (const TCase& c : cases) {
    if (!c.Device) continue;
    const fs::path device = sys / "devices/pci0000:00/block" / c.Device;
    fs::create_directories(device);
    // The target counts from dev/block, so two steps up reach the top of the tree; 8:1 leads to a
    // folder named sda1, the name used under fs/ext4 too.
    fs::create_symlink("../../devices/pci0000:00/block/" + std::string(c.Device),
                       sys / ("dev/block/8:" + std::to_string(c.Minor)));
    if (c.Task) {
      fs::create_directories(sys / "fs/ext4" / c.Device);
      // The temporary stream closes at the end of the statement, so the content is written out
      // before the second loop reads it.
      std::ofstream(sys / "fs/ext4" / c.Device / "journal_task") << c.Task;
    }
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FileIO::Ext4Journalled(sys.string(), makedev(8, c.Minor)), c.Want);
  }
  fs::remove_all(sys);
}

}  // namespace
#endif
