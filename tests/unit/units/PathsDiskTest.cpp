#include <gtest/gtest.h>

#include <fstream>

#include "base/Utf8.h"
#include "platform/Paths.h"
#include "tests/unit/CmdlineSupport.h"
#include "units/NbDisk.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "tests/unit/DeepFolders.h"
#endif

using namespace Paths;

namespace {
std::string U8(TTextView t) { return Rtl::TextToUtf8(t); }

}  // namespace

#ifdef _WIN32

TEST(Paths, DrivePartsOfWindowsPaths) {
  struct {
    TText Path, Drive, Folder, Name;
  } cases[] = {
      {u"C:\\Daten\\a.txt", u"C:", u"C:\\Daten\\", u"a.txt"},
      {u"c:a.txt", u"c:", u"c:", u"a.txt"},
      {u"C:", u"C:", u"C:", u""},
      {u"\\\\server\\share\\Daten\\a.txt", u"\\\\server\\share", u"\\\\server\\share\\Daten\\", u"a.txt"},
      {u"\\\\server\\share\\", u"\\\\server\\share", u"\\\\server\\share\\", u""},
      {u"\\\\server\\share", u"\\\\server\\share", u"\\\\server\\", u"share"},
      {u"\\\\server\\", u"\\\\server", u"\\\\server\\", u""},
      {u"\\Daten\\a.txt", u"", u"\\Daten\\", u"a.txt"},
      {u"a.txt", u"", u"", u"a.txt"},
      {u"a/b.txt", u"", u"", u"a/b.txt"},
      {u"", u"", u"", u""},
      // Typed long forms: the drive is the volume or the share behind the prefix.
      {u"\\\\?\\C:\\Daten\\a.txt", u"\\\\?\\C:", u"\\\\?\\C:\\Daten\\", u"a.txt"},
      {u"\\\\?\\UNC\\server\\share\\Daten\\*.log", u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share\\Daten\\",
       u"*.log"},
      {u"\\\\?\\unc\\server\\share\\", u"\\\\?\\unc\\server\\share", u"\\\\?\\unc\\server\\share\\", u""},
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\", u"share"},
      {u"\\\\?\\UNC\\server", u"\\\\?\\UNC\\server", u"\\\\?\\UNC\\", u"server"},
      {u"\\\\.\\UNC\\server\\share\\a.txt", u"\\\\.\\UNC\\server\\share", u"\\\\.\\UNC\\server\\share\\", u"a.txt"},
      {u"\\\\?\\Volume{1b3b}\\a.txt", u"\\\\?\\Volume{1b3b}", u"\\\\?\\Volume{1b3b}\\", u"a.txt"},
      // A share named UNC is only a share.
      {u"\\\\UNC\\share\\a.txt", u"\\\\UNC\\share", u"\\\\UNC\\share\\", u"a.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U8(ExtractFileDrive(c.Path)), U8(c.Drive)) << U8(c.Path);
    EXPECT_EQ(U8(ExtractFilePath(c.Path)), U8(c.Folder)) << U8(c.Path);
    EXPECT_EQ(U8(ExtractFileName(c.Path)), U8(c.Name)) << U8(c.Path);
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter(u""), u"\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:"), u"C:\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:\\"), u"C:\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"\\\\server\\share"), u"\\\\server\\share\\");
}

// A path the user typed is made full as the system makes it, unless it asks, by the \\?\ prefix,
// to be taken as it stands.
TEST(Paths, WindowsFullPathOfTypedForms) {
  struct {
    TText Path, Full;
  } cases[] = {
      {u"C:\\Daten\\..\\a.txt", u"C:\\a.txt"},
      {u"C:\\Daten\\*.txt", u"C:\\Daten\\*.txt"},
      {u"\\\\server\\share\\x\\..\\*.log", u"\\\\server\\share\\*.log"},
      {u"\\\\?\\C:\\Daten\\x.txt.", u"\\\\?\\C:\\Daten\\x.txt."},
      {u"\\\\?\\C:\\Daten\\..\\aux", u"\\\\?\\C:\\Daten\\..\\aux"},
      {u"\\\\?\\UNC\\server\\share\\y.txt ", u"\\\\?\\UNC\\server\\share\\y.txt "},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(ExpandFileName(c.Path)), U8(c.Full)) << U8(c.Path);
}

// The folder test takes a folder as it is spelled (a trailing dot is part of its name) and one
// past MAX_PATH; a mask is never a folder.
TEST(Paths, WindowsFolderTestOfLiteralAndLongFolders) {
  TCurrentFolder cwd;
  std::wstring here = fs::current_path().wstring();
  std::wstring deep = L"\\\\?\\" + here;
  for (int i = 0; i < 5; ++i) {
    deep += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
  }
  ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + here + L"\\sub.").c_str(), nullptr));
  std::ofstream("a.txt") << "x";
  const TText h = FromPath(fs::current_path());
  const TText longFolder = FromPath(fs::path(deep.substr(4)));
  struct {
    TText Path;
    bool Folder;
  } cases[] = {
      {h + u"\\sub.", true},
      {h + u"\\sub.\\", true},
      {u"\\\\?\\" + h + u"\\sub.", true},
      {h + u"\\a.txt", false},
      {h + u"\\a.txt.", false},
      {longFolder, true},
      {longFolder + u"\\", true},
      {u"\\\\?\\" + longFolder, true},
      {longFolder + u"\\fehlt\\", false},
      {longFolder + u"\\*.txt", false},
      {h + u"\\*.txt", false},
      {u"\\\\?\\" + h + u"\\*.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryExists(c.Path), c.Folder) << U8(c.Path);
}

#else

TEST(Paths, PosixPathParts) {
  struct {
    TText Path, Folder, Name;
  } cases[] = {
      {u"/home/a/x.txt", u"/home/a/", u"x.txt"},
      {u"/home/a/", u"/home/a/", u""},
      {u"/", u"/", u""},
      {u"x.txt", u"", u"x.txt"},
      // The backslash and the colon are file-name characters.
      {u"/d/C:\\a.txt", u"/d/", u"C:\\a.txt"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileDrive(c.Path), u"") << U8(c.Path);
    EXPECT_EQ(U8(ExtractFilePath(c.Path)), U8(c.Folder)) << U8(c.Path);
    EXPECT_EQ(U8(ExtractFileName(c.Path)), U8(c.Name)) << U8(c.Path);
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter(u""), u"/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/a"), u"/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/a/"), u"/a/");
}

TEST(Paths, PosixFullPathByText) {
  TCurrentFolder cwd;
  const TText d = FromPath(fs::current_path());
  const TText p = FromPath(fs::current_path().parent_path());
  struct {
    TText Path, Full;
  } cases[] = {
      {u"*.txt", d + u"/*.txt"},
      {u".", d},
      {u"./", d + u"/"},
      {u"..", p},
      {u"../", p + u"/"},
      {u"../Daten/./x/../a?.txt", d + u"/a?.txt"},
      {u"sub/", d + u"/sub/"},
      {u"/a//b/./c/", u"/a/b/c/"},
      {u"/..", u"/"},
      {u"/a/../..", u"/"},
      {u"//", u"/"},
      {u"/x/...", u"/x/..."},
      {u"a\\b", d + u"/a\\b"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(ExpandFileName(c.Path)), U8(c.Full)) << U8(c.Path);
}

// ".." behind a link to a folder leads where the kernel goes: to the parent of the link's target.
// Everywhere else the names stay as typed, links included.
TEST(Paths, PosixDotDotBehindLinkAsTheKernelSees) {
  TCurrentFolder cwd;
  const TText d = FromPath(fs::current_path());
  fs::create_directories("real/sub/inner");
  std::ofstream("real/x.txt") << "real";
  std::ofstream("x.txt") << "top";
  fs::create_directory_symlink("real/sub", "link");
  fs::create_directory_symlink("link", "chain");                          // a link to a link
  fs::create_directory_symlink(fs::current_path() / "real", "absolute");  // an absolute target
  struct {
    TText Path, Full;
  } cases[] = {
      {u"link/../x.txt", d + u"/real/x.txt"},
      {u"./link/./../x.txt", d + u"/real/x.txt"},
      {u"link/../../x.txt", d + u"/x.txt"},
      {u"chain/../x.txt", d + u"/real/x.txt"},
      {u"absolute/sub/../x.txt", d + u"/absolute/x.txt"},  // sub is no link
      {u"absolute/../x.txt", d + u"/x.txt"},
      {u"link/inner/../*.txt", d + u"/link/*.txt"},
      {u"link/", d + u"/link/"},
      {u"link/../", d + u"/real/"},
      {u"missing/../x.txt", d + u"/x.txt"},  // nothing to resolve: by text
      {d + u"/link/../x.txt", d + u"/real/x.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(ExpandFileName(c.Path)), U8(c.Full)) << U8(c.Path);
}

TEST(Paths, PosixFolderTestFollowsLinks) {
  TCurrentFolder cwd;
  fs::create_directory("Unter");
  std::ofstream("a.txt") << "x";
  fs::create_directory_symlink("Unter", "ZuUnter");
  fs::create_symlink("a.txt", "ZuDatei");
  fs::create_symlink("Fehlt", "Kaputt");
  struct {
    TText Path;
    bool Folder;
  } cases[] = {
      {u"Unter", true},   {u"Unter/", true},   {u"ZuUnter", true}, {u"ZuUnter/", true}, {u"a.txt", false},
      {u"a.txt/", false}, {u"ZuDatei", false}, {u"Kaputt", false}, {u"Fehlt", false},   {u"Fehlt/x/", false},
      {u"Unte?", false},  {u"*", false},       {u"", false},       {u".", true},        {u"/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryExists(c.Path), c.Folder) << U8(c.Path);

  // A folder literally named with a wildcard character is still not taken for one.
  fs::create_directory("Da*");
  EXPECT_FALSE(DirectoryExists(u"Da*"));
}

// Past PATH_MAX the folder test and ".." behind a link answer as they do for a short path.
TEST(Paths, PosixPathsPastPathMax) {
  TCurrentFolder cwd;
  const std::string d = fs::current_path().string();
  const std::string rel = DeepFolders::MakeChain(d);
  const std::string deep = d + "/" + rel;
  ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));
  const int dir = DeepFolders::OpenChain(d, rel);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(mkdirat(dir, "real", 0755), 0);
  ASSERT_EQ(mkdirat(dir, "real/sub", 0755), 0);
  ASSERT_EQ(mkdirat(dir, "real/sub/inner", 0755), 0);
  ASSERT_EQ(symlinkat("real/sub", dir, "zu"), 0);
  ASSERT_EQ(symlinkat("a.txt", dir, "ZuDatei"), 0);
  ASSERT_EQ(symlinkat("fehlt", dir, "Kaputt"), 0);
  close(dir);
  ASSERT_TRUE(DeepFolders::WriteIn(d, rel, "a.txt", "x"));
  const TText t = Platform::FromNative(deep);
  struct {
    TText Path;
    bool Folder;
  } folders[] = {
      {t, true},
      {t + u"/", true},
      {t + u"/real/sub", true},
      {t + u"/zu", true},
      {t + u"/zu/", true},
      {t + u"/zu/..", true},
      {Platform::FromNative(rel), true},
      {t + u"/a.txt", false},
      {t + u"/a.txt/", false},
      {t + u"/ZuDatei", false},
      {t + u"/Kaputt", false},
      {t + u"/fehlt", false},
      {t + u"/fehlt/x/", false},
      {t + u"/re*", false},
      {t + u"/" + TText(NAME_MAX + 1, u'x'), false},
  };
  // A failure names the path by its length and its end.
  auto tail = [](const TText& path) {
    return std::to_string(path.size()) + " ..." + U8(path.substr(path.size() - 20));
  };
  for (const auto& c : folders) EXPECT_EQ(DirectoryExists(c.Path), c.Folder) << tail(c.Path);

  struct {
    TText Path, Full;
  } full[] = {
      {t + u"/zu/../x.txt", t + u"/real/x.txt"},     {Platform::FromNative(rel) + u"/zu/../x.txt", t + u"/real/x.txt"},
      {t + u"/zu/inner/../*.txt", t + u"/zu/*.txt"},  // inner is no link
      {t + u"/fehlt/../x.txt", t + u"/x.txt"},       {t + u"/./real//sub/", t + u"/real/sub/"},
  };
  for (const auto& c : full) EXPECT_EQ(U8(ExpandFileName(c.Path)), U8(c.Full)) << tail(c.Path);
}

#endif

// The probe sets SEM_FAILCRITICALERRORS for its own duration and puts the earlier mode back.
TEST(Disk, ProbeSetsAndRestoresTheErrorMode) {
  TCurrentFolder cwd;
  TConsoleFixture console;
  console.Fake.ErrorMode = 0x8002;
  struct {
    TText Path;
    bool Ready;
  } cases[] = {
#ifdef _WIN32
      {u"Q:\\a.txt", false},
      {u"q:\\Daten\\*.txt", false},
      {u"\\\\server\\share\\*.log", false},
      {u"\\\\?\\UNC\\server\\share\\*.log", false},
      {u"\\\\?\\" + FromPath(fs::current_path() / "Fehlt" / "*.txt"), true},
#endif
      {u"*.txt", true},
      // Only the root counts: a missing folder on a ready drive is ready.
      {FromPath(fs::current_path() / "Fehlt" / "Nirgends" / "*.txt"), true},
      {FromPath(fs::current_path()), true},
  };
  for (const auto& c : cases) {
    console.Fake.ErrorModes.clear();
    const int64_t size = NbDisk::DriveSize(c.Path);
    EXPECT_EQ(size >= 0, c.Ready) << U8(c.Path) << " " << size;
    EXPECT_EQ(NbDisk::DriveReady(c.Path), c.Ready) << U8(c.Path);
    EXPECT_EQ(console.Fake.ErrorModes, (std::vector<uint32_t>{1, 0x8002, 1, 0x8002})) << U8(c.Path);
    EXPECT_EQ(console.Fake.ErrorMode, 0x8002u);
    if (!c.Ready) {
      EXPECT_EQ(size, -1);
    }
  }
}

#ifdef _WIN32
// With the real system: a letter that maps to nothing fails at once, without a dialog, and the
// process keeps its own error mode.
TEST(Disk, RealProbeOfMissingDriveKeepsProcessErrorMode) {
  const UINT before = ::SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  EXPECT_FALSE(NbDisk::DriveReady(u"Q:\\a.txt"));
  EXPECT_EQ(::GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX));
  EXPECT_TRUE(NbDisk::DriveReady(u"C:\\Fehlt\\*.txt"));
  EXPECT_EQ(::GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX));
  ::SetErrorMode(before);
}
#endif
