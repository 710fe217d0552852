// The console: its state as read at start-up, all text output, and the keyboard.
#pragma once

#include <cstdint>

#include "platform/Platform.h"
#include "platform/Rtl.h"

namespace NbKonsole {

struct TSize {
  int16_t Columns = 0, Rows = 0;
};

// Console state, written once at start-up.
extern Platform::THandle StdErrHandle;
extern Platform::THandle StdInHandle;
extern Platform::THandle StdOutHandle;
extern bool OutputRedirected;
extern TSize MaxWindowSize;
extern int16_t WindowLeft, WindowTop, WindowRight, WindowBottom;  // 1-based
extern TSize BufferSize;
extern int16_t WindowColumns, WindowRows;
extern bool ConvertToOem;

// Banner settings.
extern const TTextView MakerNotice;
extern const TTextView MakerOrganisation;
extern const TTextView ContactMail;
extern const TTextView ContactWeb;

// The end of every line written: CR LF on Windows, LF elsewhere.
extern const TTextView LineEnd;

void InitConsole();
void SetRawOutput(bool raw);
void SetInputProcessing(bool on);

// Raise Rtl::EInOutError when the standard output cannot be written.
void WriteText(TTextView text);
void WriteLine(TTextView text);
void ShowBanner(TTextView yearText, TTextView versionText);

// The file-name part of the running executable's path as the console shows it (POSIX:
// "randglatt" when that is empty).
TText ExeName();

// A path or argument as the console shows it. POSIX: every control character (C0, DEL, C1,
// also a raw byte 80..9F of a name that is no UTF-8) becomes '?', so that a name can neither
// drive the terminal nor split its line. Windows: the text itself.
TText ShownName(TTextView name);

// The keyboard, through the console's input queue on StdInHandle.
// Records are waiting; removes none. False when the input is no console.
bool KeyPending();
// Blocks until a key that yields a character is pressed and returns it, dropping every other
// record; what lies behind it stays queued. The prompt before it is out first. A failed read is
// tried again; 0 when reads keep failing, and at once when nobody sees the prompt or the input
// is no console.
char16_t WaitKey();
// Never blocks: whether Escape was pressed since the last look. Reads up to and including its
// first press; the keys before it are dropped, those behind it stay queued.
bool EscapePressed();

// Unit start-up.
void Initialize();

}  // namespace NbKonsole
