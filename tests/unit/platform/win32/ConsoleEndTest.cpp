// What each end from outside does to a save, by whether one is in work: Wine sends no close,
// logoff or shutdown event to a program, so the decision is shown here.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win32/ConsoleEnd.h"

namespace {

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

}  // namespace
#endif
