// The Windows save's decisions, where Wine cannot show the case (FAT's file index, the failures
// of ReplaceFileW on a real volume or share, the final path's buffer contract), and
// the protection a work file is made with. Links and the in-place save are shown end to end.
#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/FileIO.h"
#include "platform/win32/Handle.h"
#include "platform/win32/ReplaceRecovery.h"
#include "platform/win32/SaveSteps.h"
#include "platform/win32/Security.h"
#include "tests/unit/CleanTestSupport.h"
#include "tests/unit/platform/SaveTexts.h"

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

// Another program made a file of its own under the name while the replace's first rename had
// left it free (CREATE_ALWAYS, a rename over it, a delete and a create): its file is the file
// now, and the held file under the backup name is the text it replaced, which stays beside it
// (its writer may have meant to add to it) unless it holds the same bytes. Only where the IDs
// show both (the name's file neither the held nor the new one, the backup the held file) is the
// save taken as superseded; else the only old text stays.
TEST(WindowsReplaceRecovery, AnothersFileMadeBetweenTheRenamesIsTheFile) {
  using FileIO::TBackupStep;
  struct TCase {
    const char* What;
    bool NameAnothers, BackupHeld, BackupCopiesName;
    TBackupStep Backup;
    bool Superseded;
  };
  const TCase cases[] = {
      {"another's file under the name, the held file under the backup name", true, true, false, TBackupStep::Keep,
       true},
      {"... holding the held file's very bytes", true, true, true, TBackupStep::Remove, true},
      {"the backup not shown to be the held file", true, false, false, TBackupStep::Keep, false},
      {"the name's file not shown to be another's (no IDs)", false, true, false, TBackupStep::Keep, false},
      {"neither shown", false, false, false, TBackupStep::Keep, false},
      {"neither shown, the backup a copy of the name", false, false, true, TBackupStep::Remove, false},
  };
  for (const TCase& c : cases) {
    FileIO::TLeftBehind left;
    left.NameTaken = left.BackupThere = true;
    left.NameAnothers = c.NameAnothers;
    left.BackupHeld = c.BackupHeld;
    left.BackupCopiesName = c.BackupCopiesName;
    const FileIO::TRecovery r = FileIO::RecoveryAfterReplaceFailure(left);
    EXPECT_EQ(r.Backup, c.Backup) << c.What;
    EXPECT_EQ(r.Superseded, c.Superseded) << c.What;
    EXPECT_FALSE(r.NewFileIn) << c.What;
  }
  // A free name is never another's file: the old text goes back there.
  FileIO::TLeftBehind free;
  free.BackupThere = free.NameAnothers = free.BackupHeld = true;
  EXPECT_EQ(FileIO::RecoveryAfterReplaceFailure(free).Backup, TBackupStep::MoveBack);
  EXPECT_FALSE(FileIO::RecoveryAfterReplaceFailure(free).Superseded);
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

// After a replace that worked: the file under the backup name goes only when it is the file the
// source held (or holds its bytes); another's file, put under the name after the last look, gets
// the name back; what cannot be told stays. Windows tells the held file's new name, Wine only its
// ID; the IDs of a redirector (0, all ones) and the errors of a share are not Wine's to show.
TEST(WindowsReplaceRecovery, WhoseFileTheReplaceMovedAway) {
  using FileIO::TBackupOwner;
  struct TCase {
    const char* What;
    FileIO::TBackupSeen Seen;  // held there, open error, IDs tell, same ID, bytes read, same bytes
    TBackupOwner Want;
  };
  const TCase cases[] = {
      {"the held file's final path is the backup name", {true, 0, true, true, false, false}, TBackupOwner::Ours},
      {"... also where its ID cannot be had", {true, 0, false, false, false, false}, TBackupOwner::Ours},
      {"the held file's ID, its path unchanged (Wine)", {false, 0, true, true, false, false}, TBackupOwner::Ours},
      {"another ID: another run's new file", {false, 0, true, false, false, false}, TBackupOwner::Another},
      {"no usable IDs, the held file's bytes: nothing is lost",
       {false, 0, false, false, true, true},
       TBackupOwner::Ours},
      {"no usable IDs, other bytes: an editor's save by rename",
       {false, 0, false, false, true, false},
       TBackupOwner::Another},
      {"no usable IDs, bytes not read", {false, 0, false, false, false, false}, TBackupOwner::Unknown},
      {"removed meanwhile", {false, ERROR_FILE_NOT_FOUND, false, false, false, false}, TBackupOwner::Gone},
      {"its folder gone", {false, ERROR_PATH_NOT_FOUND, false, false, false, false}, TBackupOwner::Gone},
      // STATUS_DELETE_PENDING comes as access denied: someone is removing it.
      {"denied, or being removed", {false, ERROR_ACCESS_DENIED, false, false, false, false}, TBackupOwner::Unknown},
      {"held by one who shares no delete",
       {false, ERROR_SHARING_VIOLATION, false, false, false, false},
       TBackupOwner::Unknown},
      {"the share gone", {false, ERROR_NETNAME_DELETED, false, false, false, false}, TBackupOwner::Unknown},
  };
  for (const TCase& c : cases) EXPECT_EQ(FileIO::WhoseBackup(c.Seen), c.Want) << c.What;
}

// A file ID of 0 or all ones means the file system has none to give (MS-FSCC: such a value is to
// be ignored); an ID is compared alone, since a handle whose file was renamed may no longer tell
// its volume (Wine's gives 0 then). A redirector's IDs are not Wine's to show.
TEST(WindowsReplaceRecovery, FileIdsThatTellNothing) {
  const auto Id = [](std::initializer_list<std::pair<int, unsigned char>> bytes, uint64_t volume = 0x5A) {
    Platform::TFileId id;
    id.Volume = volume;
    for (const auto& [at, b] : bytes) id.Id[at] = b;
    return id;
  };
  Platform::TFileId ones;
  std::fill(std::begin(ones.Id), std::end(ones.Id), 0xFF);
  EXPECT_FALSE(Id({}).Usable());
  EXPECT_FALSE(ones.Usable());
  Platform::TFileId widened;  // the 64-bit none, as a system that has only 64 bits widens it
  std::fill(std::begin(widened.Id), std::begin(widened.Id) + 8, 0xFF);
  EXPECT_FALSE(widened.Usable());
  EXPECT_TRUE(Id({{0, 1}}).Usable());   // a 64-bit index
  EXPECT_TRUE(Id({{15, 1}}).Usable());  // a 128-bit ID beyond 64 bits (ReFS)
  EXPECT_TRUE(Id({{0, 4}}).SameIdAs(Id({{0, 4}}, 0)));
  EXPECT_FALSE(Id({{0, 4}}).SameIdAs(Id({{0, 4}, {8, 1}})));  // the same low 64 bits on ReFS
  EXPECT_FALSE(Id({{0, 4}}).SameIdAs(Id({{0, 5}})));
}

// Whether the name still leads to the file the save holds, the file at a path is the one whose
// attributes were cleared, or the final path leads back to the file opened: the 128-bit IDs with
// the volume serial decide; where an ID tells nothing (0, all ones, the 64-bit all ones widened,
// as MS-FSCC has it), the serial and the 64-bit index, which is all such a file system has. ReFS
// and redirectors are not Wine's to show.
TEST(WindowsFileIdentity, TheIdsDecideElseTheIndex) {
  constexpr uint64_t Ones = ~uint64_t(0);
  struct TSide {
    uint64_t Volume, Low, High;
    bool Wide;
    uint64_t Serial, Index;  // what GetFileInformationByHandle tells
  };
  const auto Id = [](const TSide& side) {
    Platform::TFileId id;
    id.Volume = side.Volume;
    id.Wide = side.Wide;
    for (int i = 0; i < 8; ++i) {
      id.Id[i] = static_cast<unsigned char>(side.Low >> (8 * i));
      id.Id[8 + i] = static_cast<unsigned char>(side.High >> (8 * i));
    }
    return id;
  };
  const auto Facts = [](const TSide& side) {
    Platform::TFileFacts facts;
    facts.Volume = side.Serial;
    facts.File = side.Index;
    return facts;
  };
  struct TCase {
    const char* What;
    TSide A, B;
    bool Same;
  };
  const TCase cases[] = {
      {"NTFS: one file",
       {0x1122334455667788, 0x5000000001234, 0, true, 0x55667788, 0x5000000001234},
       {0x1122334455667788, 0x5000000001234, 0, true, 0x55667788, 0x5000000001234},
       true},
      {"NTFS: two files", {7, 0x1234, 0, true, 7, 0x1234}, {7, 0x1235, 0, true, 7, 0x1235}, false},
      {"ReFS: the same low half, and so the same 64-bit index, is two files",
       {7, 0x1234, 0xA7, true, 7, 0x1234},
       {7, 0x1234, 0xA8, true, 7, 0x1234},
       false},
      {"ReFS: one file", {7, 0x1234, 0xA7, true, 7, 0x1234}, {7, 0x1234, 0xA7, true, 7, 0x1234}, true},
      {"the same ID on another volume", {7, 0x1234, 0, true, 7, 0x1234}, {8, 0x1234, 0, true, 8, 0x1234}, false},
      {"a renamed file's open that tells no volume (Wine)",
       {0, 0x1234, 0, true, 0, 0x1234},
       {7, 0x1234, 0, true, 7, 0x1234},
       true},
      {"no ID from either: the index, the same", {7, 0, 0, true, 7, 0x99}, {7, 0, 0, true, 7, 0x99}, true},
      {"no ID from either: the index, another", {7, Ones, Ones, true, 7, 0x99}, {7, Ones, Ones, true, 7, 0x98}, false},
      {"the 64-bit none widened tells nothing", {7, Ones, 0, true, 7, 0x99}, {7, Ones, 0, true, 7, 0x99}, true},
      {"an ID on one side only: the index", {7, 0x1234, 0, true, 7, 0x1234}, {7, 0, 0, true, 7, 0x1234}, true},
      {"the 64-bit index of an older system beside a full ID, other serials",
       {0x1122334455667788, 0x1234, 0, true, 0x55667788, 0x1234},
       {0x99, 0x1234, 0, false, 0x99, 0x1234},
       false},
      {"... the same serial's low half: the index",
       {0x1122334455667788, 0x1234, 0, true, 0x55667788, 0x1234},
       {0x55667788, 0x1234, 0, false, 0x55667788, 0x1234},
       true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Platform::OneFile(Id(c.A), Facts(c.A), Id(c.B), Facts(c.B)), c.Same) << c.What;
    EXPECT_EQ(Platform::OneFile(Id(c.B), Facts(c.B), Id(c.A), Facts(c.A)), c.Same) << c.What;
  }
}

// The owner test asks the file system: the new file's owner against the file's. A share that
// maps the user to the server's own account makes both that account's, so the new file way is
// taken there; a volume without owners has nothing to keep.
TEST(WindowsSecurity, OwnersAsTheFileSystemTellsThem) {
  struct TSid {
    PSID Sid = nullptr;
    explicit TSid(const wchar_t* text) { EXPECT_TRUE(::ConvertStringSidToSidW(text, &Sid)) << text; }
    ~TSid() { ::LocalFree(Sid); }
  };
  const TSid user(L"S-1-5-21-1000-2000-3000-1001"), server(L"S-1-5-21-7000-8000-9000-1000"),
      other(L"S-1-5-21-1000-2000-3000-1002"), admins(L"S-1-5-32-544");
  struct TCase {
    const char* What;
    DWORD MadeErr;
    PSID Made;
    DWORD FileErr;
    PSID File;
    bool Same;
  };
  const TCase cases[] = {
      {"the user's file", 0, user.Sid, 0, user.Sid, true},
      {"a share that makes every file the server's account's", 0, server.Sid, 0, server.Sid, true},
      {"another user's file on that share", 0, server.Sid, 0, other.Sid, false},
      {"another user's file", 0, user.Sid, 0, other.Sid, false},
      {"a file of the administrators", 0, user.Sid, 0, admins.Sid, false},
      {"a volume that keeps no owners", 0, nullptr, 0, nullptr, true},
      {"an owner on one side only", 0, nullptr, 0, user.Sid, false},
      {"no protection on the volume", ERROR_NOT_SUPPORTED, nullptr, ERROR_NOT_SUPPORTED, nullptr, true},
      {"... as a file system without the request says it", ERROR_INVALID_FUNCTION, nullptr, ERROR_INVALID_FUNCTION,
       nullptr, true},
      {"the file's owner not readable", 0, user.Sid, ERROR_ACCESS_DENIED, nullptr, false},
      {"the new file's owner not readable", ERROR_ACCESS_DENIED, nullptr, 0, user.Sid, false},
      {"no protection on one side only", ERROR_NOT_SUPPORTED, nullptr, 0, user.Sid, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Platform::OwnersMatch(c.MadeErr, c.Made, c.FileErr, c.File), c.Same) << c.What;
  }
}

// A create given the file's protection may refuse a part of it: a smaller try follows (and after
// the last, the file is rewritten in place, which keeps everything). A full disk or a taken name
// is no refusal of the protection.
TEST(WindowsSecurity, WhatACreateRefusesOfTheProtection) {
  const std::pair<DWORD, bool> refused[] = {
      {ERROR_INVALID_OWNER, true},      {ERROR_INVALID_PRIMARY_GROUP, true},
      {ERROR_PRIVILEGE_NOT_HELD, true}, {ERROR_INVALID_SECURITY_DESCR, true},
      {ERROR_INVALID_ACL, true},        {ERROR_NOT_SUPPORTED, true},
      {ERROR_INVALID_PARAMETER, true},  {ERROR_ACCESS_DENIED, true},
      {ERROR_FILE_EXISTS, false},       {ERROR_DISK_FULL, false},
      {ERROR_HANDLE_DISK_FULL, false},  {ERROR_SHARING_VIOLATION, false},
      {ERROR_PATH_NOT_FOUND, false},
  };
  for (const auto& [err, want] : refused) EXPECT_EQ(Platform::ProtectionRefused(err), want) << err;
  const std::pair<DWORD, bool> none[] = {
      {ERROR_NOT_SUPPORTED, true},
      {ERROR_INVALID_FUNCTION, true},
      {ERROR_ACCESS_DENIED, false},
      {ERROR_INVALID_HANDLE, false},
  };
  for (const auto& [err, want] : none) EXPECT_EQ(Platform::KeepsNoProtection(err), want) << err;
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

// A work file made for a file has the file's owner and DACL from its creation, as the system
// reports both, so that a recovery's move of it to the name leaves the file its own rights:
// a file readable by everyone, and one the user alone may open.
TEST(WindowsSave, WorkFileTakesTheFilesOwnProtection) {
  TTempFolder folder;
  std::wstring user;
  {
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<unsigned char> buffer(512);
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size));
    ::CloseHandle(token);
    LPWSTR text = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
    user = text;
    ::LocalFree(text);
  }
  // Owner and DACL as SDDL, the form in which the two are compared.
  const auto Sddl = [](HANDLE h) {
    PSECURITY_DESCRIPTOR d = nullptr;
    constexpr SECURITY_INFORMATION What = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    std::wstring text;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, What, nullptr, nullptr, nullptr, nullptr, &d) != ERROR_SUCCESS) {
      return text;
    }
    LPWSTR s = nullptr;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(d, SDDL_REVISION_1, What, &s, nullptr)) {
      text = s;
      ::LocalFree(s);
    }
    ::LocalFree(d);
    return text;
  };
  const std::wstring dacls[] = {L"D:(A;;FA;;;" + user + L")(A;;FR;;;WD)", L"D:P(A;;FA;;;" + user + L")"};
  int n = 0;
  for (const std::wstring& dacl : dacls) {
    SCOPED_TRACE(n);
    const fs::path p = folder.Path() / ("f" + std::to_string(n++) + ".txt");
    WriteFile(p, Dirty);
    PSECURITY_DESCRIPTOR d = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1, &d, nullptr));
    ASSERT_TRUE(::SetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, d));
    ::LocalFree(d);
    Platform::TOwnedHandle file(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.Valid());
    std::wstring name;
    const std::wstring within = folder.Path().wstring() + L"\\";
    Platform::TOwnedHandle work(FileIO::Steps::CreateWorkFile(within, p.filename().wstring(), name, file.Get()));
    ASSERT_TRUE(work.Valid()) << ::GetLastError();
    const std::wstring want = Sddl(file.Get()), got = Sddl(work.Get());
    EXPECT_FALSE(want.empty());
    EXPECT_TRUE(got == want) << fs::path(got).string() << " for " << fs::path(want).string();
    EXPECT_TRUE(Platform::SameOwner(work.Get(), file.Get()));
    work.Close();
    EXPECT_TRUE(::DeleteFileW(name.c_str()));
  }
}

}  // namespace
#endif
