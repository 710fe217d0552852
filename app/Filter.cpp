#include "app/Filter.h"

#include <cstdio>
#include <string>

#include "app/DiffOutput.h"
#include "app/MemoryClean.h"
#include "cleaning/CleanText.h"
#include "cleaning/FirstPass.h"
#include "platform/Platform.h"
#include "units/NbKonsole.h"

namespace Filter {

namespace {

constexpr size_t PieceSize = 64 << 10;

// The standard input, held whole while it may be text; false when reading it failed. Once a
// piece shows that it is not loadable as text, reading stops: the pass has its verdict.
bool ReadInput(std::string& bytes, Cleaning::TFirstPass& pass) {
  char piece[PieceSize];
  for (;;) {
    const size_t n = std::fread(piece, 1, sizeof piece, stdin);
    bytes.append(piece, n);
    pass.Feed(piece, n);
    if (!pass.Loadable()) return true;
    if (n < sizeof piece) return !std::ferror(stdin);
  }
}

// What is held, and the rest of the standard input as it comes, so that an input that is not
// text passes through in bounded memory however long it is (a binary file, /dev/zero).
bool PassThrough(std::string& bytes) {
  DiffOutput::WriteBytes(bytes);
  bytes.clear();
  bytes.shrink_to_fit();
  char piece[PieceSize];
  for (;;) {
    const size_t n = std::fread(piece, 1, sizeof piece, stdin);
    DiffOutput::WriteBytes(std::string_view(piece, n));
    if (n < sizeof piece) return !std::ferror(stdin);
  }
}

}  // namespace

bool Run() {
  // The input is the text, not the keyboard.
  Platform::ReleaseKeyboard();
  std::string bytes;
  Cleaning::TFirstPass pass;
  if (!ReadInput(bytes, pass)) {
    NbKonsole::WriteLine(u"Die Standardeingabe konnte nicht gelesen werden!");
    return false;
  }
  if (!pass.Loadable()) {
    const bool whole = PassThrough(bytes);
    if (!whole) {
      NbKonsole::WriteLine(u"Die Standardeingabe konnte nicht gelesen werden!");
    } else if (Cleaning::VerdictOf(pass) == Cleaning::TVerdict::NotText) {
      NbKonsole::WriteLine(u"Standardeingabe: Belassen (keine Textdatei).");
    } else {
      NbKonsole::WriteLine(u"Die Standardeingabe konnte nicht geladen werden!");
    }
    return false;
  }
  const MemoryClean::TCleaned cleaned = MemoryClean::Clean(bytes);
  switch (cleaned.Verdict) {
    case Cleaning::TVerdict::Changed:
      DiffOutput::WriteBytes(cleaned.Bytes);
      return true;
    case Cleaning::TVerdict::Tidy:
      DiffOutput::WriteBytes(bytes);
      return true;
    case Cleaning::TVerdict::NotText:
      DiffOutput::WriteBytes(bytes);
      NbKonsole::WriteLine(u"Standardeingabe: Belassen (keine Textdatei).");
      return false;
    case Cleaning::TVerdict::BadEncoding:
    case Cleaning::TVerdict::TooManyLines:
      break;
  }
  DiffOutput::WriteBytes(bytes);
  NbKonsole::WriteLine(u"Die Standardeingabe konnte nicht geladen werden!");
  return false;
}

}  // namespace Filter
