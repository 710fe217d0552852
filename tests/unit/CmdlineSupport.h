// Shared pieces of the command-line, help and report tests.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "FakeSystem.h"
#include "NbKonsole.h"
#include "Platform.h"
#include "Rtl.h"
#include "TextOutput.h"
#include "Utf8.h"

namespace fs = std::filesystem;

inline TText FromPath(const fs::path& p) {
#ifdef _WIN32
  std::wstring w = p.wstring();
  return TText(w.begin(), w.end());
#else
  return Rtl::Utf8ToText(p.string());
#endif
}

// A fresh temporary folder <Root>/Daten, made the current folder for the test's lifetime.
struct TCurrentFolder {
  fs::path Old = fs::current_path();
  fs::path Root;
  TCurrentFolder() {
    Root = fs::temp_directory_path() / ("rg-h2-" + std::to_string(std::random_device{}()));
    fs::create_directories(Root / "Daten");
    fs::current_path(Root / "Daten");
  }
  ~TCurrentFolder() {
    fs::current_path(Old);
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

// A fake console whose output is written at once (a character device) in UTF-8 on both builds,
// Redirected unless a window is set.
struct TConsoleFixture {
  TFakeSystem Fake;
  TFakeScope Scope{Fake};

  explicit TConsoleFixture(int16_t windowRows = 0) {
    Fake.Redirected = true;
    if (windowRows > 0) Fake.SetWindow(80, windowRows);
    Fake.CharDevice = true;
    Fake.OutputCP = Platform::CP_UTF8_VALUE;
    NbKonsole::InitConsole();
    NbKonsole::ConvertToOem = false;
  }
  std::string Output() {
    Rtl::StdOut().Flush();
    return Fake.Output;
  }
};

inline std::string Utf8(TTextView text) { return Platform::EncodeText(text, Platform::CP_UTF8_VALUE); }

// The eleven blocks of the help screen for the given executable name, as each build writes them.
inline std::vector<TText> HelpBlocks(const TText& exe) {
#ifdef _WIN32
  const TText v = u"/V", q = u"/?", h = u"/H", ex1 = u"a:\\Testdatei.txt", ex2 = u"*.txt";
  const TText several = u"";
#else
  const TText v = u"-V", q = u"-?", h = u"-H", ex1 = u"~/Testdatei.txt", ex2 = u"\"*.txt\"";
  const TText several = u" [<Indatei> ...]";
#endif
  return {
      u"Dieses Programm entfernt Leerzeichen am Anfang und Ende einer Zeile. Mehr als" NL
      u"drei aufeinander folgende Leerzeichen im Text werden auf drei reduziert." NL
      u"Weiters werden mehrere Leerzeilen auf eine reduziert.",
      u"",
      u"Syntax: " + exe + u" <Indatei>" + several + u" [" + v + u"] [" + q + u"|" + h + u"]",
      u"",
      u"Indatei     =  Einzulesende Datei oder Wildcards (*?).",
      v + u"          =  Es werden auch Unterverzeichnisse durchsucht.",
      q + u" oder " + h + u"  =  Zeigt diese Hilfe.",
      u"",
      u"Beispiel1: " + exe + u" " + ex1,
      u"Beispiel2: " + exe + u" " + ex2 + u" " + v,
      u"",
  };
}

inline std::string HelpScreen(const TText& exe) {
  TText all;
  for (const auto& block : HelpBlocks(exe)) all += block + u"" NL;
  return Utf8(all);
}
