// A scripted stand-in for the console, the beep and the error mode: a console window of a given
// size, a queue of input records as a Windows console delivers them, captured output.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/KeyRecords.h"
#include "platform/Platform.h"
#include "platform/TextOutput.h"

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
  Platform::TConsoleWindow Window;
  // A character device gets the output code page, anything else the ANSI code page.
  bool CharDevice = false;
  uint32_t OutputCP = 850;
  uint32_t AnsiCP = 1252;
  // The processing switches as last set, and how often they were set.
  bool InputProcessed = false, OutputProcessed = false;
  int SetModeCalls = 0;
  bool InputIsConsole = true;
  // Whether a key wait has someone to answer it.
  bool WaitSeen = true;
  std::deque<Platform::TInputRecord> Input;
  std::string Output;
  int Beeps = 0;
  uint32_t ErrorMode = 0;
  int ErrorModeCalls = 0;
  // Writes fail once this many bytes have been written (-1: never).
  long FailAfter = -1;
  int Reads = 0;
  // The next this many reads fail, whatever is queued (-1: every read).
  int FailingReads = 0;
  // What the counters alone cannot show: the length of the output at each record read and at
  // each beep, and every error mode set, in order.
  std::vector<size_t> OutputAtRead, BeepsAt;
  std::vector<uint32_t> ErrorModes;
  int Writes = 0;  // calls of WriteBytes, failed ones included

  TFakeSystem() { SetWindow(80, 25); }
  TFakeSystem(const TFakeSystem&) = delete;
  TFakeSystem& operator=(const TFakeSystem&) = delete;

  void SetWindow(int16_t columns, int16_t rows, int16_t top = 0, int16_t bufferRows = 0) {
    Redirected = false;
    Window = {0,
              top,
              static_cast<int16_t>(columns - 1),
              static_cast<int16_t>(top + rows - 1),
              columns,
              static_cast<int16_t>(bufferRows ? bufferRows : rows),
              columns,
              rows};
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

  Platform::THandle GetStdHandle(Platform::TStdHandle which) override {
    return static_cast<Platform::THandle>(which) + 100;
  }
  bool GetConsoleWindow(Platform::THandle, Platform::TConsoleWindow& window) override {
    if (Redirected) return false;
    window = Window;
    return true;
  }
  void SetProcessedInput(Platform::THandle, bool on) override {
    if (!InputIsConsole) return;
    ++SetModeCalls;
    InputProcessed = on;
  }
  void SetProcessedOutput(Platform::THandle, bool on) override {
    if (Redirected) return;
    ++SetModeCalls;
    OutputProcessed = on;
  }
  Platform::TOutputTarget OpenOutput(Platform::THandle) override {
    return {CharDevice, CharDevice ? OutputCP : AnsiCP};
  }
  bool WriteBytes(Platform::THandle, const char* data, size_t size, int& errorCode) override {
    ++Writes;
    if (FailAfter >= 0 && static_cast<long>(Output.size() + size) > FailAfter) {
      errorCode = 28;
      return false;
    }
    Output.append(data, size);
    return true;
  }
  bool CountInputRecords(Platform::THandle, uint32_t& count) override {
    if (!InputIsConsole) return false;
    count = static_cast<uint32_t>(Input.size());
    return true;
  }
  // The input records, read one at a time; an empty script fails the read.
  bool ReadInputRecord(Platform::THandle, Platform::TInputRecord& record) override {
    ++Reads;
    OutputAtRead.push_back(Output.size());
    if (!InputIsConsole || Input.empty()) return false;
    if (FailingReads != 0) {
      if (FailingReads > 0) --FailingReads;
      return false;
    }
    record = Input.front();
    Input.pop_front();
    return true;
  }
  bool KeyWaitSeen(Platform::THandle) override { return WaitSeen; }
  void Beep() override {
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
