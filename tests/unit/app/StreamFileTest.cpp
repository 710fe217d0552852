// Files cleaned as they are read: what the whole-file way would give, and the cases where the
// file is read whole after all.
#include "tests/unit/CleanModel.h"
#include "tests/unit/CleanTestSupport.h"

using namespace CleanTest;

namespace {

// Lines that grow when rewritten (LF becomes CR LF), so a rewrite in place would overtake the
// read; larger than the cleaner's input buffer.
std::string GrowingText() {
  std::string s = "  x\r\n";  // the first break is CR LF, on POSIX too
  while (s.size() < (8u << 20)) s += "a\nb\n\nc\n";
  return s;
}

}  // namespace

TEST(StreamFile, LargeFilesGiveTheModelsBytes) {
  TTempFolder folder;
  TCleanRun run;
  run.Limits.StreamFrom = 4096;
  const std::string body = GrowingText();
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const std::vector<TCase> cases = {
      {"ansi", body},
      {"utf8", "\xEF\xBB\xBF" + body},
      {"utf16le", "\xFF\xFE" + Utf16(std::u16string(body.begin(), body.end()), true)},
      {"utf16be", "\xFE\xFF" + Utf16(std::u16string(body.begin(), body.end()), false)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path p = folder.Path() / (std::string(c.Name) + ".txt");
    WriteFile(p, c.Bytes);
    EXPECT_EQ(run.Clean(p), Progress(p) + "OK." NL);
    const std::string want = CleanModel::Clean(c.Bytes, CleanModel::PlatformRule).Written;
    EXPECT_TRUE(ReadFile(p) == want);  // no diff of megabytes
    EXPECT_EQ(run.Clean(p), Progress(p) + "Belassen." NL);
    EXPECT_TRUE(ReadFile(p) == want);  // no diff of megabytes
  }
  EXPECT_EQ(Names(folder.Path()).size(), cases.size()) << "no work file left behind";
}

// Such a file is rewritten in place: the second pass must read the old content, not what is
// being written over it (the text grows where LF becomes CR LF).
TEST(StreamFile, LargeFileWithTwoNamesRewrittenInPlace) {
  TTempFolder folder;
  TCleanRun run;
  run.Limits.StreamFrom = 0;
  const fs::path a = folder.Path() / "a.txt", b = folder.Path() / "b.txt";
  const std::string before = GrowingText();
  WriteFile(a, before);
  fs::create_hard_link(a, b);
  EXPECT_EQ(run.Clean(a), Progress(a) + "OK." NL);
  const std::string want = CleanModel::Clean(before, CleanModel::PlatformRule).Written;
  EXPECT_TRUE(ReadFile(a) == want);
  EXPECT_TRUE(ReadFile(b) == want);
}

// The first pass reads a large file through: a unit that text does not hold anywhere in it,
// even far behind the first untidy line, leaves it untouched.
TEST(StreamFile, NotTextFarBehindTheFirstUntidyLine) {
  TTempFolder folder;
  TCleanRun run;
  run.Limits.StreamFrom = 4096;
  const fs::path p = folder.Path() / "binary.txt";
  const std::string before = "  untidy  \n" + GrowingText() + std::string("\x01", 1) + "x\n";
  WriteFile(p, before);
  EXPECT_EQ(run.Clean(p), Progress(p) + "Belassen (keine Textdatei)." NL);
  EXPECT_EQ(run.Fake.Beeps, 0);
  EXPECT_TRUE(ReadFile(p) == before);
  EXPECT_EQ(NbReplace::FilesChanged, 0);
}

// A large file is read once: the cleaning starts where the first pass finds the first flaw (and
// the first line break), reading the text again from its start. Flaws and breaks far behind the
// first piece read, in each encoding.
TEST(StreamFile, FlawsAndBreaksFarBehindTheFirstPiece) {
  TTempFolder folder;
  TCleanRun run;
  run.Limits.StreamFrom = 4096;
  std::string tidy;
  while (tidy.size() < (300u << 10)) tidy += "Zeile mit  Text\r\n\r\n";
  const std::string longLine(200u << 10, 'x');
  struct TCase {
    const char* Name;
    std::string Text;
  };
  const std::vector<TCase> cases = {
      {"flaw at the end", tidy + "letzte  "},
      {"flaw behind an empty line run", tidy + "\r\n\r\nx\r\n"},
      {"break behind a long first line", " " + longLine + "\nb  \nc"},
      {"no break at all", " " + longLine},
      {"tidy throughout", tidy + "Ende"},
  };
  for (const TCase& c : cases) {
    for (const char* form : {"ansi", "utf16le"}) {
      SCOPED_TRACE(std::string(c.Name) + " " + form);
      const std::string bytes =
          form[0] == 'a' ? c.Text : "\xFF\xFE" + Utf16(std::u16string(c.Text.begin(), c.Text.end()), true);
      const fs::path p = folder.Path() / "f.txt";
      WriteFile(p, bytes);
      const CleanModel::TResult want = CleanModel::Clean(bytes, CleanModel::PlatformRule);
      EXPECT_EQ(run.Clean(p), Progress(p) + (want.Changed ? "OK." NL : "Belassen." NL));
      EXPECT_TRUE(ReadFile(p) == (want.Changed ? want.Written : bytes));  // no diff of megabytes
      EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"f.txt"}) << "no work file left behind";
    }
  }
}

// Found not to be text, or not loadable, while it streams, far behind the first flaw: the save
// is dropped, the new file removed, and a file rewritten in place (two names) put back from its
// copy; no copy stays behind. A file that is not text is no failure; the others are.
TEST(StreamFile, NotTextFoundWhileStreaming) {
  TTempFolder folder;
  TCleanRun run;
  run.Limits.StreamFrom = 4096;
  const std::string body = GrowingText();
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool NotText;
  };
  const std::vector<TCase> cases = {
      {"control unit", body + std::string("\x02", 1) + "x\n", true},
      {"invalid UTF-8 behind its mark", "\xEF\xBB\xBF" + body + "\xC3\x28\n", false},
      {"odd last byte of UTF-16", "\xFF\xFE" + Utf16(std::u16string(body.begin(), body.end()), true) + "Q", false},
  };
  for (const TCase& c : cases) {
    for (bool twoNames : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (twoNames ? ", two names" : ""));
      const fs::path a = folder.Path() / "a.txt", b = folder.Path() / "b.txt";
      WriteFile(a, c.Bytes);
      if (twoNames) fs::create_hard_link(a, b);
      if (c.NotText) {
        const int beeps = run.Fake.Beeps;
        EXPECT_EQ(run.Clean(a), Progress(a) + "Belassen (keine Textdatei)." NL);
        EXPECT_EQ(run.Fake.Beeps, beeps);
      } else {
        ExpectFailureReport(run, run.Clean(a), a, LoadMessage(a), run.Fake.Beeps);
      }
      EXPECT_TRUE(ReadFile(a) == c.Bytes);
      std::set<std::string> names{"a.txt"};
      if (twoNames) {
        EXPECT_TRUE(ReadFile(b) == c.Bytes);
        names.insert("b.txt");
      }
      EXPECT_EQ(Names(folder.Path()), names);
      fs::remove(a);
      fs::remove(b);
    }
  }
  EXPECT_EQ(NbReplace::FilesChanged, 0);
}
