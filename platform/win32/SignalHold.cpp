// The Windows form of holding back signals: Ctrl+C, Ctrl+Break and the console's close, and the
// end of the session (logoff, shutdown), wait while a file is being replaced or restored and end
// the program right after it; where the system allows only seconds (ConsoleEnd.h), the save is
// told to give up first. Outside a hold they end it at once, as the system's own handler does,
// but only once the output is written out. The system runs a console handler on a thread of its
// own and ends the process once it returns: so the handler waits for the hold's end, where the
// main thread ends the process. A program that uses user32 gets the end of a session as a window
// message instead, which a hidden window on a thread of its own answers the same way.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/SignalHold.h"
#include "platform/TextOutput.h"
#include "platform/win32/ConsoleEnd.h"

namespace Platform {

TEndAction ActionOnEnd(uint32_t event, bool saving) {
  if (!saving) return TEndAction::EndNow;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TEndAction::AfterSave;
    default:
      // The close, logoff and shutdown, and whatever else may come: the system's time is short.
      return TEndAction::GiveUpSave;
  }
}

namespace {

std::mutex Lock;
int Depth = 0;                         // holds open
bool Ending = false;                   // the end came outside a hold: no hold begins any more
bool Pending = false;                  // the end came during a hold: it takes effect at the hold's end
std::atomic<bool> GiveUp{false};       // ... and the system will not wait for the save's end
constexpr UINT ExitCode = 0xC000013A;  // STATUS_CONTROL_C_EXIT, as the system's handler ends it

// The log gets every line written so far, and the piece of the line begun.
[[noreturn]] void EndProcess() {
  Rtl::StdOut().FlushBeforeExit();
  ::ExitProcess(ExitCode);
}

// The end came: now, or at the hold's end, where the main thread ends the process and this
// thread with it.
void OnEnd(DWORD event) {
  std::unique_lock<std::mutex> guard(Lock);
  const TEndAction action = ActionOnEnd(event, Depth > 0);
  if (action == TEndAction::EndNow) {
    Ending = true;
    guard.unlock();
    EndProcess();
  }
  Pending = true;
  if (action == TEndAction::GiveUpSave) SetSavesGiveUp(true);
  guard.unlock();
  ::Sleep(INFINITE);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  OnEnd(event);
  return TRUE;
}

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    if (wParam) OnEnd((lParam & ENDSESSION_LOGOFF) ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// ready is set once the window is made or could not be: until then the thread may hold the
// loader's lock, which an end of the process at that moment would wait for for ever.
void WatchSession(HANDLE ready) {
  WNDCLASSW type{};
  type.lpfnWndProc = OnSessionMessage;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = L"RandglattSession";
  // A top-level window, never shown: message-only windows get no broadcast.
  const bool made = ::RegisterClassW(&type) && ::CreateWindowExW(0, type.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0,
                                                                 nullptr, nullptr, type.hInstance, nullptr);
  ::SetEvent(ready);
  if (!made) return;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
}

}  // namespace

void WatchForEnds() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ready) return;
    std::thread(WatchSession, ready).detach();
    ::WaitForSingleObject(ready, INFINITE);
    ::CloseHandle(ready);
  });
}

TSignalHold::TSignalHold() {
  WatchForEnds();
  std::unique_lock<std::mutex> guard(Lock);
  if (Ending) {
    // The process is being ended: no new replace begins.
    guard.unlock();
    ::Sleep(INFINITE);
  }
  ++Depth;
}

TSignalHold::~TSignalHold() {
  std::lock_guard<std::mutex> guard(Lock);
  if (--Depth == 0 && Pending) EndProcess();
}

bool SignalWaiting() {
  std::lock_guard<std::mutex> guard(Lock);
  return Pending;
}

bool SaveMustGiveUp() { return GiveUp; }

void SetSavesGiveUp(bool on) { GiveUp = on; }

}  // namespace Platform
