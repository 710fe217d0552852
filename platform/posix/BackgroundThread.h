// A thread for work beside the run (reading ahead, closing files) that never takes an
// asynchronous signal: those go to the main thread only, whose hold during a save keeps them
// from ending the program while a file is half replaced (a signal mask holds per thread).
#pragma once

#include <functional>
#include <thread>

namespace Platform {

std::thread StartBackgroundThread(std::function<void()> body);

}  // namespace Platform
