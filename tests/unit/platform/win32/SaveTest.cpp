// What a rewritten file keeps on Windows: attributes, hard links, files held open by others.
#ifdef _WIN32
#include "tests/unit/CleanTestSupport.h"
#include "platform/DirSearch.h"
#include "tests/unit/platform/SaveTexts.h"

#include <windows.h>

using namespace CleanTest;

namespace {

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

// A file the walk found is opened only where it really lies in the tree: a path that passes a
// folder link (a reparse point) to elsewhere is a load failure.
TEST(Save, OpenWithinTreeRefusesAFolderLinkOut) {
  TTempFolder folder;
  const fs::path tree = folder.Path() / "tree", outside = folder.Path() / "outside";
  fs::create_directories(tree / "sub");
  fs::create_directories(outside);
  WriteFile(tree / "sub" / "in.txt", Dirty);
  WriteFile(outside / "in.txt", Dirty);
  if (!::CreateSymbolicLinkW((tree / "away").c_str(), outside.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no folder links here: " << ::GetLastError();
  }
  TText within;
  ASSERT_TRUE(Rtl::RealPath(PathText(tree), within));
  within += u"\\";
  FileIO::TReadSource source;
  // Without the tree to keep to, the link is followed (where the system can follow it at all).
  try {
    source.Open(PathText(tree / "away" / "in.txt"));
  } catch (const Rtl::EFileError&) {
    GTEST_SKIP() << "a folder link made here cannot be followed";
  }
  EXPECT_TRUE(source.IsOpen());
  EXPECT_NO_THROW(source.Open(PathText(tree / "sub" / "in.txt"), within));
  EXPECT_TRUE(source.IsOpen());
  EXPECT_THROW(source.Open(PathText(tree / "away" / "in.txt"), within), Rtl::EFileError);
  EXPECT_FALSE(source.IsOpen());
}

// Another reader that does not allow the file to be replaced: the load works, the save
// fails, the file keeps its bytes and gets its attributes back, and no new file stays behind.
TEST(Save, FileInUseIsSaveFailure) {
  TTempFolder folder;
  TCleanRun run;
  fs::path p = folder.Path() / "busy.txt";
  WriteFile(p, Dirty);
  ASSERT_TRUE(::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  HANDLE h =
      ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

}  // namespace

#endif  // _WIN32
