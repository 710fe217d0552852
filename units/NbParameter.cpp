#include "units/NbParameter.h"

#include <optional>

#include "platform/Conventions.h"
#include "platform/Platform.h"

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

std::vector<TText> ProcessArguments() {
  if (ArgumentsOverride) return *ArgumentsOverride;
  return Platform::CommandLineArguments();
}

TParamClass::TStyle NativeStyle() {
  return Conventions::PosixArgumentSyntax ? TParamClass::TStyle::Posix : TParamClass::TStyle::Windows;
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
