// The loop of the block cleaner, included by each vector level's file inside its own unnamed
// namespace, with RG_TARGET naming that level's instructions, so that the mask builder and the
// packing inline into it.
#pragma once

#include "cleaning/BlockRules.h"

// Where a block's line ends start (a CR, or an LF that ends no CR LF) and the two halves of its
// CR LF pairs. A CR at the block's top counts as alone: it is written as the break whole, and
// an LF that opens the block behind goes as the LF of a CR LF (that of a kept CR LF stays only
// where the long way or a group of blocks wrote the CR as it stands).
struct TEnds {
  uint64_t Starts, PairCr, PairLf;
};

RG_TARGET inline TEnds EndsOf(const TMasks& m, uint64_t afterCr) {
  const uint64_t pairLf = m.Lf & ((m.Cr << 1) | afterCr);
  return {m.Cr | (m.Lf & ~pairLf), m.Cr & (m.Lf >> 1), pairLf};
}

using TKept = TRuleKept<uint64_t>;

// The blanks of a block with three blanks right before them. Fourths: the level's own finder,
// which reads the three units before the block; none where the blanks are carried over
// instead (in c, pairs: those of the block with a blank right before).
using TFourths = uint64_t (*)(const char* p);

template <TFourths Fourths>
RG_TARGET inline uint64_t FourthsOf(const TMasks& m, const TBlockRun& c, uint64_t& pairs, const char* p) {
  if constexpr (Fourths != nullptr) {
    return Fourths(p);
  } else {
    pairs = m.Blank & ((m.Blank << 1) | (c.Blanks >> 63));
    return pairs & ((pairs << 2) | (c.Pairs >> 62));
  }
}

// The same, the blanks carried on.
template <TFourths Fourths>
RG_TARGET inline uint64_t FourthsOf(const TMasks& m, TBlockRun& c, const char* p) {
  uint64_t pairs = 0;
  const uint64_t fourth = FourthsOf<Fourths>(m, c, pairs, p);
  if constexpr (Fourths == nullptr) {
    c.Blanks = m.Blank;
    c.Pairs = pairs;
  }
  return fourth;
}

// One block's kept units by the rules, from its masks m, where its line ends start, the masks n
// of the first block behind it that is not all white space within a line, the blanks it drops
// as the fourth or later of a run, and what the blocks before left in c; content comes before
// this block and in n.
template <class Bits>
RG_TARGET inline TKept KeptUnits(const TMasks& m, const TMasks& n, uint64_t lf, TBlockRun& c, uint64_t fourth) {
  return KeptByRules<Bits>(TRuleMasks<uint64_t>{m.White, m.Breaks(), lf, fourth}, ~n.White, n.Breaks(), c.Rules);
}

// What a block writes for its kept line ends in the written break: the units it keeps of them,
// those of them that go out as CR LF (an LF or a CR alone, where CR LF is written) and those
// that go out as the other unit (a CR alone where LF is written, an LF alone where CR is).
struct TBreakOut {
  uint64_t Keep, Doubled, Swapped;
};

template <TWrittenBreak Written>
RG_TARGET inline TBreakOut WrittenUnits(const TMasks& m, const TEnds& e, uint64_t keptEnds, TBlockRun& c) {
  // The LF of a kept CR LF, also the one that opens the block.
  const uint64_t pairLfs = (((keptEnds & e.PairCr) << 1) | c.KeepLf) & m.Lf;
  const uint64_t alone = keptEnds & ~e.PairCr;
  c.KeepLf = 0;
  if constexpr (Written == TWrittenBreak::CrLf) {
    return {keptEnds | pairLfs, alone, 0};
  } else if constexpr (Written == TWrittenBreak::Lf) {
    return {alone | pairLfs, 0, alone & m.Cr};
  } else {
    return {keptEnds, 0, alone & m.Lf};
  }
}

// Writes a block's kept units: PackBreaks where some go out as CR LF, else a copy where all stay
// (CopyWhole: where packing costs more than a mispredicted branch), else Pack; then the line
// ends that go out as the other unit. Returns the units written.
using TPack = size_t (*)(char*, const char*, uint64_t);
using TPackBreaks = size_t (*)(char*, const char*, uint64_t keep, uint64_t doubled);

template <TPack Pack, TPackBreaks PackBreaks, size_t Size, bool Little, TWrittenBreak Written, bool CopyWhole>
RG_TARGET inline size_t WriteBlock(char* o, const char* p, uint64_t keep, const TBreakOut& w, bool noCr) {
  if constexpr (Written == TWrittenBreak::CrLf) {
    // In a block without a CR (LF text) whether or not it holds a line end: a branch on that is
    // hard to foresee there.
    const bool whole = CopyWhole && keep == ~uint64_t(0);
    if (noCr && whole) return ExpandWhole<Size, Little>(o, p, w.Doubled);
    if (w.Doubled) return whole ? ExpandWhole<Size, Little>(o, p, w.Doubled) : PackBreaks(o, p, keep, w.Doubled);
  }
  size_t n = 64;
  if (CopyWhole && keep == ~uint64_t(0)) {
    std::memcpy(o, p, 64 * Size);
  } else {
    n = Pack(o, p, keep);
  }
  if constexpr (Written != TWrittenBreak::CrLf) {
    if (w.Swapped) SwapBreaks<Size>(o, keep, w.Swapped);
  }
  return n;
}

// Whether a block's line ends are all the written break and it asks nothing of the block
// behind: single LFs, lone CRs, or CR LF pairs with no CR at the top. The common case, taken
// with less work.
template <TWrittenBreak Written>
RG_TARGET inline bool OwnBreaks(const TMasks& m, const TBlockRun& c) {
  if constexpr (Written == TWrittenBreak::Lf) return (m.Cr | c.AfterCr) == 0;
  if constexpr (Written == TWrittenBreak::Cr) return m.Lf == 0;
  // An LF that opens the block, of a CR whose break is written already, goes: no change, which
  // the length would not tell.
  return m.Lf == ((m.Cr << 1) | c.AfterCr) && ((m.Cr >> 63) | (c.AfterCr ^ c.KeepLf)) == 0;
}

// Such a block's kept units, line ends and all. What the block leaves out shows in the length of
// what it writes: the caller tells a change by it. The last unit is no CR but in CR text.
template <class Bits, TFourths Fourths, TWrittenBreak Written>
RG_TARGET inline uint64_t OwnKept(const TMasks& m, const TMasks& n, TBlockRun& c, const char* p) {
  const uint64_t starts = Written == TWrittenBreak::Lf ? m.Lf : m.Cr;
  const TKept k = KeptUnits<Bits>(m, n, starts, c, FourthsOf<Fourths>(m, c, p));
  uint64_t keep = k.Units | k.Ends;
  if constexpr (Written == TWrittenBreak::CrLf) {
    keep |= ((k.Ends << 1) | c.KeepLf) & m.Lf;
    c.KeepLf = 0;
    c.AfterCr = 0;
  } else if constexpr (Written == TWrittenBreak::Cr) {
    c.AfterCr = m.Cr >> 63;
  }
  return keep;
}

// Such a block's kept units, written; returns their number, 64 where it leaves out none.
template <TPack Pack, class Bits, TFourths Fourths, size_t Size, TWrittenBreak Written, bool CopyWhole>
RG_TARGET inline size_t OwnBlock(const TMasks& m, const TMasks& n, TBlockRun& c, char* o, const char* p) {
  const uint64_t keep = OwnKept<Bits, Fourths, Written>(m, n, c, p);
  if (CopyWhole && keep == ~uint64_t(0)) {
    std::memcpy(o, p, 64 * Size);
    return 64;
  }
  return Pack(o, p, keep);
}

// Groups: the level's cleaner of eight blocks at a time, which moves p and o over the groups
// it can take whole and leaves the rest to the loop here; none where the level has none.
using TGroups = void (*)(const char*& p, const char* last, char*& o, TBlockRun& c);

template <TMasks (*Build)(const char*, size_t), TPack Pack, TPackBreaks PackBreaks, size_t Size, bool Little,
          TWrittenBreak Written, class Bits, bool CopyWhole, TFourths Fourths, TGroups Groups = nullptr>
RG_TARGET size_t BlockRunOf(const char* in, size_t blocks, char* out, TBlockRun& state, size_t& written) {
  constexpr size_t Block = 64 * Size;
  char* o = out;
  size_t done = 0;
  // Only behind content: the gap a text starts with goes the long way.
  if (blocks >= 2 && state.ContentSeen) {
    TBlockRun c = state;
    c.Pairs = c.Blanks & (c.Blanks << 1);
    c.Dropped = 0;
    const char* const last = in + (blocks - 1) * Block;  // the last block is only looked at
    // The blocks of other breaks and the groups tell a change in c.Dropped: less what they
    // wrote than they read, the lengths of the rest tell it.
    ptrdiff_t other = 0;
    const char* p = in;
    // Behind a block of nothing but white space within a line: the first block that is more,
    // found once for all the blocks of its run.
    const char* farAt = nullptr;
    TMasks far{};
    // Block after block up to until; false where a block needs the long way.
    auto blocksUpTo = [&](const char* until) RG_TARGET {
      for (TMasks m = Build(p, 64); p < until; p += Block) {
        const TMasks n = Build(p + Block, 64);
        if (m.NotText != 0) return false;
        // What comes behind a run of white space that reaches the block's end decides it. A gap
        // longer than the block behind waits for the long way, but for a run within a line: the
        // first block behind it that holds more answers, where it holds content.
        TMasks behind = n;
        if (n.White == ~uint64_t(0)) {
          if (n.Breaks() != 0) return false;
          if (farAt <= p + Block) {
            for (farAt = p + 2 * Block; farAt <= last; farAt += Block) {
              far = Build(farAt, 64);
              if (far.White != ~uint64_t(0) || far.Breaks() != 0) break;
            }
          }
          if (farAt > last || far.White == ~uint64_t(0)) return false;
          behind = far;
        }
        if (OwnBreaks<Written>(m, c)) {
          o += OwnBlock<Pack, Bits, Fourths, Size, Written, CopyWhole>(m, behind, c, o, p) * Size;
          m = n;
          continue;
        }
        char* const before = o;
        const TEnds e = EndsOf(m, c.AfterCr);
        const TKept k = KeptUnits<Bits>(m, behind, e.Starts, c, FourthsOf<Fourths>(m, c, p));
        const TBreakOut w = WrittenUnits<Written>(m, e, k.Ends, c);
        c.AfterCr = m.Cr >> 63;
        c.Dropped |= ~(k.Units | k.Ends | e.PairLf);
        o +=
            WriteBlock<Pack, PackBreaks, Size, Little, Written, CopyWhole>(o, p, k.Units | w.Keep, w, m.Cr == 0) * Size;
        other += Block - static_cast<size_t>(o - before);
        m = n;
      }
      return true;
    };
    if constexpr (Groups != nullptr) {
      // Where a group cannot go whole, its blocks go one at a time.
      while (p < last) {
        const char *from = p, *before = o;
        Groups(p, last, o, c);
        other += (p - from) - (o - before);
        if (p >= last || !blocksUpTo(p + 8 * Block < last ? p + 8 * Block : last)) break;
      }
    } else {
      blocksUpTo(last);
    }
    done = static_cast<size_t>(p - in) / Block;
    if (done > 0) {
      const TMasks lastMasks = Build(p - Block, 64);
      c.GapOpen = Top(c.Rules.Content) ^ 1;
      c.LastBreak = lastMasks.Breaks() >> 63;
      c.Blanks = lastMasks.Blank;
      c.Delta -= c.Dropped != 0 || (o - out) + other != p - in;
      state = c;
    }
  }
  written = static_cast<size_t>(o - out) / Size;
  return done;
}

// PackBreaks8, PackBreaks16<true> and PackBreaks16<false>: the level's packers that write some
// units as CR LF, for bytes and 16-bit units in either order.
#define RG_BLOCK_RUNS_OF(form, bytes, le, be, pack8, pack16, bits, whole, fourths8, fourthsLe, fourthsBe, groups) \
  {                                                                                                               \
    BlockRunOf<bytes, pack8, PackBreaks8, 1, true, form, bits, whole, fourths8, groups>,                          \
        BlockRunOf<le, pack16, PackBreaks16<true>, 2, true, form, bits, whole, fourthsLe>,                        \
        BlockRunOf<be, pack16, PackBreaks16<false>, 2, false, form, bits, whole, fourthsBe>                       \
  }
// groups(form): the byte text's cleaner of eight blocks at a time for the written break, or
// nullptr. The forms in the order of TWrittenBreak.
#define RG_BLOCK_RUNS(bytes, le, be, pack8, pack16, bits, whole, fourths8, fourthsLe, fourthsBe, groupsLf, groupsCrLf) \
  {                                                                                                                    \
    RG_BLOCK_RUNS_OF(TWrittenBreak::Lf, bytes, le, be, pack8, pack16, bits, whole, fourths8, fourthsLe, fourthsBe,     \
                     groupsLf),                                                                                        \
        RG_BLOCK_RUNS_OF(TWrittenBreak::Cr, bytes, le, be, pack8, pack16, bits, whole, fourths8, fourthsLe, fourthsBe, \
                         nullptr),                                                                                     \
        RG_BLOCK_RUNS_OF(TWrittenBreak::CrLf, bytes, le, be, pack8, pack16, bits, whole, fourths8, fourthsLe,          \
                         fourthsBe, groupsCrLf)                                                                        \
  }
