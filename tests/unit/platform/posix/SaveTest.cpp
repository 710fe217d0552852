// What a rewritten file keeps on POSIX: links, hard links, permission bits and owner; what an
// open within a tree refuses.
#ifndef _WIN32
#include "tests/unit/CleanTestSupport.h"
#include "platform/DirSearch.h"
#include "base/Utf8.h"
#include "platform/WorkFiles.h"
#include "tests/unit/platform/SaveTexts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>

using namespace CleanTest;

namespace {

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

// Leases exist on Linux where the system has them on; the file's owner (or root) gets one.
bool LeasesOn() {
#ifdef __linux__
  std::ifstream f("/proc/sys/fs/leases-enable");
  int on = 0;
  return (f >> on) && on == 1;
#else
  return false;
#endif
}

TEST(Save, FileOpenForWritingIsLoadFailure) {
  if (!LeasesOn()) GTEST_SKIP() << "no leases here";
  TTempFolder folder;
  TCleanRun run;
  fs::path p = folder.Path() / "log.txt";
  WriteFile(p, Dirty);
  int writer = ::open(p.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  ExpectFailureReport(run, run.Clean(p), p, LoadMessage(p), 0);
  ::close(writer);
  EXPECT_EQ(ReadFile(p), Dirty);
  EXPECT_EQ(run.Clean(p), Progress(p) + "OK." NL);
  EXPECT_EQ(ReadFile(p), Clean);
}

// Whatever another process does to the file between the load and the save, the save replaces
// nothing and says so by EFileChanged, after which CleanFile starts over. (Writes are the lease's
// part, below: an open for writing here would wait for this very process to give the lease up.)
TEST(Save, ChangeAfterLoadReplacesNothing) {
  struct TCase {
    const char* Name;
    std::function<void(const fs::path&)> Change;
    std::string After;
  };
  const std::vector<TCase> cases = {
      {"mode changed", [](const fs::path& p) { ::chmod(p.c_str(), 0600); }, Dirty},
      {"link added", [](const fs::path& p) { fs::create_hard_link(p, p.string() + ".2"); }, Dirty},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    fs::path p = folder.Path() / "f.txt";
    WriteFile(p, Dirty);
    ::chmod(p.c_str(), 0644);
    FileIO::TReadSource source;
    source.Open(PathText(p));
    const TCleanedText text(source);
    c.Change(p);
    EXPECT_THROW(text.SaveTo(p, source), FileIO::EFileChanged);
    EXPECT_EQ(ReadFile(p), c.After);
    std::set<std::string> names = Names(folder.Path());
    names.erase("f.txt.2");
    EXPECT_EQ(names, std::set<std::string>{"f.txt"});
  }
}

// A writer that only tries to open the file breaks the lease, though it writes nothing (it is
// turned away here, being non-blocking): its write would come right after, so nothing is saved.
TEST(Save, BrokenLeaseReplacesNothing) {
  if (!LeasesOn()) GTEST_SKIP() << "no leases here";
  TTempFolder folder;
  fs::path p = folder.Path() / "f.txt";
  WriteFile(p, Dirty);
  FileIO::TReadSource source;
  source.Open(PathText(p));
  const TCleanedText text(source);
  errno = 0;
  int writer = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_LT(writer, 0);
  ASSERT_EQ(errno, EWOULDBLOCK);
  EXPECT_THROW(text.SaveTo(p, source), FileIO::EFileChanged);
  EXPECT_EQ(ReadFile(p), Dirty);
  EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"f.txt"});
}

// A hard-linked file is rewritten in place under a write lease. Someone who opens it meanwhile
// breaks the lease: a reader only waits and then reads the new text, so the save goes on; a
// writer would append behind the text that the end of the rewrite cuts, so the old text stays
// and the save starts over.
TEST(Save, InPlaceRewriteGoesOnForAReaderAndStartsOverForAWriter) {
  if (!LeasesOn()) GTEST_SKIP() << "no leases here";
  struct TCase {
    const char* Name;
    int Flags;
    bool Saved;
  };
  const TCase cases[] = {{"reader", O_RDONLY, true}, {"writer", O_WRONLY | O_APPEND, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    const fs::path p = folder.Path() / "f.txt", link = folder.Path() / "link.txt";
    WriteFile(p, Dirty);
    fs::create_hard_link(p, link);
    FileIO::TReadSource source;
    source.Open(PathText(p));
    auto save = [&] {
      FileIO::TSave save;
      save.Begin(PathText(p), source);
      // Turned away at once, being non-blocking; the lease is being broken all the same.
      errno = 0;
      const int other = ::open(p.c_str(), c.Flags | O_NONBLOCK);
      EXPECT_LT(other, 0);
      EXPECT_EQ(errno, EWOULDBLOCK);
      if (other >= 0) ::close(other);
      save.Write(Clean.data(), Clean.size());
      save.Commit();
    };
    if (c.Saved) {
      EXPECT_NO_THROW(save());
    } else {
      EXPECT_THROW(save(), FileIO::EFileChanged);
    }
    source.Close();
    EXPECT_EQ(ReadFile(p), c.Saved ? Clean : Dirty);
    EXPECT_EQ(ReadFile(link), ReadFile(p));
    EXPECT_EQ(Stat(p).st_nlink, 2u);
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"f.txt", "link.txt"}));
  }
}

// A file the walk found is opened only while it really lies in the tree: a folder or the file
// itself swapped for a link to elsewhere after the scan is a load failure, and the replace goes
// to the folder the file was opened in, whatever its name leads to by then.
TEST(Save, OpenWithinTreeRefusesWhatLeadsOut) {
  TTempFolder folder;
  const fs::path tree = folder.Path() / "tree", outside = folder.Path() / "outside";
  fs::create_directories(tree / "sub");
  fs::create_directories(outside);
  WriteFile(tree / "sub" / "in.txt", Dirty);
  WriteFile(outside / "in.txt", Dirty);
  WriteFile(outside / "out.txt", Dirty);
  fs::create_directory_symlink("../outside", tree / "away");
  fs::create_symlink("../../outside/out.txt", tree / "sub" / "out-link.txt");
  fs::create_symlink("in.txt", tree / "sub" / "in-link.txt");
  const TText within = PathText(fs::canonical(tree)) + u"/";
  struct TCase {
    const char* Name;
    fs::path Path;
    bool Opens;
  };
  const std::vector<TCase> cases = {
      {"file in the tree", tree / "sub" / "in.txt", true},
      {"file link into the tree", tree / "sub" / "in-link.txt", true},
      {"through a folder link", tree / "away" / "in.txt", false},
      {"file link out of the tree", tree / "sub" / "out-link.txt", false},
      {"up and out by name", tree / "sub" / ".." / ".." / "outside" / "in.txt", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FileIO::TReadSource source;
    if (c.Opens) {
      EXPECT_NO_THROW(source.Open(PathText(c.Path), within));
      EXPECT_TRUE(source.IsOpen());
    } else {
      EXPECT_THROW(source.Open(PathText(c.Path), within), Rtl::EFileError);
      EXPECT_FALSE(source.IsOpen());
    }
  }

  // The folder swapped for a link to outside between the open and the save.
  FileIO::TReadSource source;
  const fs::path found = tree / "sub" / "in.txt";
  source.Open(PathText(found), within);
  const TCleanedText text(source);
  fs::rename(tree / "sub", tree / "moved");
  fs::create_directory_symlink("../outside", tree / "sub");
  text.SaveTo(found, source);
  source.Close();
  EXPECT_EQ(ReadFile(tree / "moved" / "in.txt"), Clean);
  EXPECT_EQ(ReadFile(outside / "in.txt"), Dirty);
  EXPECT_EQ(ReadFile(outside / "out.txt"), Dirty);
  EXPECT_EQ(Names(outside), (std::set<std::string>{"in.txt", "out.txt"}));
}

// A folder chain deeper than PATH_MAX below dir, made and removed through descriptors as no
// path of that length can be.
class TDeepChain {
 public:
  TDeepChain(const fs::path& top, int levels) : FTop(top), FLevels(levels) {
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels; ++i) {
      EXPECT_EQ(::mkdirat(dir, Name().c_str(), 0755), 0);
      int next = ::openat(dir, Name().c_str(), O_RDONLY | O_DIRECTORY);
      ::close(dir);
      dir = next;
    }
    FDeepest = dir;
  }
  ~TDeepChain() {
    ::close(FDeepest);
    for (int depth = FLevels; depth > 0; --depth) {
      int dir = ::open(FTop.c_str(), O_RDONLY | O_DIRECTORY);
      for (int i = 0; i + 1 < depth; ++i) {
        int next = ::openat(dir, Name().c_str(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        dir = next;
      }
      int last = ::openat(dir, Name().c_str(), O_RDONLY | O_DIRECTORY);
      for (const std::string& n : Entries(last)) ::unlinkat(last, n.c_str(), 0);
      ::close(last);
      ::unlinkat(dir, Name().c_str(), AT_REMOVEDIR);
      ::close(dir);
    }
  }
  std::string Path() const {
    std::string p = FTop.string();
    for (int i = 0; i < FLevels; ++i) p += "/" + Name();
    return p;
  }
  int Deepest() const { return FDeepest; }
  void Write(const std::string& name, const std::string& bytes) const {
    int fd = ::openat(FDeepest, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  std::string Read(const std::string& name) const {
    int fd = ::openat(FDeepest, name.c_str(), O_RDONLY);
    std::string bytes;
    char buf[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    return bytes;
  }
  static std::set<std::string> Entries(int dir) {
    std::set<std::string> names;
    DIR* d = ::fdopendir(::dup(dir));
    while (dirent* e = d ? ::readdir(d) : nullptr) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    }
    if (d) ::closedir(d);
    return names;
  }

 private:
  static std::string Name() { return std::string(200, 'd'); }
  fs::path FTop;
  int FLevels, FDeepest = -1;
};

// A file in a folder deeper than PATH_MAX is opened in the tree and replaced there like any
// other; a link on the way that leads out of the tree is refused there too.
TEST(Save, FileDeeperThanPathMaxOpenedWithinTree) {
  TTempFolder folder;
  const fs::path tree = folder.Path() / "tree", outside = folder.Path() / "outside";
  fs::create_directories(tree);
  fs::create_directories(outside);
  WriteFile(outside / "f.txt", Dirty);
  const TText within = PathText(fs::canonical(tree)) + u"/";
  {
    TDeepChain chain(fs::canonical(tree), 25);
    ASSERT_GT(chain.Path().size(), size_t(PATH_MAX));
    chain.Write("f.txt", Dirty);
    ASSERT_EQ(::symlinkat(fs::canonical(outside).c_str(), chain.Deepest(), "away"), 0);
    const std::string deep = chain.Path() + "/f.txt", away = chain.Path() + "/away/f.txt";

    FileIO::TReadSource source;
    source.Open(Rtl::Utf8ToText(deep), within);
    TCleanedText(source).SaveTo(deep, source);
    source.Close();
    EXPECT_EQ(chain.Read("f.txt"), Clean);
    EXPECT_EQ(TDeepChain::Entries(chain.Deepest()), (std::set<std::string>{"away", "f.txt"}));

    EXPECT_THROW(source.Open(Rtl::Utf8ToText(away), within), Rtl::EFileError);
    EXPECT_FALSE(source.IsOpen());
  }
  EXPECT_EQ(ReadFile(outside / "f.txt"), Dirty);
}

// The walk opens a folder's files one after the other in the folder opened for the first one.
// If that folder's name leads elsewhere by the next file, the next file is still opened in the
// folder that was checked, or, where that folder no longer holds it, in a newly checked one:
// never outside the tree.
TEST(Save, OpenWithinTreeKeepsTheCheckedFolderFromFileToFile) {
  TTempFolder folder;
  const fs::path tree = folder.Path() / "tree", outside = folder.Path() / "outside";
  fs::create_directories(tree / "sub");
  fs::create_directories(outside);
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
    WriteFile(tree / "sub" / n, Dirty);
    WriteFile(outside / n, Dirty);
  }
  const TText within = PathText(fs::canonical(tree)) + u"/";
  auto cleanWithin = [&within](const fs::path& p) {
    FileIO::TReadSource source;
    source.Open(PathText(p), within);
    TCleanedText(source).SaveTo(p, source);
  };

  cleanWithin(tree / "sub" / "a.txt");
  // Moved away within the tree and its name made a link to outside.
  fs::rename(tree / "sub", tree / "moved");
  fs::create_directory_symlink("../outside", tree / "sub");
  cleanWithin(tree / "sub" / "b.txt");
  EXPECT_EQ(ReadFile(tree / "moved" / "b.txt"), Clean);
  EXPECT_EQ(ReadFile(outside / "b.txt"), Dirty);

  // Now the folder is gone: its name, a link to outside, is checked anew and refused.
  fs::remove_all(tree / "moved");
  FileIO::TReadSource source;
  EXPECT_THROW(source.Open(PathText(tree / "sub" / "c.txt"), within), Rtl::EFileError);
  EXPECT_EQ(ReadFile(outside / "c.txt"), Dirty);

  // A folder made anew under the name is checked and used.
  fs::remove(tree / "sub");
  fs::create_directory(tree / "sub");
  WriteFile(tree / "sub" / "c.txt", Dirty);
  cleanWithin(tree / "sub" / "c.txt");
  EXPECT_EQ(ReadFile(tree / "sub" / "c.txt"), Clean);
  EXPECT_EQ(Names(outside), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(ReadFile(outside / n), Dirty);
}

// The folder kept from the last file is asked its place again before the next file: moved out of
// the tree meanwhile (also with a link to it left under its name), the next file is a load
// failure like any file whose folder left the tree, and nothing in the moved folder changes.
TEST(Save, OpenWithinTreeTakesNoKeptFolderMovedOutOfTheTree) {
  struct TCase {
    const char* Name;
    bool LinkLeft;
  };
  for (const TCase& c : {TCase{"moved out", false}, TCase{"moved out, a link to it left", true}}) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    const fs::path tree = folder.Path() / "tree", outside = folder.Path() / "outside";
    fs::create_directories(tree / "sub");
    fs::create_directories(outside);
    for (const char* n : {"a.txt", "b.txt"}) WriteFile(tree / "sub" / n, Dirty);
    const TText within = PathText(fs::canonical(tree)) + u"/";
    TCleanRun run;
    EXPECT_EQ(run.Clean(tree / "sub" / "a.txt", within), Progress(tree / "sub" / "a.txt") + "OK." NL);
    fs::rename(tree / "sub", outside / "moved");
    if (c.LinkLeft) fs::create_directory_symlink("../outside/moved", tree / "sub");
    const fs::path next = tree / "sub" / "b.txt";
    const int beeps = run.Fake.Beeps;
    ExpectFailureReport(run, run.Clean(next, within), next, LoadMessage(next), beeps);
    EXPECT_EQ(ReadFile(outside / "moved" / "a.txt"), Clean);
    EXPECT_EQ(ReadFile(outside / "moved" / "b.txt"), Dirty);
    EXPECT_EQ(Names(outside / "moved"), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(NbReplace::FilesChanged, 1);
  }
}

// The work file's name as a save makes it, seen from the folder while the new text is written.
std::string WorkFileNameOfSave(const fs::path& p) {
  WriteFile(p, Dirty);
  FileIO::TReadSource source;
  source.Open(PathText(p));
  std::string seen;
  FileIO::TSave save;
  save.Begin(PathText(p), source);
  for (const std::string& n : Names(p.parent_path())) {
    if (n != p.filename().string()) seen = n;
  }
  save.Write(Clean.data(), Clean.size());
  save.Commit();
  return seen;
}

// splitmix64 and its inverse, as a generator seeded once would step them.
constexpr uint64_t Gamma = 0x9E3779B97F4A7C15ull, M1 = 0xBF58476D1CE4E5B9ull, M2 = 0x94D049BB133111EBull;
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * M1;
  z = (z ^ (z >> 27)) * M2;
  return z ^ (z >> 31);
}
uint64_t Inverse(uint64_t a) {
  uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
uint64_t UnShift(uint64_t y, int s) {
  uint64_t x = y;
  for (int k = s; k < 64; k += s) x ^= y >> k;
  return x;
}
uint64_t Unmix(uint64_t z) {
  z = UnShift(z, 31) * Inverse(M2);
  z = UnShift(z, 27) * Inverse(M1);
  return UnShift(z, 30);
}

// Someone who can read the folder sees the names while they exist. The next name must not follow
// from the ones before: whoever could tell it could make that name first, for every attempt.
TEST(Save, WorkFileNamesCannotBeForetoldFromEarlierOnes) {
  TTempFolder folder;
  const fs::path p = folder.Path() / "f.txt";
  static constexpr char Digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  auto tag = [](const std::string& name) {
    std::vector<int> r;
    for (char c : name.substr(name.size() - FileIO::TagLength)) r.push_back(int(std::strchr(Digits, c) - Digits));
    return r;
  };
  auto matches = [](uint64_t z, const std::vector<int>& t) {
    for (size_t i = 0; i < t.size(); ++i) {
      if (int((z >> (8 * i)) & 0xff) % 36 != t[i]) return false;
    }
    return true;
  };
  const std::string first = WorkFileNameOfSave(p), second = WorkFileNameOfSave(p), third = WorkFileNameOfSave(p);
  ASSERT_TRUE(FileIO::IsWorkFileName(PathText(first))) << first;
  ASSERT_TRUE(FileIO::IsWorkFileName(PathText(third))) << third;
  const std::vector<int> t1 = tag(first), t2 = tag(second), t3 = tag(third);
  // Every 64-bit value whose bytes give the first tag, stepped once, against the second tag.
  std::vector<uint64_t> states;
  std::function<void(size_t, uint64_t)> search = [&](size_t i, uint64_t z) {
    if (i == t1.size()) {
      const uint64_t state = Unmix(z);
      if (matches(Mix(state + Gamma), t2)) states.push_back(state);
      return;
    }
    for (uint64_t b = uint64_t(t1[i]); b < 256; b += 36) search(i + 1, z | (b << (8 * i)));
  };
  search(0, 0);
  for (uint64_t state : states)
    EXPECT_FALSE(matches(Mix(state + 2 * Gamma), t3)) << first << " " << second << " " << third;
}

// Pieces, a look at the start again and the whole read give the same bytes. (That a read stops
// at the size seen at open shows where no lease holds writers off: the growing file, end to end.)
TEST(Save, ReadSourcePiecesAndWhole) {
  TTempFolder folder;
  fs::path p = folder.Path() / "f.txt";
  WriteFile(p, "0123456789");
  FileIO::TReadSource source;
  source.Open(PathText(p));
  EXPECT_EQ(source.Size(), 10u);
  char buf[4];
  std::string pieces;
  for (size_t n; (n = source.Read(buf, sizeof buf)) > 0;) pieces.append(buf, n);
  EXPECT_EQ(pieces, "0123456789");
  EXPECT_EQ(source.Read(buf, sizeof buf), 0u);
  source.Seek(0);
  ASSERT_EQ(source.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "012");
  std::string bytes = "old content that is longer";
  source.ReadAll(bytes);
  EXPECT_EQ(bytes, "0123456789");
  source.Close();
  EXPECT_FALSE(source.IsOpen());
  EXPECT_THROW(source.ReadAll(bytes), Rtl::EFileError);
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

}  // namespace

#endif  // _WIN32
