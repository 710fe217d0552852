#include "platform/posix/LateClose.h"

#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/BackgroundThread.h"

namespace Platform {

namespace {

class TCloser {
 public:
  ~TCloser() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FWork.notify_all();
    // The held-back files are closed before the program ends.
    for (std::thread& t : FThreads) t.join();
  }

  void Close(int fd, uint64_t size) {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FThreads.empty() && !FNoThreads) Start();
    // A large file frees enough to be worth a close of its own; without a thread, all are.
    if (FThreads.empty() || size > ByteLimit || FLimit == 0) {
      lock.unlock();
      ::close(fd);
      return;
    }
    // Bounded, so that a fast run neither runs out of descriptors nor holds much space back.
    FRoom.wait(lock, [this, size] { return FFiles.size() + FClosing < FLimit && FHeldBytes + size <= ByteLimit; });
    FFiles.emplace_back(fd, size);
    FHeldBytes += size;
    // A few at a time: a wake-up per file would cost about as much as it saves.
    if (FFiles.size() >= FBatch) FWork.notify_one();
  }

  bool Drain() {
    // The caller reports the failure that brought it here.
    const int saved = errno;
    std::unique_lock<std::mutex> lock(FMutex);
    const bool held = !FFiles.empty() || FClosing > 0;
    if (held) {
      FDraining = true;
      FWork.notify_all();
      // Files being closed count too: an empty one frees no bytes but its inode.
      FRoom.wait(lock, [this] { return FFiles.empty() && FClosing == 0; });
      FDraining = false;
    }
    errno = saved;
    return held;
  }

 private:
  static constexpr size_t Limit = 64, Batch = 8;
  static constexpr uint64_t ByteLimit = uint64_t(16) << 20;
  // How long a file may wait for its batch to fill.
  static constexpr std::chrono::milliseconds Linger{20};
  static constexpr int Threads = 2;  // a discard of one file's blocks while the next is freed

  void Start() {
    // A small share of the descriptors the process may have, so that the files still to come
    // find theirs under a low limit.
    struct rlimit r;
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
      FLimit = static_cast<size_t>(std::min<rlim_t>(Limit, r.rlim_cur / 8));
    }
    FBatch = std::max<size_t>(1, std::min(Batch, FLimit));
    try {
      FThreads.reserve(Threads);  // a thread cannot be dropped once started
      for (int i = 0; i < Threads; ++i) FThreads.push_back(StartBackgroundThread([this] { Run(); }));
    } catch (...) {
      // The threads there are still work; without any, closes are immediate.
    }
    FNoThreads = FThreads.empty();
  }

  void Run() {
    std::vector<std::pair<int, uint64_t>> taken;
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      FWork.wait_for(lock, Linger,
                     [this] { return FStop || (!FFiles.empty() && (FDraining || FFiles.size() >= FBatch)); });
      if (FFiles.empty()) {
        if (FStop) return;
        continue;
      }
      while (!FFiles.empty() && taken.size() < FBatch) {
        taken.push_back(FFiles.front());
        FFiles.pop_front();
      }
      FClosing += taken.size();
      lock.unlock();
      uint64_t freed = 0;
      for (const auto& [fd, size] : taken) {
        ::close(fd);
        freed += size;
      }
      lock.lock();
      // Counted as held until closed, so that a drain waits for the space to be free.
      FHeldBytes -= freed;
      FClosing -= taken.size();
      taken.clear();
      FRoom.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWork, FRoom;
  std::deque<std::pair<int, uint64_t>> FFiles;
  uint64_t FHeldBytes = 0;
  size_t FClosing = 0;  // taken by a thread, not yet closed
  size_t FLimit = Limit, FBatch = Batch;
  std::vector<std::thread> FThreads;
  bool FStop = false, FDraining = false, FNoThreads = false;
};

TCloser Closer;

}  // namespace

void CloseLater(int fd, uint64_t size) {
  // Called from a destructor: no memory for the queue means a close here and now, not an end.
  try {
    Closer.Close(fd, size);
  } catch (...) {
    ::close(fd);
  }
}

bool CloseHeldBack() { return Closer.Drain(); }

}  // namespace Platform
