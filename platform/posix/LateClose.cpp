#include "LateClose.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "BackgroundThread.h"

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

  void Close(int fd) {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FThreads.empty()) Start();
    if (FThreads.empty()) {
      lock.unlock();
      ::close(fd);
      return;
    }
    // Bounded, so that a fast run neither runs out of descriptors nor holds freed space back.
    FRoom.wait(lock, [this] { return FFds.size() < Limit; });
    FFds.push_back(fd);
    // A few at a time: a wake-up per file would cost about as much as it saves.
    if (FFds.size() >= Batch) FWork.notify_one();
  }

 private:
  static constexpr size_t Limit = 64, Batch = 8;
  // How long a file may wait for its batch to fill.
  static constexpr std::chrono::milliseconds Linger{20};
  static constexpr int Threads = 2;  // a discard of one file's blocks while the next is freed

  void Start() {
    try {
      for (int i = 0; i < Threads; ++i) FThreads.push_back(StartBackgroundThread([this] { Run(); }));
    } catch (...) {
      // No thread to be had: the ones there are still work; without any, closes are immediate.
    }
  }

  void Run() {
    std::vector<int> taken;
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      FWork.wait_for(lock, Linger, [this] { return FStop || FFds.size() >= Batch; });
      if (FFds.empty()) {
        if (FStop) return;
        continue;
      }
      while (!FFds.empty() && taken.size() < Batch) {
        taken.push_back(FFds.front());
        FFds.pop_front();
      }
      FRoom.notify_all();
      lock.unlock();
      for (int fd : taken) ::close(fd);
      taken.clear();
      lock.lock();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWork, FRoom;
  std::deque<int> FFds;
  std::vector<std::thread> FThreads;
  bool FStop = false;
};

TCloser Closer;

}  // namespace

void CloseLater(int fd) { Closer.Close(fd); }

}  // namespace Platform
