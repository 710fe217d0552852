// GB/s of the streaming cleaner on texts held in memory, at every vector level this processor
// runs, and of memcpy of the same buffer in the same run. The cleaner reads the text where it
// stands and writes the cleaned bytes into its output buffer, which goes to a sink that only
// counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cleaning/Masks.h"
#include "cleaning/StreamCleaner.h"

using namespace Cleaning;

namespace {

// 64 MiB a text, or RANDGLATT_KERNEL_MIB (a small size for counting instructions).
const size_t TextSize = [] {
  const char* mib = std::getenv("RANDGLATT_KERNEL_MIB");
  return size_t(mib ? std::max(1, std::atoi(mib)) : 64) << 20;
}();

const char* const Words[] = {"lorem",
                             "ipsum",
                             "dolor",
                             "sit",
                             "amet",
                             "consectetur",
                             "adipiscing",
                             "elit",
                             "sed",
                             "do",
                             "eiusmod",
                             "tempor",
                             "incididunt",
                             "ut",
                             "labore",
                             "et",
                             "Gr\xC3\xBC\xC3\x9F"
                             "e",
                             "Stra\xC3\x9F"
                             "e",
                             "\xC3\x84pfel",
                             "enim",
                             "ad",
                             "minim",
                             "veniam",
                             "quis",
                             "nostrud"};

struct TGen {
  std::mt19937 Rng{20261220};
  unsigned Between(unsigned lo, unsigned hi) { return lo + Rng() % (hi - lo + 1); }
  std::string Blanks(unsigned n) { return std::string(n, ' '); }
  std::string Line(unsigned words, const std::vector<unsigned>& gaps) {
    std::string s;
    for (unsigned i = 0; i < words; ++i) {
      if (i) s += Blanks(gaps[Rng() % gaps.size()]);
      s += Words[Rng() % std::size(Words)];
    }
    return s;
  }
};

// Every line with blanks at both ends.
// Each draw in a statement of its own, so that every compiler makes the same text.
std::string Dense(TGen& g) {
  std::string s = g.Blanks(g.Between(1, 8));
  s += g.Line(g.Between(3, 14), {1});
  return s + g.Blanks(g.Between(1, 4));
}
// Tidy text; one line in ten with white space at an end or a long run of blanks.
std::string Realistic(TGen& g) {
  if (g.Rng() % 10 == 0) {
    const unsigned words = g.Between(3, 14);
    return "  " + g.Line(words, {1, 1, 1, 4}) + " ";
  }
  const unsigned words = g.Between(3, 14);
  return g.Line(words, {1, 1, 1, 2});
}
std::string Tidy(TGen& g) {
  if (g.Rng() % 12 == 0) return std::string();
  const unsigned words = g.Between(3, 14);
  return g.Line(words, {1, 1, 1, 2, 3});
}
std::string ShortLine(TGen& g) {
  std::string s(g.Between(1, 3), 'x');
  return s + (g.Rng() % 2 ? " " : "");
}
std::string LongRuns(TGen& g) {
  const unsigned words = g.Between(3, 8);
  return g.Line(words, {4, 9, 17, 40, 70});
}

std::string Make(std::string (*line)(TGen&), const char* eol) {
  TGen g;
  std::string s;
  s.reserve(TextSize + 4096);
  bool empty = true;
  while (s.size() < TextSize) {
    std::string l = line(g);
    if (l.empty() && empty) continue;  // tidy text has single empty lines only
    empty = l.empty();
    s += l;
    s += eol;
  }
  return s;
}

std::string Utf16(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) out += c, out += '\0';  // the words' letters as units of their own: enough for the masks
  return out;
}

// The lines of a text of LF breaks, every fourth ending in CR LF and every seventh in a lone CR.
std::string Mixed(const std::string& lf) {
  std::string out;
  out.reserve(lf.size() + lf.size() / 16);
  size_t line = 0;
  for (char c : lf) {
    if (c != '\n') {
      out += c;
      continue;
    }
    ++line;
    out += line % 7 == 0 ? "\r" : line % 4 == 0 ? "\r\n" : "\n";
  }
  return out;
}

struct TWorkload {
  const char* Name;
  std::string Text;
  TUnits Kind;
  std::string Break;
};

void CleanText(benchmark::State& state, const TWorkload* w, TVectorLevel level) {
  SetVectorLevel(level);
  size_t written = 0;
  for (auto _ : state) {
    TMemorySource source(w->Text);
    TStreamResult result;
    written = 0;
    StreamClean(
        source, {0, w->Text.size() / UnitSize(w->Kind), w->Kind}, w->Break,
        [&written](const char*, size_t n) {
          written += n;
          return true;
        },
        result);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w->Text.size()));
  state.counters["kept"] = static_cast<double>(written) / static_cast<double>(w->Text.size());
  SetVectorLevel(BestVectorLevel());
}

void Copy(benchmark::State& state, const TWorkload* w) {
  static std::string target;
  target.resize(w->Text.size());
  for (auto _ : state) {
    std::memcpy(target.data(), w->Text.data(), w->Text.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w->Text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<TWorkload> workloads;
  workloads.push_back({"dense", Make(Dense, "\n"), TUnits::Bytes, "\n"});
  workloads.push_back({"realistic", Make(Realistic, "\n"), TUnits::Bytes, "\n"});
  workloads.push_back({"tidy", Make(Tidy, "\n"), TUnits::Bytes, "\n"});
  workloads.push_back({"short_lines", Make(ShortLine, "\n"), TUnits::Bytes, "\n"});
  workloads.push_back({"long_runs", Make(LongRuns, "\n"), TUnits::Bytes, "\n"});
  workloads.push_back({"realistic_crlf", Make(Realistic, "\r\n"), TUnits::Bytes, "\r\n"});
  workloads.push_back({"tidy_crlf", Make(Tidy, "\r\n"), TUnits::Bytes, "\r\n"});
  // Another break written than the text's own: LF text with CR LF, CR LF text with LF, a mix.
  workloads.push_back({"realistic_lf_to_crlf", Make(Realistic, "\n"), TUnits::Bytes, "\r\n"});
  workloads.push_back({"dense_lf_to_crlf", Make(Dense, "\n"), TUnits::Bytes, "\r\n"});
  workloads.push_back({"realistic_crlf_to_lf", Make(Realistic, "\r\n"), TUnits::Bytes, "\n"});
  workloads.push_back({"realistic_mixed_to_crlf", Mixed(Make(Realistic, "\n")), TUnits::Bytes, "\r\n"});
  {
    std::string half = Make(Realistic, "\r\n");
    half.resize(TextSize / 2);
    workloads.push_back({"utf16le_realistic", Utf16(half), TUnits::Utf16LE, std::string("\r\0\n\0", 4)});
    std::string halfLf = Make(Realistic, "\n");
    halfLf.resize(TextSize / 2);
    workloads.push_back({"utf16le_lf_to_crlf", Utf16(halfLf), TUnits::Utf16LE, std::string("\r\0\n\0", 4)});
  }
  for (const TWorkload& w : workloads) {
    benchmark::RegisterBenchmark((std::string("memcpy/") + w.Name).c_str(), Copy, &w)->UseRealTime();
    for (TVectorLevel level : {TVectorLevel::Portable, TVectorLevel::Avx2, TVectorLevel::Avx512}) {
      if (!Supported(level)) {
        if (&w == &workloads.front())
          std::fprintf(stderr, "skipped %s: %s\n", VectorLevelName(level),
                       level > VectorLevelCap() ? "above this build's cap" : "this processor cannot run it");
        continue;
      }
      benchmark::RegisterBenchmark((std::string("clean/") + w.Name + "/" + VectorLevelName(level)).c_str(), CleanText,
                                   &w, level)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
