#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/NbReplace.h"
#include "tests/unit/CmdlineSupport.h"
#include "tests/unit/DeepFolders.h"
#include "units/NbParameter.h"

namespace {

enum class THelp { None, Quiet, Beep };

struct TCase {
  // {D}: the current folder, {P}: its parent, {L}: what the preparation made, all without
  // delimiter at their ends
  std::vector<TText> Args;
  bool Result;
  TText Mask;
  bool Subfolders;
  THelp Help;
  TText Message;  // the line after the help, or the refusal; empty for none
  bool MessageBeep = false;
};

TText Fill(TText s, const TText& d, const TText& p, const TText& l) {
  for (auto [key, value] : {std::pair<TText, TText>{u"{D}", d}, {u"{P}", p}, {u"{L}", l}}) {
    for (size_t at = s.find(key); at != TText::npos; at = s.find(key, at + value.size())) s.replace(at, 3, value);
  }
  return s;
}

// Runs CheckParameters on each case in a current folder Daten that holds the file a.txt and
// the folder Unter, next to which no folder Fehlt exists; prepare adds to it and gives {L}.
void RunTable(const std::vector<TCase>& cases, TText (*prepare)() = nullptr) {
  TCurrentFolder cwd;
  std::ofstream("a.txt") << "x";
  fs::create_directory("Unter");
  const TText l = prepare ? prepare() : TText();
  const TText d = FromPath(fs::current_path());
  const TText p = FromPath(fs::current_path().parent_path());
  for (const auto& c : cases) {
    std::vector<TText> args;
    std::string shown;
    for (const auto& a : c.Args) {
      args.push_back(Fill(a, d, p, l));
      shown += "[" + Rtl::TextToUtf8(args.back()) + "]";
    }
    TConsoleFixture console;
    NbReplace::InputMask.clear();
    NbReplace::WithSubfolders = false;
    NbParameter::OverrideArguments(&args);
    const bool result = NbReplace::CheckParameters();
    NbParameter::OverrideArguments(nullptr);

    std::string expected = c.Help == THelp::None ? "" : HelpScreen(NbKonsole::ExeName());
    if (!c.Message.empty()) expected += Utf8(Fill(c.Message, d, p, l) + u"" NL);
    const bool beep = c.Help == THelp::Beep || c.MessageBeep;
    EXPECT_EQ(result, c.Result) << shown;
    EXPECT_EQ(Rtl::TextToUtf8(NbReplace::InputMask), Rtl::TextToUtf8(Fill(c.Mask, d, p, l))) << shown;
    EXPECT_EQ(NbReplace::WithSubfolders, c.Subfolders) << shown;
#ifndef _WIN32
    // The one file argument as given (on Windows a switch may hide in it).
    if (c.Result && c.Args.size() == 1) {
      EXPECT_EQ(NbReplace::InputFiles, std::vector<TText>{args[0]}) << shown;
    }
#endif
    EXPECT_EQ(console.Output(), expected) << shown;
    // The one beep comes before anything else is written.
    EXPECT_EQ(console.Fake.BeepsAt, beep ? std::vector<size_t>{0} : std::vector<size_t>{}) << shown;
  }
}

}  // namespace

#ifdef _WIN32

TEST(CheckParameters, WindowsExamples) {
  const TText help = u"";
  const TText noFile = u"Es muss eine Indatei oder Wildcards angegeben werden!";
  RunTable({
      {{u"*.txt"}, true, u"{D}\\*.txt", false, THelp::None, u""},
      {{u"*.txt", u"/v"}, true, u"{D}\\*.txt", true, THelp::None, u""},
      {{u"/V", u"*.txt", u"/v"}, true, u"{D}\\*.txt", true, THelp::None, u""},
      {{u"{D}"}, true, u"{D}\\*.*", false, THelp::None, u""},
      {{u"{D}\\"}, true, u"{D}\\*.*", false, THelp::None, u""},
      {{u"."}, true, u"{D}\\*.*", false, THelp::None, u""},
      {{u"Unter"}, true, u"{D}\\Unter\\*.*", false, THelp::None, u""},
      {{u"..\\Daten\\a.txt"}, true, u"{D}\\a.txt", false, THelp::None, u""},
      {{u"a.txt/v"}, true, u"{D}\\a.txt", true, THelp::None, u""},
      {{u"a.txt /v"}, true, u"{D}\\a.txt", true, THelp::None, u""},
      {{u"{D}\\neu.txt"}, true, u"{D}\\neu.txt", false, THelp::None, u""},
      {{u"Q:\\a.txt"}, false, u"Q:\\a.txt", false, THelp::None, u"Das Laufwerk Q: ist nicht betriebsbereit!", true},
      {{u"q:\\a.txt"}, false, u"q:\\a.txt", false, THelp::None, u"Das Laufwerk Q: ist nicht betriebsbereit!", true},
      // The drive is judged before the folder.
      {{u"Q:\\Fehlt\\*.txt", u"/v"},
       false,
       u"Q:\\Fehlt\\*.txt",
       true,
       THelp::None,
       u"Das Laufwerk Q: ist nicht betriebsbereit!",
       true},
      {{u"{P}\\Fehlt\\*.txt"},
       false,
       u"{P}\\Fehlt\\*.txt",
       false,
       THelp::None,
       u"Der Ordner \"{P}\\Fehlt\\\" existiert nicht!",
       true},
      {{u"..\\fehlt\\x\\..\\*.txt"},
       false,
       u"{P}\\fehlt\\*.txt",
       false,
       THelp::None,
       u"Der Ordner \"{P}\\fehlt\\\" existiert nicht!",
       true},
      // A wildcard in a folder component, even one that would match Daten.
      {{u"{P}\\Da*\\a.txt"},
       false,
       u"{P}\\Da*\\a.txt",
       false,
       THelp::None,
       u"Der Ordner \"{P}\\Da*\\\" existiert nicht!",
       true},
      // A file is no folder.
      {{u"a.txt\\b.txt"},
       false,
       u"{D}\\a.txt\\b.txt",
       false,
       THelp::None,
       u"Der Ordner \"{D}\\a.txt\\\" existiert nicht!",
       true},
      {{u"\\\\server\\share\\*.log"},
       false,
       u"\\\\server\\share\\*.log",
       false,
       THelp::None,
       u"Das Laufwerk \\\\SERVER\\SHARE ist nicht betriebsbereit!",
       true},
      {{}, false, u"", false, THelp::Beep, noFile},
      {{u"a.txt", u"b.txt"}, false, u"", false, THelp::Beep, noFile},
      {{u"/?"}, false, u"", false, THelp::Quiet, help},
      {{u"/h"}, false, u"", false, THelp::Quiet, help},
      {{u"/H", u"a.txt", u"b.txt"}, false, u"", false, THelp::Quiet, help},
      {{u"a.txt", u"b.txt", u"/?"}, false, u"", false, THelp::Quiet, help},
      {{u"a.txt", u"/x"}, false, u"", false, THelp::Beep, u"Der Parameter \"/X\" existiert nicht!"},
      {{u"C:/Daten/a.txt"}, false, u"", false, THelp::Beep, u"Der Parameter \"/Daten\" existiert nicht!"},
      // The first deciding switch wins; /V before it has already taken effect.
      {{u"/V", u"/X", u"/?"}, false, u"", true, THelp::Beep, u"Der Parameter \"/X\" existiert nicht!"},
      {{u"/?", u"/X"}, false, u"", false, THelp::Quiet, help},
      {{u"/vv"}, false, u"", false, THelp::Beep, u"Der Parameter \"/Vv\" existiert nicht!"},
      {{u"/V1", u"a.txt"}, false, u"", false, THelp::Beep, u"Der Parameter \"/V1\" existiert nicht!"},
      {{u"a.txt", u"/verbose"}, false, u"", false, THelp::Beep, u"Der Parameter \"/Verbose\" existiert nicht!"},
      {{u"/"}, false, u"", false, THelp::Beep, u"Der Parameter \"/\" existiert nicht!"},
      // Dashes are no switches here.
      {{u"-v"}, true, u"{D}\\-v", false, THelp::None, u""},
  });
}

#else

TEST(CheckParameters, PosixExamples) {
  const TText noFile = u"Es muss eine Indatei oder Wildcards angegeben werden!";
  RunTable(
      {
          {{u"*.txt"}, true, u"{D}/*.txt", false, THelp::None, u""},
          {{u"*.txt", u"-v"}, true, u"{D}/*.txt", true, THelp::None, u""},
          {{u"-V", u"*.txt", u"-v"}, true, u"{D}/*.txt", true, THelp::None, u""},
          {{u"{D}"}, true, u"{D}/*.*", false, THelp::None, u""},
          {{u"{D}/"}, true, u"{D}/*.*", false, THelp::None, u""},
          {{u"."}, true, u"{D}/*.*", false, THelp::None, u""},
          {{u"./"}, true, u"{D}/*.*", false, THelp::None, u""},
          {{u".."}, true, u"{P}/*.*", false, THelp::None, u""},
          {{u"Unter"}, true, u"{D}/Unter/*.*", false, THelp::None, u""},
          {{u"Unter/"}, true, u"{D}/Unter/*.*", false, THelp::None, u""},
          {{u"ZuUnter"}, true, u"{D}/ZuUnter/*.*", false, THelp::None, u""},
          {{u"Kaputt"}, true, u"{D}/Kaputt", false, THelp::None, u""},
          {{u"../Daten/a.txt"}, true, u"{D}/a.txt", false, THelp::None, u""},
          {{u"Unter/../a.txt"}, true, u"{D}/a.txt", false, THelp::None, u""},
          {{u"{D}/neu.txt"}, true, u"{D}/neu.txt", false, THelp::None, u""},
          {{u"/"}, true, u"/*.*", false, THelp::None, u""},
          // A dash inside an argument is text; "--" ends the switches.
          {{u"my-notes.txt"}, true, u"{D}/my-notes.txt", false, THelp::None, u""},
          {{u"a.txt-v"}, true, u"{D}/a.txt-v", false, THelp::None, u""},
          {{u"--", u"-v"}, true, u"{D}/-v", false, THelp::None, u""},
          {{u"-v", u"--", u"-h"}, true, u"{D}/-h", true, THelp::None, u""},
          // The backslash is a file-name character.
          {{u"C:\\Daten\\a.txt"}, true, u"{D}/C:\\Daten\\a.txt", false, THelp::None, u""},
          {{u"{P}/Fehlt/*.txt"},
           false,
           u"{P}/Fehlt/*.txt",
           false,
           THelp::None,
           u"Der Ordner \"{P}/Fehlt/\" existiert nicht!",
           true},
          {{u"../Fehlt/x/../*.txt", u"-v"},
           false,
           u"{P}/Fehlt/*.txt",
           true,
           THelp::None,
           u"Der Ordner \"{P}/Fehlt/\" existiert nicht!",
           true},
          {{u"{P}/Da*/a.txt"},
           false,
           u"{P}/Da*/a.txt",
           false,
           THelp::None,
           u"Der Ordner \"{P}/Da*/\" existiert nicht!",
           true},
          {{u"a.txt/b.txt"},
           false,
           u"{D}/a.txt/b.txt",
           false,
           THelp::None,
           u"Der Ordner \"{D}/a.txt/\" existiert nicht!",
           true},
          {{}, false, u"", false, THelp::Beep, noFile},
          // Several file arguments are resolved one by one by the scan, refused ones too.
          {{u"a.txt", u"b.txt"}, true, u"", false, THelp::None, u""},
          {{u"Fehlt/a.txt", u"-v", u"Fehlt/b.txt"}, true, u"", true, THelp::None, u""},
          {{u"--"}, false, u"", false, THelp::Beep, noFile},
          {{u"-?"}, false, u"", false, THelp::Quiet, u""},
          {{u"-h"}, false, u"", false, THelp::Quiet, u""},
          {{u"--help", u"a.txt", u"b.txt"}, false, u"", false, THelp::Quiet, u""},
          {{u"a.txt", u"-x"}, false, u"", false, THelp::Beep, u"Der Parameter \"-X\" existiert nicht!"},
          {{u"-V", u"-X", u"-?"}, false, u"", true, THelp::Beep, u"Der Parameter \"-X\" existiert nicht!"},
          {{u"-?", u"-X"}, false, u"", false, THelp::Quiet, u""},
          {{u"-verbose"}, false, u"", false, THelp::Beep, u"Der Parameter \"-Verbose\" existiert nicht!"},
          {{u"--HELP"}, false, u"", false, THelp::Beep, u"Der Parameter \"--HELP\" existiert nicht!"},
          // Slashes are path characters here.
          {{u"/v"}, true, u"/v", false, THelp::None, u""},
          // An argument is the name as delivered: blanks and tabs at its ends belong to it, in
          // the folder and in the mask, also after "--". "Unter " is a folder of its own.
          {{u"a.txt "}, true, u"{D}/a.txt ", false, THelp::None, u""},
          {{u"\ta.txt"}, true, u"{D}/\ta.txt", false, THelp::None, u""},
          {{u"   "}, true, u"{D}/   ", false, THelp::None, u""},
          {{u"*.txt "}, true, u"{D}/*.txt ", false, THelp::None, u""},
          {{u"Unter "}, true, u"{D}/Unter /*.*", false, THelp::None, u""},
          {{u" Unter"}, true, u"{D}/ Unter", false, THelp::None, u""},
          {{u"Unter/ "}, true, u"{D}/Unter/ ", false, THelp::None, u""},
          {{u"Unter\t/a.txt"},
           false,
           u"{D}/Unter\t/a.txt",
           false,
           THelp::None,
           u"Der Ordner \"{D}/Unter?/\" existiert nicht!",
           true},
          {{u"--", u" -v"}, true, u"{D}/ -v", false, THelp::None, u""},
          {{u"-v", u"--", u"a.txt\t"}, true, u"{D}/a.txt\t", true, THelp::None, u""},
          {{u"a.txt", u"-v "}, false, u"", false, THelp::Beep, u"Der Parameter \"-V \" existiert nicht!"},
      },
      [] {
        fs::create_directory_symlink("Unter", "ZuUnter");
        fs::create_symlink("Fehlt", "Kaputt");
        fs::create_directory("Unter ");
        return TText();
      });
}

// A path past PATH_MAX is checked as a short one is: through its folders.
TEST(CheckParameters, PosixPathsPastPathMax) {
  RunTable(
      {
          {{u"{D}/{L}/tief.txt"}, true, u"{D}/{L}/tief.txt", false, THelp::None, u""},
          {{u"{L}/tief.txt"}, true, u"{D}/{L}/tief.txt", false, THelp::None, u""},
          {{u"{D}/{L}"}, true, u"{D}/{L}/*.*", false, THelp::None, u""},
          {{u"{D}/{L}/", u"-V"}, true, u"{D}/{L}/*.*", true, THelp::None, u""},
          {{u"{D}/{L}/*.txt"}, true, u"{D}/{L}/*.txt", false, THelp::None, u""},
          {{u"{D}/{L}/Zu"}, true, u"{D}/{L}/Zu/*.*", false, THelp::None, u""},
          // ".." behind the link goes up from its target, as the kernel goes.
          {{u"{D}/{L}/Zu/../a.txt"}, true, u"{D}/{L}/Unten/a.txt", false, THelp::None, u""},
          {{u"{D}/{L}/Fehlt/*.txt"},
           false,
           u"{D}/{L}/Fehlt/*.txt",
           false,
           THelp::None,
           u"Der Ordner \"{D}/{L}/Fehlt/\" existiert nicht!",
           true},
          {{u"{D}/{L}/tief.txt/a.txt"},
           false,
           u"{D}/{L}/tief.txt/a.txt",
           false,
           THelp::None,
           u"Der Ordner \"{D}/{L}/tief.txt/\" existiert nicht!",
           true},
      },
      [] {
        const std::string d = fs::current_path().string();
        const std::string rel = DeepFolders::MakeChain(d);
        EXPECT_TRUE(DeepFolders::WriteIn(d, rel, "tief.txt", "x"));
        const int dir = DeepFolders::OpenChain(d, rel);
        EXPECT_EQ(::mkdirat(dir, "Unten", 0755), 0);
        EXPECT_EQ(::mkdirat(dir, "Unten/Innen", 0755), 0);
        EXPECT_EQ(::symlinkat("Unten/Innen", dir, "Zu"), 0);
        ::close(dir);
        return Platform::FromNative(rel);
      });
}

// Several file arguments are kept as given, in order, for the scan to resolve one by one: a
// refusal is the scan's to report then, and nothing is written here.
TEST(CheckParameters, PosixSeveralFileArguments) {
  TCurrentFolder cwd;
  TConsoleFixture console;
  NbReplace::InputMask.clear();
  NbReplace::WithSubfolders = false;
  std::vector<TText> args = {u"b.txt", u"b.txt ", u"-v", u"Fehlt/a.txt", u"--", u"-x", u"b.txt", u"\tb.txt"};
  NbParameter::OverrideArguments(&args);
  EXPECT_TRUE(NbReplace::CheckParameters());
  NbParameter::OverrideArguments(nullptr);
  EXPECT_EQ(NbReplace::InputFiles,
            (std::vector<TText>{u"b.txt", u"b.txt ", u"Fehlt/a.txt", u"-x", u"b.txt", u"\tb.txt"}));
  EXPECT_EQ(NbReplace::InputMask, u"");
  EXPECT_TRUE(NbReplace::WithSubfolders);
  EXPECT_EQ(console.Output(), "");
  EXPECT_TRUE(console.Fake.BeepsAt.empty());
}

// Without a current folder there is no full path: the run must not fall back to the root.
TEST(CheckParameters, PosixRemovedCurrentFolderIsRefused) {
  TCurrentFolder cwd;
  fs::create_directory("weg");
  fs::current_path("weg");
  fs::remove(cwd.Root / "Daten" / "weg");
  struct {
    TText Arg, Message;
  } cases[] = {
      {u"*.txt", u"Der Ordner \"./\" existiert nicht!"},
      {u"sub/*.txt", u"Der Ordner \"sub/\" existiert nicht!"},
  };
  for (const auto& c : cases) {
    TConsoleFixture console;
    NbReplace::InputMask.clear();
    std::vector<TText> args = {c.Arg};
    NbParameter::OverrideArguments(&args);
    EXPECT_FALSE(NbReplace::CheckParameters());
    NbParameter::OverrideArguments(nullptr);
    EXPECT_EQ(NbReplace::InputMask, u"");
    EXPECT_EQ(console.Output(), Utf8(c.Message + u"" NL));
    EXPECT_EQ(console.Fake.BeepsAt, std::vector<size_t>{0});
  }
}

// The switches for scripts, alone and together, with several file arguments and "--": what each
// sets, and the command lines refused (a refusal is a failure of the run).
TEST(CheckParameters, PosixScriptSwitches) {
  TCurrentFolder cwd;
  struct TCase {
    std::vector<TText> Args;
    bool Result;
    bool WriteNothing, Diff, Quiet, Filter;
    std::vector<TText> Excludes, Inputs;
    TText Message;  // behind the help with its beep; empty: none
  };
  const TText filterAlone = u"Der Filter \"-\" nimmt keine Indatei und kein -n oder --diff!";
  const TCase cases[] = {
      {{u"-n", u"a.txt"}, true, true, false, false, false, {}, {u"a.txt"}, u""},
      {{u"a.txt", u"--check", u"b.txt"}, true, true, false, false, false, {}, {u"a.txt", u"b.txt"}, u""},
      {{u"--diff", u"-V", u"a.txt"}, true, true, true, false, false, {}, {u"a.txt"}, u""},
      {{u"-n", u"--diff", u"-q", u"a.txt"}, true, true, true, true, false, {}, {u"a.txt"}, u""},
      {{u"-Q", u"--quiet", u"a.txt"}, true, false, false, true, false, {}, {u"a.txt"}, u""},
      {{u"--exclude", u"node_modules", u"a.txt", u"--exclude=*.min.js"},
       true,
       false,
       false,
       false,
       false,
       {u"node_modules", u"*.min.js"},
       {u"a.txt"},
       u""},
      // The pattern behind --exclude is no switch and no file argument, whatever it looks like.
      {{u"--exclude", u"-q", u"a.txt"}, true, false, false, false, false, {u"-q"}, {u"a.txt"}, u""},
      // Behind "--" every argument is a file argument.
      {{u"-n", u"--", u"--diff", u"-", u"--exclude", u"x"},
       true,
       true,
       false,
       false,
       false,
       {},
       {u"--diff", u"-", u"--exclude", u"x"},
       u""},
      {{u"-"}, true, false, false, false, true, {}, {}, u""},
      {{u"-", u"-q"}, true, false, false, true, true, {}, {}, u""},
      {{u"a.txt", u"--exclude"},
       false,
       false,
       false,
       false,
       false,
       {},
       {},
       u"Der Parameter \"--exclude\" braucht ein Muster!"},
      {{u"-", u"a.txt"}, false, false, false, false, true, {}, {}, filterAlone},
      {{u"-", u"-n"}, false, true, false, false, true, {}, {}, filterAlone},
      {{u"--Check", u"a.txt"},
       false,
       false,
       false,
       false,
       false,
       {},
       {},
       u"Der Parameter \"--Check\" existiert nicht!"},
  };
  for (const TCase& c : cases) {
    std::string shown;
    for (const TText& a : c.Args) shown += "[" + Rtl::TextToUtf8(a) + "]";
    TConsoleFixture console;
    std::vector<TText> args = c.Args;
    NbParameter::OverrideArguments(&args);
    NbReplace::InitRun();
    const std::string banner = console.Output();
    const bool result = NbReplace::CheckParameters();
    NbParameter::OverrideArguments(nullptr);
    EXPECT_EQ(result, c.Result) << shown;
    EXPECT_EQ(NbReplace::WriteNothing, c.WriteNothing) << shown;
    EXPECT_EQ(NbReplace::Diff, c.Diff) << shown;
    EXPECT_EQ(NbReplace::Quiet, c.Quiet) << shown;
    EXPECT_EQ(NbReplace::Filter, c.Filter) << shown;
    EXPECT_EQ(NbReplace::Excludes, c.Excludes) << shown;
    if (c.Result) {
      EXPECT_EQ(NbReplace::InputFiles, c.Inputs) << shown;
    }
    EXPECT_EQ(NbReplace::Failed, !c.Result) << shown;
    // No banner in quiet output, nor where the output is the filter's.
    EXPECT_EQ(banner.empty(), c.Quiet || c.Filter) << shown;
    const std::string after = console.Output().substr(banner.size());
    EXPECT_EQ(after, c.Message.empty() ? "" : HelpScreen(NbKonsole::ExeName()) + Utf8(c.Message + u"" NL)) << shown;
  }
}

#endif
