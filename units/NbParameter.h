// Splits the command-line arguments into file arguments and switches.
#pragma once

#include <vector>

#include "platform/Rtl.h"
#include "units/NbUtils.h"

namespace NbParameter {

// The process's arguments after the program's path (Platform::CommandLineArguments).
std::vector<TText> ProcessArguments();
// Makes ProcessArguments deliver these arguments instead of the process's own; nullptr ends that.
void OverrideArguments(const std::vector<TText>* arguments);

class TParamClass {
 public:
  // How the arguments become items. Windows: a switch character anywhere in an argument starts
  // a switch, and every item is trimmed of white space. Posix: an argument that starts with a
  // switch character is one switch, a later one is ordinary text; when '-' is a switch
  // character, "--" ends the switches and "--help" is taken as "-H". Items are kept as given,
  // blanks and control characters included. An empty item is dropped in both styles.
  enum class TStyle { Windows, Posix };

  TParamClass(const NbUtils::TCharSet& parameterzeichen, bool parameterInGbS);
  // Splits the given arguments instead of the process's, in the given style.
  TParamClass(const NbUtils::TCharSet& parameterzeichen, bool parameterInGbS, const std::vector<TText>& arguments,
              TStyle style = TStyle::Windows);
  ~TParamClass();

  TText Dateien(int index) const { return GetDateien(index); }
  TText Parameter(int index) const { return GetParameter(index); }
  int DateienCount() const { return GetDateienCount(); }
  int ParameterCount() const { return GetParameterCount(); }

 private:
  TText GetDateien(int index) const;
  TText GetParameter(int index) const;
  int GetDateienCount() const { return static_cast<int>(FDateien.size()); }
  int GetParameterCount() const { return static_cast<int>(FParameter.size()); }
  void Clear();
  void Parse(const NbUtils::TCharSet& parameterzeichen, bool parameterInGbS, const std::vector<TText>& arguments,
             TStyle style);

  std::vector<TText> FDateien;
  std::vector<TText> FParameter;
};

// The style of the platform the program runs on (Conventions::PosixArgumentSyntax).
TParamClass::TStyle NativeStyle();

}  // namespace NbParameter
