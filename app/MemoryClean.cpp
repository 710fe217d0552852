#include "app/MemoryClean.h"

#include "cleaning/FirstPass.h"
#include "cleaning/StreamCleaner.h"
#include "platform/Conventions.h"

namespace MemoryClean {

TCleaned Clean(std::string_view bytes) {
  TCleaned result;
  Cleaning::TFirstPass pass;
  pass.Feed(bytes.data(), bytes.size());
  pass.Finish();
  result.Units = pass.Units();
  result.Verdict = Cleaning::VerdictOf(pass);
  if (result.Verdict != Cleaning::TVerdict::Changed) return result;

  const uint64_t textBytes = bytes.size() - pass.MarkLength();
  const Cleaning::TStreamText text{pass.MarkLength(), textBytes / Cleaning::UnitSize(pass.Units()), pass.Units()};
  const Cleaning::TBreakRule rule =
      Conventions::KeepsFirstLineBreak ? Cleaning::TBreakRule::FirstOfText : Cleaning::TBreakRule::CrLf;
  result.Bytes.reserve(bytes.size());
  result.Bytes.assign(pass.Mark());
  Cleaning::TMemorySource source(bytes);
  Cleaning::TStreamResult cleaned;
  Cleaning::StreamClean(
      source, text, pass.LineBreak(rule),
      [&result](const char* data, size_t size) {
        result.Bytes.append(data, size);
        return true;
      },
      cleaned);
  if (cleaned.NotText) {
    result.Verdict = Cleaning::TVerdict::NotText;
  } else if (!cleaned.Changed) {
    result.Verdict = Cleaning::TVerdict::Tidy;
  }
  if (result.Verdict != Cleaning::TVerdict::Changed) result.Bytes.clear();
  return result;
}

}  // namespace MemoryClean
