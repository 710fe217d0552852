// Name matching and the attribute filter of the directory search, on a real temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "DirSearch.h"
#include "Paths.h"
#include "Platform.h"

namespace fs = std::filesystem;
using namespace Rtl;

namespace {

struct TMaskCase {
  const char16_t* Name;
  const char16_t* Mask;
  bool Matches;
};

const TMaskCase MaskCases[] = {
    {u"a.txt", u"*.txt", true},
    {u".txt", u"*.txt", true},            // the star also stands for nothing
    {u"a.txt.bak", u"*.txt", false},      // the mask is anchored at the end
    {u"a.TXT", u"*.txt", false},          // exact case
    {u"README", u"*.*", true},            // "*.*" is every name, dot or not
    {u"", u"*.*", true},
    {u"README", u"*", true},
    {u"README", u"*.", false},
    {u"x.txt", u"x.txt", true},           // no wildcard: that one name
    {u"x.txt", u"x.tx", false},
    {u"xx.txt", u"x.txt", false},
    {u"a", u"?", true},
    {u"", u"?", false},                   // '?' is exactly one unit
    {u"ab", u"?", false},
    {u"abcd", u"a??d", true},
    {u"abd", u"a??d", false},
    {u"a.b.c", u"*.c", true},
    {u"aXbYbZc", u"a*b*c", true},         // the second star has to take "bYbZ" back
    {u"abcabd", u"*abd", true},
    {u"abc", u"a*b*c*d", false},
    {u"abc", u"abc*", true},
    {u"*xb", u"*b", true},                // a star in the name is an ordinary unit
    {u"?x", u"?x", true},
    {u"a*b", u"a\\*b", false},            // no escape character
    {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", u"*a*a*a*a*a*a*a*a*a*b", false},
    {u"\u00E4rger.txt", u"?rger.*", true},  // one code unit, not one byte
};

std::string Ascii(TTextView t) {
  std::string s;
  for (char16_t c : t) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

TEST(DirSearch, MatchesMaskTable) {
  for (const auto& c : MaskCases) {
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches)
        << "name \"" << Ascii(c.Name) << "\" mask \"" << Ascii(c.Mask) << "\"";
  }
}

TText ToText(const fs::path& p) { return Platform::FromNative(p.native()); }

class DirSearchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    Root = fs::temp_directory_path() / ("rg-dirsearch-" + std::to_string(rd()));
    fs::create_directories(Root);
    Folder = Paths::IncludeTrailingPathDelimiter(ToText(Root));
  }
  void TearDown() override {
#ifdef _WIN32
    for (const auto& e : fs::directory_iterator(Root)) ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
  void File(const std::string& name) { std::ofstream(Root / name) << "x\r\n"; }
#ifdef _WIN32
  void SetAttr(const std::string& name, DWORD attr) {
    ASSERT_TRUE(::SetFileAttributesW((Root / name).c_str(), attr)) << name;
  }
#endif

  // Every delivered entry: name -> attribute bits.
  std::map<TText, uint32_t> List(TTextView mask, uint32_t attrMask) {
    std::map<TText, uint32_t> entries;
    TSearchRec rec;
    int r = FindFirst(Folder + TText(mask), attrMask, rec);
    if (r != 0) {
      EXPECT_EQ(rec.Handle, nullptr) << "a failed start leaves nothing open";
      return entries;
    }
    do {
      EXPECT_TRUE(entries.emplace(rec.Name, rec.Attr).second) << "entry delivered twice";
#ifndef _WIN32
      EXPECT_EQ(rec.Link, (rec.Attr & faSymLink) != 0);
#endif
    } while (FindNext(rec) == 0);
    EXPECT_NE(FindNext(rec), 0) << "the end stays the end";
    FindClose(rec);
    return entries;
  }

  static std::set<TText> Names(const std::map<TText, uint32_t>& m) {
    std::set<TText> s;
    for (const auto& [name, attr] : m) s.insert(name);
    return s;
  }

  fs::path Root;
  TText Folder;
};

// The file search (mask 39) passes over exactly the folders; hidden, system and read-only
// files come like any other file. The listing (mask 511) passes over nothing.
TEST_F(DirSearchFolder, FileSearchSkipsFoldersOnly) {
  File("plain.txt");
  File("other.doc");
  File("noext");
  fs::create_directory(Root / "Alt.txt");
#ifdef _WIN32
  File("hidden.txt");
  File("system.txt");
  File("both.txt");
  File("ro.txt");
  fs::create_directory(Root / "HiddenDir");
  SetAttr("hidden.txt", FILE_ATTRIBUTE_HIDDEN);
  SetAttr("system.txt", FILE_ATTRIBUTE_SYSTEM);
  SetAttr("both.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  SetAttr("ro.txt", FILE_ATTRIBUTE_READONLY);
  SetAttr("HiddenDir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  const std::set<TText> txtFiles = {u"plain.txt", u"hidden.txt", u"system.txt", u"both.txt", u"ro.txt"};
  const std::set<TText> plainFiles = {u"plain.txt", u"ro.txt", u"other.doc", u"noext"};
  const std::set<TText> folders = {u".", u"..", u"Alt.txt", u"HiddenDir"};
#else
  File(".hidden.txt");
  File("ro.txt");
  ASSERT_EQ(chmod((Root / "ro.txt").c_str(), 0444), 0);
  fs::create_directory(Root / ".HiddenDir");
  fs::create_symlink("plain.txt", Root / "link.txt");
  const std::set<TText> txtFiles = {u"plain.txt", u".hidden.txt", u"ro.txt", u"link.txt"};
  const std::set<TText> plainFiles = {u"plain.txt", u"ro.txt", u"link.txt", u"other.doc", u"noext"};
  const std::set<TText> folders = {u".", u"..", u"Alt.txt", u".HiddenDir"};
#endif

  auto files = List(u"*.txt", faFileMask);
  EXPECT_EQ(Names(files), txtFiles);
  for (const auto& [name, attr] : files) EXPECT_EQ(attr & faDirectory, 0u);

  auto everyFile = List(u"*.*", faFileMask);
  std::set<TText> expected = txtFiles;
  expected.insert({u"other.doc", u"noext"});
  EXPECT_EQ(Names(everyFile), expected);

  // Without hidden and system in the mask, entries that carry them stay out.
  EXPECT_EQ(Names(List(u"*", faReadOnly | faArchive)), plainFiles);

  auto all = List(u"*.*", faAnyFile);
  std::set<TText> dirs;
  for (const auto& [name, attr] : all) {
    if (attr & faDirectory) dirs.insert(name);
  }
  EXPECT_EQ(dirs, folders);
  EXPECT_EQ(all.size(), expected.size() + folders.size());
}

// The resolved path of a file is the resolved folder and the name; a folder's has no delimiter
// at its end, so that the folder and a name can be joined with one.
TEST_F(DirSearchFolder, RealPathOfFileAndFolder) {
  File("x.txt");
  TText folder, file, missing;
  ASSERT_TRUE(RealPath(Folder, folder));
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), Paths::PathDelim);
  ASSERT_TRUE(RealPath(Folder + u"x.txt", file));
  EXPECT_EQ(Ascii(file), Ascii(folder + Paths::PathDelim + u"x.txt"));
  EXPECT_FALSE(RealPath(Folder + u"missing.txt", missing));
}

// Whether a file search would deliver a name, asked for one name.
TEST_F(DirSearchFolder, SearchDeliversOneName) {
  File("a.txt");
  File("b.doc");
  fs::create_directory(Root / "c.txt");
#ifndef _WIN32
  fs::create_symlink("a.txt", Root / "link.txt");
  EXPECT_FALSE(SearchDelivers(Folder, u"*.txt", u"link.txt")) << "a link is not the file itself";
#endif
  EXPECT_TRUE(SearchDelivers(Folder, u"*.txt", u"a.txt"));
  EXPECT_TRUE(SearchDelivers(Folder, u"*.*", u"b.doc"));
  EXPECT_TRUE(SearchDelivers(Folder, u"a.txt", u"a.txt"));
  EXPECT_FALSE(SearchDelivers(Folder, u"*.txt", u"b.doc"));
  EXPECT_FALSE(SearchDelivers(Folder, u"*.txt", u"c.txt")) << "a folder";
  EXPECT_FALSE(SearchDelivers(Folder, u"*.txt", u"missing.txt"));
  EXPECT_FALSE(SearchDelivers(Folder + u"none" + Paths::PathDelim, u"*.*", u"a.txt"));
}

TEST_F(DirSearchFolder, StartFailsWithNothingToDeliver) {
  File("a.doc");
  EXPECT_TRUE(List(u"*.txt", faFileMask).empty());
  fs::create_directory(Root / "only.txt");
  EXPECT_TRUE(List(u"*.txt", faFileMask).empty()) << "a folder alone gives no file";

  TSearchRec rec;
  EXPECT_NE(FindFirst(Folder + u"missing" + Paths::PathDelim + u"*.*", faAnyFile, rec), 0);
  EXPECT_EQ(rec.Handle, nullptr);
  // A path far longer than any file system accepts.
  TText deep = Folder;
  for (int i = 0; i < 400; ++i) deep += TText(u"abcdefghij") + Paths::PathDelim;
  EXPECT_NE(FindFirst(deep + u"*.*", faAnyFile, rec), 0);
  EXPECT_EQ(rec.Handle, nullptr);
}

#ifndef _WIN32
// Anything that is neither a regular file nor a folder (links followed) carries faDevice and
// is never delivered by the file search: opening a FIFO would block the run.
TEST_F(DirSearchFolder, PosixSpecialEntriesAreDevices) {
  File("real.txt");
  ASSERT_EQ(mkfifo((Root / "fifo.txt").c_str(), 0600), 0);
  fs::create_symlink("nowhere", Root / "dangling.txt");
  fs::create_symlink("fifo.txt", Root / "tofifo.txt");
  fs::create_directory(Root / "dir");
  fs::create_symlink("dir", Root / "todir.txt");
  fs::create_symlink("real.txt", Root / "tofile.txt");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = (Root / "sock.txt").string();
  bool bound = sockPath.size() < sizeof(addr.sun_path);
  if (bound) {
    sockPath.copy(addr.sun_path, sockPath.size());
    bound = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  close(s);

  EXPECT_EQ(Names(List(u"*.txt", faFileMask)), (std::set<TText>{u"real.txt", u"tofile.txt"}));

  // A link carries what it leads to, and faSymLink besides.
  auto all = List(u"*.txt", faAnyFile);
  ASSERT_EQ(all.size(), bound ? 7u : 6u);
  EXPECT_EQ(all[u"real.txt"], faArchive);
  EXPECT_EQ(all[u"fifo.txt"], faDevice);
  EXPECT_EQ(all[u"dangling.txt"], faDevice | faSymLink);
  EXPECT_EQ(all[u"tofifo.txt"], faDevice | faSymLink);
  EXPECT_EQ(all[u"todir.txt"], faDirectory | faSymLink);
  EXPECT_EQ(all[u"tofile.txt"], faArchive | faSymLink);
  if (bound) {
    EXPECT_EQ(all[u"sock.txt"], faDevice);
  }
}

TEST_F(DirSearchFolder, PosixRealPathResolvesEveryLink) {
  fs::create_directories(Root / "real" / "sub");
  File("real/sub/x.txt");
  fs::create_directory_symlink("real/sub", Root / "tosub");
  fs::create_symlink("../tosub/x.txt", Root / "real" / "tox.txt");  // through a folder link
  fs::create_symlink("real/tox.txt", Root / "chain.txt");
  fs::create_symlink("nowhere", Root / "dangling.txt");
  TText realRoot;
  ASSERT_TRUE(RealPath(Folder, realRoot));
  EXPECT_NE(realRoot.back(), u'/');
  const TText target = realRoot + u"/real/sub/x.txt";
  for (const char16_t* p : {u"real/sub/x.txt", u"tosub/x.txt", u"real/tox.txt", u"chain.txt", u"tosub/../sub/x.txt"}) {
    TText real;
    ASSERT_TRUE(RealPath(Folder + p, real)) << Ascii(p);
    EXPECT_EQ(Ascii(real), Ascii(target)) << Ascii(p);
  }
  TText real;
  EXPECT_FALSE(RealPath(Folder + u"dangling.txt", real));
  EXPECT_FALSE(RealPath(Folder + u"missing", real));
}

TEST_F(DirSearchFolder, PosixFolderIdFollowsLinks) {
  fs::create_directory(Root / "a");
  fs::create_directory(Root / "b");
  fs::create_symlink("a", Root / "toa");
  TFolderId a, b, toa, missing;
  ASSERT_TRUE(GetFolderId(Folder + u"a/", a));
  ASSERT_TRUE(GetFolderId(Folder + u"b/", b));
  ASSERT_TRUE(GetFolderId(Folder + u"toa/", toa));
  EXPECT_FALSE(GetFolderId(Folder + u"none/", missing));
  EXPECT_FALSE(a < toa || toa < a) << "a link names the folder it leads to";
  EXPECT_TRUE(a < b || b < a);
}

#ifdef __linux__
TEST_F(DirSearchFolder, LinuxKernelFileSystemsAreTold) {
  EXPECT_TRUE(OnKernelFileSystem(u"/proc/"));
  EXPECT_TRUE(OnKernelFileSystem(u"/proc/self/"));
  if (fs::exists("/sys/kernel")) {
    EXPECT_TRUE(OnKernelFileSystem(u"/sys/kernel/"));
  }
  EXPECT_FALSE(OnKernelFileSystem(Folder));
  EXPECT_FALSE(OnKernelFileSystem(Folder + u"missing/"));
}
#endif
#else
TEST_F(DirSearchFolder, WindowsFolderIdTellsFoldersApart) {
  fs::create_directory(Root / "a");
  fs::create_directory(Root / "b");
  TFolderId a, a2, b, missing;
  ASSERT_TRUE(GetFolderId(Folder + u"a\\", a));
  ASSERT_TRUE(GetFolderId(Folder + u"b\\..\\a\\", a2));
  ASSERT_TRUE(GetFolderId(Folder + u"b\\", b));
  EXPECT_FALSE(GetFolderId(Folder + u"none\\", missing));
  EXPECT_FALSE(a < a2 || a2 < a);
  EXPECT_TRUE(a < b || b < a);
}
#endif

}  // namespace
