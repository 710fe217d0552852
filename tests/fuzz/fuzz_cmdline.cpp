// Splits arbitrary command-line texts and checks what every split must keep.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/CommandLine.h"
#include "units/NbParameter.h"

namespace {
void Require(bool ok) {
  if (!ok) std::abort();
}

bool Trimmed(const TText& s) { return !s.empty() && s.front() > 0x20 && s.back() > 0x20; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: the switch characters to use; the rest: UTF-16 units, low byte first.
  const unsigned char switchChar = data[0];
  TText line;
  for (size_t i = 1; i + 1 < size; i += 2) line += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  // The system never hands over U+0000 inside the command line.
  for (auto& c : line)
    if (c == 0) c = u' ';

  std::vector<TText> args = Platform::SplitCommandLine(line);
  size_t quotes = 0;
  for (char16_t c : line) quotes += c == u'"';
  for (const TText& a : args) {
    Require(!a.empty());
    // Quotes are dropped, never delivered.
    Require(a.find(u'"') == TText::npos);
  }
  if (quotes == 0) {
    // Without quotes an argument is a maximal run of units above U+0020.
    for (const TText& a : args)
      for (char16_t c : a) Require(c > 0x20);
  }

  NbUtils::TCharSet set;
  set.set(switchChar);
  std::vector<TText> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  for (auto style : {NbParameter::TParamClass::TStyle::Windows, NbParameter::TParamClass::TStyle::Posix}) {
    const bool windows = style == NbParameter::TParamClass::TStyle::Windows;
    NbParameter::TParamClass p(set, true, rest, style);
    for (int i = 1; i <= p.DateienCount(); ++i) {
      if (windows) {
        // The Windows command line's items are trimmed, and a switch character starts a switch.
        Require(Trimmed(p.Dateien(i)));
        Require(p.Dateien(i).find(switchChar) == TText::npos);
      } else {
        // A POSIX name is an argument as delivered.
        Require(!p.Dateien(i).empty() && std::find(rest.begin(), rest.end(), p.Dateien(i)) != rest.end());
      }
    }
    for (int i = 1; i <= p.ParameterCount(); ++i) {
      Require(windows ? Trimmed(p.Parameter(i)) : !p.Parameter(i).empty());
      if (switchChar > 0x20) Require(p.Parameter(i)[0] == switchChar);
    }
    Require(p.Dateien(0).empty() && p.Dateien(p.DateienCount() + 1).empty());
    Require(p.Parameter(-1).empty() && p.Parameter(p.ParameterCount() + 1).empty());
  }
  return 0;
}
