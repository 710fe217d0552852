// What each end from outside does to a save, by whether one is in work: Wine sends no close,
// logoff or shutdown event to a program, so the decision is shown here, and a save told to give
// up halfway, as those events make it, on real files.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/FileIO.h"
#include "platform/win32/ConsoleEnd.h"
#include "tests/unit/CleanTestSupport.h"

namespace {

using namespace CleanTest;
using Platform::TEndAction;

TEST(WindowsConsoleEnd, ShortTimeGivesUpTheSaveABreakWaitsForIt) {
  struct TCase {
    const char* What;
    DWORD Event;
    TEndAction Saving, Idle;
  };
  const TCase cases[] = {
      {"Ctrl+C", CTRL_C_EVENT, TEndAction::AfterSave, TEndAction::EndNow},
      {"Ctrl+Break", CTRL_BREAK_EVENT, TEndAction::AfterSave, TEndAction::EndNow},
      // The system ends the process some 5 s after these, whatever the handler does.
      {"console closed", CTRL_CLOSE_EVENT, TEndAction::GiveUpSave, TEndAction::EndNow},
      {"logoff", CTRL_LOGOFF_EVENT, TEndAction::GiveUpSave, TEndAction::EndNow},
      {"shutdown", CTRL_SHUTDOWN_EVENT, TEndAction::GiveUpSave, TEndAction::EndNow},
      // An event no system sends today: the time it allows is not known.
      {"unknown event", 7, TEndAction::GiveUpSave, TEndAction::EndNow},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Platform::ActionOnEnd(c.Event, true), c.Saving) << c.What;
    EXPECT_EQ(Platform::ActionOnEnd(c.Event, false), c.Idle) << c.What;
  }
}

// The end of the session comes after the first piece of the new text: the save gives up, the
// file keeps its old text, its attributes and its links, and nothing of the save stays behind.
// Once in place (a file of two names), once through a new file; the old text is longer than
// what was written, so that its end must survive the undo too.
TEST(WindowsConsoleEnd, SaveToldToGiveUpHalfwayLeavesTheOldText) {
  std::string old;
  for (int i = 0; old.size() < (3u << 20); ++i) old += "  Zeile " + std::to_string(i) + "    mit Rand  \r\n";
  const std::string piece(1 << 20, 'n');
  for (bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "new file");
    TTempFolder folder;
    const fs::path p = folder.Path() / "f.txt", twin = folder.Path() / "g.txt";
    WriteFile(p, old);
    std::set<std::string> names{"f.txt"};
    if (inPlace) {
      ASSERT_TRUE(::CreateHardLinkW(twin.c_str(), p.c_str(), nullptr));
      names.insert("g.txt");
    }
    ASSERT_TRUE(::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY));
    FileIO::TReadSource source;
    source.Open(PathText(p));
    int pieces = 0;
    {
      FileIO::TSave save;
      save.Begin(PathText(p), source);
      for (; pieces < 8; ++pieces) {
        if (pieces == 1) Platform::SetSavesGiveUp(true);
        if (!save.Write(piece.data(), piece.size())) break;
      }
      EXPECT_THROW(save.Commit(), Rtl::EFileError);
    }
    Platform::SetSavesGiveUp(false);
    source.Close();
    EXPECT_EQ(pieces, 1);
    EXPECT_TRUE(ReadFile(p) == old);
    if (inPlace) {
      EXPECT_TRUE(ReadFile(twin) == old);
    }
    EXPECT_EQ(::GetFileAttributesW(p.c_str()) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Names(folder.Path()), names);
    ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

}  // namespace
#endif
