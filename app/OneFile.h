// The work on one file, from its open to the replace of its content: what the scan runs for
// every file it finds. It writes nothing on the console; the run reports its outcome.
#pragma once

#include <cstdint>
#include <optional>

#include "base/Text.h"
#include "cleaning/FirstPass.h"
#include "cleaning/StringList.h"
#include "platform/Conventions.h"
#include "platform/SignalHold.h"

namespace OneFile {

// The line break a rewritten file gets.
constexpr Cleaning::TBreakRule BreakRule =
    Conventions::KeepsFirstLineBreak ? Cleaning::TBreakRule::FirstOfText : Cleaning::TBreakRule::CrLf;

// What became of a file, from the work on it or from the walk that left it alone. Each outcome
// is one ending of the file's progress line (NbReplace::ReportOutcome); a new one needs its line
// there.
enum class TOutcome {
  Changed,           // rewritten
  Kept,              // the rules leave it as it is: not written, not touched
  LoadFailed,        // not opened, or not read: untouched
  NotText,           // read, and not text: untouched, and no failure
  SaveFailed,        // the new text could not take its place: the file is as it was
  OutsideTree,       // a link out of the tree the walk covers (or into version-control metadata),
                     // or a file whose open really led out of it: not opened
  NotLocal,          // its content is not on the disk, and reading it would fetch it: not opened
  LinkTargetWalked,  // a link whose target the walk meets under its own name: not opened here
  AlreadyWorkedOn,   // a link to a file another link already led to: not opened again
  WouldChange,       // the rules change it, and the run writes nothing (TLimits::WriteNothing)
};

// Signals held back from the start of a save; a rewritten file's holds until its line is written.
using THold = std::optional<Platform::TSignalHold>;

// Where the work on a file takes another way. A test lowers them to show on small files what
// becomes of large ones.
struct TLimits {
  // Files from this size on are cleaned as they are read, where the open allows it, instead of
  // being held whole.
  uint64_t StreamFrom = uint64_t(1) << 20;
  // A text with more lines is never rewritten: it is a load failure.
  uint64_t MaxLines = Cleaning::TStringList::MaxCount;
  // Nothing is written and no work file made: a file the rules change is WouldChange, known as a
  // save would know it (a large file is cleaned through, into nowhere, so that a unit further on
  // that is not text makes it NotText).
  bool WriteNothing = false;
};

// Cleans the file: opens it once (within: see FileIO::TReadSource::Open; empty for a file the
// user named), reads it, and replaces its content when the rules change it. When someone else
// changed the file meanwhile, nothing is written and the work starts again from a new open, a
// little later each time, a few times at most. A small file's text is held in list, whose memory
// serves file after file. From the start of a save, signals wait in hold: for a rewritten file
// until the caller lets it go, otherwise until Clean returns.
TOutcome Clean(const TText& fullPath, const TText& within, Cleaning::TStringList& list, THold& hold,
               const TLimits& limits = {});

// The same on a thread that works on files ahead of their lines: none, with the file closed and
// as it was, where it is to be cleaned on the thread that writes its line after all (a file large
// enough to be cleaned as it is read, whose line shows meanwhile; a file of several names; a
// file that failed, perhaps for want of what the files in work beside it held).
std::optional<TOutcome> CleanAhead(const TText& fullPath, const TText& within, Cleaning::TStringList& list,
                                   const TLimits& limits = {});

}  // namespace OneFile
