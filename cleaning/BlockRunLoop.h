// The loop of the block cleaner, included by each vector level's file inside its own unnamed
// namespace, with RG_TARGET naming that level's instructions, so that the mask builder and the
// packing inline into it.
#pragma once

// What the loop carries from block to block, in registers.
struct TCarry {
  uint64_t EndBefore, TwoBefore, WhiteOpen, WhiteKept, LastContent, AfterCr, KeepLf;
  uint64_t Blanks, Pairs;  // the blanks of the block before, and those of them with a blank before
};

// One block's kept units, from its masks m, the units behind it (masks n) and what the blocks
// before left in c. A gap is a run of white space, line ends included, between runs of
// content; content comes before this block. Of a gap's line ends the first two stay (the
// block behind has content, so a gap that reaches this block's end has content behind it);
// its other white space stays only in a gap without a line end and with content on both
// sides, less the blanks beyond three.
// Fourths: the level's own finder of the blanks with three blanks right before them, which
// reads the three units before the block; none where the blanks are carried over instead.
using TFourths = uint64_t (*)(const char* p);

template <bool CrLf, class Bits, TFourths Fourths>
RG_TARGET inline uint64_t KeptUnits(const TMasks& m, const TMasks& n, TCarry& c, const char* p) {
  const uint64_t content = ~m.White, gap = m.White, breaks = m.Breaks();
  const uint64_t lf = CrLf ? m.Cr : m.Lf;  // where each line end starts
  const uint64_t white = gap & ~breaks;    // white space within a line

  // Line ends: each one at or after an earlier one of its gap, then at or after a second one.
  const uint64_t afterEnd = (gap & ~(gap + (lf | c.EndBefore))) | lf;
  const uint64_t firstEnds = lf & ~((afterEnd << 1) | c.EndBefore);
  const uint64_t laterEnds = lf & ~firstEnds;
  const uint64_t afterSecond = (gap & ~(gap + (laterEnds | c.TwoBefore))) | laterEnds;
  const uint64_t secondEnds = laterEnds & ~((afterSecond << 1) | c.TwoBefore);
  const uint64_t keptEnds = firstEnds | secondEnds;

  // White space within a line: a run stays with content right before and right behind it. The
  // run that reaches the block's end has behind it the first unit of n that is not such white
  // space: content when it comes before n's first line end (or n has none).
  const uint64_t goingOn = white & c.WhiteOpen;  // bit 0, when the run goes on from the block before
  const uint64_t starts = white & ~((white << 1) | c.WhiteOpen);
  const uint64_t preceded = (starts & ((content << 1) | c.LastContent)) | (goingOn & c.WhiteKept);
  const uint64_t ends = white & ~(white >> 1);
  const uint64_t nBreaks = n.Lf | n.Cr;
  const uint64_t topFollowed = static_cast<uint64_t>((~n.White & (nBreaks ^ (nBreaks - 1))) != 0) << 63;
  const uint64_t followedEnds = white & ((content >> 1) | topFollowed);
  const uint64_t followed = Bits::Deposit(Bits::Extract(followedEnds, ends), starts | goingOn);
  // The blanks with three blanks right before them go.
  uint64_t fourth;
  if constexpr (Fourths != nullptr) {
    fourth = Fourths(p);
  } else {
    const uint64_t pairs = m.Blank & ((m.Blank << 1) | (c.Blanks >> 63));
    fourth = pairs & ((pairs << 2) | (c.Pairs >> 62));
    c.Blanks = m.Blank;
    c.Pairs = pairs;
  }
  const uint64_t keptWhite = white & ~(white + (followed & preceded)) & ~fourth;

  // The LF of a kept CR LF stays with it, also the one that opens the block.
  const uint64_t keptLfs = CrLf ? ((keptEnds << 1) | c.KeepLf) & m.Lf : 0;

  const uint64_t keep = content | keptWhite | keptEnds | keptLfs;
  c.EndBefore = afterEnd >> 63;
  c.TwoBefore = afterSecond >> 63;
  c.WhiteOpen = white >> 63;
  c.WhiteKept = static_cast<uint64_t>(static_cast<int64_t>(white & ~(white + preceded)) >> 63);  // all bits
  c.LastContent = content >> 63;
  if (CrLf) {
    c.AfterCr = m.Cr >> 63;
    c.KeepLf = keptEnds >> 63;
  }
  return keep;
}

// Whether the block's line ends are all the form's own: single LFs, or CR LF pairs (the CR
// of the block's last unit with the LF of the block behind).
template <bool CrLf>
RG_TARGET inline bool OwnBreaks(const TMasks& m, const TMasks& n, const TCarry& c) {
  if (!CrLf) return m.Cr == 0;
  return m.Lf == ((m.Cr << 1) | c.AfterCr) && (m.Cr >> 63 <= (n.Lf & 1));
}

// CopyWhole: a block whose units all stay is copied rather than packed (where packing costs
// more than a mispredicted branch).
// Groups: the level's cleaner of eight blocks at a time, which moves p and o over the groups
// it can take whole and leaves the rest to the loop here; none where the level has none.
using TGroups = void (*)(const char*& p, const char* last, char*& o, TCarry& c);

template <TMasks (*Build)(const char*, size_t), size_t (*Pack)(char*, const char*, uint64_t), size_t Size, bool CrLf,
          class Bits, bool CopyWhole, TFourths Fourths, TGroups Groups = nullptr>
RG_TARGET size_t BlockRunOf(const char* in, size_t blocks, char* out, TBlockRun& state, size_t& written) {
  constexpr size_t Block = 64 * Size;
  char* o = out;
  size_t done = 0;
  // Only behind content: the gap a text starts with goes the long way.
  if (blocks >= 2 && state.ContentSeen) {
    // The LF that opens the run, of a CR whose line end the long way wrote: it goes, and that
    // is no change.
    const size_t lfGone = CrLf && state.AfterCr && !state.KeepLf ? Size : 0;
    TCarry c{state.EndBefore,     state.TwoBefore,   state.WhiteOpen,
             0 - state.WhiteKept, state.LastContent, state.AfterCr,
             state.KeepLf,        state.Blanks,      state.Blanks & (state.Blanks << 1)};
    const char* const last = in + (blocks - 1) * Block;  // the last block is only looked at
    const char* p = in;
    // Block after block up to until; false where a block needs the long way.
    auto blocksUpTo = [&](const char* until) RG_TARGET {
      for (TMasks m = Build(p, 64); p < until; p += Block) {
        const TMasks n = Build(p + Block, 64);
        // Another line end, a unit outside the text set, or a gap longer than the block behind.
        if (m.NotText != 0 || !OwnBreaks<CrLf>(m, n, c) || n.White == ~uint64_t(0)) return false;
        if (const uint64_t keep = KeptUnits<CrLf, Bits, Fourths>(m, n, c, p); CopyWhole && keep == ~uint64_t(0)) {
          std::memcpy(o, p, Block);
          o += Block;
        } else {
          o += Pack(o, p, keep) * Size;
        }
        m = n;
      }
      return true;
    };
    if constexpr (Groups != nullptr) {
      // Where a group cannot go whole, its blocks go one at a time.
      while (p < last) {
        Groups(p, last, o, c);
        if (p >= last || !blocksUpTo(p + 8 * Block < last ? p + 8 * Block : last)) break;
      }
    } else {
      blocksUpTo(last);
    }
    done = static_cast<size_t>(p - in) / Block;
    if (done > 0) {
      state.GapOpen = c.LastContent ^ 1;
      state.EndBefore = c.EndBefore;
      state.TwoBefore = c.TwoBefore;
      state.WhiteOpen = c.WhiteOpen;
      state.WhiteKept = c.WhiteKept & 1;
      state.LastContent = c.LastContent;
      const TMasks lastMasks = Build(p - Block, 64);
      state.LastBreak = lastMasks.Breaks() >> 63;
      state.AfterCr = c.AfterCr;
      state.KeepLf = c.KeepLf;
      state.Blanks = lastMasks.Blank;
      // A block that drops nothing gives all its units.
      state.Delta -= static_cast<size_t>(o - out) != static_cast<size_t>(p - in) - lfGone;
    }
  }
  written = static_cast<size_t>(o - out) / Size;
  return done;
}

#define RG_BLOCK_RUNS_OF(crLf, bytes, le, be, pack8, pack16, bits, whole, fourths8, fourthsLe, fourthsBe, groups) \
  {                                                                                                               \
    BlockRunOf<bytes, pack8, 1, crLf, bits, whole, fourths8, groups>,                                             \
        BlockRunOf<le, pack16, 2, crLf, bits, whole, fourthsLe>,                                                  \
        BlockRunOf<be, pack16, 2, crLf, bits, whole, fourthsBe>                                                   \
  }
// groups(crLf): the byte text's cleaner of eight blocks at a time for the form, or nullptr.
#define RG_BLOCK_RUNS(bytes, le, be, pack8, pack16, bits, whole, fourths8, fourthsLe, fourthsBe, groupsLf, groupsCrLf) \
  {                                                                                                                    \
    RG_BLOCK_RUNS_OF(false, bytes, le, be, pack8, pack16, bits, whole, fourths8, fourthsLe, fourthsBe, groupsLf),      \
        RG_BLOCK_RUNS_OF(true, bytes, le, be, pack8, pack16, bits, whole, fourths8, fourthsLe, fourthsBe, groupsCrLf)  \
  }
