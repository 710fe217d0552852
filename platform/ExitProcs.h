// The process-wide exit procedures: run at the orderly end of the program, the last registered
// first.
#pragma once

#include <functional>

namespace Rtl {

void AddExitProc(std::function<void()> proc);
void RunExitProcs();

}  // namespace Rtl
