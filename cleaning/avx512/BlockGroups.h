// The block cleaner on eight blocks of bytes at a time, one block in each 64-bit lane of a
// register: the rules of BlockRules.h over TLanes8. Included by the AVX-512 level's file after
// BlockRunLoop.h inside its unnamed namespace. Every block of a group and the block behind it
// hold content, so what a block takes from the one before follows from that block's own masks
// alone: the lanes need no order among them. Where CR LF is written, a group of LF text (no CR in
// it, none right before it) goes too, each kept LF packed as CR LF.
#pragma once

// The bits of each lane in reverse order: its bytes reversed, then each byte's bits.
RG_TARGET RG_INLINE __m512i ReverseLanes(__m512i x) {
  const __m512i bytes =
      _mm512_set_epi64(0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607,
                       0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607);
  return _mm512_gf2p8affine_epi64_epi8(_mm512_shuffle_epi8(x, bytes), _mm512_set1_epi64(0x8040201008040201), 0);
}

// Eight blocks as the rules' word (see BlockRules.h), a block to a lane.
struct TLanes8 {
  __m512i V;
  friend RG_TARGET RG_INLINE TLanes8 operator&(TLanes8 a, TLanes8 b) { return {_mm512_and_si512(a.V, b.V)}; }
  friend RG_TARGET RG_INLINE TLanes8 operator|(TLanes8 a, TLanes8 b) { return {_mm512_or_si512(a.V, b.V)}; }
  friend RG_TARGET RG_INLINE TLanes8 operator+(TLanes8 a, TLanes8 b) { return {_mm512_add_epi64(a.V, b.V)}; }
  friend RG_TARGET RG_INLINE TLanes8 operator~(TLanes8 a) { return {_mm512_andnot_si512(a.V, _mm512_set1_epi64(-1))}; }
  friend RG_TARGET RG_INLINE TLanes8 Up(TLanes8 x) { return {_mm512_slli_epi64(x.V, 1)}; }
  friend RG_TARGET RG_INLINE TLanes8 Down(TLanes8 x) { return {_mm512_srli_epi64(x.V, 1)}; }
  friend RG_TARGET RG_INLINE TLanes8 Top(TLanes8 x) { return {_mm512_srli_epi64(x.V, 63)}; }
  friend RG_TARGET RG_INLINE TLanes8 TopAll(TLanes8 x) {
    return {_mm512_sub_epi64(_mm512_setzero_si512(), _mm512_srli_epi64(x.V, 63))};
  }
  friend RG_TARGET RG_INLINE TLanes8 Lowest(TLanes8 x) {
    return {_mm512_and_si512(x.V, _mm512_sub_epi64(_mm512_setzero_si512(), x.V))};
  }
  friend RG_TARGET RG_INLINE TLanes8 NonZeroTop(TLanes8 x) {
    return {_mm512_maskz_mov_epi64(_mm512_test_epi64_mask(x.V, x.V), _mm512_set1_epi64(INT64_MIN))};
  }
  // Lane 0 gets lane 7 of carried.
  friend RG_TARGET RG_INLINE TLanes8 Before(TLanes8 own, TLanes8 carried) {
    return {_mm512_alignr_epi64(own.V, carried.V, 7)};
  }
  // Lane 7 gets lane 0 of next.
  friend RG_TARGET RG_INLINE TLanes8 Behind(TLanes8 x, TLanes8 next) { return {_mm512_alignr_epi64(next.V, x.V, 1)}; }
  // The runs found from their ends in reverse order.
  template <class Bits>
  friend RG_TARGET RG_INLINE TLanes8 RunsEndingAt(TLanes8 x, TLanes8 ends, Bits) {
    const __m512i r = ReverseLanes(x.V);
    return {ReverseLanes(_mm512_andnot_si512(_mm512_add_epi64(r, ReverseLanes(ends.V)), r))};
  }
};

RG_TARGET RG_INLINE uint64_t Lane7(TLanes8 x) {
  return static_cast<uint64_t>(_mm256_extract_epi64(_mm512_extracti64x4_epi64(x.V, 1), 3));
}
RG_TARGET RG_INLINE TLanes8 InLane7(uint64_t word) {
  return {_mm512_set_epi64(static_cast<int64_t>(word), 0, 0, 0, 0, 0, 0, 0)};
}
RG_TARGET RG_INLINE TLanes8 Lanes(const uint64_t* eight) { return {_mm512_load_si512(eight)}; }
RG_TARGET RG_INLINE TLanes8 AllLanes(uint64_t word) { return {_mm512_set1_epi64(static_cast<int64_t>(word))}; }

template <bool CrLf>
RG_TARGET void GroupsOf8(const char*& pp, const char* last, char*& oo, TBlockRun& c) {
  const char* p = pp;
  char* o = oo;
  const TLanes8 ones = AllLanes(~uint64_t(0)), one = AllLanes(1);
  // Lane 7 of each: the block before the group, as far as the group needs it.
  TRuleCarry<TLanes8> rules{InLane7(c.Rules.AfterEnd), InLane7(c.Rules.AfterSecond), InLane7(c.Rules.White),
                            InLane7(c.Rules.Preceded), InLane7(c.Rules.Content)};
  TLanes8 cCr = InLane7(c.AfterCr << 63), cKeptEnds = InLane7(c.KeepLf << 63);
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
    const TLanes8 W = Lanes(lanes[0]), L = Lanes(lanes[1]), F = Lanes(lanes[2]);
    const TLanes8 R = CrLf ? Lanes(lanes[3]) : AllLanes(0);
    const TMasks n = Bytes(p + 8 * 64, 64);
    const TLanes8 nL = AllLanes(n.Lf);
    // In CR LF text every CR with its LF.
    whole = n.White != ~uint64_t(0);
    if (CrLf && !lfText && whole) {
      const TLanes8 lfs = Up(R) | Top(Before(R, cCr));
      const TLanes8 lfBehind = Behind(L, nL) & one;
      whole = _mm512_cmpneq_epi64_mask(lfs.V, L.V) == 0 && _mm512_test_epi64_mask((~lfBehind & Top(R)).V, one.V) == 0;
    }
    if (!whole) break;

    // The block behind's line ends are LFs and CRs in either form: a CR there ends a run of
    // white space even in LF text, where the long way takes that block.
    const TRuleMasks<TLanes8> m{W, CrLf ? L | R : L, CrLf && !lfText ? R : L, F};
    const TRuleKept<TLanes8> k = KeptByRules<THardBits>(m, AllLanes(~n.White), AllLanes(n.Breaks()), rules);
    TLanes8 keep = k.Units | k.Ends;
    if (CrLf && !lfText) keep = keep | ((Up(k.Ends) | Top(Before(k.Ends, cKeptEnds))) & L);
    // A change: a unit left out, but for the LF of a CR LF (in CR LF text every LF is one).
    dropped |= _mm512_cmpneq_epi64_mask((CrLf && !lfText ? keep | L : keep).V, ones.V);
    _mm512_store_si512(keeps, keep.V);
    if (lfText) {
      _mm512_store_si512(doubles, k.Ends.V);
      for (int j = 0; j < 8; ++j) o += PackBreaks8(o, p + 64 * j, keeps[j], doubles[j]);
    } else {
      for (int j = 0; j < 8; ++j) {
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keeps[j], _mm512_loadu_si512(p + 64 * j)));
        o += _mm_popcnt_u64(keeps[j]);
      }
    }
    // A CR LF whose CR ends the group keeps its LF in the block behind.
    cCr = R, cKeptEnds = k.Ends & R;
    p += 8 * 64;
    moved = true;
  }
  if (moved) {
    c.Rules = {Lane7(rules.AfterEnd), Lane7(rules.AfterSecond), Lane7(rules.White), Lane7(rules.Preceded),
               Lane7(rules.Content)};
    c.AfterCr = Lane7(cCr) >> 63;
    c.KeepLf = CrLf ? Lane7(cKeptEnds) >> 63 : 0;  // an LF's own break needs nothing behind it
    c.Dropped |= dropped;
    pp = p;
    oo = o;
  }
}
