#include "CleanText.h"

#include "LineCleaner.h"

namespace CleanKernel {

TVerdict VerdictOf(const TFirstPass& pass) {
  if (!pass.Loadable()) return TVerdict::NotText;
  if (pass.Lines() > TStringList::CountLimit) return TVerdict::TooManyLines;
  return pass.Tidy() ? TVerdict::Tidy : TVerdict::Changed;
}

TVerdict CleanText(std::string& bytes, TStringList& list, TBreakRule rule) {
  TFirstPass pass;
  pass.Feed(bytes.data(), bytes.size());
  pass.Finish();
  const TVerdict verdict = VerdictOf(pass);
  if (verdict != TVerdict::Changed) return verdict;
  list.Take(bytes, pass, pass.LineBreak(rule));
  // The cleaners say themselves whether the text changed; a pass and a cleaner that disagree
  // leave the file alone rather than rewrite only its line breaks.
  bool changed;
  if (list.IsUncut()) {
    changed = CleanBytesInPlace(list);
  } else {
    // Cleaning only ever removes units from the text, so the cleaned text equals the taken
    // text exactly when it is as long.
    const uint64_t takenLength = list.TextLength();
    CleanLines(list);
    changed = list.TextLength() != takenLength;
  }
  return changed ? TVerdict::Changed : TVerdict::Tidy;
}

}  // namespace CleanKernel
