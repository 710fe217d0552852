#include "platform/SignalHold.h"

#include <signal.h>

#include <initializer_list>

namespace Platform {

namespace {
// Holds nest within a thread (each has its own mask); the outermost one puts the mask back.
thread_local int Depth = 0;
thread_local sigset_t Saved;
}  // namespace

TSignalHold::TSignalHold() {
  if (Depth++ > 0) return;
  sigset_t all;
  sigfillset(&all);
  // Signals caused by the program's own faults must never wait: blocked, they would kill it
  // without a handler, or loop.
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, &Saved);
}

TSignalHold::~TSignalHold() {
  // Signals that came meanwhile are delivered here, the file being whole.
  if (--Depth == 0) pthread_sigmask(SIG_SETMASK, &Saved, nullptr);
}

bool SignalWaiting() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  // Those whose default is to be ignored wait for the hold's end without harm.
  for (int s : {SIGCHLD, SIGWINCH, SIGURG, SIGCONT}) sigdelset(&pending, s);
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&pending, s) == 1) return true;
  }
  return false;
}

bool SaveMustGiveUp() { return false; }

}  // namespace Platform
