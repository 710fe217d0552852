#include "app/Randglatt.h"

#include <new>

#include "app/NbReplace.h"
#include "base/Failures.h"
#include "platform/Conventions.h"
#include "platform/ExitProcs.h"
#include "platform/Platform.h"
#include "platform/TextOutput.h"
#include "units/NbKonsole.h"
#include "units/NbUtils.h"

namespace Randglatt {

TBodySteps DefaultSteps() { return {NbReplace::InitRun, NbReplace::CheckParameters, NbReplace::ProcessFiles}; }

namespace {
TText WhatText(const std::exception& e) { return Platform::RuntimeText(e.what()); }

// A failure that even the handler could not report (its output failing too): non-zero, and in the
// check and diff modes 2, where 1 would tell a script that something would change.
int UncaughtExitCode() { return Conventions::ScriptSwitches && NbReplace::WriteNothing ? 2 : 1; }

void Handler(const TText& className, const TText& message) {
  NbReplace::Failed = true;
  Platform::System().Beep();
  NbKonsole::WriteLine(u"");
  NbKonsole::WriteLine(className + u": " + message);
}
}  // namespace

int Body(const TBodySteps& steps) {
  try {
    NbReplace::SavedErrorMode = Platform::System().SetErrorMode(Platform::SEM_FAILCRITICALERRORS_VALUE);
    Rtl::AddExitProc(NbReplace::RestoreErrorMode);
    steps.InitRun();
    if (steps.CheckParameters()) steps.ProcessFiles();
    NbReplace::ExitCode = NbReplace::ExitStatus();
  } catch (const Rtl::Exception& e) {
    Handler(e.ClassName(), e.Message());
  } catch (const std::bad_alloc&) {
    Rtl::EOutOfMemory e;
    Handler(e.ClassName(), e.Message());
  } catch (const std::exception& e) {
    Handler(u"Exception", WhatText(e));
  }
  if (NbReplace::Failed) NbReplace::ExitCode = NbReplace::ExitStatus();
  return NbReplace::ExitCode;
}

int Main() {
  try {
    Rtl::LoadFormatSettings(Rtl::FormatSettings);
    NbUtils::Initialize();
    NbKonsole::Initialize();
    int code = Body();
    Rtl::RunExitProcs();
    Rtl::StdOut().Close();
    return code;
  } catch (const Rtl::Exception& e) {
    Rtl::RunExitProcs();
    Platform::ReportUncaught(e.ClassName() + u": " + e.Message());
  } catch (const std::exception& e) {
    Rtl::RunExitProcs();
    Platform::ReportUncaught(WhatText(e));
  }
  return UncaughtExitCode();
}

}  // namespace Randglatt
