// The block cleaner's rules on eight blocks of bytes at a time, one block in each 64-bit lane
// of a register, included by the AVX-512 level's file after BlockRunLoop.h inside its unnamed
// namespace. Every block of a group and the block behind it hold content, so what a block takes
// from the one before (the top bits of its masks, of its gaps' line ends so far and of its runs
// that have content before them) follows from that block's own masks alone: the lanes need no
// order among them. A run's content behind it is found on the lanes' bits in reverse order.
// Where CR LF is written, a group of LF text (no CR in it, none right before it) goes too, each
// kept LF packed as CR LF.
#pragma once

// The bits of each lane in reverse order: its bytes reversed, then each byte's bits.
RG_TARGET RG_INLINE __m512i ReverseLanes(__m512i x) {
  const __m512i bytes =
      _mm512_set_epi64(0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607,
                       0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607);
  return _mm512_gf2p8affine_epi64_epi8(_mm512_shuffle_epi8(x, bytes), _mm512_set1_epi64(0x8040201008040201), 0);
}

// Each lane's block before it: lane 0 gets lane 7 of before.
RG_TARGET RG_INLINE __m512i LanesBefore(__m512i x, __m512i before) { return _mm512_alignr_epi64(x, before, 7); }
// Each lane's block behind it: lane 7 gets lane 0 of behind.
RG_TARGET RG_INLINE __m512i LanesBehind(__m512i x, __m512i behind) { return _mm512_alignr_epi64(behind, x, 1); }
RG_TARGET RG_INLINE __m512i Top(__m512i x) { return _mm512_srli_epi64(x, 63); }
RG_TARGET RG_INLINE __m512i Up(__m512i x) { return _mm512_slli_epi64(x, 1); }
RG_TARGET RG_INLINE __m512i AndNot(__m512i a, __m512i b) { return _mm512_andnot_si512(a, b); }  // b without a
RG_TARGET RG_INLINE __m512i Or(__m512i a, __m512i b) { return _mm512_or_si512(a, b); }
RG_TARGET RG_INLINE __m512i And(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
RG_TARGET RG_INLINE __m512i Add(__m512i a, __m512i b) { return _mm512_add_epi64(a, b); }
// The bits of the runs of x that a bit of starts opens.
RG_TARGET RG_INLINE __m512i RunsFrom(__m512i x, __m512i starts) { return AndNot(Add(x, starts), x); }
RG_TARGET RG_INLINE uint64_t Lane7(__m512i x) {
  return static_cast<uint64_t>(_mm256_extract_epi64(_mm512_extracti64x4_epi64(x, 1), 3));
}
RG_TARGET RG_INLINE __m512i InLane7(uint64_t bit) {
  return _mm512_set_epi64(static_cast<int64_t>(bit << 63), 0, 0, 0, 0, 0, 0, 0);
}

template <bool CrLf>
RG_TARGET void GroupsOf8(const char*& pp, const char* last, char*& oo, TCarry& c) {
  const char* p = pp;
  char* o = oo;
  const __m512i ones = _mm512_set1_epi64(-1), zero = _mm512_setzero_si512(), one = _mm512_set1_epi64(1);
  // Lane 7 of each: the block before the group, as far as the group needs it.
  __m512i cAfterEnd = InLane7(c.EndBefore), cAfterSecond = InLane7(c.TwoBefore), cWhite = InLane7(c.WhiteOpen);
  __m512i cPreceded = InLane7(c.WhiteKept & 1), cContent = InLane7(c.LastContent), cCr = InLane7(c.AfterCr);
  __m512i cKeptEnds = InLane7(c.KeepLf);
  bool moved = false;
  __mmask8 dropped = 0;
  alignas(64) uint64_t keeps[8], doubles[8];
  alignas(64) uint64_t lanes[4][8];  // the masks of the group's blocks, a block to a lane
  // In LF text an LF right behind a CR is no line end of its own: such a group goes block by block.
  if (!CrLf && c.AfterCr) return;
  while (last - p >= 8 * 64) {
    // Content in every block and in the one behind, no unit outside the text set, and in LF
    // text no CR: a block that fails ends the look at once.
    bool whole = true;
    uint64_t crs = 0;
    for (int j = 0; j < 8 && whole; ++j) {
      const TMasks m = Bytes(p + 64 * j, 64);
      lanes[0][j] = m.White, lanes[1][j] = m.Lf, lanes[2][j] = Fourths8(p + 64 * j), lanes[3][j] = m.Cr;
      whole = (m.NotText | (CrLf ? 0 : m.Cr)) == 0 && m.White != ~uint64_t(0);
      crs |= m.Cr;
    }
    if (!whole) break;
    // Where CR LF is written: LF text, whose every line end goes out doubled.
    const bool lfText = CrLf && crs == 0 && Lane7(cCr) >> 63 == 0;
    const __m512i W = _mm512_load_si512(lanes[0]), L = _mm512_load_si512(lanes[1]), F = _mm512_load_si512(lanes[2]);
    const __m512i R = CrLf ? _mm512_load_si512(lanes[3]) : zero;
    const TMasks n = Bytes(p + 8 * 64, 64);
    const __m512i nW = _mm512_set1_epi64(static_cast<int64_t>(n.White));
    const __m512i nL = _mm512_set1_epi64(static_cast<int64_t>(n.Lf)),
                  nR = _mm512_set1_epi64(static_cast<int64_t>(n.Cr));
    // In CR LF text every CR with its LF.
    whole = n.White != ~uint64_t(0);
    if (CrLf && !lfText && whole) {
      const __m512i lfs = Or(Up(R), Top(LanesBefore(R, cCr)));
      const __m512i lfBehind = And(LanesBehind(L, nL), one);
      whole = _mm512_cmpneq_epi64_mask(lfs, L) == 0 && _mm512_test_epi64_mask(AndNot(lfBehind, Top(R)), one) == 0;
    }
    if (!whole) break;

    const __m512i content = AndNot(W, ones), gap = W, breaks = CrLf ? Or(L, R) : L;
    const __m512i ends = CrLf && !lfText ? R : L, white = AndNot(breaks, W);

    // Line ends, first without what comes from the block before (its top bits are the same).
    const __m512i afterEnd0 = Or(RunsFrom(gap, ends), ends);
    const __m512i later0 = AndNot(AndNot(Up(afterEnd0), ends), ends);
    const __m512i afterSecond0 = Or(RunsFrom(gap, later0), later0);
    const __m512i endBefore = Top(LanesBefore(afterEnd0, cAfterEnd));
    const __m512i twoBefore = Top(LanesBefore(afterSecond0, cAfterSecond));
    const __m512i afterEnd = Or(RunsFrom(gap, Or(ends, endBefore)), ends);
    const __m512i firstEnds = AndNot(Or(Up(afterEnd), endBefore), ends);
    const __m512i laterEnds = AndNot(firstEnds, ends);
    const __m512i afterSecond = Or(RunsFrom(gap, Or(laterEnds, twoBefore)), laterEnds);
    const __m512i keptEnds = Or(firstEnds, AndNot(Or(Up(afterSecond), twoBefore), laterEnds));

    // Runs of white space inside a line with content right before them...
    const __m512i whiteOpen = Top(LanesBefore(white, cWhite));
    const __m512i lastContent = Top(LanesBefore(content, cContent));
    const __m512i starts = AndNot(Or(Up(white), whiteOpen), white);
    const __m512i preceded0 = And(starts, Or(Up(content), lastContent));
    const __m512i runsPreceded0 = RunsFrom(white, preceded0);
    const __m512i whiteKept = _mm512_sub_epi64(zero, Top(LanesBefore(runsPreceded0, cPreceded)));
    const __m512i preceded = Or(preceded0, And(And(white, whiteOpen), whiteKept));
    const __m512i runsPreceded = RunsFrom(white, preceded);
    // ...and right behind them: the same in reverse order, where the block behind answers for
    // the run at the top (content before its first line end, or it has none). Its line ends
    // are LFs and CRs in either form: a CR there ends the run even in LF text, where the long
    // way takes that block.
    const __m512i nContent = LanesBehind(content, AndNot(nW, ones));
    const __m512i nOther = Or(nContent, LanesBehind(breaks, Or(nL, nR)));
    const __m512i nFirst = And(nOther, _mm512_sub_epi64(zero, nOther));
    const __m512i topFollowed = _mm512_maskz_mov_epi64(_mm512_test_epi64_mask(nFirst, nContent), one);
    const __m512i rWhite = ReverseLanes(white), rContent = ReverseLanes(content);
    const __m512i rStarts = AndNot(Up(rWhite), rWhite);
    const __m512i rFollowed = Or(And(rStarts, Up(rContent)), And(rWhite, topFollowed));
    const __m512i runsFollowed = ReverseLanes(RunsFrom(rWhite, rFollowed));
    const __m512i keptWhite = AndNot(F, And(runsPreceded, runsFollowed));

    __m512i keep = Or(content, Or(keptWhite, keptEnds));
    if (CrLf && !lfText) {
      const __m512i keepLf = Top(LanesBefore(keptEnds, cKeptEnds));
      keep = Or(keep, And(Or(Up(keptEnds), keepLf), L));
    }
    // A change: a unit left out, but for the LF of a CR LF (in CR LF text every LF is one).
    dropped |= _mm512_cmpneq_epi64_mask(CrLf && !lfText ? Or(keep, L) : keep, ones);
    _mm512_store_si512(keeps, keep);
    if (lfText) {
      _mm512_store_si512(doubles, keptEnds);
      for (int j = 0; j < 8; ++j) o += PackBreaks8(o, p + 64 * j, keeps[j], doubles[j]);
    } else {
      for (int j = 0; j < 8; ++j) {
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keeps[j], _mm512_loadu_si512(p + 64 * j)));
        o += _mm_popcnt_u64(keeps[j]);
      }
    }
    // A CR LF whose CR ends the group keeps its LF in the block behind.
    cAfterEnd = afterEnd0, cAfterSecond = afterSecond0, cWhite = white, cPreceded = runsPreceded0;
    cContent = content, cCr = R, cKeptEnds = And(keptEnds, R);
    p += 8 * 64;
    moved = true;
  }
  if (moved) {
    c.EndBefore = Lane7(cAfterEnd) >> 63;
    c.TwoBefore = Lane7(cAfterSecond) >> 63;
    c.WhiteOpen = Lane7(cWhite) >> 63;
    c.WhiteKept = 0 - (Lane7(cPreceded) >> 63);
    c.LastContent = Lane7(cContent) >> 63;
    c.AfterCr = Lane7(cCr) >> 63;
    c.KeepLf = CrLf ? Lane7(cKeptEnds) >> 63 : 0;  // an LF's own break needs nothing behind it
    c.Dropped |= dropped;
    pp = p;
    oo = o;
  }
}
