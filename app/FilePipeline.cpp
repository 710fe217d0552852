#include "app/FilePipeline.h"

#include <utility>

namespace FilePipeline {

namespace {
// Files in hand for each thread: enough to keep the threads busy while the oldest line waits,
// few enough that little is worked on ahead of what the output shows.
constexpr size_t InHandPerThread = 4;

// A failure's line waits for a key.
bool WaitsForAKey(OneFile::TOutcome outcome) {
  return outcome == OneFile::TOutcome::LoadFailed || outcome == OneFile::TOutcome::SaveFailed;
}
}  // namespace

TPipeline::TPipeline(unsigned threads) : FThreads(threads) {}

TPipeline::~TPipeline() {
  try {
    Flush();
  } catch (...) {
    // Leaving by a failure: the files begun are finished below, no other is begun.
    std::lock_guard<std::mutex> lock(FMutex);
    FJobs.erase(FJobs.begin() + static_cast<std::ptrdiff_t>(FBegun), FJobs.end());
  }
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStopping = true;
  }
  FWork.notify_all();
  for (std::thread& t : FWorkers) t.join();
}

void TPipeline::Add(TFile file, std::optional<OneFile::TOutcome> known) {
  if (FThreads < 2) {
    file.Begin();
    if (known) {
      file.End(*known);
      return;
    }
    OneFile::THold hold;
    file.End(file.InLine(hold));
    return;
  }
  // From the first file in hand until the last is reported; helper threads started under it
  // keep every signal blocked for good, so that the calling thread takes them.
  if (!FHold) FHold.emplace();
  if (FWorkers.empty()) {
    for (unsigned i = 0; i < FThreads; ++i) FWorkers.emplace_back([this] { Work(); });
  }
  {
    std::lock_guard<std::mutex> lock(FMutex);
    auto job = std::make_shared<TJob>();
    job->File = std::move(file);
    job->Done = known.has_value();
    job->Outcome = known;
    FJobs.push_back(std::move(job));
  }
  FWork.notify_one();
  Report(false);
  while (FJobs.size() > FThreads * InHandPerThread) ReportOldest(true);
}

void TPipeline::Flush() { Report(true); }

void TPipeline::Drop() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FJobs.erase(FJobs.begin() + static_cast<std::ptrdiff_t>(FBegun), FJobs.end());
  }
  Flush();
}

void TPipeline::Work() {
  Cleaning::TStringList list;
  for (;;) {
    std::shared_ptr<TJob> job;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FWork.wait(lock, [this] { return FStopping || (!FPaused && FBegun < FJobs.size()); });
      if (FStopping) return;
      job = FJobs[FBegun++];
      if (job->Done) continue;  // its outcome was known
    }
    std::optional<OneFile::TOutcome> outcome;
    try {
      outcome = job->File.Ahead(list);
    } catch (...) {
      outcome = OneFile::TOutcome::SaveFailed;
    }
    {
      std::lock_guard<std::mutex> lock(FMutex);
      job->Outcome = outcome;
      job->Done = true;
    }
    FDone.notify_all();
  }
}

bool TPipeline::ReportOldest(bool wait) {
  std::shared_ptr<TJob> job;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FJobs.empty()) return false;
    if (!FJobs.front()->Done && !wait) return false;
    // Not begun while the threads are held: the calling thread takes it.
    if (FBegun == 0) {
      job = FJobs.front();
      FJobs.pop_front();
    } else {
      FDone.wait(lock, [this] { return FJobs.front()->Done; });
      job = FJobs.front();
      FJobs.pop_front();
      --FBegun;
    }
  }
  TFile& file = job->File;
  file.Begin();
  if (job->Done && job->Outcome && !WaitsForAKey(*job->Outcome)) {
    file.End(*job->Outcome);
  } else {
    // With nothing else in work, as it would be one file at a time: a file that failed ahead
    // (the disk full, no descriptor left) gets the room the files before it left, and with no
    // other file begun signals are let through during a failure's key wait.
    const bool alone = QuietWorkers();
    if (alone) FHold.reset();
    if (job->Done && job->Outcome) {
      file.End(*job->Outcome);
    } else {
      OneFile::THold hold;
      file.End(file.InLine(hold));
    }
    if (alone && !FJobs.empty()) FHold.emplace();
    if (!FLetting) ResumeWorkers();
  }
  if (!FLetting && Platform::SignalWaiting()) LetSignalsThrough();
  return true;
}

bool TPipeline::QuietWorkers() {
  std::unique_lock<std::mutex> lock(FMutex);
  FPaused = true;
  FDone.wait(lock, [this] {
    for (size_t i = 0; i < FBegun; ++i) {
      if (!FJobs[i]->Done) return false;
    }
    return true;
  });
  return FBegun == 0;
}

void TPipeline::ResumeWorkers() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FPaused = false;
  }
  FWork.notify_all();
}

void TPipeline::Report(bool wait) {
  while (ReportOldest(wait)) {
  }
  if (FJobs.empty()) FHold.reset();
}

void TPipeline::LetSignalsThrough() {
  // The files begun are finished and their lines written; those not begun wait.
  FLetting = true;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FPaused = true;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FBegun == 0) break;
    }
    ReportOldest(true);
  }
  // An ending signal ends the run here, with no file in work.
  FHold.reset();
  if (!FJobs.empty()) FHold.emplace();
  FLetting = false;
  ResumeWorkers();
}

}  // namespace FilePipeline
