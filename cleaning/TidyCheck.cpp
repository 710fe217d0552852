#include "cleaning/TidyCheck.h"

namespace Cleaning {

bool TTidyCheck::Feed(const TMasks& m, size_t valid) {
  if (FUntidy) return false;
  if (valid == 0) return true;
  FUntidy = true;
  // White space or a break at the start goes (trim the text's ends).
  if (FPos == 0 && (m.White & 1)) return false;
  const uint64_t breaks = m.Breaks(), cr = m.Cr, lf = m.Lf, blank = m.Blank;
  const uint64_t white = m.White & ~breaks;  // white space within a line
  // The mask of the units k places before each unit, from this block and the ones before it.
  auto before = [](uint64_t mask, uint64_t history, int k) { return (mask << k) | (history >> (64 - k)); };
  // White space next to a line break: a line's start or end would be trimmed (trim the line ends).
  if ((white & before(breaks, FBreaks, 1)) || (breaks & before(white, FWhite, 1))) return false;
  // Four blanks in a row (four blanks to three).
  if (DroppedBlanks(blank, FBlanks)) return false;
  // Line breaks: the LF of a CR LF belongs to the CR; every other break unit starts a break. A
  // break that starts right behind another break ends an empty line; two such breaks one after
  // the other mean two empty lines in a row (one empty line of several).
  const uint64_t lfOfCrLf = lf & before(cr, FCRs, 1);
  const uint64_t starts = breaks & ~lfOfCrLf;
  const uint64_t empty = starts & before(breaks, FBreaks, 1);
  const uint64_t twice = (empty & before(empty, FEmpty, 1) & ~before(lfOfCrLf, FCrLf, 1)) |
                         (empty & before(empty, FEmpty, 2) & before(lfOfCrLf, FCrLf, 1));
  if (twice) return false;

  const unsigned last = static_cast<unsigned>(valid - 1);
  FLastBreak = ((breaks >> last) & 1) != 0;
  FLastWhite = ((white >> last) & 1) != 0;
  // The histories keep the last unit at the top; a short block keeps what came before it.
  auto keep = [valid](uint64_t history, uint64_t mask) {
    return valid == 64 ? mask : (history >> valid) | (mask << (64 - valid));
  };
  FBreaks = keep(FBreaks, breaks);
  FWhite = keep(FWhite, white);
  FBlanks = keep(FBlanks, blank);
  FCRs = keep(FCRs, cr);
  FCrLf = keep(FCrLf, lfOfCrLf);
  FEmpty = keep(FEmpty, empty);
  FPos += valid;
  FUntidy = false;
  return true;
}

void TTidyCheck::Skip(const TMasks& m, size_t valid, size_t units) {
  // A block looks back three units at most, so the histories' top bits are all that counts, and
  // the last valid units give them without the units before.
  const uint64_t breaks = m.Breaks(), white = m.White & ~breaks;
  const uint64_t lfOfCrLf = m.Lf & (m.Cr << 1);
  const uint64_t empty = (breaks & ~lfOfCrLf) & (breaks << 1);
  const unsigned last = static_cast<unsigned>(valid - 1), shift = static_cast<unsigned>(64 - valid);
  FLastBreak = ((breaks >> last) & 1) != 0;
  FLastWhite = ((white >> last) & 1) != 0;
  FBreaks = breaks << shift;
  FWhite = white << shift;
  FBlanks = m.Blank << shift;
  FCRs = m.Cr << shift;
  FCrLf = lfOfCrLf << shift;
  FEmpty = empty << shift;
  FPos += units;
}

bool TTidyCheck::Finish() const {
  if (FUntidy) return false;
  if (FPos == 0) return true;    // an empty text
  if (FLastWhite) return false;  // the last line ends in white space
  // A break at the very end ends the last line; one right behind another leaves an empty last
  // line, which goes. The histories hold the last units at the top: the last break starts at
  // the last unit, or at the one before when it is the LF of a CR LF.
  const bool lastStartEmpty = ((FCrLf >> 63) ? (FEmpty >> 62) : (FEmpty >> 63)) & 1;
  if (FLastBreak && lastStartEmpty) return false;
  return true;
}

}  // namespace Cleaning
