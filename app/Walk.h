// The scan of one input: every file its mask selects, in the start folder or with subfolders in
// the whole tree below it, handed to a visitor, or left alone where a link, version-control
// metadata or a file whose content is not on the disk asks for it; what the user excluded is
// passed over. It writes nothing itself.
#pragma once

#include <set>
#include <unordered_set>
#include <vector>

#include "app/OneFile.h"
#include "platform/DirSearch.h"
#include "platform/Rtl.h"

namespace Walk {

// What the walk meets, in the order it meets it.
class IVisitor {
 public:
  virtual ~IVisitor() = default;
  // A file to work on. within: the tree its open must stay in (see FileIO::TReadSource::Open),
  // empty for the file the user named.
  virtual void Clean(const TText& fullPath, const TText& within) = 0;
  // A file left alone without being opened, and why (OutsideTree, NotLocal, LinkTargetWalked
  // or AlreadyWorkedOn).
  virtual void LeaveAlone(const TText& fullPath, OneFile::TOutcome why) = 0;
  // A folder whose entries could not be listed, or whose listing broke off (those before the
  // break have been handed on).
  virtual void FolderUnreadable(const TText& folder) = 0;
  // Asked before every entry; once it says yes, the walk ends.
  virtual bool CancelRequested() = 0;
};

// One input's walk. What it has seen (folders entered, link targets followed) lives as long as
// the object: a walk per input.
class TWalk {
 public:
  // mask: the input as a full path whose last part is the file name pattern. excludes: patterns
  // with '*' and '?' as in the mask; a file or folder whose name one matches is passed over (a
  // folder not entered), and one that holds a '/' is matched against the path below the start
  // folder instead (without a "./" in front or a '/' at its end: "./vendor/" is the start
  // folder's vendor), one that begins with '/' against the full path. A link whose target lies in
  // what they exclude is not followed, and the way from the current folder to a named file or to
  // the start folder counts as walked (OnExcludedWay).
  TWalk(const TText& mask, bool withSubfolders, IVisitor& visitor, const std::vector<TText>& excludes = {});
  TWalk(const TWalk&) = delete;
  TWalk& operator=(const TWalk&) = delete;

  void Run();

 private:
  // Where a link's target lies below the start folder (a path of real names, no link on the
  // way): in version-control metadata, in what the run excludes, where the walk meets it under
  // its own name, or elsewhere in the tree (a name the mask does not select, a subfolder of a
  // walk that stays in the start folder).
  enum class TTargetPlace { Metadata, Excluded, Walked, Other };

  bool Stop();
  bool Excluded(const TText& folder, const TText& name) const;
  bool OnExcludedWay(const TText& folder, const TText& name) const;
  int StartSearch(const TText& folder, TTextView mask, Rtl::TSearchFor what, Rtl::TSearchRec& rec);
  bool EndOfListing(const TText& folder, int code);
  TTargetPlace PlaceOf(TTextView relative) const;
  void WorkOnEntry(const TText& folder, const Rtl::TSearchRec& entry, bool named);
  bool CleanFolderFiles(const TText& folder);
  void WalkFolders(const TText& folder);

  IVisitor& FVisitor;
  const TText FNameMask;  // the mask's file name part
  const bool FSubfolders;
  // Patterns for the name, for the path below the start folder, and for the full path.
  std::vector<TText> FNamePatterns, FPathPatterns, FFullPatterns;
  // The start folder as the scan spells it and with every link resolved, both ending in the
  // delimiter; FRealStart is empty when the start folder could not be resolved.
  TText FStartFolder, FRealStart;
  // Folders entered: a bind mount may still lead back into the tree.
  std::set<Rtl::TFolderId> FVisitedFolders;
  // The resolved targets of the file links followed: several links to one file clean it once.
  std::unordered_set<TText> FLinkTargets;
  bool FCancelled = false;
};

}  // namespace Walk
