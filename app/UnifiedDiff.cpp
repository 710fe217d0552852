#include "app/UnifiedDiff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/NotText.h"

namespace UnifiedDiff {

namespace {

constexpr size_t Context = 3;

// A line as the cleaning cuts a text: at CR LF, CR or LF.
struct TLine {
  size_t Start, ContentEnd, End;  // End: behind its break
};

std::vector<TLine> CutLines(std::string_view text, size_t from) {
  std::vector<TLine> lines;
  size_t start = from;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    const size_t contentEnd = i;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back({start, contentEnd, i + 1});
    start = i + 1;
  }
  if (start < text.size()) lines.push_back({start, text.size(), text.size()});
  return lines;
}

bool WhiteOnly(std::string_view text, const TLine& line) {
  for (size_t i = line.Start; i < line.ContentEnd; ++i) {
    if (!NotText::IsTrimmed(text[i])) return false;
  }
  return true;
}

// A stretch of bytes the same in both texts: before[B, B + Size) == after[A, A + Size).
struct TSame {
  size_t B, A, Size;
};

size_t MarkLength(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; }

// The lines the cleaning kept as they were, as stretches of bytes: every line with more than white
// space paired in order with the next line of the new text that is not empty, and where the new
// text keeps an empty line between two such lines, that empty line with the first white line
// between them. False when the texts do not fit that shape.
bool SameLines(std::string_view before, std::string_view after, std::vector<TSame>& same) {
  const size_t mark = MarkLength(before);
  if (MarkLength(after) != mark || before.substr(0, mark) != after.substr(0, mark)) return false;
  const std::vector<TLine> b = CutLines(before, mark), a = CutLines(after, mark);
  auto add = [&](const TLine& x, const TLine& y) {
    const size_t size = x.End - x.Start;
    if (size != y.End - y.Start || before.compare(x.Start, size, after, y.Start, size) != 0) return;
    if (!same.empty() && same.back().B + same.back().Size == x.Start && same.back().A + same.back().Size == y.Start) {
      same.back().Size += size;
    } else {
      same.push_back({x.Start, y.Start, size});
    }
  };
  same.clear();
  if (mark) same.push_back({0, 0, mark});
  size_t i = 0, j = 0;
  bool first = true;
  for (;;) {
    // A run of white lines in the old text, and the empty lines the new text has in its place.
    const size_t whiteFrom = i;
    while (i < b.size() && WhiteOnly(before, b[i])) ++i;
    const size_t emptyFrom = j;
    while (j < a.size() && a[j].Start == a[j].ContentEnd) ++j;
    const size_t empties = j - emptyFrom;
    const bool end = i == b.size();
    if (end != (j == a.size())) return false;
    // None at the text's start or end, at most one between two lines, and only for white lines.
    if (empties > ((first || end) ? 0u : 1u) || empties > i - whiteFrom) return false;
    if (empties) add(b[whiteFrom], a[emptyFrom]);
    if (end) return true;
    add(b[i++], a[j++]);
    first = false;
  }
}

// A text cut as patch cuts it: at LF.
std::vector<size_t> PatchLineStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 0 || text[i - 1] == '\n') starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

// Where a stretch of the same bytes starts and ends at a line start of patch's in both texts.
bool Narrow(std::string_view before, std::string_view after, TSame& s) {
  auto startsLine = [](std::string_view t, size_t at) { return at == 0 || t[at - 1] == '\n'; };
  size_t from = 0;
  while (from < s.Size && !(startsLine(before, s.B + from) && startsLine(after, s.A + from))) ++from;
  size_t to = s.Size;
  auto endsLine = [&](size_t at) {
    return (at > 0 && before[s.B + at - 1] == '\n') || (s.B + at == before.size() && s.A + at == after.size());
  };
  while (to > from && !endsLine(to)) --to;
  if (to <= from) return false;
  s = {s.B + from, s.A + from, to - from};
  return true;
}

// One line of patch's text for the diff: its kind, the line, and a note where it has no break.
void AddLine(std::string& out, char kind, std::string_view text, size_t from, size_t to) {
  out += kind;
  out.append(text.data() + from, to - from);
  if (to == from || text[to - 1] != '\n') out += "\n\\ No newline at end of file\n";
}

std::string Range(size_t start, size_t count) {
  // A range of no lines names the line before it.
  std::string r = std::to_string(count == 0 ? start - 1 : start);
  if (count != 1) r += "," + std::to_string(count);
  return r;
}

}  // namespace

std::string HeaderName(std::string_view name) {
  // patch skips blanks in front of a name and takes those at its end for the gap before the date.
  bool plain = !name.empty() && name.front() != ' ' && name.back() != ' ';
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') plain = false;
  }
  if (plain) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        continue;
      case '\\':
        quoted += "\\\\";
        continue;
      case '\t':
        quoted += "\\t";
        continue;
      case '\n':
        quoted += "\\n";
        continue;
      default:
        break;
    }
    if (u < 0x20 || u == 0x7F) {
      const char octal[] = {'\\', char('0' + (u >> 6)), char('0' + ((u >> 3) & 7)), char('0' + (u & 7)), 0};
      quoted += octal;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string Of(std::string_view name, std::string_view before, std::string_view after) {
  if (before == after) return {};
  std::vector<TSame> same;
  if (!SameLines(before, after, same)) same.clear();
  std::vector<TSame> kept;
  for (TSame s : same) {
    if (Narrow(before, after, s)) kept.push_back(s);
  }

  // Patch's lines of both texts, and for each line of the old text the line of the new text it
  // stays as (none: it changes).
  const std::vector<size_t> b = PatchLineStarts(before), a = PatchLineStarts(after);
  const size_t bLines = b.size() - 1, aLines = a.size() - 1;
  std::vector<size_t> keptAs(bLines, SIZE_MAX);
  for (const TSame& s : kept) {
    size_t x = static_cast<size_t>(std::lower_bound(b.begin(), b.end(), s.B) - b.begin());
    size_t y = static_cast<size_t>(std::lower_bound(a.begin(), a.end(), s.A) - a.begin());
    for (; x < bLines && b[x] < s.B + s.Size; ++x, ++y) keptAs[x] = y;
  }

  // The hunks: runs of changed lines with up to three kept lines around them; two runs with no
  // more than six kept lines between them share a hunk.
  std::string out = "--- " + HeaderName(name) + "\t\n+++ " + HeaderName(name) + "\t\n";
  size_t x = 0, y = 0;  // the next line of each text
  while (x < bLines || y < aLines) {
    // The next change: where the lines of the two texts stop being kept pairs.
    size_t cx = x, cy = y;
    while (cx < bLines && keptAs[cx] == cy) ++cx, ++cy;
    if (cx == bLines && cy == aLines) break;
    const size_t lead = std::min(Context, cx - x);
    size_t hx = cx - lead, hy = cy - lead;  // the hunk's first lines
    size_t ex = cx, ey = cy;                // behind its last change
    for (;;) {
      // Past the changed lines: old lines not kept, new lines no kept line leads to.
      while (ex < bLines && keptAs[ex] == SIZE_MAX) ++ex;
      const size_t nextKept = ex < bLines ? keptAs[ex] : aLines;
      ey = std::max(ey, nextKept);
      // The kept lines behind, up to the next change.
      size_t kx = ex, ky = ey;
      while (kx < bLines && keptAs[kx] == ky) ++kx, ++ky;
      if ((kx == bLines && ky == aLines) || kx - ex > 2 * Context) break;
      ex = kx, ey = ky;
    }
    const size_t trail = std::min({Context, bLines - ex, aLines - ey});
    std::string body;
    size_t px = hx, py = hy;
    while (px < ex + trail || py < ey + trail) {
      if (px < ex + trail && py < ey + trail && keptAs[px] == py) {
        AddLine(body, ' ', before, b[px], b[px + 1]);
        ++px, ++py;
        continue;
      }
      // Old lines that go, then new lines that come, up to the next kept pair.
      while (px < ex + trail && keptAs[px] == SIZE_MAX) AddLine(body, '-', before, b[px], b[px + 1]), ++px;
      const size_t upTo = px < ex + trail ? keptAs[px] : ey + trail;
      while (py < upTo) AddLine(body, '+', after, a[py], a[py + 1]), ++py;
    }
    out += "@@ -" + Range(hx + 1, px - hx) + " +" + Range(hy + 1, py - hy) + " @@\n" + body;
    x = px, y = py;
  }
  return out;
}

}  // namespace UnifiedDiff
