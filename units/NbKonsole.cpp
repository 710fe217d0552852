#include "units/NbKonsole.h"

#include "platform/Conventions.h"
#include "platform/KeyRecords.h"
#include "platform/Paths.h"
#include "platform/TextOutput.h"
#include "units/NbUtils.h"

namespace NbKonsole {

using Platform::System;
using Platform::TEventKind;
using Platform::TInputRecord;

Platform::THandle StdErrHandle = 0;
Platform::THandle StdInHandle = 0;
Platform::THandle StdOutHandle = 0;
bool OutputRedirected = true;
TSize MaxWindowSize;
int16_t WindowLeft = 0, WindowTop = 0, WindowRight = 0, WindowBottom = 0;
TSize BufferSize;
int16_t WindowColumns = 0, WindowRows = 0;
bool ConvertToOem = false;

const TTextView LineEnd = Conventions::ConsoleLineEnd;

const TTextView MakerNotice = u"Freie Software der Randglatt-Entwickler, ";
const TTextView MakerOrganisation = u"Beispiel-Werkstatt ";
const TTextView ContactMail = u"randglatt@example.org";
const TTextView ContactWeb = u"https://randglatt.example.org";

void InitConsole() {
  auto& sys = System();
  StdInHandle = sys.GetStdHandle(Platform::TStdHandle::Input);
  StdOutHandle = sys.GetStdHandle(Platform::TStdHandle::Output);
  StdErrHandle = sys.GetStdHandle(Platform::TStdHandle::Error);

  Platform::TConsoleWindow window;
  bool ok = sys.GetConsoleWindow(StdOutHandle, window);
  MaxWindowSize = {window.MaxColumns, window.MaxRows};
  OutputRedirected = !ok || MaxWindowSize.Columns <= 0 || MaxWindowSize.Rows <= 0;
  if (OutputRedirected) {
    MaxWindowSize = {};
    WindowLeft = WindowTop = WindowRight = WindowBottom = 0;
    BufferSize = {};
    WindowColumns = WindowRows = 0;
    return;
  }
  WindowLeft = static_cast<int16_t>(window.Left + 1);
  WindowTop = static_cast<int16_t>(window.Top + 1);
  WindowRight = static_cast<int16_t>(window.Right + 1);
  WindowBottom = static_cast<int16_t>(window.Bottom + 1);
  BufferSize = {window.BufferColumns, window.BufferRows};
  WindowColumns = static_cast<int16_t>(WindowRight - WindowLeft + 1);
  WindowRows = static_cast<int16_t>(WindowBottom - WindowTop + 1);
}

void SetRawOutput(bool raw) { System().SetProcessedOutput(StdOutHandle, !raw); }

void SetInputProcessing(bool on) { System().SetProcessedInput(StdInHandle, on); }

void WriteText(TTextView text) {
  if (ConvertToOem) {
    Rtl::StdOut().Write(NbUtils::ToOemLetters(text));
  } else {
    Rtl::StdOut().Write(text);
  }
}

void WriteLine(TTextView text) {
  // Text and line end go out in one write.
  TText line;
  line.reserve(text.size() + LineEnd.size());
  line += text;
  line += LineEnd;
  WriteText(line);
}

TText ExeName() {
  TText name = ShownName(Paths::ExtractFileName(Platform::ExecutablePath()));
  if (name.empty()) name = Conventions::UnnamedProgram;
  return name;
}

TText ShownName(TTextView name) {
  TText shown(name);
  if (!Conventions::MasksControlsInNames) return shown;
  for (char16_t& c : shown) {
    // U+DC80..U+DC9F carry the raw bytes 80..9F of a name that is no UTF-8.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xDC80 && c <= 0xDC9F)) c = u'?';
  }
  return shown;
}

void ShowBanner(TTextView yearText, TTextView versionText) {
  WriteLine(Rtl::Format(u"%s %s (%s)", {ExeName(), versionText, u"D10.2"}));
  WriteText(MakerNotice);
  WriteLine(TText(MakerOrganisation) + TText(yearText));
  WriteLine(Rtl::Format(u"    E-Mail: %s, Internet: %s", {ContactMail, ContactWeb}));
}

bool KeyPending() {
  uint32_t count = 0;
  return System().CountInputRecords(StdInHandle, count) && count > 0;
}

// A console read may fail for a moment; this many failures in a row mean that it cannot be read
// at all, and nobody can answer the wait.
constexpr int FailedReadsInARow = 3;

char16_t WaitKey() {
  // The prompt before a wait must be readable also when the output goes to a pipe.
  Rtl::StdOut().Flush();
  auto& sys = System();
  if (!sys.KeyWaitSeen(StdInHandle)) return 0;
  TInputRecord record;
  int failed = 0;
  for (;;) {
    if (sys.ReadInputRecord(StdInHandle, record)) {
      failed = 0;
      if (record.Kind == TEventKind::Key && record.KeyDown && record.Char != 0) return record.Char;
      continue;
    }
    // Input from a file or a pipe fails every read: the queue cannot even be counted.
    uint32_t count = 0;
    if (!sys.CountInputRecords(StdInHandle, count) || ++failed == FailedReadsInARow) return 0;
  }
}

bool EscapePressed() {
  bool result = false;
  TInputRecord record;
  // KeyPending is asked once more after a hit; what it says then changes nothing.
  while (KeyPending() && !result) {
    if (!System().ReadInputRecord(StdInHandle, record)) break;
    // By the key code: Shift+Escape counts, Ctrl+[ (which also yields 27) does not.
    result = record.Kind == TEventKind::Key && record.KeyDown && record.VirtualKeyCode == Platform::VkEscape;
  }
  return result;
}

void Initialize() {
  InitConsole();
  ConvertToOem = false;
  SetRawOutput(false);
  SetInputProcessing(true);
}

}  // namespace NbKonsole
