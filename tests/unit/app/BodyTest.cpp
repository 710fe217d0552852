// The program body: order of the steps, the last-resort handler, the error mode, the exit code.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "app/NbReplace.h"
#include "app/Randglatt.h"
#include "platform/Conventions.h"
#include "platform/Platform.h"
#include "platform/Rtl.h"
#include "tests/unit/FakeSystem.h"
#include "units/NbKonsole.h"

namespace {

constexpr uint32_t ErrorModeBefore = 0x8002;

class BodyTest : public testing::Test {
 protected:
  void SetUp() override {
    Fake.CharDevice = true;
    Fake.OutputCP = Platform::CP_UTF8_VALUE;
    Fake.ErrorMode = ErrorModeBefore;
    NbKonsole::InitConsole();
  }
  void TearDown() override { Rtl::RunExitProcs(); }

  // The empty line, the banner and the empty line that InitRun writes.
  std::string Banner() {
    return NL + Platform::EncodeText(NbKonsole::ExeName(), Platform::CP_UTF8_VALUE) +
           " V1.01 (D10.2)" NL "Freie Software der Randglatt-Entwickler, Beispiel-Werkstatt 2012-2019" NL
           "    E-Mail: randglatt@example.org, Internet: https://randglatt.example.org" NL NL;
  }

  TFakeSystem Fake;
  TFakeScope Scope{Fake};
  std::string Calls;
  uint32_t ModeDuringRun = 0;

  Randglatt::TBodySteps Steps(std::function<void()> failure, int failingStep) {
    return {[=, this] {
              Calls += "I";
              ModeDuringRun = Fake.ErrorMode;
              NbReplace::InitRun();
              if (failingStep == 1) failure();
            },
            [=, this] {
              Calls += "C";
              NbKonsole::WriteText(u"Suche Dateien...");
              if (failingStep == 2) failure();
              return true;
            },
            [=, this] {
              Calls += "P";
              NbKonsole::WriteText(u"Bearbeite: \"x\"...");
              if (failingStep == 3) failure();
            }};
  }
};

}  // namespace

// Whatever step a failure escapes: a beep, a line end, one line "ClassName: Message", exit code 0,
// and the steps after it do not run.
TEST_F(BodyTest, FailureEscapingAStep) {
  struct TCase {
    const char* Name;
    int Step;
    std::function<void()> Raise;
    std::string Calls, Before, Line;
  };
  const TCase cases[] = {
      {"in InitRun", 1, [] { throw Rtl::EFileError(u"kaputt"); }, "I", "", "EFileError: kaputt"},
      {"in CheckParameters", 2, [] { throw Rtl::EInOutError(5, u"Zugriff verweigert"); }, "IC", "Suche Dateien...",
       "EInOutError: Zugriff verweigert"},
      {"in ProcessFiles", 3, [] { throw Rtl::Exception(u"Gr\u00FC\u00DFe"); }, "ICP",
       "Suche Dateien...Bearbeite: \"x\"...",
       "Exception: Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"memory running out", 3, [] { throw std::bad_alloc(); }, "ICP", "Suche Dateien...Bearbeite: \"x\"...",
       "EOutOfMemory: Zu wenig Arbeitsspeicher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Fake.Output.clear();
    Fake.Beeps = 0;
    Calls.clear();
    NbReplace::ExitCode = 0;
    // A failure: where the exit status tells, it says so.
    EXPECT_EQ(Randglatt::Body(Steps(c.Raise, c.Step)), Conventions::ScriptSwitches ? 2 : 0);
    EXPECT_EQ(Calls, c.Calls);
    EXPECT_EQ(Fake.Output, Banner() + c.Before + NL + c.Line + NL);
    EXPECT_EQ(Fake.Beeps, 1);
    Rtl::RunExitProcs();
    EXPECT_EQ(Fake.ErrorMode, ErrorModeBefore);
  }
}

TEST_F(BodyTest, RefusedCommandLineGivesBannerOnly) {
  bool processed = false;
  Randglatt::TBodySteps steps{NbReplace::InitRun, [] { return false; }, [&] { processed = true; }};
  NbReplace::ExitCode = 3;
  EXPECT_EQ(Randglatt::Body(steps), 0);
  EXPECT_FALSE(processed);
  EXPECT_EQ(Fake.Output, Banner());
  EXPECT_EQ(Fake.Beeps, 0);
}

// Critical-error dialogs are off while the steps run; the exit procedure puts the old mode back.
TEST_F(BodyTest, ErrorModeRestoredByTheExitProcedures) {
  for (int failing : {0, 3}) {
    SCOPED_TRACE(failing ? "after a failure" : "after a normal run");
    Fake.ErrorMode = ErrorModeBefore;
    Fake.ErrorModeCalls = 0;
    Randglatt::Body(Steps([] { throw Rtl::Exception(u"x"); }, failing));
    EXPECT_EQ(ModeDuringRun, Platform::SEM_FAILCRITICALERRORS_VALUE);
    EXPECT_EQ(NbReplace::SavedErrorMode, ErrorModeBefore);
    EXPECT_EQ(Fake.ErrorMode, Platform::SEM_FAILCRITICALERRORS_VALUE) << "restored before the end";
    Rtl::RunExitProcs();
    EXPECT_EQ(Fake.ErrorMode, ErrorModeBefore);
    EXPECT_EQ(Fake.ErrorModeCalls, 2);
  }
}

// When the handler cannot write either, the failure leaves the body.
TEST_F(BodyTest, HandlerOutputFailingLeavesTheBody) {
  Randglatt::TBodySteps steps{[] {}, [] { return true; }, [] { throw Rtl::EFileError(u"x"); }};
  Fake.FailAfter = 0;
  EXPECT_THROW(Randglatt::Body(steps), Rtl::EInOutError);
  EXPECT_EQ(Fake.Beeps, 1);
  Rtl::RunExitProcs();
  EXPECT_EQ(Fake.ErrorMode, ErrorModeBefore);
}
