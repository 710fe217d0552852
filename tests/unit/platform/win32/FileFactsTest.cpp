// What the Windows backend makes of what the system tells about a file or a folder, where Wine
// cannot show the case: the identities of ReFS and of redirectors, the final path's errors on a
// share and on a volume without a drive letter, the attributes of cloud files.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/DirSearch.h"
#include "platform/win32/FindEntry.h"

namespace {

// The 128-bit ID as FILE_ID_INFO holds it, low byte first.
struct TId {
  uint64_t Low, High;
};

TEST(WindowsFolderId, OnlyAnIdThatNamesOneFolderCounts) {
  constexpr uint64_t AllOnes = ~uint64_t(0);
  struct TCase {
    const char* What;
    TId Id;
    bool Known;
  } cases[] = {
      {"NTFS: the 64-bit index, widened", {0x0005000000001234, 0}, true},
      // ReFS: two folders whose IDs share the low half are two folders.
      {"ReFS: a full 128-bit ID", {0x0000000000001234, 0x00000000000000A7}, true},
      {"no ID at all (MS-FSCC: ignore)", {0, 0}, false},
      {"all ones (MS-FSCC: ignore)", {AllOnes, AllOnes}, false},
      {"the 64-bit none, widened", {AllOnes, 0}, false},
      {"upper half only", {0, 1}, true},
  };
  for (const TCase& c : cases) {
    uint8_t raw[16];
    std::memcpy(raw, &c.Id.Low, 8);  // little-endian, as the system writes it
    std::memcpy(raw + 8, &c.Id.High, 8);
    Rtl::TFolderId id;
    ASSERT_EQ(Rtl::FolderIdFrom(0x1122334455667788, raw, id), c.Known) << c.What;
    if (!c.Known) continue;
    EXPECT_EQ(id.Volume, 0x1122334455667788u) << c.What;
    EXPECT_EQ(id.File, c.Id.Low) << c.What;
    EXPECT_EQ(id.FileHigh, c.Id.High) << c.What;
  }
  // Folders that differ only in the upper half, or only in the volume, are told apart.
  const uint8_t a[16] = {0x34, 0x12}, b[16] = {0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xA7};
  Rtl::TFolderId ia, ib, ic;
  ASSERT_TRUE(Rtl::FolderIdFrom(7, a, ia) && Rtl::FolderIdFrom(7, b, ib) && Rtl::FolderIdFrom(8, a, ic));
  EXPECT_TRUE(ia < ib || ib < ia);
  EXPECT_TRUE(ia < ic || ic < ia);
}

}  // namespace
#endif
