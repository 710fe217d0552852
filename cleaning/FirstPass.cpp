#include "cleaning/FirstPass.h"

#include <algorithm>
#include <cstring>

#include "base/Utf8.h"

namespace Cleaning {

void TFirstPass::Feed(const char* data, size_t size) {
  if (!FDecided) {
    const size_t take = std::min(size, 3 - FHead.size());
    FHead.append(data, take);
    if (FHead.size() < 3) return;
    data += take;
    size -= take;
    std::string head;
    head.swap(FHead);
    Decide(head.data(), head.size());
  }
  Take(data, size);
}

void TFirstPass::Finish() {
  if (!FDecided) {
    std::string head;
    head.swap(FHead);
    Decide(head.data(), head.size());
  }
  const size_t unit = UnitSize(FUnits);
  if (FStaged >= unit) Block(FStage, FStaged / unit);  // an odd last byte of UTF-16 is ignored
  FStaged = 0;
  if (FCrPending) FFirstBreak = TBreak::Cr;
  if (FLoadable && FUtf8 && !FUtf8Carry.empty()) EncodingBroken();
  // An odd last byte behind a UTF-16 mark could not be written back: the load fails.
  if (FLoadable && unit == 2 && FBytes % 2 != 0) EncodingBroken();
  FTextUnits = FBytes / unit;
  FLines = FLineEnds + (FTextUnits > 0 && !FLastIsBreak ? 1 : 0);
  FTidy = FLoadable && !FCheckDone && FCheck.Finish();
}

void TFirstPass::Decide(const char* head, size_t size) {
  FDecided = true;
  const auto* b = reinterpret_cast<const unsigned char*>(head);
  if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    FUtf8 = true, FMark = 3;
  } else if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    FUnits = TUnits::Utf16LE, FMark = 2;
  } else if (size >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    FUnits = TUnits::Utf16BE, FMark = 2;
  }
  Take(head + FMark, size - FMark);
}

void TFirstPass::Take(const char* data, size_t size) {
  if (size == 0) return;
  FBytes += size;
  if (FUtf8) Utf8(data, size);
  const size_t unit = UnitSize(FUnits), blockBytes = 64 * unit;
  if (FStaged) {
    const size_t take = std::min(size, blockBytes - FStaged);
    std::memcpy(FStage + FStaged, data, take);
    FStaged += take;
    data += take;
    size -= take;
    if (FStaged < blockBytes) return;
    Block(FStage, 64);
    FStaged = 0;
  }
  const size_t whole = size / blockBytes;
  TMasks masks[64];
  constexpr size_t plainBlocks = PlainChunk / 64;
  for (size_t done = 0; done < whole;) {
    // Tidy bytes go by the plain test, which looks back at the units before; the exact check
    // takes what it objects to, the first block of a piece and whatever state only it keeps.
    const bool plain =
        FUnits == TUnits::Bytes && !FCheckDone && FLoadable && FFirstBreak != TBreak::None && !FCrPending;
    if (plain && done > 0) {
      const char* const from = data + done * 64;
      const char* p = from;
      const size_t chunks = PlainChunks(p, (whole - done) / plainBlocks, FLineEnds);
      p += chunks * PlainChunk;
      done += chunks * plainBlocks;
      if (p != from) {
        const unsigned char last = static_cast<unsigned char>(p[-1]);
        FAfterCr = last == '\r';
        FLastIsBreak = last == '\r' || last == '\n';
        FCheck.Skip(BuildMasks(FUnits, p - 8, 8), 8, static_cast<size_t>(p - from));
      }
      if (done == whole) break;
    }
    const size_t n = std::min<size_t>(!plain ? 64 : done > 0 ? plainBlocks : 1, whole - done);
    BuildMaskRun(FUnits, data + done * blockBytes, n * 64, masks);
    for (size_t i = 0; i < n; ++i) Masks(masks[i], 64);
    done += n;
  }
  data += whole * blockBytes;
  size -= whole * blockBytes;
  std::memcpy(FStage, data, size);
  FStaged = size;
}

std::string_view TFirstPass::Mark() const {
  if (FUtf8) return "\xEF\xBB\xBF";
  if (FUnits == TUnits::Utf16LE) return "\xFF\xFE";
  if (FUnits == TUnits::Utf16BE) return "\xFE\xFF";
  return {};
}

std::string TFirstPass::LineBreak(TBreakRule rule) const {
  std::string_view chars = "\r\n";
  if (rule == TBreakRule::FirstOfText) {
    switch (FFirstBreak) {
      case TBreak::CrLf:
        break;
      case TBreak::Cr:
        chars = "\r";
        break;
      case TBreak::Lf:
      case TBreak::None:
        chars = "\n";
        break;
    }
  }
  std::string out;
  for (char c : chars) {
    if (FUnits == TUnits::Utf16LE) {
      out += c, out += '\0';
    } else if (FUnits == TUnits::Utf16BE) {
      out += '\0', out += c;
    } else {
      out += c;
    }
  }
  return out;
}

void TFirstPass::Block(const char* p, size_t valid) { Masks(BuildMasks(FUnits, p, valid), valid); }

void TFirstPass::Masks(const TMasks& m, size_t valid) {
  if (m.NotText) FLoadable = false;
  // Line ends: every break but the LF of a CR LF.
  const uint64_t breaks = m.Breaks();
  FLineEnds += Ones(breaks & ~(m.Lf & ((m.Cr << 1) | (FAfterCr ? 1 : 0))));
  FAfterCr = (m.Cr >> (valid - 1)) & 1;
  FLastIsBreak = (breaks >> (valid - 1)) & 1;
  if (!FCheckDone && !FCheck.Feed(m, valid)) FCheckDone = true;
  if (FFirstBreak == TBreak::None) {
    if (FCrPending) {
      FFirstBreak = (m.Lf & 1) ? TBreak::CrLf : TBreak::Cr;
      FCrPending = false;
    } else if (breaks) {
      const int at = std::countr_zero(breaks);
      if ((m.Lf >> at) & 1) {
        FFirstBreak = TBreak::Lf;
      } else if (static_cast<size_t>(at) + 1 < valid) {
        FFirstBreak = ((m.Lf >> (at + 1)) & 1) ? TBreak::CrLf : TBreak::Cr;
      } else {
        FCrPending = true;
      }
    }
  }
}

void TFirstPass::Utf8(const char* data, size_t size) {
  if (!FLoadable) return;
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  size_t from = 0;
  if (!FUtf8Carry.empty()) {
    // Complete the sequence cut at the end of the last piece.
    const auto lead = static_cast<unsigned char>(FUtf8Carry[0]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const size_t take = std::min(size, need - FUtf8Carry.size());
    FUtf8Carry.append(data, take);
    from = take;
    if (FUtf8Carry.size() < need) return;
    if (!Rtl::IsValidUtf8(FUtf8Carry)) EncodingBroken();
    FUtf8Carry.clear();
  }
  // A sequence that starts in the last three bytes and runs past the end waits for the next piece.
  size_t end = size;
  for (size_t back = 1; back <= 3 && back <= size - from; ++back) {
    const unsigned char c = s[size - back];
    if ((c & 0xC0) == 0x80) continue;
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (c >= 0xC0 && c <= 0xF7 && len > back) end = size - back;
    break;
  }
  if (!Rtl::IsValidUtf8(std::string_view(data + from, end - from))) EncodingBroken();
  FUtf8Carry.assign(data + end, size - end);
}

}  // namespace Cleaning
