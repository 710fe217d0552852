#include "app/Filter.h"

#include <cstdio>
#include <string>

#include "app/DiffOutput.h"
#include "app/MemoryClean.h"
#include "platform/Platform.h"
#include "units/NbKonsole.h"

namespace Filter {

namespace {

// The whole standard input; false when reading it failed.
bool ReadInput(std::string& bytes) {
  char piece[64 << 10];
  for (;;) {
    const size_t n = std::fread(piece, 1, sizeof piece, stdin);
    bytes.append(piece, n);
    if (n < sizeof piece) return !std::ferror(stdin);
  }
}

}  // namespace

bool Run() {
  // The input is the text, not the keyboard.
  Platform::ReleaseKeyboard();
  std::string bytes;
  if (!ReadInput(bytes)) {
    NbKonsole::WriteLine(u"Die Standardeingabe konnte nicht gelesen werden!");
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
