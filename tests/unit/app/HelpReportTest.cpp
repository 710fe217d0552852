#include <gtest/gtest.h>

#include <set>

#include "app/NbReplace.h"
#include "tests/unit/CmdlineSupport.h"

namespace {
const TText Prompt = u"Taste dr\u00FCcken zum Fortsetzen...";

// The help as written in a window of the given rows, with a pause before each listed text
// (numbered from 1); one key is queued per pause.
struct TPaging {
  int16_t Rows;
  std::set<int> PausesBefore;
};
}  // namespace

TEST(Help, ScreenWithAndWithoutBeep) {
  for (bool beep : {false, true}) {
    TConsoleFixture console;  // redirected
    NbReplace::ShowHelp(beep);
    EXPECT_EQ(console.Output(), HelpScreen(NbKonsole::ExeName())) << beep;
    EXPECT_EQ(console.Fake.BeepsAt, beep ? std::vector<size_t>{0} : std::vector<size_t>{});
    EXPECT_EQ(console.Fake.Reads, 0);
  }
}

TEST(Help, PausesInSmallWindows) {
#ifdef _WIN32
  const TPaging cases[] = {
      {25, {}},
      {20, {}},
      {19, {11}},
      {18, {10}},
      {10, {2, 9}},
      {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
#else
  // 23 lines in 21 blocks, with the switches for scripts.
  const TPaging cases[] = {
      {30, {}},
      {29, {21}},
      {25, {17}},
      {10, {2, 9, 16}},
      {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
  };
#endif
  for (const auto& c : cases) {
    TConsoleFixture console(c.Rows);
    ASSERT_FALSE(NbKonsole::OutputRedirected);
    ASSERT_EQ(NbKonsole::WindowRows, c.Rows);
    // Keys that yield no character do not end a pause; the one after them does.
    for (size_t i = 0; i < c.PausesBefore.size(); ++i) {
      console.Fake.Press(16, 0);  // shift
      console.Fake.Input.push_back(TFakeSystem::Key(false, 'A', u'a'));
      console.Fake.Input.push_back(TFakeSystem::Key(true, 'A', u'a'));
    }
    NbReplace::ShowHelp(false);

    TText expected;
    const auto blocks = HelpBlocks(NbKonsole::ExeName());
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (c.PausesBefore.count(static_cast<int>(i + 1))) expected += Prompt + u"" NL;
      expected += blocks[i] + u"" NL;
    }
    EXPECT_EQ(console.Output(), Utf8(expected)) << c.Rows;
    EXPECT_TRUE(console.Fake.Input.empty()) << c.Rows << ": a pause fewer than expected";
    EXPECT_TRUE(console.Fake.BeepsAt.empty());
  }
}

TEST(Help, NoPauseWhenRedirectedWhateverTheRows) {
  for (int16_t rows : {int16_t(0), int16_t(3), int16_t(10)}) {
    TConsoleFixture console;
    ASSERT_TRUE(NbKonsole::OutputRedirected);
    NbKonsole::WindowRows = rows;
    console.Fake.Press('A', u'a');
    NbReplace::ShowHelp(true);
    EXPECT_EQ(console.Output(), HelpScreen(NbKonsole::ExeName())) << rows;
    EXPECT_EQ(console.Fake.Input.size(), 2u) << rows;
  }
}

TEST(Report, SettingsEcho) {
  struct {
    TText Mask;
    bool Subfolders;
    TText Expected;
  } cases[] = {
      {u"a:\\Testdatei.txt", false, u"Indatei: \"a:\\Testdatei.txt\"" NL "Unterverzeichnisse: Nein" NL NL ""},
      {u"/home/x/*.*", true, u"Indatei: \"/home/x/*.*\"" NL "Unterverzeichnisse: Ja" NL NL ""},
  };
  for (const auto& c : cases) {
    TConsoleFixture console;
    NbReplace::InputMask = c.Mask;
    NbReplace::WithSubfolders = c.Subfolders;
    NbReplace::ShowSettings();
    EXPECT_EQ(console.Output(), Utf8(c.Expected));
  }
}

TEST(Report, ChangeSentence) {
  struct {
    int32_t Changed;
    TText Line;
  } cases[] = {
      {0, u"Es wurden 0 Dateien ge\u00E4ndert."},
      {1, u"Es wurde 1 Datei ge\u00E4ndert."},
      {2, u"Es wurden 2 Dateien ge\u00E4ndert."},
      {999, u"Es wurden 999 Dateien ge\u00E4ndert."},
      {1000, u"Es wurden 1.000 Dateien ge\u00E4ndert."},
      {10000, u"Es wurden 10.000 Dateien ge\u00E4ndert."},
      {100000, u"Es wurden 100.000 Dateien ge\u00E4ndert."},
      {999999, u"Es wurden 999.999 Dateien ge\u00E4ndert."},
      {1234567, u"Es wurden 1.234.567 Dateien ge\u00E4ndert."},
      {2147483647, u"Es wurden 2.147.483.647 Dateien ge\u00E4ndert."},
  };
  for (const auto& c : cases) {
    TConsoleFixture console;
    NbReplace::Cancelled = false;
    NbReplace::FilesFound = c.Changed == 0 ? 5 : c.Changed;
    NbReplace::FilesChanged = c.Changed;
    NbReplace::ShowReport();
    // One empty line before the sentence, two when nothing was changed.
    const TText lead = c.Changed == 0 ? u"" NL NL "" : u"" NL;
    EXPECT_EQ(console.Output(), Utf8(lead + c.Line + u"" NL)) << c.Changed;
    EXPECT_TRUE(console.Fake.BeepsAt.empty());
  }
}

TEST(Report, Variants) {
  const std::string cancel = "Es wurde durch den Benutzer abgebrochen!" NL;
  const std::string none = "Es wurden keine entsprechenden Dateien gefunden!" NL;
  struct {
    const char* Name;
    bool Cancelled;
    int32_t Found, Changed;
    std::string Expected;
    std::vector<size_t> BeepsAt;
  } cases[] = {
      {"nothing found", false, 0, 0, "" NL NL "" + none, {2 * (sizeof(NL) - 1)}},
      {"none changed", false, 2, 0, "" NL NL "" + Utf8(u"Es wurden 0 Dateien ge\u00E4ndert." NL), {}},
      {"one of two changed", false, 2, 1, "" NL + Utf8(u"Es wurde 1 Datei ge\u00E4ndert." NL), {}},
      {"cancelled", true, 3, 1, "" NL + cancel + Utf8(u"Es wurde 1 Datei ge\u00E4ndert." NL), {}},
      {"cancelled, none changed",
       true,
       1,
       0,
       "" NL NL "" + cancel + Utf8(u"Es wurden 0 Dateien ge\u00E4ndert." NL),
       {}},
      {"cancelled, nothing found", true, 0, 0, "" NL NL "" + cancel + none, {2 * (sizeof(NL) - 1) + cancel.size()}},
  };
  for (const auto& c : cases) {
    TConsoleFixture console;
    NbReplace::Cancelled = c.Cancelled;
    NbReplace::FilesFound = c.Found;
    NbReplace::FilesChanged = c.Changed;
    NbReplace::ShowReport();
    EXPECT_EQ(console.Output(), c.Expected) << c.Name;
    EXPECT_EQ(console.Fake.BeepsAt, c.BeepsAt) << c.Name;
  }
  NbReplace::Cancelled = false;
}
