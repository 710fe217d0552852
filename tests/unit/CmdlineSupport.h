// Shared pieces of the command-line, help and report tests.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/Utf8.h"
#include "platform/Platform.h"
#include "platform/Rtl.h"
#include "platform/TextOutput.h"
#include "tests/unit/ExpectedHelp.h"
#include "tests/unit/FakeSystem.h"
#include "units/NbKonsole.h"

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

// The blocks of the help screen for the given executable name, as each build writes them, from
// the one expected help text (tests/expected/help.txt): its first three lines are one block; a
// line that starts with {posix} is the POSIX build's alone.
inline std::vector<TText> HelpBlocks(const TText& exe) {
#ifdef _WIN32
  const TText v = u"/V", q = u"/?", h = u"/H", ex1 = u"a:\\Testdatei.txt", ex2 = u"*.txt";
  const TText several = u"";
#else
  const TText v = u"-V", q = u"-?", h = u"-H", ex1 = u"~/Testdatei.txt", ex2 = u"\"*.txt\"";
  const TText several = u" [<Indatei> ...]";
#endif
  const std::pair<TText, TText> fills[] = {{u"{exe}", exe}, {u"{several}", several}, {u"{v}", v},    {u"{q}", q},
                                           {u"{h}", h},     {u"{ex1}", ex1},         {u"{ex2}", ex2}};
  std::vector<TText> blocks;
  TText text = ExpectedHelpTemplate;
  for (size_t start = 0, end; (end = text.find(u'\n', start)) != TText::npos; start = end + 1) {
    TText line = text.substr(start, end - start);
    const TText posixOnly = u"{posix}";
    if (line.compare(0, posixOnly.size(), posixOnly) == 0) {
#ifdef _WIN32
      continue;
#else
      line.erase(0, posixOnly.size());
#endif
    }
    for (const auto& [name, value] : fills)
      for (size_t at; (at = line.find(name)) != TText::npos;) line.replace(at, name.size(), value);
    blocks.push_back(line);
  }
  // The opening paragraph is written as one text.
  blocks[0] += u"" NL + blocks[1] + u"" NL + blocks[2];
  blocks.erase(blocks.begin() + 1, blocks.begin() + 3);
  return blocks;
}

inline std::string HelpScreen(const TText& exe) {
  TText all;
  for (const auto& block : HelpBlocks(exe)) all += block + u"" NL;
  return Utf8(all);
}
