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
// The mode is ours now (restore it on the way out) / the program wants it while in the foreground.
volatile sig_atomic_t ModeChanged = 0;
volatile sig_atomic_t ModeWanted = 0;
volatile sig_atomic_t CatchStop = 0;
TKeyDecoder Decoder;

// Bytes that follow an ESC within this time belong to one key sequence.
constexpr int SequenceGapMs = 25;

const int FatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void RestoreSaved(int action) {
  if (ModeChanged) {
    tcsetattr(STDIN_FILENO, action, &SavedMode);
    ModeChanged = 0;
  }
}

void RestoreOnSignal(int sig) {
  RestoreSaved(TCSAFLUSH);
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnStop(int) {
  // Stopped and perhaps continued in the background: the shell gets its own mode back.
  RestoreSaved(TCSANOW);
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
}

bool InForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void ApplyRawMode() {
  struct termios raw = SavedMode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) ModeChanged = 1;
}

void OnContinue(int) {
  if (ModeWanted && !ModeChanged && InForeground()) ApplyRawMode();
  if (CatchStop) signal(SIGTSTP, OnStop);
}

// A signal that the parent set to be ignored (nohup, a background job) stays ignored.
bool CatchUnlessIgnored(int sig, void (*handler)(int)) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return false;
  signal(sig, handler);
  return true;
}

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
  for (int sig : FatalSignals) CatchUnlessIgnored(sig, RestoreOnSignal);
  CatchStop = CatchUnlessIgnored(SIGTSTP, OnStop);
  signal(SIGCONT, OnContinue);
  std::atexit(Restore);
  ModeWanted = 1;
  ApplyRawMode();
}

void Restore() {
  ModeWanted = 0;
  RestoreSaved(TCSANOW);
}

bool Active() { return ModeChanged != 0; }

namespace {
// True when the bytes are the start of a valid UTF-8 sequence that lacks its last bytes.
bool IsUtf8Prefix(const unsigned char* s, size_t size) {
  unsigned char c = s[0];
  size_t want = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (want == 0 || size >= want) return false;
  for (size_t k = 1; k < size; ++k) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (s[k] < lo || s[k] > hi) return false;
  }
  return true;
}
}  // namespace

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
        // CSI: parameter and intermediate bytes 0x20..0x3F, then one final byte 0x40..0x7E.
        // The Linux console sends its F1..F5 as ESC [ [ A..E.
        size_t j = i + 2;
        if (j < n && FBytes[j] == '[') ++j;
        while (j < n && static_cast<unsigned char>(FBytes[j]) >= 0x20 && static_cast<unsigned char>(FBytes[j]) <= 0x3F)
          ++j;
        if (j >= n) {
          if (!final) break;
          // Nothing came after ESC [: that was Escape and then the key [.
          if (n - i == 2) {
            push(Platform::VK_ESCAPE_CODE, 27);
            ++i;
            continue;
          }
          i = n;  // a sequence cut short: drop it
          continue;
        }
        auto f = static_cast<unsigned char>(FBytes[j]);
        push(0, 0);
        // A byte that cannot end the sequence (another ESC, a control) starts the next key.
        i = (f >= 0x40 && f <= 0x7E) ? j + 1 : j;
        continue;
      }
      if (next == 'O') {
        if (i + 2 >= n) {
          if (!final) break;
          push(Platform::VK_ESCAPE_CODE, 27);  // Escape, then the key O
          ++i;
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
      if (!final && IsUtf8Prefix(reinterpret_cast<const unsigned char*>(FBytes.data() + i), n - i)) break;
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
