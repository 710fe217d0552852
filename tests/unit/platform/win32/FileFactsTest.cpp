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
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/win32/Attributes.h"
#include "platform/win32/FindEntry.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Paths.h"
#include "platform/win32/SaveSteps.h"
#include "tests/unit/CleanTestSupport.h"

namespace {

using namespace CleanTest;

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

// Where GetFinalPathNameByHandleW cannot give the normalised path on a drive letter, the next
// form that still names the file: a share folder the user may not list, a volume mounted
// without a letter. Each case is what the system answers to each form; the forms asked are
// those of the fallbacks, in order, each once.
TEST(WindowsFinalPath, FormsTriedAfterTheErrorsOfSharesAndLetterlessVolumes) {
  constexpr DWORD Dos = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, Opened = FILE_NAME_OPENED | VOLUME_NAME_DOS,
                  Guid = FILE_NAME_NORMALIZED | VOLUME_NAME_GUID, OpenedGuid = FILE_NAME_OPENED | VOLUME_NAME_GUID;
  const std::wstring drive = L"\\\\?\\C:\\Texte\\a.txt";
  const std::wstring share = L"\\\\?\\UNC\\srv\\daten\\Texte\\a.txt";
  const std::wstring volume = L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\Texte\\a.txt";
  struct TAnswer {
    DWORD Form;
    DWORD Err;  // 0: the path
  };
  struct TCase {
    const char* What;
    std::vector<TAnswer> Answers;  // the forms asked, in order, and what each gives
    std::wstring Path;             // empty: no form names it
    DWORD Err;                     // the error left when none does
  };
  const TCase cases[] = {
      {"a drive letter", {{Dos, 0}}, drive, 0},
      {"a share folder the user may not list", {{Dos, ERROR_ACCESS_DENIED}, {Opened, 0}}, share, 0},
      {"a volume without a drive letter", {{Dos, ERROR_PATH_NOT_FOUND}, {Guid, 0}}, volume, 0},
      {"both", {{Dos, ERROR_ACCESS_DENIED}, {Opened, ERROR_PATH_NOT_FOUND}, {OpenedGuid, 0}}, volume, 0},
      {"both, found the other way round",
       {{Dos, ERROR_PATH_NOT_FOUND}, {Guid, ERROR_ACCESS_DENIED}, {OpenedGuid, 0}},
       volume,
       0},
      {"no form at all", {{Dos, ERROR_ACCESS_DENIED}, {Opened, ERROR_ACCESS_DENIED}}, L"", ERROR_ACCESS_DENIED},
      // Wine past MAX_PATH: the caller takes the path on the volume.
      {"more data, whatever the size", {{Dos, ERROR_MORE_DATA}}, L"", ERROR_MORE_DATA},
      {"a file system without final paths", {{Dos, ERROR_INVALID_FUNCTION}}, L"", ERROR_INVALID_FUNCTION},
  };
  for (const TCase& c : cases) {
    size_t asked = 0;
    std::wstring got;
    const bool ok = Platform::FinalPathInSomeForm(
        [&](DWORD form, wchar_t* buffer, DWORD size) -> DWORD {
          if (asked >= c.Answers.size()) {
            ADD_FAILURE() << c.What << ": form " << form << " asked after the last answer";
            ::SetLastError(ERROR_GEN_FAILURE);
            return 0;
          }
          const TAnswer& a = c.Answers[asked++];
          EXPECT_EQ(form, a.Form) << c.What << ", question " << asked;
          if (a.Err) {
            ::SetLastError(a.Err);
            return 0;
          }
          if (c.Path.size() >= size) return static_cast<DWORD>(c.Path.size() + 1);
          std::copy(c.Path.begin(), c.Path.end(), buffer);
          buffer[c.Path.size()] = L'\0';
          return static_cast<DWORD>(c.Path.size());
        },
        got);
    EXPECT_EQ(asked, c.Answers.size()) << c.What;
    EXPECT_EQ(ok, !c.Path.empty()) << c.What;
    if (ok) {
      EXPECT_TRUE(got == c.Path) << c.What;
    } else {
      EXPECT_EQ(::GetLastError(), c.Err) << c.What;
    }
  }
}

// The tree check holds in every form a start folder and its files are named in alike.
TEST(WindowsTreeOpen, FallbackFormsKeepTheTreeCheck) {
  const std::wstring guid = L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\";
  const std::wstring other = L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-200000000000}\\";
  EXPECT_TRUE(FileIO::Steps::PathWithin(guid + L"Texte\\a.txt", guid + L"Texte\\"));
  EXPECT_FALSE(FileIO::Steps::PathWithin(other + L"Texte\\a.txt", guid + L"Texte\\"));
  EXPECT_TRUE(FileIO::Steps::PathWithin(L"\\\\?\\UNC\\srv\\daten\\Texte\\a.txt", L"\\\\?\\UNC\\srv\\daten\\Texte\\"));
  EXPECT_FALSE(FileIO::Steps::PathWithin(L"\\\\?\\UNC\\srv\\daten\\Andere\\a.txt", L"\\\\?\\UNC\\srv\\daten\\Texte\\"));
}

// Which failures of the folder test mean that no folder is there, and which only that it may
// not be looked at now (the start folder is then taken as there, and its listing tells more).
TEST(WindowsFolderTest, FailuresThatMeanNoFolder) {
  const std::pair<DWORD, bool> cases[] = {
      {ERROR_FILE_NOT_FOUND, true},   {ERROR_PATH_NOT_FOUND, true},        {ERROR_NOT_READY, true},
      {ERROR_BAD_NETPATH, true},      {ERROR_BAD_NET_NAME, true},          {ERROR_INVALID_NAME, true},
      {ERROR_BAD_PATHNAME, true},     {ERROR_CANT_RESOLVE_FILENAME, true},  // a link loop
      {ERROR_CANT_ACCESS_FILE, true},                                       // a link not to be followed
      {ERROR_ACCESS_DENIED, false},   {ERROR_SHARING_VIOLATION, false},    {ERROR_LOCK_VIOLATION, false},
  };
  for (const auto& [err, none] : cases) EXPECT_EQ(Paths::NoFolderThere(err), none) << err;
}

// A start folder reached through a link is there while another program holds the folder open
// and shares nothing with it.
TEST(WindowsFolderTest, LinkToAFolderHeldOpenByAnother) {
  TTempFolder folder;
  const fs::path target = folder.Path() / "ziel", link = folder.Path() / "verweis";
  fs::create_directories(target);
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no folder links here: " << ::GetLastError();
  }
  const DWORD attr = ::GetFileAttributesW(link.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "the link is not shown as a reparse point here";
  }
  Platform::TOwnedHandle held(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(held.Valid()) << ::GetLastError();
  EXPECT_TRUE(Paths::DirectoryExists(PathText(link)));
  held.Close();
  EXPECT_TRUE(Paths::DirectoryExists(PathText(link)));
  fs::remove(target);
  EXPECT_FALSE(Paths::DirectoryExists(PathText(link)));
}

// A file as its open finds it, links followed: a cloud placeholder whose content is not on the
// disk, or an offline file, is left where it is; one that is merely pinned, unpinned or a reparse
// point of another kind is read.
TEST(WindowsCloudFiles, ContentAwayAfterTheOpen) {
  constexpr uint32_t RecallOnOpen = 0x00040000, RecallOnAccess = 0x00400000, Pinned = 0x00080000, Unpinned = 0x00100000;
  const std::pair<uint32_t, bool> cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, false},
      {FILE_ATTRIBUTE_REPARSE_POINT, false},  // a hydrated cloud file, a deduplicated one
      {FILE_ATTRIBUTE_REPARSE_POINT | Pinned, false},
      {FILE_ATTRIBUTE_REPARSE_POINT | Unpinned, false},  // still on the disk until the engine drops it
      {FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_REPARSE_POINT | RecallOnAccess, true},
      {FILE_ATTRIBUTE_REPARSE_POINT | Unpinned | RecallOnAccess, true},
      {FILE_ATTRIBUTE_REPARSE_POINT | RecallOnOpen, true},
      {FILE_ATTRIBUTE_OFFLINE, true},
  };
  for (const auto& [attributes, away] : cases) EXPECT_EQ(Rtl::ContentAway(attributes), away) << std::hex << attributes;
}

// The attributes are cleared on the file the open reached and come back there, though its name
// leads to another file by then.
TEST(WindowsAttributes, ClearedAndPutBackOnTheFileHeld) {
  TTempFolder folder;
  const fs::path name = folder.Path() / "f.txt", moved = folder.Path() / "weg.txt";
  constexpr DWORD RH = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  auto attributes = [](const fs::path& p) { return ::GetFileAttributesW(p.c_str()) & RH; };
  WriteFile(name, "alt");
  ASSERT_TRUE(::SetFileAttributesW(name.c_str(), RH));
  Platform::TOwnedHandle held(::CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.Valid());
  // Someone moves the file away and puts another, read-only one under its name.
  ASSERT_TRUE(::MoveFileW(name.c_str(), moved.c_str()));
  WriteFile(name, "anderer");
  ASSERT_TRUE(::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));

  const Platform::TSavedAttributes saved = Platform::ClearFileAttributes(held.Get(), name.native());
  EXPECT_TRUE(saved.Known);
  EXPECT_EQ(saved.Value & RH, RH);
  EXPECT_EQ(attributes(moved), 0u);
  EXPECT_EQ(attributes(name), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  Platform::RestoreFileAttributes(saved, held.Get());
  EXPECT_EQ(attributes(moved), RH);
  EXPECT_EQ(attributes(name), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // With the open given up, they go back only onto the same file at the path.
  Platform::TSavedAttributes again = Platform::ClearFileAttributes(held.Get(), name.native());
  held.Close();
  Platform::RestoreFileAttributes(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(attributes(moved), 0u);
  EXPECT_EQ(attributes(name), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  again.Real = moved.native();
  Platform::RestoreFileAttributes(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(attributes(moved), RH);
  for (const fs::path& p : {name, moved}) ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
#endif
