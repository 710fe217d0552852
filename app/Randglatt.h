// The program body.
#pragma once

#include <functional>

namespace Randglatt {

// The phases the body runs, in this order. Body takes them as they are given: its failure
// handling holds whatever a phase raises.
struct TBodySteps {
  std::function<void()> InitRun;
  std::function<bool()> CheckParameters;
  std::function<void()> ProcessFiles;
};
TBodySteps DefaultSteps();

// Runs one program run and returns the exit code (NbReplace::ExitStatus). A failure that escapes the handler's own
// output passes on to the caller.
int Body(const TBodySteps& steps = DefaultSteps());

// The whole process after Platform::InitProcess: start-up of the units, the body, the orderly
// end. Returns the process exit code.
int Main();

}  // namespace Randglatt
