// Holds back the asynchronous signals while one file is being replaced and its line written, so
// that an interrupt or a termination request takes effect only once the file is whole again and
// the log says what became of it. On Windows the same holds for Ctrl+C, Ctrl+Break, the
// console's close and the end of the session.
#pragma once

namespace Platform {

class TSignalHold {
 public:
  TSignalHold();
  ~TSignalHold();
  TSignalHold(const TSignalHold&) = delete;
  TSignalHold& operator=(const TSignalHold&) = delete;
};

// Whether a signal that ends or stops the program (Windows: a console event that ends it) waits
// behind a hold of this thread.
bool SignalWaiting();

// Whether a save in work is to give up now, undone as after a failed write: the system ends the
// process within seconds whatever it does (Windows: the console's close, logoff, shutdown). A
// save asks before each step up to its last one. POSIX: never, its signals wait without limit.
bool SaveMustGiveUp();

}  // namespace Platform
