#include "app/OneFile.h"

#include <algorithm>
#include <memory>
#include <string>

#include "cleaning/CleanText.h"
#include "cleaning/FirstPass.h"
#include "cleaning/StreamCleaner.h"
#include "platform/FileIO.h"
#include "platform/RetryPause.h"
#include "platform/SignalHold.h"

namespace OneFile {

namespace {

using Cleaning::TVerdict;

// The first pass reads a file in pieces small enough to stay in the cache. Measured on the
// tidy bench files: the system's copy into 64 KiB pieces is about a third faster than into
// 256 KiB ones, and the check the same.
constexpr size_t PieceSize = 64 << 10;

// A verdict that leaves the file alone, as its outcome.
TOutcome Unwritten(TVerdict verdict) {
  if (verdict == TVerdict::Tidy) return TOutcome::Kept;
  return verdict == TVerdict::NotText ? TOutcome::NotText : TOutcome::LoadFailed;
}

// A file held whole: read once, cleaned by the stream cleaner in memory, written from there. A
// signal that comes from the save's begin on waits in hold until the file's line says how it ended.
TOutcome CleanWhole(const TText& fullPath, FileIO::TReadSource& source, Cleaning::TStringList&, THold& hold,
                    uint64_t maxLines, bool writeNothing) {
  thread_local std::string bytes, cleaned;  // their memory is reused from one file to the next
  TVerdict verdict;
  try {
    source.ReadAll(bytes);
    verdict = Cleaning::CleanBytes(bytes, cleaned, BreakRule, maxLines);
  } catch (...) {
    return TOutcome::LoadFailed;
  }
  if (verdict != TVerdict::Changed) return Unwritten(verdict);
  if (writeNothing) return TOutcome::WouldChange;
  hold.emplace();
  FileIO::TSave save;
  save.Begin(fullPath, source);
  // In pieces of a mebibyte, as a streamed file goes: the writing behind follows them.
  constexpr size_t Piece = size_t(1) << 20;
  for (size_t at = 0; at < cleaned.size(); at += Piece) {
    if (!save.Write(cleaned.data() + at, std::min(Piece, cleaned.size() - at))) break;
  }
  save.Commit();
  return TOutcome::Changed;
}

// The first pass found the streamed text not to be one: the cleaning stops, and the save with it.
struct TRefused {};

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
      if (!FPass->Loadable()) throw TRefused();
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

// A large text as the first pass left it: the pass that has read the first read bytes of it
// (finished: all of them), and the buffer it read them through.
struct TStreamStart {
  Cleaning::TFirstPass& Pass;
  uint64_t Read;
  bool Finished;
  char* Piece;
};

// The first pass over a large file, until the text is known to change: a tidy file is read
// through and never gets a save. None where the file is to be written.
std::optional<TOutcome> FirstPass(FileIO::TReadSource& source, TStreamStart& start, uint64_t maxLines) {
  Cleaning::TFirstPass& pass = start.Pass;
  try {
    // The line break a rewrite writes must be known before its first line.
    auto ready = [&pass] { return pass.Untidy() && (BreakRule == Cleaning::TBreakRule::CrLf || pass.BreakKnown()); };
    while (pass.Loadable() && !ready()) {
      const size_t n = source.Read(start.Piece, PieceSize);
      if (n == 0) {
        pass.Finish();
        start.Finished = true;
        break;
      }
      pass.Feed(start.Piece, n);
      start.Read += n;
    }
    if (!pass.Loadable()) return Unwritten(Cleaning::VerdictOf(pass));
    if (start.Finished) {
      const TVerdict verdict = Cleaning::VerdictOf(pass, maxLines);
      if (verdict != TVerdict::Changed) return Unwritten(verdict);
    }
  } catch (...) {
    return TOutcome::LoadFailed;
  }
  return std::nullopt;
}

// The cleaner streams the text from its start from old (the source, or where the save keeps the
// old text) into into, the first pass going on over the bytes it has not seen where it has more
// to find. The verdict on what went in: Changed where it is to be committed (or where a write
// failed, which the save's commit then raises); none where the text could not be read.
std::optional<TVerdict> CleanInto(FileIO::TReadSource& old, const Cleaning::TStreamSink& into, uint64_t size,
                                  TStreamStart& start, uint64_t maxLines) {
  Cleaning::TFirstPass& pass = start.Pass;
  const size_t unit = Cleaning::UnitSize(pass.Units());
  const uint64_t textBytes = size - pass.MarkLength();
  const Cleaning::TStreamText text{pass.MarkLength(), textBytes / unit, pass.Units()};
  // What the first pass must still see while the cleaner streams. The cleaner finds a unit
  // outside the text set itself, and a text of no more units than the list counts lines has no
  // more lines either; UTF-8 behind its mark and an odd last byte of UTF-16 are the pass's to find.
  const bool checking = !start.Finished && (pass.Utf8() || text.Units > maxLines || textBytes % unit != 0);
  const std::string lineBreak = pass.LineBreak(BreakRule);
  try {
    TCheckingReader reader(old, checking ? &pass : nullptr, start.Read);
    Cleaning::TStreamResult cleaned;
    const std::string_view mark = pass.Mark();
    if (!into(mark.data(), mark.size()) || !Cleaning::StreamClean(reader, text, lineBreak, into, cleaned)) {
      return TVerdict::Changed;
    }
    // An encoding fault the pass found in the same piece names the failure.
    if (cleaned.NotText) return pass.Loadable() ? TVerdict::NotText : Cleaning::VerdictOf(pass);
    if (checking) {
      reader.CheckRest(start.Piece, PieceSize);
      pass.Finish();
    }
    TVerdict verdict = checking || start.Finished ? Cleaning::VerdictOf(pass, maxLines) : TVerdict::Changed;
    if (verdict == TVerdict::Changed && !cleaned.Changed) verdict = TVerdict::Tidy;
    return verdict;
  } catch (const TRefused&) {
    return Cleaning::VerdictOf(pass);
  } catch (...) {
    return std::nullopt;
  }
}

// A large file in one read: the first pass, the save begun, the text cleaned into it, and the
// save committed, or abandoned where the text turned out not to be text, to have more lines than
// the list counts, or to be left as it was by the cleaner. A signal that comes from the save's
// begin on waits in hold until the file's line says how it ended. With writeNothing the new text
// is made as the save would make it, from the file's start, and dropped.
TOutcome CleanStreaming(const TText& fullPath, FileIO::TReadSource& source, THold& hold, uint64_t maxLines,
                        bool writeNothing) {
  thread_local std::unique_ptr<char[]> piece(new char[PieceSize]);
  Cleaning::TFirstPass pass;
  TStreamStart start{pass, 0, false, piece.get()};
  if (const std::optional<TOutcome> unwritten = FirstPass(source, start, maxLines)) return *unwritten;
  const uint64_t size = source.Size();
  if (writeNothing) {
    std::optional<TVerdict> verdict;
    try {
      source.Seek(0);
      verdict = CleanInto(
          source, [](const char*, size_t) { return true; }, size, start, maxLines);
    } catch (...) {
    }
    if (!verdict) return TOutcome::LoadFailed;
    return *verdict == TVerdict::Changed ? TOutcome::WouldChange : Unwritten(*verdict);
  }
  hold.emplace();
  FileIO::TSave save;
  save.Begin(fullPath, source);
  const auto into = [&save](const char* data, size_t size) { return save.Write(data, size); };
  const std::optional<TVerdict> verdict = CleanInto(save.Old(), into, size, start, maxLines);
  // A failed read ends the new text unfinished: it is dropped.
  if (!verdict) return TOutcome::SaveFailed;
  if (*verdict != TVerdict::Changed) return Unwritten(*verdict);
  save.Commit();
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
  } catch (const FileIO::ENotLocal&) {
    return TOutcome::NotLocal;
  } catch (...) {
    return TOutcome::LoadFailed;
  }
  // Without a lease, the comparison right before the replace guards the streamed file.
  const bool whole = source.Size() < limits.StreamFrom;
  if (ahead && (!whole || source.SeveralNames())) return std::nullopt;
  if (whole) return CleanWhole(fullPath, source, list, hold, limits.MaxLines, limits.WriteNothing);
  return CleanStreaming(fullPath, source, hold, limits.MaxLines, limits.WriteNothing);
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
