// Paths past MAX_PATH: the decisions, as a table, since Wine has not the path limit of a real
// volume.
#ifdef _WIN32
#include <windows.h>

#include "CleanTestSupport.h"
#include "win32/LongPath.h"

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

TEST(LongPath, RelativeAndSlashedPathsAreMadeFull) {
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  std::wstring base = cwd;
  if (base.back() != L'\\') base += L'\\';
  EXPECT_EQ(Platform::LongPath(L"x\\..\\y/z.txt"), Platform::LongFormOf(base + L"y\\z.txt"));
  EXPECT_EQ(Platform::LongPath(L"C:/a/./b.txt"), L"\\\\?\\C:\\a\\b.txt");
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
#endif
