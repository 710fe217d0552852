// Files worked on ahead of their lines: a few at a time on helper threads, while their lines are
// written on the calling thread, each in the order the files were handed over. The small files
// of a tree then wait for the disk together rather than one after the other (a new file's data
// must be on the disk before it takes the old one's name), and the output is what it would be
// with one file at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/OneFile.h"
#include "cleaning/StringList.h"
#include "platform/SignalHold.h"

namespace FilePipeline {

// The work on one file on a helper thread, with a list of that thread's own; no outcome where
// the file is to be worked on by the calling thread after all, with no other file in work then
// (a large file, whose line shows while it is cleaned; a file that failed).
using TAhead = std::function<std::optional<OneFile::TOutcome>(Cleaning::TStringList& list)>;
// The work on one file on the calling thread, its line begun; signals held from its save on
// wait in hold until its line is ended.
using TInLine = std::function<OneFile::TOutcome(OneFile::THold& hold)>;

struct TFile {
  TAhead Ahead;
  TInLine InLine;
  std::function<void()> Begin;                 // the start of its line
  std::function<void(OneFile::TOutcome)> End;  // the end of its line
};

class TPipeline {
 public:
  // threads: how many files may be worked on at once; with fewer than two each file is worked
  // on as it is handed over, its line begun first.
  explicit TPipeline(unsigned threads);
  // Every file handed over is reported (those not begun are dropped when signals ended the run).
  ~TPipeline();
  TPipeline(const TPipeline&) = delete;
  TPipeline& operator=(const TPipeline&) = delete;

  // Hands a file over; writes the lines of the files done before it, and waits for the oldest
  // while too many are in hand. With known, the file's outcome is that already (a file the walk
  // leaves alone): nothing is worked on, its line waits its turn.
  void Add(TFile file, std::optional<OneFile::TOutcome> known = std::nullopt);
  // Writes the lines of every file handed over, waiting for them: before any other output.
  void Flush();
  // Drops the files not yet begun, unreported (the run is cancelled), and writes the others.
  void Drop();

 private:
  struct TJob {
    TFile File;
    bool Begun = false, Done = false;
    std::optional<OneFile::TOutcome> Outcome;
  };
  void Work();
  // Writes the oldest file's line; with wait once it is done (or works on it here, where no
  // thread has begun it), else only when it is done. False when there was none to write.
  bool ReportOldest(bool wait);
  // Writes the lines of the leading files that are done; with wait, of all of them.
  void Report(bool wait);
  // A signal waits: the files begun are finished and their lines written, then it is let go.
  void LetSignalsThrough();
  // No file begun any more, and every one begun done (true: none is, its line not yet written);
  // and the threads going on again.
  bool QuietWorkers();
  void ResumeWorkers();

  const unsigned FThreads;
  std::vector<std::thread> FWorkers;
  std::mutex FMutex;
  std::condition_variable FWork, FDone;
  std::deque<std::shared_ptr<TJob>> FJobs;  // in the order handed over
  size_t FBegun = 0;                        // jobs begun and not yet reported
  bool FPaused = false, FStopping = false, FLetting = false;
  // Held while any file is in hand, so that a signal waits until the files begun are whole.
  std::optional<Platform::TSignalHold> FHold;
};

}  // namespace FilePipeline
