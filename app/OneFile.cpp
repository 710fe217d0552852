#include "app/OneFile.h"

#include <algorithm>
#include <memory>
#include <string>

#include "cleaning/CleanText.h"
#include "cleaning/FirstPass.h"
#include "cleaning/StreamCleaner.h"
#include "platform/Conventions.h"
#include "platform/FileIO.h"
#include "platform/RetryPause.h"
#include "platform/SignalHold.h"

namespace OneFile {

namespace {

using Cleaning::TVerdict;

constexpr Cleaning::TBreakRule BreakRule =
    Conventions::KeepsFirstLineBreak ? Cleaning::TBreakRule::FirstOfText : Cleaning::TBreakRule::CrLf;

// The first pass reads a file in pieces small enough to stay in the cache. Measured on the
// tidy bench files: the system's copy into 64 KiB pieces is about a third faster than into
// 256 KiB ones, and the check the same.
constexpr size_t PieceSize = 64 << 10;

// A verdict that leaves the file alone, as its outcome.
TOutcome Unwritten(TVerdict verdict) {
  if (verdict == TVerdict::Tidy) return TOutcome::Kept;
  return verdict == TVerdict::NotText ? TOutcome::NotText : TOutcome::LoadFailed;
}

// The save. A signal that comes from here on waits in hold until the file's line says how it
// ended.
void Save(const TText& fullPath, FileIO::TReadSource& source, const FileIO::TProducer& producer, THold& hold) {
  hold.emplace();
  FileIO::ReplaceFileContent(fullPath, source, producer);
}

// A file held whole: read once, cleaned by the stream cleaner in memory, written from there.
TOutcome CleanWhole(const TText& fullPath, FileIO::TReadSource& source, Cleaning::TStringList&, THold& hold,
                    uint64_t maxLines) {
  thread_local std::string bytes, cleaned;  // their memory is reused from one file to the next
  TVerdict verdict;
  try {
    source.ReadAll(bytes);
    verdict = Cleaning::CleanBytes(bytes, cleaned, BreakRule, maxLines);
  } catch (...) {
    return TOutcome::LoadFailed;
  }
  if (verdict != TVerdict::Changed) return Unwritten(verdict);
  // In pieces of a mebibyte, as a streamed file goes: the writing behind follows them.
  const FileIO::TProducer produce = [&text = cleaned](const FileIO::TSink& sink, FileIO::TReadSource&) {
    for (size_t at = 0; at < text.size(); at += size_t(1) << 20)
      if (!sink(text.data() + at, std::min(size_t(1) << 20, text.size() - at))) return false;
    return true;
  };
  Save(fullPath, source, produce, hold);
  return TOutcome::Changed;
}

// The open file as the streaming cleaner reads it. Where asked to, every byte read for the
// first time goes through the first pass too, so that a file that turns out not to be text is
// refused as soon as the pass finds it; bytes read again (or read before the save began) go by.
class TCheckingReader : public Cleaning::TSource {
 public:
  TCheckingReader(FileIO::TReadSource& source, Cleaning::TFirstPass* pass, uint64_t checked)
      : FSource(source), FPass(pass), FChecked(checked) {}

  size_t Read(char* data, size_t size) override {
    const size_t n = FSource.Read(data, size);
    if (FPass && FPos <= FChecked && FPos + n > FChecked) {
      const size_t seen = static_cast<size_t>(FChecked - FPos);
      FPass->Feed(data + seen, n - seen);
      FChecked = FPos + n;
      if (!FPass->Loadable()) throw FileIO::ESaveAbandoned();
    }
    FPos += n;
    return n;
  }
  void Seek(uint64_t offset) override {
    FSource.Seek(offset);
    FPos = offset;
  }
  // Passes what the cleaner did not read (an odd last byte of UTF-16) through the first pass.
  void CheckRest(char* buffer, size_t size) {
    Seek(FChecked);
    while (Read(buffer, size) > 0) {
    }
  }

 private:
  FileIO::TReadSource& FSource;
  Cleaning::TFirstPass* FPass;  // none: nothing to check
  uint64_t FChecked;            // the first pass has seen every byte before this one
  uint64_t FPos = 0;
};

// A large file in one read. The first pass reads it until the text is known to change: a tidy
// file is read through and never gets a work file. From there the cleaner streams it from its
// start into the new file (the first pass going on over the bytes it has not seen where it has
// more to find); a file that turns out not to be text, or to have more lines than the list
// counts, or that the cleaner leaves as it was, abandons the save, which drops the new file.
TOutcome CleanStreaming(const TText& fullPath, FileIO::TReadSource& source, THold& hold, uint64_t maxLines) {
  thread_local std::unique_ptr<char[]> piece(new char[PieceSize]);
  Cleaning::TFirstPass pass;
  uint64_t read = 0;
  bool finished = false;
  try {
    // The line break a rewrite writes must be known before its first line.
    auto ready = [&pass] { return pass.Untidy() && (BreakRule == Cleaning::TBreakRule::CrLf || pass.BreakKnown()); };
    while (pass.Loadable() && !ready()) {
      const size_t n = source.Read(piece.get(), PieceSize);
      if (n == 0) {
        pass.Finish();
        finished = true;
        break;
      }
      pass.Feed(piece.get(), n);
      read += n;
    }
    if (!pass.Loadable()) return TOutcome::NotText;
    if (finished) {
      const TVerdict verdict = Cleaning::VerdictOf(pass, maxLines);
      if (verdict != TVerdict::Changed) return Unwritten(verdict);
    }
  } catch (...) {
    return TOutcome::LoadFailed;
  }

  const size_t unit = Cleaning::UnitSize(pass.Units());
  const uint64_t textBytes = source.Size() - pass.MarkLength();
  const Cleaning::TStreamText text{pass.MarkLength(), textBytes / unit, pass.Units()};
  // What the first pass must still see while the cleaner streams. The cleaner finds a unit
  // outside the text set itself, and a text of no more units than the list counts lines has no
  // more lines either; UTF-8 behind its mark and an odd last byte of UTF-16 are the pass's to find.
  const bool checking = !finished && (pass.Utf8() || text.Units > maxLines || textBytes % unit != 0);
  const std::string lineBreak = pass.LineBreak(BreakRule);
  TVerdict verdict = TVerdict::Changed;
  const FileIO::TProducer produce = [&](const FileIO::TSink& sink, FileIO::TReadSource& old) {
    // The pass as the save found it, so that a producer run again starts where it did.
    Cleaning::TFirstPass rest = pass;
    try {
      TCheckingReader reader(old, checking ? &rest : nullptr, read);
      Cleaning::TStreamResult cleaned;
      const std::string_view mark = pass.Mark();
      if (!sink(mark.data(), mark.size()) || !Cleaning::StreamClean(reader, text, lineBreak, sink, cleaned)) {
        return false;
      }
      if (cleaned.NotText) {
        verdict = TVerdict::NotText;
        throw FileIO::ESaveAbandoned();
      }
      if (checking) {
        reader.CheckRest(piece.get(), PieceSize);
        rest.Finish();
      }
      verdict = checking || finished ? Cleaning::VerdictOf(rest, maxLines) : TVerdict::Changed;
      if (verdict == TVerdict::Changed && !cleaned.Changed) verdict = TVerdict::Tidy;
      if (verdict != TVerdict::Changed) throw FileIO::ESaveAbandoned();
      return true;
    } catch (const FileIO::ESaveAbandoned&) {
      if (!rest.Loadable()) verdict = TVerdict::NotText;
      throw;
    } catch (...) {
      // A failed read ends the new file unfinished, which the save then drops.
      return false;
    }
  };
  try {
    Save(fullPath, source, produce, hold);
  } catch (const FileIO::ESaveAbandoned&) {
    return Unwritten(verdict);
  }
  return TOutcome::Changed;
}

// One open of the file and the work on it; EFileChanged passes out when someone else changed
// the file before the replace. With ahead, none for a file that is not to be worked on ahead of
// its line, closed untouched: one large enough to be cleaned as it is read (its line shows while
// it is), or one of several names of a file (whose other names another thread may have in hand).
std::optional<TOutcome> CleanOnce(const TText& fullPath, const TText& within, Cleaning::TStringList& list,
                                  FileIO::TReadSource& source, THold& hold, const TLimits& limits, bool ahead) {
  try {
    source.Open(fullPath, within);
  } catch (const FileIO::EOutsideTree&) {
    return TOutcome::OutsideTree;
  } catch (...) {
    return TOutcome::LoadFailed;
  }
  // Without a lease, the comparison right before the replace guards the streamed file.
  const bool streamable = FileIO::SourceReadableDuringReplace();
  const bool whole = source.Size() < limits.StreamFrom || !streamable;
  if (ahead && (!whole || source.SeveralNames())) return std::nullopt;
  if (whole) return CleanWhole(fullPath, source, list, hold, limits.MaxLines);
  return CleanStreaming(fullPath, source, hold, limits.MaxLines);
}

// The file opened once for the read, the cleaning and the save, so that the save can tell
// whether anyone else wrote to it meanwhile; opened again after someone did.
// noRoom: the save failed for want of room (FileIO::ENoRoom).
std::optional<TOutcome> CleanWithRetries(const TText& fullPath, const TText& within, Cleaning::TStringList& list,
                                         THold& hold, const TLimits& limits, bool ahead, bool& noRoom) {
  FileIO::TReadSource source;
  for (int attempt = 1;; ++attempt) {
    std::optional<TOutcome> outcome;
    bool again = false;
    noRoom = false;
    try {
      outcome = CleanOnce(fullPath, within, list, source, hold, limits, ahead);
    } catch (const FileIO::EFileChanged&) {
      outcome = TOutcome::SaveFailed;
      again = true;
    } catch (const FileIO::ENoRoom&) {
      outcome = TOutcome::SaveFailed;
      noRoom = true;
    } catch (...) {
      outcome = TOutcome::SaveFailed;
    }
    // Closed before the outcome is reported: an open file would hold up other writers while a
    // failure report waits for a key. Held signals wait only for the line of a rewritten file.
    source.Close();
    if (outcome != TOutcome::Changed) hold.reset();
    // Someone else got in the way: a little later, with a new open.
    if (again && FileIO::PauseBeforeRetry(attempt)) continue;
    return outcome;
  }
}

}  // namespace

TOutcome Clean(const TText& fullPath, const TText& within, Cleaning::TStringList& list, THold& hold,
               const TLimits& limits) {
  bool noRoom = false;
  return *CleanWithRetries(fullPath, within, list, hold, limits, false, noRoom);
}

std::optional<TOutcome> CleanAhead(const TText& fullPath, const TText& within, Cleaning::TStringList& list,
                                   const TLimits& limits) {
  // This thread takes no signal: the hold only keeps the save's own steps together.
  THold hold;
  bool noRoom = false;
  const std::optional<TOutcome> outcome = CleanWithRetries(fullPath, within, list, hold, limits, true, noRoom);
  // A file not opened, or not saved for want of room, may have failed for what the files in work
  // beside it held (the disk full, no descriptor left): as it was, it is tried again on its own.
  // Any other failure stands: a text found not to be one, a save that kept another writer's text.
  if (outcome == TOutcome::LoadFailed || (outcome == TOutcome::SaveFailed && noRoom)) return std::nullopt;
  return outcome;
}

}  // namespace OneFile
