// Name matching, the file search and the listing, and what an entry is, on a real temporary
// folder.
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
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/DirSearch.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#ifdef _WIN32
#include "platform/win32/FindEntry.h"
#endif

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
    {u".txt", u"*.txt", true},        // the star also stands for nothing
    {u"a.txt.bak", u"*.txt", false},  // the mask is anchored at the end
    {u"a.TXT", u"*.txt", false},      // exact case
    {u"README", u"*.*", true},        // "*.*" is every name, dot or not
    {u"", u"*.*", true},
    {u"README", u"*", true},
    {u"README", u"*.", false},
    {u"x.txt", u"x.txt", true},  // no wildcard: that one name
    {u"x.txt", u"x.tx", false},
    {u"xx.txt", u"x.txt", false},
    {u"a", u"?", true},
    {u"", u"?", false},  // '?' is exactly one unit
    {u"ab", u"?", false},
    {u"abcd", u"a??d", true},
    {u"abd", u"a??d", false},
    {u"a.b.c", u"*.c", true},
    {u"aXbYbZc", u"a*b*c", true},  // the second star has to take "bYbZ" back
    {u"abcabd", u"*abd", true},
    {u"abc", u"a*b*c*d", false},
    {u"abc", u"abc*", true},
    {u"*xb", u"*b", true},  // a star in the name is an ordinary unit
    {u"?x", u"?x", true},
    {u"a*b", u"a\\*b", false},  // no escape character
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

  struct TSeen {
    TEntryKind Kind;
    bool Link;
    bool operator==(const TSeen& o) const { return Kind == o.Kind && Link == o.Link; }
  };

  // Every delivered entry: name -> what it is.
  std::map<TText, TSeen> List(TTextView mask, TSearchFor what) {
    std::map<TText, TSeen> entries;
    TSearchRec rec;
    int r = FindFirst(Folder + TText(mask), what, rec);
    if (r != 0) {
      EXPECT_EQ(rec.Handle, nullptr) << "a failed start leaves nothing open";
      EXPECT_FALSE(FolderUnreadable(r)) << r;
      return entries;
    }
    do {
      EXPECT_TRUE(entries.emplace(rec.Name, TSeen{rec.Kind, rec.Link}).second) << "entry delivered twice";
      EXPECT_FALSE(rec.NotLocal);
    } while (FindNext(rec) == 0);
    EXPECT_NE(FindNext(rec), 0) << "the end stays the end";
    FindClose(rec);
    return entries;
  }

  static std::set<TText> Names(const std::map<TText, TSeen>& m) {
    std::set<TText> s;
    for (const auto& [name, attr] : m) s.insert(name);
    return s;
  }

  fs::path Root;
  TText Folder;
};

// The file search passes over exactly the folders; hidden, system and read-only files come like
// any other file. The listing passes over nothing.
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
  const std::set<TText> folders = {u".", u"..", u"Alt.txt", u"HiddenDir"};
#else
  File(".hidden.txt");
  File("ro.txt");
  ASSERT_EQ(chmod((Root / "ro.txt").c_str(), 0444), 0);
  fs::create_directory(Root / ".HiddenDir");
  fs::create_symlink("plain.txt", Root / "link.txt");
  const std::set<TText> txtFiles = {u"plain.txt", u".hidden.txt", u"ro.txt", u"link.txt"};
  const std::set<TText> folders = {u".", u"..", u"Alt.txt", u".HiddenDir"};
#endif

  auto files = List(u"*.txt", TSearchFor::Files);
  EXPECT_EQ(Names(files), txtFiles);
  for (const auto& [name, seen] : files) EXPECT_EQ(seen.Kind, TEntryKind::File);

  auto everyFile = List(u"*.*", TSearchFor::Files);
  std::set<TText> expected = txtFiles;
  expected.insert({u"other.doc", u"noext"});
  EXPECT_EQ(Names(everyFile), expected);

  auto all = List(u"*.*", TSearchFor::Entries);
  std::set<TText> dirs;
  for (const auto& [name, seen] : all) {
    if (seen.Kind == TEntryKind::Folder) dirs.insert(name);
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
  EXPECT_TRUE(List(u"*.txt", TSearchFor::Files).empty());
  fs::create_directory(Root / "only.txt");
  EXPECT_TRUE(List(u"*.txt", TSearchFor::Files).empty()) << "a folder alone gives no file";

  // A folder that is not there is not one that failed: nothing to tell the user.
  TSearchRec rec;
  const int missing = FindFirst(Folder + u"missing" + Paths::PathDelim + u"*.*", TSearchFor::Entries, rec);
  EXPECT_NE(missing, 0);
  EXPECT_FALSE(FolderUnreadable(missing)) << missing;
  EXPECT_EQ(rec.Handle, nullptr);
  const int file = FindFirst(Folder + u"a.doc" + Paths::PathDelim + u"*.*", TSearchFor::Entries, rec);
  EXPECT_NE(file, 0);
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

  EXPECT_EQ(Names(List(u"*.txt", TSearchFor::Files)), (std::set<TText>{u"real.txt", u"tofile.txt"}));

  // A link is what it leads to, and a link besides.
  auto all = List(u"*.txt", TSearchFor::Entries);
  ASSERT_EQ(all.size(), bound ? 7u : 6u);
  const std::map<TText, TSeen> want = {
      {u"real.txt", {TEntryKind::File, false}},     {u"fifo.txt", {TEntryKind::Other, false}},
      {u"dangling.txt", {TEntryKind::Other, true}}, {u"tofifo.txt", {TEntryKind::Other, true}},
      {u"todir.txt", {TEntryKind::Folder, true}},   {u"tofile.txt", {TEntryKind::File, true}},
      {u"sock.txt", {TEntryKind::Other, false}},
  };
  for (const auto& [name, seen] : all) {
    ASSERT_TRUE(want.count(name)) << Ascii(name);
    EXPECT_TRUE(seen == want.at(name)) << Ascii(name);
  }
}

// A folder of mode 000 cannot be listed, and that is told apart from an empty one. The search
// runs in a child that has given up root's rights, which would read the folder anyway.
TEST_F(DirSearchFolder, PosixUnreadableFolderIsTold) {
  fs::create_directory(Root / "zu");
  File("zu/x.txt");
  ASSERT_EQ(chmod((Root / "zu").c_str(), 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    TSearchRec rec;
    const int r = FindFirst(Folder + u"zu/*.*", TSearchFor::Files, rec);
    _exit(r == EACCES && FolderUnreadable(r) && rec.Handle == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod((Root / "zu").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Past PATH_MAX the folder is listed through descriptors, and its place is known.
TEST_F(DirSearchFolder, PosixFolderPastPathMaxIsListed) {
  TText deep = Folder;
  const std::string part(200, 'p');
  int dir = open(Root.c_str(), O_RDONLY | O_DIRECTORY);
  while (deep.size() <= 4096 + 200) {
    ASSERT_EQ(mkdirat(dir, part.c_str(), 0755), 0);
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
    deep += Platform::FromNative(part) + u"/";
  }
  ASSERT_GE(dir, 0);
  close(openat(dir, "tief.txt", O_WRONLY | O_CREAT, 0644));
  ASSERT_EQ(symlinkat("tief.txt", dir, "zu.txt"), 0);
  close(dir);

  TSearchRec rec;
  ASSERT_EQ(FindFirst(deep + u"*.txt", TSearchFor::Files, rec), 0);
  std::set<TText> names;
  do names.insert(rec.Name);
  while (FindNext(rec) == 0);
  EXPECT_EQ(names, (std::set<TText>{u"tief.txt", u"zu.txt"}));

  TText real;
  ASSERT_TRUE(RealPath(deep + u"zu.txt", real));
  TText realRoot;
  ASSERT_TRUE(RealPath(Folder, realRoot));
  EXPECT_EQ(real, realRoot + deep.substr(Folder.size() - 1) + u"tief.txt");
  ASSERT_TRUE(RealPath(deep, real));
  EXPECT_EQ(real + u"/", realRoot + deep.substr(Folder.size() - 1));
  TFolderId id;
  EXPECT_TRUE(GetFolderId(deep, id));
  EXPECT_TRUE(SearchDelivers(deep, u"*.txt", u"tief.txt"));
  EXPECT_FALSE(SearchDelivers(deep, u"*.txt", u"zu.txt"));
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
// Which reparse points lead elsewhere and which files are not on the disk, for the tags and
// attributes that cloud, deduplication and link drivers use; Wine shows none of these.
TEST(DirSearch, WindowsEntryClassificationTable) {
  constexpr uint32_t Dir = FILE_ATTRIBUTE_DIRECTORY, Reparse = FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr uint32_t Offline = FILE_ATTRIBUTE_OFFLINE, RecallOnOpen = 0x00040000, RecallOnAccess = 0x00400000;
  constexpr uint32_t Symlink = 0xA000000C, MountPoint = 0xA0000003, WslLink = 0xA000001D, Cloud = 0x9000001A,
                     Cloud3 = 0x9000301A, Dedup = 0x80000013, AppLink = 0x8000001B;
  struct {
    uint32_t Attributes, Tag;
    TEntryKind Kind;
    bool Link, NotLocal;
  } cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, 0, TEntryKind::File, false, false},
      {Dir, 0, TEntryKind::Folder, false, false},
      {Dir, Symlink, TEntryKind::Folder, false, false},              // the tag counts only with the attribute
      {Dir | Reparse, MountPoint, TEntryKind::Folder, true, false},  // junction or mount point
      {Dir | Reparse, Symlink, TEntryKind::Folder, true, false},
      {Dir | Reparse, 0, TEntryKind::Folder, true, false},  // no tag delivered
      {Reparse, 0, TEntryKind::File, true, false},
      {Reparse, Symlink, TEntryKind::File, true, false},
      {Reparse, WslLink, TEntryKind::File, true, false},
      {Dir | Reparse, Cloud, TEntryKind::Folder, false, false},  // a cloud folder is walked
      {Dir | Reparse | RecallOnOpen, Cloud3, TEntryKind::Folder, false, false},
      {Reparse, Cloud, TEntryKind::File, false, false},  // a cloud file that is on the disk
      {Reparse | RecallOnAccess, Cloud, TEntryKind::File, false, true},
      {Reparse | RecallOnOpen, Cloud3, TEntryKind::File, false, true},
      {Offline, 0, TEntryKind::File, false, true},
      {Reparse, Dedup, TEntryKind::File, false, false},
      {Reparse, AppLink, TEntryKind::File, false, false},
      {Reparse | Offline, Symlink, TEntryKind::File, true, false},  // the link is looked at, not its target
  };
  for (const auto& c : cases) {
    const TEntryTraits t = ClassifyFindData(c.Attributes, c.Tag);
    EXPECT_EQ(t.Kind, c.Kind) << std::hex << c.Attributes << " " << c.Tag;
    EXPECT_EQ(t.Link, c.Link) << std::hex << c.Attributes << " " << c.Tag;
    EXPECT_EQ(t.NotLocal, c.NotLocal) << std::hex << c.Attributes << " " << c.Tag;
  }
}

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
