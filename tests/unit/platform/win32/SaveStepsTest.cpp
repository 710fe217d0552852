// The Windows save's decisions, where Wine cannot show the case (FAT's file index, the failures
// of ReplaceFileW on a real volume or share, the final path's buffer contract), and
// the protection a work file is made with. Links and the in-place save are shown end to end.
#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "platform/FileIO.h"
#include "platform/win32/Handle.h"
#include "platform/win32/ReplaceRecovery.h"
#include "platform/win32/SaveSteps.h"
#include "platform/win32/Security.h"
#include "tests/unit/CleanTestSupport.h"

using namespace CleanTest;

namespace {

// What a failed ReplaceFileW left, and what must happen. The FAT case is the one that lost both
// texts when the backup was judged by its file index: the old file under the backup name, the
// name free, whatever index the rename gave it.
TEST(WindowsReplaceRecovery, WhatIsLeftDecidesAndOnlyWhatLosesNothingGoes) {
  using FileIO::TBackupStep;
  struct TCase {
    const char* Outcome;
    FileIO::TLeftBehind Left;  // name taken, backup there, backup empty, backup copies name, move back failed
    TBackupStep Backup;
    bool NewFileIn;
  };
  const TCase cases[] = {
      // Both names kept: the backup name still holds the empty file that reserved it.
      {"..._REMOVE_REPLACED, ..._MOVE_REPLACEMENT, access denied",
       {true, true, true, false, false},
       TBackupStep::Remove,
       false},
      // Both kept, the reservation already gone.
      {"other error, no backup", {true, false, false, false, false}, TBackupStep::None, false},
      // The old file under the backup name, the name free (NTFS, or FAT with a new index).
      {"..._MOVE_REPLACEMENT_2", {false, true, false, false, false}, TBackupStep::MoveBack, false},
      // ... and the move back failed too: the new text takes the name, the old one stays.
      {"..._MOVE_REPLACEMENT_2, no move back", {false, true, false, false, true}, TBackupStep::Keep, true},
      // Another took the free name meanwhile: the only old text stays where it is.
      {"name taken by another", {true, true, false, false, false}, TBackupStep::Keep, false},
      // What is under the name is byte for byte the backup: a copy, so the backup may go.
      {"backup is a copy of the name", {true, true, false, true, false}, TBackupStep::Remove, false},
      // The name free, the old file never at the backup name: another deleted it, or is between
      // the two renames of its own replace. Its change wins: the new file does not take the name.
      {"file deleted by another", {false, false, false, false, false}, TBackupStep::None, false},
      {"another run between its renames", {false, true, true, false, false}, TBackupStep::Remove, false},
  };
  for (const TCase& c : cases) {
    const FileIO::TRecovery r = FileIO::RecoveryAfterReplaceFailure(c.Left);
    EXPECT_EQ(r.Backup, c.Backup) << c.Outcome;
    EXPECT_EQ(r.NewFileIn, c.NewFileIn) << c.Outcome;
  }
}

// A scanner holding the new file for a moment is waited out; a file someone else holds is
// worked on again from a new open; what a new file cannot do here goes in place.
TEST(WindowsReplaceRecovery, ErrorsOfReplaceFileW) {
  using FileIO::TReplaceStep;
  struct TCase {
    DWORD Err;
    int Tries;
    TReplaceStep Want;
  };
  const TCase cases[] = {
      {ERROR_ACCESS_DENIED, 1, TReplaceStep::TryAgain},
      {ERROR_SHARING_VIOLATION, 1, TReplaceStep::TryAgain},
      {ERROR_UNABLE_TO_REMOVE_REPLACED, 2, TReplaceStep::TryAgain},
      {ERROR_ACCESS_DENIED, 5, TReplaceStep::InPlace},
      {ERROR_UNABLE_TO_REMOVE_REPLACED, 5, TReplaceStep::InPlace},
      {ERROR_SHARING_VIOLATION, 5, TReplaceStep::StartOver},
      {ERROR_LOCK_VIOLATION, 5, TReplaceStep::StartOver},
      {ERROR_FILE_NOT_FOUND, 1, TReplaceStep::StartOver},
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT, 1, TReplaceStep::InPlace},
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1, TReplaceStep::InPlace},
      // A share that cannot merge the ACL or the attributes.
      {ERROR_INVALID_PARAMETER, 1, TReplaceStep::InPlace},
      {ERROR_NOT_SUPPORTED, 1, TReplaceStep::InPlace},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FileIO::StepAfterReplaceError(c.Err, c.Tries), c.Want) << c.Err << " after " << c.Tries;
  }
}

// GetFinalPathNameByHandleW's contract: the length below the buffer's size; the size needed,
// terminator included, at or above it; 0 on failure.
TEST(WindowsFinalPath, BufferGrowsAsTheAnswerAsks) {
  const std::wstring longPath = L"\\\\?\\C:\\" + std::wstring(700, L'a');
  struct TCase {
    const char* What;
    std::vector<std::wstring> Paths;  // what the file's path is at each call
    bool Ok;
  };
  const TCase cases[] = {
      {"fits at once", {L"\\\\?\\C:\\a.txt"}, true},
      {"past MAX_PATH: one more call of the size asked", {longPath}, true},
      {"grows between the calls", {longPath, longPath + L"bbbb"}, true},
      {"exactly MAX_PATH units", {std::wstring(MAX_PATH, L'x')}, true},
      {"keeps growing: given up",
       {longPath, longPath + L"b", longPath + L"bb", longPath + L"bbb", longPath + L"bbbb"},
       false},
  };
  for (const TCase& c : cases) {
    size_t call = 0;
    std::wstring got;
    const bool ok = Platform::QueryGrowing(
        [&](wchar_t* buffer, DWORD size) -> DWORD {
          const std::wstring& now = c.Paths[std::min(call++, c.Paths.size() - 1)];
          if (now.size() >= size) return static_cast<DWORD>(now.size() + 1);
          std::copy(now.begin(), now.end(), buffer);
          buffer[now.size()] = L'\0';
          return static_cast<DWORD>(now.size());
        },
        got);
    EXPECT_EQ(ok, c.Ok) << c.What;
    if (ok) {
      EXPECT_TRUE(got == c.Paths[std::min(call, c.Paths.size()) - 1]) << c.What;
    }
  }
  // A zero answer (Wine past MAX_PATH: ERROR_MORE_DATA whatever the size) is a failure with its
  // error kept, for the caller's fallback to the path on the volume.
  std::wstring got;
  EXPECT_FALSE(Platform::QueryGrowing(
      [](wchar_t*, DWORD) -> DWORD {
        ::SetLastError(ERROR_MORE_DATA);
        return 0;
      },
      got));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}

TEST(WindowsTreeOpen, FinalPathMustLieBelowTheStartFolder) {
  const std::wstring start = L"\\\\?\\C:\\Texte\\";
  const std::pair<std::wstring, bool> cases[] = {
      {L"\\\\?\\C:\\Texte\\a.txt", true},
      {L"\\\\?\\C:\\Texte\\sub\\a.txt", true},
      {L"\\\\?\\c:\\TEXTE\\a.txt", true},    // case counts for nothing
      {L"\\\\?\\C:\\Texte", false},          // the folder itself
      {L"\\\\?\\C:\\Texte2\\a.txt", false},  // a sibling whose name begins the same
      {L"\\\\?\\C:\\Andere\\a.txt", false},
      {L"\\\\?\\D:\\Texte\\a.txt", false},  // the same path on another volume
      {L"\\\\?\\UNC\\srv\\share\\Texte\\a.txt", false},
  };
  for (const auto& [real, inside] : cases) {
    EXPECT_EQ(FileIO::Steps::PathWithin(real, start), inside) << fs::path(real).string();
  }
  EXPECT_FALSE(FileIO::Steps::PathWithin(L"\\\\?\\C:\\Texte\\a.txt", L"\\\\?\\C:\\Texte"));
}

// What a work file and a backup are created with: a DACL that inherits nothing from the folder
// and lets only the user in (the file's own DACL comes with ReplaceFileW).
TEST(WindowsSave, WorkFilesAreTheUsersAlone) {
  for (SECURITY_ATTRIBUTES* sa : {Platform::PrivateFileSecurity(), Platform::PrivateFolderSecurity()}) {
    ASSERT_NE(sa, nullptr);
    PSECURITY_DESCRIPTOR descriptor = sa->lpSecurityDescriptor;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    // The process's own user.
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<unsigned char> user(512);
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
    ::CloseHandle(token);
    EXPECT_TRUE(::EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
  }
}

}  // namespace
#endif
