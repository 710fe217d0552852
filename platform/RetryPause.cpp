#include "platform/RetryPause.h"

#include <chrono>
#include <random>
#include <thread>

namespace FileIO {

bool PauseBeforeRetry(int attempt) {
  // 5, 10, 20, ... 160 ms, then 250 ms, each drawn between half and one and a half of that:
  // about a second over the nine pauses.
  constexpr int Pauses = 9;
  if (attempt < 1 || attempt > Pauses) return false;
  const int base = attempt <= 6 ? 5 << (attempt - 1) : 250;
  thread_local std::minstd_rand jitter(std::random_device{}());
  std::uniform_int_distribution<int> spread(base / 2, base + base / 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(spread(jitter)));
  return true;
}

}  // namespace FileIO
