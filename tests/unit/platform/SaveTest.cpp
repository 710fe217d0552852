// What a save does the same way on both backends: a file that took the name meanwhile stays as
// it is, and a text with more lines than the list counts is never saved.
#include "tests/unit/CleanTestSupport.h"
#include "base/Utf8.h"
#include "tests/unit/platform/SaveTexts.h"

#include <string>
#include <vector>

using namespace CleanTest;

namespace {

// Another file takes the name between the load and the save: its content must stay as it is,
// and the text of the file that was read must not land in it.
TEST(Save, FileReplacedAfterLoadIsNotOverwritten) {
  TTempFolder folder;
  fs::path target = folder.Path() / "a.txt";
  fs::path other = folder.Path() / "other.txt";
  WriteFile(target, Dirty);
  WriteFile(other, "  fremd  \n");
  FileIO::TReadSource source;
  source.Open(PathText(target));
  const TCleanedText text(source);
#ifdef _WIN32
  // The file stays open from the load to the save, and Windows lets nobody take its name then.
  std::error_code refused;
  fs::rename(other, target, refused);
  EXPECT_TRUE(refused);
  text.SaveTo(target, source);
  EXPECT_EQ(ReadFile(target), Clean);
  fs::rename(other, target);
  EXPECT_EQ(ReadFile(target), "  fremd  \n");
#else
  fs::rename(other, target);
  EXPECT_THROW(text.SaveTo(target, source), FileIO::EFileChanged);
  EXPECT_EQ(ReadFile(target), "  fremd  \n");
  EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"a.txt"});
#endif
  source.Close();

  // The same text saved over the file it was read from works.
  WriteFile(target, Dirty);
  source.Open(PathText(target));
  TCleanedText(source).SaveTo(target, source);
  source.Close();
  EXPECT_EQ(ReadFile(target), Clean);
}

}  // namespace

namespace {

// More lines than the list can count: a load failure with the file untouched, never a save of
// the lines it could count. The limit is lowered to show it on small files.
TEST(Save, MoreLinesThanCountableIsLoadFailure) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Fits;
    std::string Cleaned;  // where it fits
  };
  // The line break a rewrite writes: the text's own on POSIX, CR LF on Windows.
#ifdef _WIN32
  const std::u16string brk = u"\r\n";
#else
  const std::u16string brk = u"\n";
#endif
  const std::string brk8(brk.begin(), brk.end());
  const std::vector<TCase> cases = {
      {"three lines", " a \nb\nc\n", true, "a" + brk8 + "b" + brk8 + "c" + brk8},
      {"five breaks, four of them ending lines", "  lang    lang  \n\n\n\n\n", false, ""},
      {"four lines", " a \nb\nc\nd", false, ""},
      {"four empty lines", "\r\n\r\n\r\n\r\n", false, ""},
      {"utf-8, four lines", "\xEF\xBB\xBF a \nb\nc\nd\n", false, ""},
      {"utf-16, four lines", "\xFF\xFE" + Utf16(u" a \nb\nc\nd", true), false, ""},
      {"utf-16, three lines", "\xFE\xFF" + Utf16(u" a \nb\nc", false), true,
       "\xFE\xFF" + Utf16(u"a" + brk + u"b" + brk + u"c" + brk, false)},
  };
  TTempFolder folder;
  TCleanRun run;
  run.Limits.MaxLines = 3;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::path p = folder.Path() / "f.txt";
    WriteFile(p, c.Bytes);
    const int beeps = run.Fake.Beeps;
    std::string out = run.Clean(p);
    if (c.Fits) {
      EXPECT_EQ(out, Progress(p) + "OK." NL);
      EXPECT_EQ(ReadFile(p), c.Cleaned);
    } else {
      ExpectFailureReport(run, out, p, LoadMessage(p), beeps);
      EXPECT_EQ(ReadFile(p), c.Bytes);
    }
    fs::remove(p);
  }
}

}  // namespace
