#include "BackgroundThread.h"

namespace Platform {

// Console events reach a thread of their own on Windows anyway; nothing to hold back.
std::thread StartBackgroundThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace Platform
