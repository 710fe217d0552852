#include "app/DiffOutput.h"

#include "app/MemoryClean.h"
#include "app/UnifiedDiff.h"
#include "base/Utf8.h"
#include "platform/DirSearch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

namespace DiffOutput {

namespace {

// The diff holds the old and the new text whole and made in memory, and some 40 bytes for every
// line: for a text of short lines many times its size. A larger file, or one of more lines, is
// named in one line, so that the memory a diff takes stays bounded (under 256 MiB) whatever the
// file.
constexpr uint64_t MaxDiffBytes = uint64_t(16) << 20;
constexpr size_t MaxDiffLines = size_t(1) << 20;

// The lines of the text as the cleaning cuts it, up to one more than most.
size_t LinesUpTo(std::string_view text, size_t most) {
  size_t lines = 0;
  for (size_t i = 0; i < text.size() && lines <= most; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
  }
  return lines;
}

}  // namespace

std::string DiffName(const TText& fullPath) {
  // A link that the run follows is not patched (patch refuses what is no regular file): its
  // target is, where the run writes.
  TText path = fullPath, here = Paths::ExpandFileName(u".");
  if (!Rtl::RealPath(fullPath, path)) path = fullPath;
  Rtl::RealPath(Paths::ExpandFileName(u"."), here);
  here = Paths::IncludeTrailingPathDelimiter(here);
  const bool below = path.size() > here.size() && path.compare(0, here.size(), here) == 0;
  // The bytes of the name (a raw byte of a name that is no UTF-8 as it was).
  return Rtl::TextToUtf8(below ? TTextView(path).substr(here.size()) : TTextView(path));
}

void WriteBytes(std::string_view bytes) {
  auto& sys = Platform::System();
  int code = 0;
  if (!sys.WriteBytes(sys.GetStdHandle(Platform::TStdHandle::Output), bytes.data(), bytes.size(), code)) {
    throw Rtl::EInOutError(code, Rtl::Format(u"E/A-Fehler %s", {Rtl::IntToText(code)}));
  }
}

bool Write(const TText& fullPath, const TText& within) {
  std::string before;
  bool tooLarge = false;
  try {
    FileIO::TReadSource source;
    source.Open(fullPath, within);
    tooLarge = source.Size() > MaxDiffBytes;
    if (!tooLarge) source.ReadAll(before);
    tooLarge = tooLarge || LinesUpTo(before, MaxDiffLines) > MaxDiffLines;
  } catch (...) {
    return false;
  }
  if (tooLarge) {
    WriteBytes("Zu gro\xC3\x9F f\xC3\xBCr einen Diff: " + UnifiedDiff::HeaderName(DiffName(fullPath)) + "\n");
    return true;
  }
  const MemoryClean::TCleaned cleaned = MemoryClean::Clean(before);
  if (cleaned.Verdict != Cleaning::TVerdict::Changed) return true;
  const std::string name = DiffName(fullPath);
  if (cleaned.Units != Cleaning::TUnits::Bytes) {
    WriteBytes("UTF-16-Text, ohne Diff: " + UnifiedDiff::HeaderName(name) + "\n");
  } else {
    WriteBytes(UnifiedDiff::Of(name, before, cleaned.Bytes));
  }
  return true;
}

}  // namespace DiffOutput
