/*
 * Cleans a text in memory with the rules for files, handing back new bytes only when it changed.
 */
#include "app/MemoryClean.h"

#include "app/OneFile.h"

namespace MemoryClean {

TCleaned Clean(std::string_view bytes) {
  TCleaned result;
  result.Bytes.reserve(bytes.size());
  result.Verdict =
      Cleaning::CleanBytes(bytes, result.Bytes, OneFile::BreakRule, Cleaning::TStringList::MaxCount, &result.Units);
  // Drops whatever output the cleaner left under any other verdict.
  if (result.Verdict != Cleaning::TVerdict::Changed) result.Bytes.clear();
  return result;
}

}  // namespace MemoryClean
