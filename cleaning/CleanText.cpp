/*
 * Lets a first pass over the bytes decide the verdict; only Changed goes on to the stream cleaner,
 * which reads the same bytes again and appends its output behind the mark.
 */
#include "cleaning/CleanText.h"

#include "cleaning/StreamCleaner.h"

namespace Cleaning {

TVerdict VerdictOf(const TFirstPass& pass, uint64_t maxLines) {
  if (!pass.Loadable()) return pass.EncodingFault() ? TVerdict::BadEncoding : TVerdict::NotText;
  if (pass.Lines() > maxLines) return TVerdict::TooManyLines;
  return pass.Tidy() ? TVerdict::Tidy : TVerdict::Changed;
}

TVerdict CleanBytes(std::string_view bytes, std::string& cleaned, TBreakRule rule, uint64_t maxLines, TUnits* units) {
  TFirstPass pass;
  pass.Feed(bytes.data(), bytes.size());
  pass.Finish();
  if (units) *units = pass.Units();
  const TVerdict verdict = VerdictOf(pass, maxLines);
  if (verdict != TVerdict::Changed) return verdict;
  // Earlier returns leave cleaned untouched. From here on it holds at least the mark, even when
  // the result is NotText or Tidy, so its content counts only with Changed.
  cleaned.assign(pass.Mark());
  TMemorySource source(bytes);
  TStreamResult result;
  StreamClean(
      source, {pass.MarkLength(), pass.TextUnits(), pass.Units()}, pass.LineBreak(rule),
      [&cleaned](const char* p, size_t n) {
        cleaned.append(p, n);
        return true;
      },
      result);
  if (result.NotText) return TVerdict::NotText;
  // A pass and a cleaner that disagree leave the file alone rather than rewrite only its line
  // breaks.
  return result.Changed ? TVerdict::Changed : TVerdict::Tidy;
}

}  // namespace Cleaning
