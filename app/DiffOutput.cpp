#include "app/DiffOutput.h"

#include "app/MemoryClean.h"
#include "app/UnifiedDiff.h"
#include "base/Utf8.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

namespace DiffOutput {

std::string DiffName(const TText& fullPath) {
  const TText here = Paths::IncludeTrailingPathDelimiter(Paths::ExpandFileName(u"."));
  const bool below = fullPath.size() > here.size() && fullPath.compare(0, here.size(), here) == 0;
  // The bytes of the name (a raw byte of a name that is no UTF-8 as it was).
  return Rtl::TextToUtf8(below ? TTextView(fullPath).substr(here.size()) : TTextView(fullPath));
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
  try {
    FileIO::TReadSource source;
    source.Open(fullPath, within);
    source.ReadAll(before);
  } catch (...) {
    return false;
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
