#include "cleaning/CleanText.h"

#include "cleaning/LineCleaner.h"

namespace Cleaning {

TVerdict VerdictOf(const TFirstPass& pass, uint64_t maxLines) {
  if (!pass.Loadable()) return pass.EncodingFault() ? TVerdict::BadEncoding : TVerdict::NotText;
  if (pass.Lines() > maxLines) return TVerdict::TooManyLines;
  return pass.Tidy() ? TVerdict::Tidy : TVerdict::Changed;
}

TVerdict CleanText(std::string& bytes, TStringList& list, TBreakRule rule, uint64_t maxLines) {
  TFirstPass pass;
  pass.Feed(bytes.data(), bytes.size());
  pass.Finish();
  const TVerdict verdict = VerdictOf(pass, maxLines);
  if (verdict != TVerdict::Changed) return verdict;
  list.Take(bytes, pass, pass.LineBreak(rule));
  // The cleaners say themselves whether the text changed; a pass and a cleaner that disagree
  // leave the file alone rather than rewrite only its line breaks.
  const bool changed = CleanList(list);
  return changed ? TVerdict::Changed : TVerdict::Tidy;
}

}  // namespace Cleaning
