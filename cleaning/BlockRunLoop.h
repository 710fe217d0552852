// The loop of the block cleaner, included by each vector level's file inside its own unnamed
// namespace, with RG_TARGET naming that level's instructions, so that the mask builder and the
// packing inline into it.
#pragma once

// One block's kept units, from its masks m, the units behind it (masks n) and the state s.
// A gap is a run of white space, line ends included, between runs of content. Of a gap's line
// ends the first two stay, and only after content (the block behind has content, so a gap
// that reaches this block's end has content behind it); its other white space stays only in a
// gap without a line end and with content on both sides, less the blanks beyond three.
template <bool CrLf, class Bits>
RG_TARGET inline uint64_t KeptUnits(const TMasks& m, const TMasks& n, TBlockRun& s) {
  const uint64_t content = ~m.White, gap = m.White;
  const uint64_t lf = CrLf ? m.Cr : m.Lf;   // where each line end starts
  const uint64_t white = gap & ~m.Breaks();  // white space within a line

  // Line ends: each one at or after an earlier one of its gap, then at or after a second one.
  const uint64_t leading = s.ContentSeen ? 0 : gap & ~(gap + 1);  // the gap the text starts with
  const uint64_t afterEnd = (gap & ~(gap + (lf | s.EndBefore))) | lf;
  const uint64_t firstEnds = lf & ~((afterEnd << 1) | s.EndBefore);
  const uint64_t laterEnds = lf & ~firstEnds;
  const uint64_t afterSecond = (gap & ~(gap + (laterEnds | s.TwoBefore))) | laterEnds;
  const uint64_t secondEnds = laterEnds & ~((afterSecond << 1) | s.TwoBefore);
  const uint64_t keptEnds = (firstEnds | secondEnds) & ~leading;

  // White space within a line: a run stays with content right before and right behind it. The
  // run that reaches the block's end has behind it the first unit of n that is not such white
  // space.
  const uint64_t goingOn = white & s.WhiteOpen;  // bit 0, when the run goes on from the block before
  const uint64_t starts = white & ~((white << 1) | s.WhiteOpen);
  const uint64_t preceded = (starts & ((content << 1) | s.LastContent)) | (s.WhiteKept ? goingOn : 0);
  const uint64_t ends = white & ~(white >> 1);
  const uint64_t nOther = ~(n.White & ~(n.Lf | n.Cr));
  const uint64_t topFollowed = (~n.White & nOther & (0 - nOther)) ? uint64_t(1) << 63 : 0;
  const uint64_t followedEnds = white & ((content >> 1) | topFollowed);
  const uint64_t followed = Bits::Deposit(Bits::Extract(followedEnds, ends), starts | goingOn);
  const uint64_t keptWhite = white & ~(white + (followed & preceded)) & ~DroppedBlanks(m.Blank, s.Blanks);

  // The LF of a kept CR LF stays with it, also the one that opens the block.
  const uint64_t keptLfs = CrLf ? ((keptEnds << 1) | s.KeepLf) & m.Lf : 0;

  const uint64_t keep = content | keptWhite | keptEnds | keptLfs;
  s.Dropped |= ~keep;
  s.GapOpen = gap >> 63;
  s.ContentSeen |= content != 0;
  s.EndBefore = afterEnd >> 63;
  s.TwoBefore = afterSecond >> 63;
  s.WhiteOpen = white >> 63;
  s.WhiteKept = (white & ~(white + preceded)) >> 63;
  s.LastContent = content >> 63;
  s.LastBreak = m.Breaks() >> 63;
  s.AfterCr = m.Cr >> 63;
  s.KeepLf = CrLf ? keptEnds >> 63 : 0;
  s.Blanks = m.Blank;
  return keep;
}

// Whether the block's line ends are all the form's own: single LFs, or CR LF pairs (the CR
// of the block's last unit with the LF of the block behind).
template <bool CrLf>
RG_TARGET inline bool OwnBreaks(const TMasks& m, const TMasks& n, const TBlockRun& s) {
  if (!CrLf) return m.Cr == 0;
  return m.Lf == ((m.Cr << 1) | s.AfterCr) && (m.Cr >> 63 <= (n.Lf & 1));
}

template <TMasks (*Build)(const char*, size_t), size_t (*Pack)(char*, const char*, uint64_t), size_t Size, bool CrLf,
          class Bits>
RG_TARGET size_t BlockRunOf(const char* in, size_t blocks, char* out, TBlockRun& state, size_t& written) {
  constexpr size_t Block = 64 * Size;
  TBlockRun s = state;
  char* o = out;
  size_t done = 0;
  if (blocks >= 2) {
    TMasks m = Build(in, 64);
    for (; done + 1 < blocks; ++done) {
      const char* p = in + done * Block;
      const TMasks n = Build(p + Block, 64);
      // Another line end, a unit outside the text set, or a gap longer than the block behind.
      if (m.NotText != 0 || !OwnBreaks<CrLf>(m, n, s) || n.White == ~uint64_t(0)) break;
      const uint64_t keep = KeptUnits<CrLf, Bits>(m, n, s);
      if (keep == ~uint64_t(0)) {
        std::memcpy(o, p, Block);
        o += Block;
      } else {
        o += Pack(o, p, keep) * Size;
      }
      m = n;
    }
  }
  s.Delta -= s.Dropped != 0;
  state = s;
  written = static_cast<size_t>(o - out) / Size;
  return done;
}

#define RG_BLOCK_RUNS_OF(crLf, bytes, le, be, pack8, pack16, bits)                                           \
  {BlockRunOf<bytes, pack8, 1, crLf, bits>, BlockRunOf<le, pack16, 2, crLf, bits>,                         \
   BlockRunOf<be, pack16, 2, crLf, bits>}
#define RG_BLOCK_RUNS(bytes, le, be, pack8, pack16, bits)                                                   \
  {RG_BLOCK_RUNS_OF(false, bytes, le, be, pack8, pack16, bits),                                             \
   RG_BLOCK_RUNS_OF(true, bytes, le, be, pack8, pack16, bits)}
