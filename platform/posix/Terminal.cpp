#include "Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Utf8.h"

namespace PosixTerminal {

namespace {
struct termios SavedMode;
volatile sig_atomic_t ModeChanged = 0;
TKeyDecoder Decoder;

// Bytes that follow an ESC within this time belong to one key sequence.
constexpr int SequenceGapMs = 25;

const int FatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void RestoreOnSignal(int sig) {
  if (ModeChanged) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedMode);
    ModeChanged = 0;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnStop(int) {
  if (ModeChanged) tcsetattr(STDIN_FILENO, TCSANOW, &SavedMode);
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
}

void ApplyRawMode() {
  struct termios raw = SavedMode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) ModeChanged = 1;
}

void OnContinue(int) {
  if (ModeChanged && tcgetpgrp(STDIN_FILENO) == getpgrp()) ApplyRawMode();
  signal(SIGTSTP, OnStop);
}

bool InForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

bool Readable(int timeoutMs) {
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// Reads what is there now; false on end of input or error.
bool ReadAvailable() {
  char buf[256];
  ssize_t n;
  do {
    n = read(STDIN_FILENO, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  Decoder.Feed(buf, static_cast<size_t>(n));
  return true;
}

// Pulls waiting bytes into the decoder without blocking longer than a key sequence takes.
void PullPending() {
  while (Readable(0)) {
    if (!ReadAvailable()) return;
  }
  if (Decoder.HasPartial()) {
    if (Readable(SequenceGapMs)) {
      PullPending();
      return;
    }
    Decoder.Flush();
  }
}
}  // namespace

void Setup() {
  if (!isatty(STDIN_FILENO) || !InForeground()) return;
  if (tcgetattr(STDIN_FILENO, &SavedMode) != 0) return;
  for (int sig : FatalSignals) signal(sig, RestoreOnSignal);
  signal(SIGTSTP, OnStop);
  signal(SIGCONT, OnContinue);
  std::atexit(Restore);
  ApplyRawMode();
}

void Restore() {
  if (ModeChanged) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedMode);
    ModeChanged = 0;
  }
}

bool Active() { return ModeChanged != 0; }

void TKeyDecoder::Feed(const char* data, size_t size) {
  FBytes.append(data, size);
  Decode(false);
}

void TKeyDecoder::Flush() { Decode(true); }

bool TKeyDecoder::Pop(Platform::TInputRecord& record) {
  if (FRecords.empty()) return false;
  record = FRecords.front();
  FRecords.pop_front();
  return true;
}

void TKeyDecoder::Decode(bool final) {
  size_t i = 0;
  const size_t n = FBytes.size();
  auto push = [this](uint16_t vk, char16_t ch) {
    Platform::TInputRecord r;
    r.Kind = Platform::TEventKind::Key;
    r.KeyDown = true;
    r.VirtualKeyCode = vk;
    r.Char = ch;
    FRecords.push_back(r);
  };
  while (i < n) {
    auto c = static_cast<unsigned char>(FBytes[i]);
    if (c == 0x1B) {
      if (i + 1 >= n) {
        if (!final) break;  // wait for what may follow
        push(Platform::VK_ESCAPE_CODE, 27);
        ++i;
        continue;
      }
      auto next = static_cast<unsigned char>(FBytes[i + 1]);
      if (next == '[') {
        // CSI: parameter and intermediate bytes, then one final byte 0x40..0x7E.
        size_t j = i + 2;
        while (j < n && (static_cast<unsigned char>(FBytes[j]) < 0x40 || static_cast<unsigned char>(FBytes[j]) > 0x7E))
          ++j;
        if (j >= n) {
          if (!final) break;
          i = n;  // a broken sequence: drop it
          continue;
        }
        push(0, 0);
        i = j + 1;
        continue;
      }
      if (next == 'O') {
        if (i + 2 >= n) {
          if (!final) break;
          i = n;
          continue;
        }
        push(0, 0);
        i += 3;
        continue;
      }
      // ESC before anything else is the Escape key by itself.
      push(Platform::VK_ESCAPE_CODE, 27);
      ++i;
      continue;
    }
    if (c < 0x80) {
      char16_t ch = c == '\n' ? u'\r' : static_cast<char16_t>(c);
      uint16_t vk = (c >= 'a' && c <= 'z') ? static_cast<uint16_t>(c - 32) : static_cast<uint16_t>(ch);
      push(vk, ch);
      ++i;
      continue;
    }
    size_t len = Rtl::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(FBytes.data() + i), n - i);
    if (len == 0) {
      // Maybe a sequence cut by the read: wait for its rest unless nothing more comes.
      size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (!final && n - i < want) break;
      push(0, static_cast<char16_t>(0xDC00 + c));
      ++i;
      continue;
    }
    TText t = Rtl::Utf8ToText(std::string_view(FBytes.data() + i, len));
    for (char16_t u : t) push(0, u);
    i += len;
  }
  FBytes.erase(0, i);
}

bool CountEvents(uint32_t& count) {
  if (!Active()) return false;
  PullPending();
  count = static_cast<uint32_t>(Decoder.Pending());
  return true;
}

bool ReadEvent(Platform::TInputRecord& record) {
  if (!Active()) return false;
  while (!Decoder.Pop(record)) {
    if (!Readable(-1) || !ReadAvailable()) return false;
    PullPending();
  }
  return true;
}

}  // namespace PosixTerminal
