// The block loop of the AVX2 level, included by the level's Level.cpp inside its unnamed namespace after
// BlockRunLoop.h, with RG_TARGET and RG_INLINE naming the level's instructions: a loop of its own
// around the one decision (KeptUnits) that keeps its masks in registers and overlaps the blocks.
#pragma once

// The blanks with three blanks right before them, from the units as they stand (the three
// before the block are read too), so that the loop carries no blanks from block to block.
RG_TARGET RG_INLINE uint64_t Fourths8(const char* p) {
  const __m256i blank = _mm256_set1_epi8(' ');
  uint64_t bits = 0;
  for (int h = 0; h < 2; ++h) {
    const char* q = p + 32 * h;
    __m256i k = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), blank);
    for (int back = 1; back <= 3; ++back)
      k = _mm256_and_si256(k, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - back)), blank));
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(k))) << (32 * h);
  }
  return bits;
}

// A block of units of Size bytes copied whole; returns the bytes written.
template <size_t Size>
RG_TARGET RG_INLINE size_t CopyBlock(char* out, const char* in) {
  for (size_t k = 0; k < 64 * Size; k += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), Load32(in + k));
  return 64 * Size;
}

// A block's kept units into out, with the level's packing of units of Size bytes: a block that
// keeps all of them in one copy. Returns the bytes written.
template <size_t Size, size_t (*Pack)(char*, const char*, uint64_t)>
RG_TARGET RG_INLINE size_t PutKept(char* out, const char* in, uint64_t keep) {
  if (keep != ~uint64_t(0)) return Pack(out, in, keep) * Size;
  return CopyBlock<Size>(out, in);
}

// The masks a block needs in the loop below, where they are quickly made from its units as
// bytes (see Quick32): false for a block with any other unit up to U+0020, also a CR where the
// line ends are LFs. Nothing outside the text set then, and the blanks only where Fourths does
// not find the dropped ones: all stays in registers.
template <bool CrLf, size_t Size, __m256i (*Narrow)(const char*), bool Blanks>
RG_TARGET RG_INLINE bool LoopMasks(const char* p, TMasks& m) {
  const __m256i ordinary = CrLf
                               ? _mm256_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1,
                                                  ' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1)
                               : _mm256_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, -1, -1, -1,
                                                  ' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, -1, -1, -1);
  const __m256i limit = _mm256_set1_epi8(0x20);
  const __m256i v0 = Narrow(p), v1 = Narrow(p + 32 * Size);
  const __m256i w0 = Le8(v0, limit), w1 = Le8(v1, limit);
  const __m256i odd =
      _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(ordinary, v0), v0), w0),
                      _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(ordinary, v1), v1), w1));
  auto bits = [](__m256i lo, __m256i hi) RG_TARGET {
    return uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(lo))) |
           (uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32);
  };
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), blank = _mm256_set1_epi8(' ');
  m.Lf = bits(_mm256_cmpeq_epi8(v0, lf), _mm256_cmpeq_epi8(v1, lf));
  m.Cr = CrLf ? bits(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v1, cr)) : 0;
  m.White = bits(w0, w1);
  m.Blank = Blanks ? bits(_mm256_cmpeq_epi8(v0, blank), _mm256_cmpeq_epi8(v1, blank)) : 0;
  m.NotText = 0;
  return _mm256_testz_si256(odd, odd);
}

// A block's kept units where its kept line ends go out as CR LF (doubled), written as the loop of
// BlockRunOf writes such a block. Returns the bytes written.
template <size_t Size, bool Little, size_t (*PackBreaks)(char*, const char*, uint64_t, uint64_t)>
RG_TARGET RG_INLINE size_t PutExpanded(char* out, const char* in, uint64_t keep, uint64_t doubled) {
  return (keep == ~uint64_t(0) ? ExpandWhole<Size, Little>(out, in, doubled) : PackBreaks(out, in, keep, doubled)) *
         Size;
}

// Whether the masks of the block at p are quickly made (see LoopMasks) and it is not all white
// space: the loops below take a block only with such a block behind it.
template <bool CrLf, size_t Size, __m256i (*Narrow)(const char*), TFourths Fourths>
RG_TARGET RG_INLINE bool QuickBehind(const char* p, TMasks& n) {
  return LoopMasks<CrLf, Size, Narrow, Fourths == nullptr>(p, n) && n.White != ~uint64_t(0);
}

// Where the loop below stands: the next block and its masks, the output, the carry, and the LFs
// written as CR LF.
struct TLoopAt {
  const char* P;
  char* O;
  TBlockRun C;
  TMasks M;
  size_t Doubled;
};

// Whether the rules keep every unit of a block of LF breaks where LF is written (OwnBreaks),
// told from its masks alone: every line end the first or second of its gap, and all its white
// space inside lines, with content right before and right behind each run and no blank beyond
// three. Then sets the carry as the rules would (their words tell only by the top unit).
template <TFourths Fourths>
RG_TARGET RG_INLINE bool KeepsAll(const TMasks& m, const TMasks& n, TBlockRun& c, const char* p) {
  uint64_t pairs = 0;
  const uint64_t fourth = FourthsOf<Fourths>(m, c, pairs, p);
  const uint64_t lf = m.Lf, white = m.White & ~lf;
  const uint64_t afterEnd = Top(c.Rules.AfterEnd), afterSecond = Top(c.Rules.AfterSecond);
  // White space right behind an LF, or opening the block with no content right before.
  const uint64_t opened = (Top(c.Rules.Content) | Top(c.Rules.Preceded)) ^ 1;
  uint64_t dropped = fourth | (white & ((lf << 1) | opened));
  // White space right before an LF, or at the top with no content right behind its run.
  dropped |= white & ((lf >> 1) | (uint64_t((Lowest(~n.White | n.Breaks()) & ~n.White) == 0) << 63));
  // A third LF in a row.
  dropped |= lf & ((lf << 1) | afterEnd) & ((lf << 2) | (afterEnd << 1) | afterSecond);
  if (dropped != 0) return false;
  if constexpr (Fourths == nullptr) {
    c.Blanks = m.Blank;
    c.Pairs = pairs;
  }
  c.Rules.AfterEnd = lf;
  c.Rules.AfterSecond = lf & (lf << 1);
  c.Rules.White = white;
  c.Rules.Preceded = white;
  c.Rules.Content = ~m.White;
  return true;
}

// From p on, the blocks that KeepsAll finds kept whole, copied: up to the first that is not, or
// whose masks or those of the block behind it are not quickly made.
template <size_t Size, __m256i (*Narrow)(const char*), TFourths Fourths>
RG_TARGET RG_INLINE void TidyBlocks(const char*& pp, const char* last, char*& oo, TBlockRun& c) {
  constexpr size_t Block = 64 * Size;
  const char* p = pp;
  char* o = oo;
  TMasks m, n;
  if (p < last && LoopMasks<false, Size, Narrow, Fourths == nullptr>(p, m)) {
    for (; p < last; p += Block) {
      if (!LoopMasks<false, Size, Narrow, Fourths == nullptr>(p + Block, n) || !OwnBreaks<TWrittenBreak::Lf>(m, c) ||
          n.White == ~uint64_t(0) || !KeepsAll<Fourths>(m, n, c, p))
        break;
      o += CopyBlock<Size>(o, p);
      m = n;
    }
  }
  pp = p;
  oo = o;
}

// The blocks of LF breaks where CR LF is written (LF text written with CR LF), on as the loop
// below takes blocks, apart from it (a branch between the two kinds of block would be hard to
// foresee in either text): their kept units those of LF text, each kept LF doubled. Takes and
// gives its state by value, so that the loops around keep theirs in registers.
template <size_t Size, bool Little, __m256i (*Narrow)(const char*), size_t (*Pack)(char*, const char*, uint64_t),
          size_t (*PackBreaks)(char*, const char*, uint64_t, uint64_t), TFourths Fourths>
RG_TARGET RG_INLINE TLoopAt LfBlocksOverlapped(TLoopAt at, const char* last) {
  constexpr size_t Block = 64 * Size;
  const char* p = at.P;
  char* o = at.O;
  TBlockRun c = at.C;
  TMasks m = at.M, n;
  size_t doubledUnits = at.Doubled;
  const char* held = nullptr;
  uint64_t heldKeep = 0, heldDoubled = 0;
  bool quick = true;
  for (; p < last && (m.Cr | c.AfterCr | c.KeepLf) == 0 &&
         (quick = QuickBehind<true, Size, Narrow, Fourths>(p + Block, n));
       p += Block) {
    const uint64_t keep = OwnKept<THardBits, Fourths, TWrittenBreak::Lf>(m, n, c, p);
    if (held) {
      o += heldDoubled ? PutExpanded<Size, Little, PackBreaks>(o, held, heldKeep, heldDoubled)
                       : PutKept<Size, Pack>(o, held, heldKeep);
    }
    held = p, heldKeep = keep, heldDoubled = keep & m.Lf;
    doubledUnits += static_cast<size_t>(_mm_popcnt_u64(heldDoubled));
    m = n;
  }
  if (held) {
    o += heldDoubled ? PutExpanded<Size, Little, PackBreaks>(o, held, heldKeep, heldDoubled)
                     : PutKept<Size, Pack>(o, held, heldKeep);
  }
  return {p, o, c, m, doubledUnits};
}

// The block loop, as BlockRunOf has it for blocks in the written break (OwnBlock), with each
// block packed while the next one's kept units are decided: one block's work is a long chain of
// steps, each waiting for the one before, and the processor overlaps two blocks only where they
// stand close together in the instruction stream. Takes blocks up to the first that needs more,
// is in another break, or whose masks or those of the block behind it are not quickly made, and
// leaves that one to the loop of BlockRunOf (which must find the dropped blanks with the same
// Fourths), or up to until. Written LF or CR LF. Returns whether the last block it took went
// whole.
template <TWrittenBreak Written, size_t Size, __m256i (*Narrow)(const char*),
          size_t (*Pack)(char*, const char*, uint64_t), TFourths Fourths>
RG_TARGET bool BlocksOverlapped(const char*& pp, const char* until, char*& oo, TBlockRun& c) {
  constexpr size_t Block = 64 * Size;
  constexpr bool CrLf = Written == TWrittenBreak::CrLf;
  static_assert(Written != TWrittenBreak::Cr, "CR text takes the loop of BlockRunOf");
  const char* p = pp;
  char* o = oo;
  const char* held = nullptr;  // the block before, whose kept units are known
  uint64_t heldKeep = 0;
  TMasks m, n;
  if (p < until && LoopMasks<CrLf, Size, Narrow, Fourths == nullptr>(p, m)) {
    for (; p < until; p += Block) {
      if (!LoopMasks<CrLf, Size, Narrow, Fourths == nullptr>(p + Block, n) || !OwnBreaks<Written>(m, c) ||
          n.White == ~uint64_t(0))
        break;
      const uint64_t keep = OwnKept<THardBits, Fourths, Written>(m, n, c, p);
      if (held) o += PutKept<Size, Pack>(o, held, heldKeep);
      held = p;
      heldKeep = keep;
      m = n;
    }
  }
  if (held) o += PutKept<Size, Pack>(o, held, heldKeep);
  // Blocks in the written break tell a change by the length they write; BlockRunOf asks c.
  if (o - oo != p - pp) c.Dropped = ~uint64_t(0);
  pp = p;
  oo = o;
  return held && heldKeep == ~uint64_t(0);
}

// The blocks that the groups of BlockRunOf take: those in the written break with the loop above
// and, where CR LF is written, in turn with those of LF breaks (see LfBlocksOverlapped). A
// function of its own, on copies of what it moves, so that the loops keep them in registers.
template <TWrittenBreak Written, size_t Size, bool Little, __m256i (*Narrow)(const char*),
          size_t (*Pack)(char*, const char*, uint64_t), size_t (*PackBreaks)(char*, const char*, uint64_t, uint64_t),
          TFourths Fourths>
RG_TARGET __attribute__((noinline)) void OverlappedFrom(const char*& pp, const char* last, char*& oo, TBlockRun& cc) {
  constexpr bool CrLf = Written == TWrittenBreak::CrLf;
  const char* p = pp;
  char* o = oo;
  TBlockRun c = cc;
  // Where LF is written, the loop above stops every Stretch blocks, and where its last block
  // went whole, the loop of TidyBlocks takes the blocks kept whole that follow: tidy text keeps
  // block after block whole. A test for that in the loop above would slow it in other text.
  constexpr ptrdiff_t Stretch = 64 * 64 * Size;
  for (;;) {
    if constexpr (CrLf) {
      const char* from = p;
      BlocksOverlapped<Written, Size, Narrow, Pack, Fourths>(p, last, o, c);
      TMasks m;
      if (p >= last || !LoopMasks<CrLf, Size, Narrow, Fourths == nullptr>(p, m)) break;
      if ((m.Cr | c.AfterCr | c.KeepLf) != 0) break;
      const TLoopAt at = LfBlocksOverlapped<Size, Little, Narrow, Pack, PackBreaks, Fourths>({p, o, c, m, 0}, last);
      const bool moved = at.P != p || p != from;
      c = at.C;
      // The length tells a change but for the doubled LFs.
      if (at.O - o != (at.P - p) + static_cast<ptrdiff_t>(at.Doubled * Size)) c.Dropped = ~uint64_t(0);
      p = at.P, o = at.O;
      if (!moved) break;
    } else {
      const char* const until = last - p > Stretch ? p + Stretch : last;
      const bool whole = BlocksOverlapped<Written, Size, Narrow, Pack, Fourths>(p, until, o, c);
      if (p < until) break;  // at a block it cannot take
      if (whole) TidyBlocks<Size, Narrow, Fourths>(p, last, o, c);
    }
    if (p >= last) break;
  }
  pp = p;
  oo = o;
  cc = c;
}

// The groups of BlockRunOf: the function above, called only where the block at p is quickly
// made (a call costs more than the test in text that the loops above cannot take).
template <TWrittenBreak Written, size_t Size, bool Little, __m256i (*Narrow)(const char*),
          size_t (*Pack)(char*, const char*, uint64_t), size_t (*PackBreaks)(char*, const char*, uint64_t, uint64_t),
          TFourths Fourths>
RG_TARGET RG_INLINE void Overlapped(const char*& p, const char* last, char*& o, TBlockRun& c) {
  TMasks m;
  if (p < last && LoopMasks<Written == TWrittenBreak::CrLf, Size, Narrow, Fourths == nullptr>(p, m))
    OverlappedFrom<Written, Size, Little, Narrow, Pack, PackBreaks, Fourths>(p, last, o, c);
}

// The block runs of a written break, each unit kind with the loop above (BlockRunOf takes it as
// its groups).
#define RG_AVX2_RUNS(written)                                                                                \
  {                                                                                                          \
    BlockRunOf<Bytes, Pack8, PackBreaks8, 1, true, written, THardBits, true, Fourths8,                       \
               Overlapped<written, 1, true, Load32, Pack8, PackBreaks8, Fourths8>>,                          \
        BlockRunOf<Units16<true>, Pack16, PackBreaks16<true>, 2, true, written, THardBits, true, nullptr,    \
                   Overlapped<written, 2, true, Narrow16<true>, Pack16, PackBreaks16<true>, nullptr>>,       \
        BlockRunOf<Units16<false>, Pack16, PackBreaks16<false>, 2, false, written, THardBits, true, nullptr, \
                   Overlapped<written, 2, false, Narrow16<false>, Pack16, PackBreaks16<false>, nullptr>>     \
  }
// CR text, the rare kind, without it.
#define RG_AVX2_CR_RUNS                                                                                                \
  {                                                                                                                    \
    BlockRunOf<Bytes, Pack8, PackBreaks8, 1, true, TWrittenBreak::Cr, THardBits, true, Fourths8>,                      \
        BlockRunOf<Units16<true>, Pack16, PackBreaks16<true>, 2, true, TWrittenBreak::Cr, THardBits, true, nullptr>,   \
        BlockRunOf<Units16<false>, Pack16, PackBreaks16<false>, 2, false, TWrittenBreak::Cr, THardBits, true, nullptr> \
  }
