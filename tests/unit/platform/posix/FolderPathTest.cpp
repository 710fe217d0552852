// Paths of any length opened through descriptors, and the place of an open folder.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix/FolderPath.h"

namespace {

// Gives each test a fresh folder under /tmp and, on request, a chain of folders below it too deep
// for one path. The chain is built one name at a time through descriptors, since the system
// refuses its whole path. The tests then open files and folders in it through FolderPath, and
// compare the place reported for an open folder with the path it was made under.
class FolderPathTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rg-folderpath-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // /tmp may itself be a link, and Place is compared with paths built on Root, so Root must be
    // the resolved path.
    char* real = ::realpath(pattern, nullptr);
    Root = real;
    std::free(real);
  }
  void TearDown() override { std::system(("rm -rf '" + Root + "'").c_str()); }

  // A chain of folders from Root whose path is longer than PATH_MAX; made through descriptors,
  // with a file at the bottom.
  std::string MakeDeepChain(const std::string& fileText) {
    const std::string part(200, 'd');
    int fd = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = Root;
    // Each level adds 201 characters. Where PATH_MAX is 4096 and Root has 25, the loop ends after
    // 22 levels at 4447. The margin of 300 keeps the path too long even without its last folder or
    // without Root in front.
    while (path.size() <= PATH_MAX + 300) {
      EXPECT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
      // The next folder is looked up from fd, so fd may be closed only after this call.
      const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
      path += "/" + part;
    }
    const int file = ::openat(fd, "tief.txt", O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(::write(file, fileText.data(), fileText.size()), static_cast<ssize_t>(fileText.size()));
    ::close(file);
    ::close(fd);
    return path;
  }

  static std::string ReadAll(int fd) {
    std::string s(100, '\0');
    const ssize_t n = ::read(fd, s.data(), s.size());
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
  }

  std::string Root;
};

TEST_F(FolderPathTree, OpensAFileAndAFolderPastPathMax) {
  const std::string deep = MakeDeepChain("unten");
  // Shows that the plain call really fails on this length; otherwise the opens below would prove
  // nothing.
  ASSERT_EQ(::open((deep + "/tief.txt").c_str(), O_RDONLY), -1);
  ASSERT_EQ(errno, ENAMETOOLONG);

  const int file = FolderPath::Open(deep + "/tief.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0) << errno;
  EXPECT_EQ(ReadAll(file), "unten");
  ::close(file);

  const int folder = FolderPath::OpenFolder(deep + "/");
  ASSERT_GE(folder, 0) << errno;
  std::string place;
  ASSERT_TRUE(FolderPath::Place(folder, place));
  EXPECT_EQ(place, deep);
  ::close(folder);
}

TEST_F(FolderPathTree, LongPathsResolveAsTheKernelResolvesShortOnes) {
  const std::string deep = MakeDeepChain("unten");
  const std::string part(200, 'd');
  ASSERT_EQ(::mkdir((Root + "/ziel").c_str(), 0755), 0);
  // The target counts from the link's own folder, two levels below Root, so it leads to Root/ziel.
  ASSERT_EQ(::symlink("../../ziel", (Root + "/" + part + "/" + part + "/zu").c_str()), 0);
  ASSERT_EQ(::close(::open((Root + "/ziel/da.txt").c_str(), O_WRONLY | O_CREAT, 0644)), 0);

  // A link and ".." on the way, a run of delimiters, a path relative to an open folder.
  struct {
    int Dir;
    std::string Path;
    bool Opens;
  } cases[] = {
      {AT_FDCWD, deep + "/../" + part + "/tief.txt", true},
      {AT_FDCWD, deep + "//" + "tief.txt", true},
      {AT_FDCWD, Root + "/" + part + "/" + part + "/zu/da.txt", true},
      {AT_FDCWD, deep + "/fehlt/" + std::string(PATH_MAX, 'x'), false},
      {AT_FDCWD, deep + "/" + std::string(PATH_MAX, 'x') + "/tief.txt", false},
      {AT_FDCWD, deep + "/fehlt.txt", false},
  };
  for (const auto& c : cases) {
    const int fd = FolderPath::OpenAt(c.Dir, c.Path, O_RDONLY | O_CLOEXEC);
    // The length stands in the message because the paths themselves run to thousands of
    // characters.
    EXPECT_EQ(fd >= 0, c.Opens) << c.Path.size();
    if (fd >= 0) ::close(fd);
  }

  const int root = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY);
  // The cut takes the slash after Root as well: with a leading slash the path would be absolute
  // and the open folder would be ignored.
  const int file = FolderPath::OpenAt(root, deep.substr(Root.size() + 1) + "/tief.txt", O_RDONLY);
  ASSERT_GE(file, 0) << errno;
  EXPECT_EQ(ReadAll(file), "unten");
  ::close(file);
  ::close(root);
}

TEST_F(FolderPathTree, PlaceOfAShortFolderAndOfTheRoot) {
  ASSERT_EQ(::mkdir((Root + "/a").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a", (Root + "/zu").c_str()), 0);
  // Opened through the link zu, the folder must report its real place, a; the root must give a
  // single slash, not an empty string.
  for (auto [path, want] : {std::pair<std::string, std::string>{Root + "/zu", Root + "/a"}, {"/", "/"}}) {
    const int fd = FolderPath::OpenFolder(path);
    ASSERT_GE(fd, 0);
    std::string place;
    EXPECT_TRUE(FolderPath::Place(fd, place));
    EXPECT_EQ(place, want);
    ::close(fd);
  }
}

}  // namespace
#endif
