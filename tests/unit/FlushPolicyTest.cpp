// Which mounts get the new file flushed before it takes the old one's place.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <sstream>
#include <string>

#include "posix/SaveSteps.h"

namespace {

using FileIO::TFlush;

TEST(FlushPolicy, ReadFromTheFilesOwnMount) {
  struct TCase {
    const char* Name;
    std::string Line;  // the mount of device 8:1
    TFlush Want;
  };
  const std::string head = "36 25 8:1 / /data ";
  const TCase cases[] = {
      {"ext4, ordered by default", head + "rw,relatime shared:1 - ext4 /dev/sda1 rw", TFlush::StartWriteback},
      {"ext4, journalled data", head + "rw - ext4 /dev/sda1 rw,data=journal", TFlush::StartWriteback},
      {"ext3", head + "rw - ext3 /dev/sda1 rw,data=ordered", TFlush::StartWriteback},
      {"ext4 noauto_da_alloc", head + "rw - ext4 /dev/sda1 rw,noauto_da_alloc,commit=1", TFlush::Full},
      {"ext4 data=writeback", head + "rw - ext4 /dev/sda1 rw,data=writeback", TFlush::Full},
      {"ext4, an option that only looks alike", head + "rw - ext4 /dev/sda1 rw,xnoauto_da_alloc", TFlush::StartWriteback},
      {"ext2, no journal", head + "rw - ext2 /dev/sda1 rw", TFlush::Full},
      {"xfs", head + "rw master:3 - xfs /dev/sda1 rw,attr2", TFlush::Full},
      {"btrfs", head + "rw - btrfs /dev/sda1 rw,ssd,space_cache=v2", TFlush::Full},
      {"NFS", head + "rw - nfs4 srv:/x rw,vers=4.2", TFlush::Full},
      {"FUSE", head + "rw,nosuid - fuse.sshfs user@h: rw,user_id=0", TFlush::Full},
      {"tmpfs", head + "rw - tmpfs tmpfs rw,size=1024k", TFlush::None},
      {"not in the table", "36 25 8:2 / /other rw - tmpfs tmpfs rw", TFlush::Full},
      {"a torn line", "36 25 8:1 / /data rw shared:1", TFlush::Full},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Another device first, whose options must not count.
    std::istringstream table("20 1 8:3 / / rw - ext4 /dev/sda3 rw,noauto_da_alloc\n" + c.Line + "\n");
    EXPECT_EQ(FileIO::FlushPolicyOf(table, makedev(8, 1)), c.Want);
  }
}

}  // namespace
#endif
