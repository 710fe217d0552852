#include "cleaning/LineCleaner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "cleaning/Masks.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace Cleaning {

namespace {

// The start of the first run of four or more blanks in the line, or npos.
template <typename Unit>
size_t FindFourBlanks(std::basic_string_view<Unit> line) {
  // Every run of four holds exactly one position i with i % 4 == 3 counted from any start, so
  // only every fourth unit needs a look until a blank is met there.
  const size_t n = line.size();
  size_t i = 3;
  while (i < n) {
    if (line[i] != Unit(' ')) {
      i += 4;
      continue;
    }
    size_t s = i, e = i + 1;
    while (s > 0 && line[s - 1] == Unit(' ')) --s;
    while (e < n && line[e] == Unit(' ')) ++e;
    if (e - s >= 4) return s;
    i = e + 4;  // line[e] is no blank: the next run of four starts behind it
  }
  return std::basic_string_view<Unit>::npos;
}

// Four blanks to three, from the first long run on: every run of four or more blanks becomes three. The text
// between long runs is copied in one piece.
template <typename Unit>
std::basic_string_view<Unit> ReduceBlanks(std::basic_string_view<Unit> line, size_t run,
                                          std::basic_string<Unit>& buffer) {
  using TView = std::basic_string_view<Unit>;
  buffer.resize(line.size());
  Unit* out = buffer.data();
  size_t o = 0, i = 0;
  const size_t n = line.size();
  while (run != TView::npos) {
    std::copy(line.data() + i, line.data() + run + 3, out + o);  // up to three blanks of the run
    o += run + 3 - i;
    i = run + 4;
    while (i < n && line[i] == Unit(' ')) ++i;
    size_t next = FindFourBlanks(line.substr(i));
    run = next == TView::npos ? next : i + next;
  }
  std::copy(line.data() + i, line.data() + n, out + o);
  o += n - i;
  return TView(out, o);
}

// Four blanks to three on a byte line: writes the reduced line to out and returns its length, or returns
// npos and writes nothing when no run is longer than three. out may be the line itself or lie
// before it (the reduced line is never longer), so a line can be reduced in place.
size_t ReduceBlanks8(const char* p, size_t n, char* out) {
  bool started = false;
  size_t o = 0;
  uint64_t previous = 0;
  for (size_t base = 0; base < n; base += 64) {
    const size_t len = std::min<size_t>(64, n - base);
    const char* block = p + base;
    const uint64_t b = BuildMasks(TUnits::Bytes, block, len).Blank;
    const uint64_t drop = DroppedBlanks(b, previous);
    previous = b;
    if (drop == 0) {
      if (started) {
        std::memmove(out + o, block, len);
        o += len;
      }
      continue;
    }
    if (!started) {
      started = true;
      std::memmove(out, p, base);
      o = base;
    }
    o += CopyKept(TUnits::Bytes, out + o, block, len, drop);
  }
  return started ? o : std::string_view::npos;
}

// The first position in [from, end) whose byte is above U+0020, or end.
size_t FindNonWhite(const char* d, size_t from, size_t end) {
  size_t i = from;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i limit = _mm_set1_epi8(0x20), esc = _mm_set1_epi8(0x1B);
  for (; i + 16 <= end; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    // A byte is white when max(byte, 0x20) is 0x20 and it is no ESC.
    const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit);
    unsigned white = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(v, esc), low)));
    if (white != 0xFFFF) return i + static_cast<size_t>(std::countr_zero(~white & 0xFFFFu));
  }
#endif
  while (i < end && NotText::IsTrimmed(d[i])) ++i;
  return i;
}

// The whole cleaning in one pass over byte text that was loaded and not yet cut into lines: the kept
// lines are rewritten where they stand in the buffer. The result is the same as the line-by-line way; a
// run of empty lines costs one scan instead of a line each. Returns whether the text changed,
// that is whether Text (read) would now differ from Text (read) after loading.
}  // namespace

bool CleanBytesInPlace(TStringList& list) {
  char* d = list.UncutData();
  const size_t begin = list.UncutBegin();
  const size_t end = list.UncutEnd();
  list.StartRewrite();

  // Trim the text's ends: the text starts at its first and ends after its last non-white byte.
  const size_t s = FindNonWhite(d, begin, end);
  if (s == end) return end > begin;  // white only: every line goes
  size_t e = end;
  while (NotText::IsTrimmed(d[e - 1])) --e;
  const size_t tail = end - e;
  bool changed = s > begin;
  // Behind the last line one line break may stand; anything more goes.
  if (!(tail == 0 || (tail == 1 && (d[e] == '\n' || d[e] == '\r')) ||
        (tail == 2 && d[e] == '\r' && d[e + 1] == '\n'))) {
    changed = true;
  }

  auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
  auto breakEnd = [d, e](size_t b) { return b + ((d[b] == '\r' && b + 1 < e && d[b + 1] == '\n') ? 2 : 1); };

  size_t r = s;
  for (;;) {
    // One pass over the line's windows finds its end and whether four blanks to three has work in it.
    size_t b = e;
    bool longRun = false;
    uint64_t previous = 0;
    for (size_t base = r;; base += 64) {
      const size_t avail = std::min<size_t>(64, e - base);
      const TMasks m = BuildMasks(TUnits::Bytes, d + base, avail);
      const uint64_t drop = DroppedBlanks(m.Blank, previous);
      if (const uint64_t breaks = m.Breaks()) {
        const unsigned at = static_cast<unsigned>(std::countr_zero(breaks));
        longRun = longRun || (drop & ((uint64_t(1) << at) - 1)) != 0;
        b = base + at;
        break;
      }
      longRun = longRun || drop != 0;
      if (avail < 64) break;
      previous = m.Blank;
    }
    size_t tb = r, te = b;
    while (tb < te && NotText::IsTrimmed(d[tb])) ++tb;  // trim the line ends
    while (te > tb && NotText::IsTrimmed(d[te - 1])) --te;
    if (tb > r || te < b) changed = true;
    if (tb == te) {
      // An empty line. The first and the last line never are, and the line before is never
      // empty, since all white-only lines after an empty one go at once here (one empty line of several).
      list.AddLine(b, 0);
      const size_t q = FindNonWhite(d, b, e);
      size_t k = q;
      while (k > b && !isBreak(d[k - 1])) --k;  // the start of the line that holds q
      if (k > breakEnd(b)) changed = true;
      r = k;
      continue;
    }
    // A line stays where it is: its span starts behind the trimmed white space, and four blanks
    // to three shortens it in place.
    size_t length = te - tb;
    if (longRun) {
      const size_t reduced = ReduceBlanks8(d + tb, length, d + tb);  // four blanks to three
      if (reduced != std::string_view::npos) {
        length = reduced;
        changed = true;
      }
    }
    list.AddLine(tb, length);
    if (b >= e) break;
    r = breakEnd(b);
  }
  return changed;
}

namespace {

template <typename Unit>
void CleanLinesOf(TStringList& list) {
  using TView = std::basic_string_view<Unit>;

  // Trim the text's ends.
  list.TrimText();

  // The line loop. A Delete per dropped line would move the rest of the list each time; two
  // cursors give the same lines: the line at r is cleaned and, unless it is an empty line behind another, kept at w.
  std::basic_string<Unit> reduced;
  const int count = list.Count();
  int w = 0;
  bool previousEmpty = false;
  for (int r = 0; r < count; ++r) {
    const TView original = list.Strings<Unit>(r);
    TView line = NotText::TrimmedView(original);  // trim the line ends
    bool changed = line.size() != original.size();
    if constexpr (sizeof(Unit) == 1) {
      reduced.resize(line.size());
      size_t reducedSize = ReduceBlanks8(line.data(), line.size(), reduced.data());  // four blanks to three
      if (reducedSize != TView::npos) {
        line = TView(reduced.data(), reducedSize);
        changed = true;
      }
    } else {
      size_t run = FindFourBlanks(line);
      if (run != TView::npos) {
        line = ReduceBlanks(line, run, reduced);  // four blanks to three
        changed = true;
      }
    }
    // One empty line of several: an empty line right after an empty line goes.
    if (line.empty() && previousEmpty && w > 0) continue;
    previousEmpty = line.empty();
    if (w != r) list.MoveLine(r, w);
    if (changed) list.SetStrings<Unit>(w, line);
    ++w;
  }
  list.Truncate(w);
}

}  // namespace

void CleanLines(TStringList& list) {
  if (list.IsWide()) {
    CleanLinesOf<char16_t>(list);
  } else {
    CleanLinesOf<char>(list);
  }
}

bool CleanList(TStringList& list) {
  if (list.IsUncut()) return CleanBytesInPlace(list);
  // Cleaning only ever removes units from the text, so the cleaned text equals the loaded text
  // exactly when it is as long.
  const uint64_t loadedLength = list.TextLength();
  CleanLines(list);
  return list.TextLength() != loadedLength;
}

}  // namespace Cleaning
