#include "platform/posix/BackgroundThread.h"

#include <signal.h>

#include <initializer_list>

namespace Platform {

std::thread StartBackgroundThread(std::function<void()> body) {
  // A new thread starts with its creator's mask: block everything for the moment of the start.
  sigset_t all, saved;
  sigfillset(&all);
  // Faults of the thread itself must still end the program.
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  struct TRestore {
    sigset_t& Saved;
    ~TRestore() { pthread_sigmask(SIG_SETMASK, &Saved, nullptr); }
  } restore{saved};
  return std::thread(std::move(body));
}

}  // namespace Platform
