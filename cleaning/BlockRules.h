// The cleaning rules as they decide a block's kept units from its masks, written once over a
// word type: uint64_t for one block of 64 units (its operations below), or a level's register of
// several blocks, one to a 64-bit lane (TLanes8 in avx512/BlockGroups.h). Included by each vector
// level's file inside its own unnamed namespace, with RG_TARGET naming that level's instructions.
//
// A gap is a run of white space, line ends included, between runs of content. Of a gap's line
// ends the first two stay (the caller makes sure content comes before the block and behind any
// gap that reaches its end); its other white space stays only in a gap without a line end and
// with content on both sides, less the blanks beyond three.
//
// A word type W gives the bit operators & | ~ + (lane by lane), and these, each block apart:
//   Up(x), Down(x)    x shifted by one unit towards the top, towards the bottom;
//   Top(x)            the top unit's bit, at the bottom; TopAll(x): in every bit;
//   Lowest(x)         the lowest set bit;
//   NonZeroTop(x)     the top bit set where x is not 0;
//   Before(own, c)    each block's view of the block before it: c for one block, for lanes
//                     the lane below (lane 0 takes c's top lane). own is the word as the block's
//                     own masks give it, without what comes from the block before: where a
//                     word holds several blocks each holds content, so its top bits are the
//                     same either way;
//   Behind(x, next)   each block's view of the block behind it, the top lane taking next;
//   RunsEndingAt(x, ends, Bits)  the runs of x whose top unit is in ends (Bits: the bit extract
//                     and deposit one block may take for it).
#pragma once

// One block as the word.
constexpr uint64_t Up(uint64_t x) { return x << 1; }
constexpr uint64_t Down(uint64_t x) { return x >> 1; }
constexpr uint64_t Top(uint64_t x) { return x >> 63; }
constexpr uint64_t TopAll(uint64_t x) { return static_cast<uint64_t>(static_cast<int64_t>(x) >> 63); }
constexpr uint64_t Lowest(uint64_t x) { return x & (0 - x); }
constexpr uint64_t NonZeroTop(uint64_t x) { return static_cast<uint64_t>(x != 0) << 63; }
constexpr uint64_t Before(uint64_t, uint64_t carried) { return carried; }
constexpr uint64_t Behind(uint64_t, uint64_t next) { return next; }
// Each run's top unit moved to its first one: extracted at the runs' tops, deposited at their
// starts.
template <class Bits>
uint64_t RunsEndingAt(uint64_t x, uint64_t ends, Bits) {
  const uint64_t tops = x & ~(x >> 1), starts = x & ~(x << 1);
  return x & ~(x + Bits::Deposit(Bits::Extract(ends, tops), starts));
}

// A block's masks as the rules read them.
template <class W>
struct TRuleMasks {
  W White;   // white space, line breaks included
  W Breaks;  // CRs and LFs
  W Ends;    // the first unit of each line end: a CR, or an LF behind no CR
  W Fourth;  // the blanks with three blanks right before them
};

// The kept units but the line ends, and the kept line ends by their first unit.
template <class W>
struct TRuleKept {
  W Units, Ends;
};

// next: the first block behind that is not all white space within a line, as its content and
// line breaks.
template <class Bits, class W>
RG_TARGET inline TRuleKept<W> KeptByRules(const TRuleMasks<W>& m, W nextContent, W nextBreaks, TRuleCarry<W>& c) {
  const W content = ~m.White, gap = m.White, ends = m.Ends;
  const W white = gap & ~m.Breaks;  // white space within a line
  auto runsFrom = [](W x, W starts) RG_TARGET { return x & ~(x + starts); };

  // Line ends: each one at or after an earlier one of its gap, then at or after a second one.
  const W endBefore = Top(Before(runsFrom(gap, ends) | ends, c.AfterEnd));
  const W afterEnd = runsFrom(gap, ends | endBefore) | ends;
  const W firstEnds = ends & ~(Up(afterEnd) | endBefore);
  const W laterEnds = ends & ~firstEnds;
  const W ownLater = ends & Up(runsFrom(gap, ends) | ends);
  const W twoBefore = Top(Before(runsFrom(gap, ownLater) | ownLater, c.AfterSecond));
  const W afterSecond = runsFrom(gap, laterEnds | twoBefore) | laterEnds;
  const W keptEnds = firstEnds | (laterEnds & ~(Up(afterSecond) | twoBefore));

  // White space within a line: a run stays with content right before and right behind it.
  const W whiteOpen = Top(Before(white, c.White));
  const W starts = white & ~(Up(white) | whiteOpen);
  const W ownPreceded = starts & (Up(content) | Top(Before(content, c.Content)));
  const W goingOnKept = white & whiteOpen & TopAll(Before(runsFrom(white, ownPreceded), c.Preceded));
  const W runsPreceded = runsFrom(white, ownPreceded | goingOnKept);
  // The run at the top has behind it the first unit of the block behind that is no such white
  // space: content when it comes before that block's first line end (or it has none).
  const W behindContent = Behind(content, nextContent);
  const W behindOther = behindContent | Behind(m.Breaks, nextBreaks);
  const W topFollowed = NonZeroTop(Lowest(behindOther) & behindContent);
  const W runsFollowed = RunsEndingAt(white, white & (Down(content) | topFollowed), Bits{});

  c.AfterEnd = afterEnd;
  c.AfterSecond = afterSecond;
  c.White = white;
  c.Preceded = runsPreceded;
  c.Content = content;
  return {content | (runsPreceded & runsFollowed & ~m.Fourth), keptEnds};
}
