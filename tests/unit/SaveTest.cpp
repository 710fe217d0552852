// What a rewritten file keeps: links, hard links, permission bits and owner (POSIX), attributes
// and files held open by others (Windows).
#include "CleanTestSupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace CleanTest;

namespace {

const std::string Dirty = "  eins    zwei  \r\n\r\n\r\ndrei\r\n";
const std::string Clean = "eins   zwei\r\n\r\ndrei\r\n";

#ifndef _WIN32

struct stat Stat(const fs::path& p, bool follow = true) {
  struct stat st {};
  EXPECT_EQ(follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(Save, SymlinkStaysLinkAndTargetIsCleaned) {
  TTempFolder folder;
  TCleanRun run;
  fs::create_directories(folder.Path() / "a");
  fs::create_directories(folder.Path() / "b");
  fs::path target = folder.Path() / "a" / "real.txt";
  fs::path link = folder.Path() / "b" / "link.txt";
  WriteFile(target, Dirty);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  fs::create_symlink("../a/real.txt", link);  // relative to the link's folder

  EXPECT_EQ(run.Clean(link), Progress(link) + "OK." NL);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../a/real.txt"));
  EXPECT_EQ(ReadFile(target), Clean);
  EXPECT_EQ(Stat(target).st_mode & 07777, 0640u);
  EXPECT_EQ(Names(folder.Path() / "a"), std::set<std::string>{"real.txt"});
  EXPECT_EQ(Names(folder.Path() / "b"), std::set<std::string>{"link.txt"});
  EXPECT_EQ(NbReplace::FilesChanged, 1);
}

TEST(Save, HardLinksKeptAndBothShowNewText) {
  TTempFolder folder;
  TCleanRun run;
  fs::path a = folder.Path() / "a.txt";
  fs::path b = folder.Path() / "b.txt";
  WriteFile(a, Dirty);
  ASSERT_EQ(::chmod(a.c_str(), 0444), 0);
  fs::create_hard_link(a, b);
  const ino_t inode = Stat(a).st_ino;

  EXPECT_EQ(run.Clean(a), Progress(a) + "OK." NL);
  EXPECT_EQ(ReadFile(a), Clean);
  EXPECT_EQ(ReadFile(b), Clean);
  struct stat sa = Stat(a), sb = Stat(b);
  EXPECT_EQ(sa.st_ino, inode);
  EXPECT_EQ(sb.st_ino, inode);
  EXPECT_EQ(sa.st_nlink, 2u);
  EXPECT_EQ(sa.st_mode & 07777, 0444u);
  EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"a.txt", "b.txt"})) << "the backup copy is gone";
}

TEST(Save, PermissionBitsAndOwnerKept) {
  TTempFolder folder;
  TCleanRun run;
  const bool root = ::geteuid() == 0;
  for (mode_t mode : {0640, 0444, 0600, 0755, 0000, 02664}) {
    SCOPED_TRACE(mode);
    fs::path p = folder.Path() / "f.txt";
    WriteFile(p, Dirty);
    if (root) {
      ASSERT_EQ(::chown(p.c_str(), 1234, 2345), 0);
    }
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    if (!root && (mode & 0400) == 0) continue;  // unreadable for anyone but root
    EXPECT_EQ(run.Clean(p), Progress(p) + "OK." NL);
    EXPECT_EQ(ReadFile(p), Clean);
    struct stat st = Stat(p, false);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 2345u);
    }
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"f.txt"});
    fs::remove(p);
  }
}

TEST(Save, DanglingLinkIsLoadFailure) {
  TTempFolder folder;
  TCleanRun run;
  fs::path link = folder.Path() / "link.txt";
  fs::create_symlink("nowhere.txt", link);
  ExpectFailureReport(run, run.Clean(link), link, LoadMessage(link), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"link.txt"});
}

#else  // _WIN32

DWORD Attributes(const fs::path& p) { return ::GetFileAttributesW(p.c_str()); }
// The runtime's hard_link_count always says 1 here; the handle knows better.
DWORD LinkCount(const fs::path& p) {
  HANDLE h = ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE) return 0;
  if (!::GetFileInformationByHandle(h, &info)) info.nNumberOfLinks = 0;
  ::CloseHandle(h);
  return info.nNumberOfLinks;
}

constexpr DWORD RHS = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

TEST(Save, AttributesClearedOnlyWhenRewritten) {
  TTempFolder folder;
  TCleanRun run;
  const DWORD sets[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM, RHS};
  for (DWORD attr : sets) {
    for (bool dirty : {true, false}) {
      SCOPED_TRACE(std::to_string(attr) + (dirty ? " dirty" : " clean"));
      fs::path p = folder.Path() / "f.txt";
      WriteFile(p, dirty ? Dirty : Clean);
      ASSERT_TRUE(::SetFileAttributesW(p.c_str(), attr));
      ASSERT_EQ(Attributes(p) & RHS, attr);
      EXPECT_EQ(run.Clean(p), Progress(p) + (dirty ? "OK." NL : "Belassen." NL));
      EXPECT_EQ(ReadFile(p), Clean);
      EXPECT_EQ(Attributes(p) & RHS, dirty ? 0u : attr);
      EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"f.txt"});
      ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
      fs::remove(p);
    }
  }
}

TEST(Save, FileHeldOpenForWritingIsLoadFailure) {
  TTempFolder folder;
  TCleanRun run;
  fs::path p = folder.Path() / "busy.txt";
  WriteFile(p, Dirty);
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ExpectFailureReport(run, run.Clean(p), p, LoadMessage(p), 0);
  ::CloseHandle(h);
  EXPECT_EQ(ReadFile(p), Dirty);
  EXPECT_EQ(NbReplace::FilesFound, 1);
  EXPECT_EQ(NbReplace::FilesChanged, 0);
  // Once the other handle is gone, the file is cleaned.
  EXPECT_EQ(run.Clean(p), Progress(p) + "OK." NL);
  EXPECT_EQ(ReadFile(p), Clean);
}

// Another reader that does not allow the file to be replaced: the load works, the save
// fails, the file keeps its bytes and gets its attributes back, and no new file stays behind.
TEST(Save, FileInUseIsSaveFailure) {
  TTempFolder folder;
  TCleanRun run;
  fs::path p = folder.Path() / "busy.txt";
  WriteFile(p, Dirty);
  ASSERT_TRUE(::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ExpectFailureReport(run, run.Clean(p), p, SaveMessage(p), 0);
  ::CloseHandle(h);
  EXPECT_EQ(ReadFile(p), Dirty);
  EXPECT_EQ(Attributes(p) & RHS, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"busy.txt"});
  ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(NbReplace::FilesFound, 1);
  EXPECT_EQ(NbReplace::FilesChanged, 0);
}

TEST(Save, HardLinksKeptAndBothShowNewText) {
  TTempFolder folder;
  TCleanRun run;
  fs::path a = folder.Path() / "a.txt";
  fs::path b = folder.Path() / "b.txt";
  WriteFile(a, Dirty);
  ASSERT_TRUE(::CreateHardLinkW(b.c_str(), a.c_str(), nullptr));
  ASSERT_EQ(LinkCount(a), 2u);
  EXPECT_EQ(run.Clean(a), Progress(a) + "OK." NL);
  EXPECT_EQ(ReadFile(a), Clean);
  EXPECT_EQ(ReadFile(b), Clean);
  EXPECT_EQ(LinkCount(a), 2u);
  EXPECT_EQ(LinkCount(b), 2u);
  EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"a.txt", "b.txt"}));
}

#endif

}  // namespace

namespace {

// Another file takes the name between the load and the save: its content must stay as it is,
// and the text of the file that was read must not land in it.
TEST(Save, FileReplacedAfterLoadIsNotOverwritten) {
  TTempFolder folder;
  fs::path target = folder.Path() / "a.txt";
  fs::path other = folder.Path() / "other.txt";
  WriteFile(target, Dirty);
  WriteFile(other, "  fremd  \n");
  Rtl::TStringList list;
  list.LoadFromFile(PathText(target));
  NbReplace::CleanLines(list);
#ifdef _WIN32
  // The file stays open from the load to the save, and Windows lets nobody take its name then.
  std::error_code refused;
  fs::rename(other, target, refused);
  EXPECT_TRUE(refused);
  list.SaveToFile(PathText(target));
  EXPECT_EQ(ReadFile(target), Clean);
  fs::rename(other, target);
  EXPECT_EQ(ReadFile(target), "  fremd  \n");
#else
  fs::rename(other, target);
  EXPECT_THROW(list.SaveToFile(PathText(target)), FileIO::EFileChanged);
  EXPECT_EQ(ReadFile(target), "  fremd  \n");
  EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"a.txt"});
#endif

  // The same list saved over the file it was read from works.
  WriteFile(target, Dirty);
  list.LoadFromFile(PathText(target));
  NbReplace::CleanLines(list);
  list.SaveToFile(PathText(target));
  EXPECT_EQ(ReadFile(target), Clean);
}

}  // namespace
