// Paths past the system's limit. Windows, past MAX_PATH: the decisions, as a table, since Wine
// has not the path limit of a real volume. POSIX, past PATH_MAX: a file named by such a path.
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/Handle.h"
#include "platform/win32/LongPath.h"
#include "tests/unit/CleanTestSupport.h"

using namespace CleanTest;

namespace {

TEST(LongPath, LongFormOfFullPaths) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\a\\b.txt", L"\\\\?\\C:\\a\\b.txt"},
      {L"z:\\", L"\\\\?\\z:\\"},
      {L"\\\\server\\share\\a.txt", L"\\\\?\\UNC\\server\\share\\a.txt"},
      {L"\\\\?\\C:\\a.txt", L"\\\\?\\C:\\a.txt"},
      {L"\\\\?\\UNC\\server\\share\\a.txt", L"\\\\?\\UNC\\server\\share\\a.txt"},
      {L"\\\\.\\COM1", L"\\\\.\\COM1"},
      // Not full: left for GetFullPathNameW.
      {L"a\\b.txt", L"a\\b.txt"},
      {L"C:a.txt", L"C:a.txt"},
      {L"\\a.txt", L"\\a.txt"},
      {L"", L""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Platform::LongFormOf(in), out) << fs::path(in).string();
  }
}

// A full path as the program builds it from a found name is taken literally: the names a search
// delivered stay as they are, where GetFullPathNameW would strip a trailing dot or blank or
// turn a device name into the device. Anything else is made full as the system makes it.
TEST(LongPath, FoundNamesStayLiteral) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      // Trailing dots and blanks, a folder "sub.".
      {L"C:\\d\\x.txt.", L"\\\\?\\C:\\d\\x.txt."},
      {L"C:\\d\\y.txt ", L"\\\\?\\C:\\d\\y.txt "},
      {L"C:\\d\\sub.\\a.txt", L"\\\\?\\C:\\d\\sub.\\a.txt"},
      {L"C:\\d\\sub. \\", L"\\\\?\\C:\\d\\sub. \\"},
      {L"C:\\d\\...", L"\\\\?\\C:\\d\\..."},
      // Device names, bare or with an extension.
      {L"C:\\d\\aux", L"\\\\?\\C:\\d\\aux"},
      {L"C:\\d\\con.txt", L"\\\\?\\C:\\d\\con.txt"},
      {L"C:\\d\\nul.txt", L"\\\\?\\C:\\d\\nul.txt"},
      {L"C:\\d\\com1.log", L"\\\\?\\C:\\d\\com1.log"},
      // A short name stays as it is spelled; the file system knows it.
      {L"C:\\PROGRA~1\\LIESMI~1.TXT", L"\\\\?\\C:\\PROGRA~1\\LIESMI~1.TXT"},
      // Shares, folders and search patterns.
      {L"\\\\server\\share\\x.txt.", L"\\\\?\\UNC\\server\\share\\x.txt."},
      {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"C:\\d\\", L"\\\\?\\C:\\d\\"},
      {L"C:\\d\\*.*", L"\\\\?\\C:\\d\\*.*"},
      // Already literal: as they stand.
      {L"\\\\?\\C:\\a\\..\\b.", L"\\\\?\\C:\\a\\..\\b."},
      {L"\\\\?\\UNC\\server\\share\\a ", L"\\\\?\\UNC\\server\\share\\a "},
      {L"\\\\.\\COM1", L"\\\\.\\COM1"},
      // Not in the system's full form: made full first.
      {L"C:\\a\\.\\b.txt", L"\\\\?\\C:\\a\\b.txt"},
      {L"C:\\a\\x\\..\\b.txt", L"\\\\?\\C:\\a\\b.txt"},
      {L"C:/a/./b.txt", L"\\\\?\\C:\\a\\b.txt"},
      {L"C:\\a\\\\b.txt", L"\\\\?\\C:\\a\\b.txt"},
      {L"\\\\server\\share\\a\\..\\b.txt", L"\\\\?\\UNC\\server\\share\\b.txt"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Platform::LongPath(in), out) << fs::path(in).string();
  }
}

TEST(LongPath, PlainFullPaths) {
  const std::pair<std::wstring, bool> cases[] = {
      {L"C:\\", true},        {L"c:\\d\\x.txt.", true}, {L"\\\\s\\h", true},  {L"\\\\s\\h\\", true},
      {L"\\\\s\\h\\a", true}, {L"C:", false},           {L"C:a.txt", false},  {L"\\a.txt", false},
      {L"a\\b.txt", false},   {L"\\\\s", false},        {L"\\\\s\\", false},  {L"\\\\\\h", false},
      {L"\\\\s\\\\a", false}, {L"C:\\a\\\\b", false},   {L"C:\\a\\.", false}, {L"C:\\a\\..\\b", false},
      {L"C:\\a/b", false},    {L"\\\\?\\C:\\a", false}, {L"", false},
  };
  for (const auto& [in, plain] : cases) {
    EXPECT_EQ(Platform::IsPlainFullPath(in), plain) << fs::path(in).string();
  }
}

TEST(LongPath, RelativePathsAreMadeFull) {
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  std::wstring base = cwd;
  if (base.back() != L'\\') base += L'\\';
  EXPECT_EQ(Platform::LongPath(L"x\\..\\y/z.txt"), Platform::LongFormOf(base + L"y\\z.txt"));
}

// The buffer contract of GetFinalPathNameByHandleW: the length written when it fits, the size
// needed with its terminating null when not, 0 on failure. Scripted answers, since no system
// shows a path that grows between two calls.
TEST(FinalPath, BufferGrowsAsTheAnswersAsk) {
  struct TCase {
    const char* What;
    std::vector<size_t> Lengths;  // the path's length at each call; 0: the call fails
    bool Ok;
    std::vector<DWORD> Offered;  // the buffer sizes offered, in order
  };
  constexpr DWORD First = MAX_PATH + 1;
  const TCase cases[] = {
      {"fits at once", {12}, true, {First}},
      {"one less than the buffer fits", {First - 1}, true, {First}},
      {"as long as the buffer: no room for the null", {First, First}, true, {First, First + 1}},
      {"past MAX_PATH", {700, 700}, true, {First, 701}},
      {"grows between the calls", {700, 900, 900}, true, {First, 701, 901}},
      {"shrinks between the calls", {700, 20}, true, {First, 701}},
      {"fails at once", {0}, false, {First}},
      {"fails on the second call", {700, 0}, false, {First, 701}},
      {"never settles", {400, 500, 600, 700, 800}, false, {First, 401, 501, 601}},
  };
  for (const TCase& c : cases) {
    std::vector<DWORD> offered;
    size_t call = 0;
    std::wstring out;
    const bool ok = Platform::QueryGrowing(
        [&](wchar_t* buf, DWORD size) -> DWORD {
          offered.push_back(size);
          const size_t n = call < c.Lengths.size() ? c.Lengths[call] : 0;
          ++call;
          if (n == 0) {
            ::SetLastError(ERROR_MORE_DATA);
            return 0;
          }
          if (n >= size) return static_cast<DWORD>(n + 1);
          for (size_t i = 0; i < n; ++i) buf[i] = static_cast<wchar_t>(L'a' + i % 26);
          buf[n] = L'\0';
          return static_cast<DWORD>(n);
        },
        out);
    const DWORD err = ::GetLastError();
    EXPECT_EQ(ok, c.Ok) << c.What;
    EXPECT_EQ(offered, c.Offered) << c.What;
    if (ok) {
      EXPECT_EQ(out.size(), c.Lengths[call - 1]) << c.What;
      EXPECT_EQ(out.find(L'\0'), std::wstring::npos) << c.What;
    } else if (c.Lengths.back() == 0) {
      EXPECT_EQ(err, static_cast<DWORD>(ERROR_MORE_DATA)) << c.What;
    }
  }
}

// Below a folder past MAX_PATH the final path is the one of the folder above with the names
// below it: the tree check compares the two.
TEST(FinalPath, PastMaxPathContinuesTheFolderAbove) {
  TTempFolder folder;
  const std::wstring top = Platform::LongPath(folder.Path().wstring());
  std::wstring deep = top, tail;
  for (int i = 0; i < 6; ++i) {
    const std::wstring name = std::wstring(60, static_cast<wchar_t>(L'a' + i));
    deep += L"\\" + name;
    tail += L"\\" + name;
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
  }
  auto finalPath = [](const std::wstring& path, std::wstring& out) {
    HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = Platform::FinalPathOf(h, path, out);
    ::CloseHandle(h);
    return ok;
  };
  std::wstring above, below;
  ASSERT_TRUE(finalPath(top, above));
  ASSERT_TRUE(finalPath(deep, below));
  EXPECT_EQ(below, above + tail);
  EXPECT_EQ(below.rfind(L"\\\\?\\", 0), 0u);
  for (int i = 0; i < 6; ++i) {
    ::RemoveDirectoryW(deep.c_str());
    deep.resize(deep.rfind(L'\\'));
  }
}

// A file whose path is longer than MAX_PATH loads, is cleaned and saved, and leaves no work file.
TEST(LongPath, FileBeyondMaxPathIsCleaned) {
  TTempFolder folder;
  TCleanRun run;
  std::wstring deep = Platform::LongPath(folder.Path().wstring());
  for (int i = 0; i < 6; ++i) {
    deep += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
  }
  std::wstring file = deep + L"\\f.txt";
  {
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(h, "  a    b  \n", 11, &n, nullptr));
    ::CloseHandle(h);
  }
  ASSERT_GT(file.size() - 4, static_cast<size_t>(MAX_PATH));
  fs::path shown(file.substr(4));  // as the user gives it: without the prefix
  EXPECT_EQ(run.Clean(shown), Progress(shown) + "OK.\r\n");
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[64];
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(h, buf, sizeof buf, &n, nullptr));
  ::CloseHandle(h);
  EXPECT_EQ(std::string(buf, n), "a   b\r\n");
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileW((deep + L"\\*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::set<std::wstring> names;
  do names.insert(found.cFileName);
  while (::FindNextFileW(find, &found));
  ::FindClose(find);
  EXPECT_EQ(names, (std::set<std::wstring>{L".", L"..", L"f.txt"}));
  ::DeleteFileW(file.c_str());
  for (int i = 0; i < 6; ++i) {
    ::RemoveDirectoryW(deep.c_str());
    deep.resize(deep.rfind(L'\\'));
  }
}

}  // namespace

#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <set>

#include "tests/unit/CleanTestSupport.h"
#include "tests/unit/DeepFolders.h"

using namespace CleanTest;

namespace {

std::set<std::string> NamesIn(const std::string& base, const std::string& rel) {
  std::set<std::string> names;
  DIR* list = ::fdopendir(DeepFolders::OpenChain(base, rel));
  if (!list) return names;
  while (dirent* e = ::readdir(list)) names.insert(e->d_name);
  ::closedir(list);
  return names;
}

// A file the user names by a path past PATH_MAX is opened, cleaned and saved through its
// folders; a link named so stays a link and its target gets the text. No work file is left.
TEST(LongPath, PosixNamedFileBeyondPathMaxIsCleaned) {
  TTempFolder folder;
  const std::string base = folder.Path().string();
  const std::string rel = DeepFolders::MakeChain(base);
  const std::string deep = base + "/" + rel;
  ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));
  ASSERT_TRUE(DeepFolders::WriteIn(base, rel, "f.txt", "  a    b  \n\n\n"));
  ASSERT_TRUE(DeepFolders::WriteIn(base, rel, "ziel.txt", "\tc  \n"));
  const int dir = DeepFolders::OpenChain(base, rel);
  ASSERT_EQ(::symlinkat("ziel.txt", dir, "zu.txt"), 0);
  ::close(dir);

  TCleanRun run;
  for (const char* name : {"f.txt", "zu.txt"}) {
    const fs::path named = deep + "/" + name;
    EXPECT_EQ(run.Clean(named), Progress(named) + "OK." NL) << name;
  }
  EXPECT_EQ(DeepFolders::ReadIn(base, rel, "f.txt"), "a   b\n");
  EXPECT_EQ(DeepFolders::ReadIn(base, rel, "ziel.txt"), "c\n");
  struct stat st;
  const int again = DeepFolders::OpenChain(base, rel);
  ASSERT_EQ(::fstatat(again, "zu.txt", &st, AT_SYMLINK_NOFOLLOW), 0);
  ::close(again);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(NamesIn(base, rel), (std::set<std::string>{".", "..", "f.txt", "ziel.txt", "zu.txt"}));
}

}  // namespace
#endif
