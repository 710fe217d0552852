// A scripted stand-in for the console, the beep and the error mode.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Platform.h"
#include "TextOutput.h"

// The end of a console line, as a literal to join with others: CR LF on Windows, LF elsewhere.
#ifdef _WIN32
#define NL "\r\n"
#else
#define NL "\n"
#endif

class TFakeSystem final : public Platform::ISystem {
 public:
  // Console geometry: a window of Columns x Rows at the top of a buffer (Redirected: no console).
  bool Redirected = true;
  Platform::TScreenBufferInfo Info;
  bool CharDevice = false;
  uint32_t OutputCP = 850;
  uint32_t AnsiCP = 1252;
  uint32_t InputMode = 0, OutputMode = 0;
  bool InputIsConsole = true;
  // Whether a key wait has a reader (KeyWaitSeen).
  bool WaitSeen = true;
  std::deque<Platform::TInputRecord> Input;
  std::string Output;
  int Beeps = 0;
  uint32_t ErrorMode = 0;
  int ErrorModeCalls = 0;
  // Writes fail once this many bytes have been written (-1: never).
  long FailAfter = -1;
  int Reads = 0;
  // What the counters alone cannot show: the length of the output at each console read and at
  // each beep, and every error mode set, in order.
  std::vector<size_t> OutputAtRead, BeepsAt;
  std::vector<uint32_t> ErrorModes;
  int SetModeCalls = 0;
  int Writes = 0;  // calls of WriteBytes, failed ones included

  TFakeSystem() { SetWindow(80, 25); }

  void SetWindow(int16_t columns, int16_t rows, int16_t top = 0, int16_t bufferRows = 0) {
    Redirected = false;
    Info.Size = {columns, static_cast<int16_t>(bufferRows ? bufferRows : rows)};
    Info.Window = {0, top, static_cast<int16_t>(columns - 1), static_cast<int16_t>(top + rows - 1)};
    Info.MaximumWindowSize = {columns, rows};
  }

  static Platform::TInputRecord Key(bool down, uint16_t vk, char16_t ch) {
    Platform::TInputRecord r;
    r.Kind = Platform::TEventKind::Key;
    r.KeyDown = down;
    r.VirtualKeyCode = vk;
    r.Char = ch;
    return r;
  }
  static Platform::TInputRecord Other(Platform::TEventKind kind) {
    Platform::TInputRecord r;
    r.Kind = kind;
    return r;
  }
  void Press(uint16_t vk, char16_t ch) {
    Input.push_back(Key(true, vk, ch));
    Input.push_back(Key(false, vk, ch));
  }

  Platform::THandle GetStdHandle(Platform::TStdHandle which) override { return static_cast<Platform::THandle>(which) + 100; }
  bool GetConsoleScreenBufferInfo(Platform::THandle, Platform::TScreenBufferInfo& info) override {
    if (Redirected) return false;
    info = Info;
    return true;
  }
  bool GetConsoleMode(Platform::THandle h, uint32_t& mode) override {
    if (h == 100) {
      if (!InputIsConsole) return false;
      mode = InputMode;
    } else {
      if (Redirected) return false;
      mode = OutputMode;
    }
    return true;
  }
  bool SetConsoleMode(Platform::THandle h, uint32_t mode) override {
    ++SetModeCalls;
    (h == 100 ? InputMode : OutputMode) = mode;
    return true;
  }
  bool GetNumberOfConsoleInputEvents(Platform::THandle, uint32_t& count) override {
    if (!InputIsConsole) return false;
    count = static_cast<uint32_t>(Input.size());
    return true;
  }
  bool ReadConsoleInput(Platform::THandle, Platform::TInputRecord& record) override {
    ++Reads;
    OutputAtRead.push_back(Output.size());
    if (!InputIsConsole || Input.empty()) return false;  // an empty script ends a wait
    record = Input.front();
    Input.pop_front();
    return true;
  }
  bool IsCharDevice(Platform::THandle) override { return CharDevice; }
  bool KeyWaitSeen() override { return WaitSeen; }
  uint32_t GetConsoleOutputCP() override { return OutputCP; }
  uint32_t GetACP() override { return AnsiCP; }
  bool WriteBytes(Platform::THandle, const char* data, size_t size, int& errorCode) override {
    ++Writes;
    if (FailAfter >= 0 && static_cast<long>(Output.size() + size) > FailAfter) {
      errorCode = 28;
      return false;
    }
    Output.append(data, size);
    return true;
  }
  void MessageBeep(uint32_t) override {
    ++Beeps;
    BeepsAt.push_back(Output.size());
  }
  uint32_t SetErrorMode(uint32_t mode) override {
    ++ErrorModeCalls;
    ErrorModes.push_back(mode);
    uint32_t previous = ErrorMode;
    ErrorMode = mode;
    return previous;
  }
};

// Installs a fake for one test and puts the real system back afterwards.
class TFakeScope {
 public:
  explicit TFakeScope(TFakeSystem& fake) {
    Rtl::StdOut().Reset();
    FPrevious = Platform::SetSystem(&fake);
  }
  ~TFakeScope() {
    Rtl::StdOut().Reset();
    Platform::SetSystem(FPrevious);
  }

 private:
  Platform::ISystem* FPrevious;
};
