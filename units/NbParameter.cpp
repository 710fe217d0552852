#include "NbParameter.h"

#include <optional>

#include "Platform.h"

namespace NbParameter {

namespace {
std::optional<std::vector<TText>> ArgumentsOverride;
}  // namespace

void OverrideArguments(const std::vector<TText>* arguments) {
  if (arguments) {
    ArgumentsOverride = *arguments;
  } else {
    ArgumentsOverride.reset();
  }
}

std::vector<TText> SplitCommandLine(TTextView line) {
  std::vector<TText> args;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    // Skip the blanks and control characters before an argument, and empty quoted arguments.
    for (;;) {
      while (i < n && line[i] >= 1 && line[i] <= 0x20) ++i;
      if (i + 1 < n && line[i] == u'"' && line[i + 1] == u'"') {
        i += 2;
        continue;
      }
      break;
    }
    TText arg;
    while (i < n && line[i] > 0x20) {
      if (line[i] == u'"') {
        // A quoted stretch: blanks belong to the argument; no escapes, a backslash is text.
        ++i;
        while (i < n && line[i] != u'"') arg += line[i++];
        if (i < n) ++i;  // the closing quote
      } else {
        arg += line[i++];
      }
    }
    if (arg.empty()) break;  // the end of the line, or a lone quote there
    args.push_back(std::move(arg));
  }
  return args;
}

std::vector<TText> ProcessArguments() {
  if (ArgumentsOverride) return *ArgumentsOverride;
#ifdef _WIN32
  std::vector<TText> all = SplitCommandLine(Platform::CommandLineText());
  if (!all.empty()) all.erase(all.begin());
  return all;
#else
  return Platform::CommandLineArguments();
#endif
}

TParamClass::TStyle NativeStyle() {
#ifdef _WIN32
  return TParamClass::TStyle::Windows;
#else
  return TParamClass::TStyle::Posix;
#endif
}

TParamClass::TParamClass(const NbUtils::TCharSet& parameterzeichen, bool parameterInGbS)
    : TParamClass(parameterzeichen, parameterInGbS, ProcessArguments(), NativeStyle()) {}

TParamClass::TParamClass(const NbUtils::TCharSet& parameterzeichen, bool parameterInGbS,
                         const std::vector<TText>& arguments, TStyle style) {
  const NbUtils::TCharSet copy = parameterzeichen;
  Parse(copy, parameterInGbS, arguments, style);
}

TParamClass::~TParamClass() { Clear(); }

TText TParamClass::GetDateien(int index) const {
  if (index < 1 || index > GetDateienCount()) return TText();
  return FDateien[static_cast<size_t>(index - 1)];
}

TText TParamClass::GetParameter(int index) const {
  if (index < 1 || index > GetParameterCount()) return TText();
  return FParameter[static_cast<size_t>(index - 1)];
}

void TParamClass::Clear() {
  FDateien.clear();
  FParameter.clear();
}

void TParamClass::Parse(const NbUtils::TCharSet& set, bool upper, const std::vector<TText>& arguments, TStyle style) {
  Clear();
  auto isSwitchChar = [&set](char16_t c) { return c < 256 && set.test(c); };
  bool switchMode = false;
  TText collected;
  auto addItem = [&]() {
    // The Windows command line trims what it splits; a POSIX argument is a name as the shell
    // delivered it, so 'x.txt ' names x.txt with its blank.
    if (style == TStyle::Windows) collected = Rtl::TrimWhite(collected);
    if (collected.empty()) return;
    if (switchMode) {
      if (upper && collected.size() > 1) collected[1] = Platform::UpperChar(collected[1]);
      FParameter.push_back(collected);
    } else {
      FDateien.push_back(collected);
    }
    collected.clear();
  };

  const bool dashSwitches = isSwitchChar(u'-');
  bool switchesEnded = false;
  for (const TText& arg : arguments) {
    collected.clear();
    switchMode = false;
    if (style == TStyle::Posix) {
      // A switch is a whole argument that starts with a switch character.
      if (!switchesEnded && dashSwitches && arg == u"--") {
        switchesEnded = true;
        continue;
      }
      if (!switchesEnded && !arg.empty() && isSwitchChar(arg[0])) {
        switchMode = true;
        collected = dashSwitches && arg == u"--help" ? TText(u"-H") : arg;
      } else {
        collected = arg;
      }
      addItem();
      continue;
    }
    for (char16_t c : arg) {
      if (isSwitchChar(c)) {
        addItem();
        switchMode = true;
      }
      collected += c;
    }
    addItem();
  }
}

}  // namespace NbParameter
