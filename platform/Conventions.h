// The conventions of the platform a build is for, where the program follows them: how its
// switches are written and told from names, how many file arguments a command line brings,
// which line break a rewritten file gets, how file names compare, how the console ends its lines
// and shows names, how many files are worked on at once.
#pragma once

#include <string_view>

namespace Conventions {

#ifdef _WIN32
// Switches start with a slash, and the help shows Windows paths.
inline constexpr char16_t SwitchChar = u'/';
inline constexpr std::u16string_view SwitchSubfolders = u"/V";
inline constexpr std::u16string_view SwitchHelp1 = u"/?";
inline constexpr std::u16string_view SwitchHelp2 = u"/H";
inline constexpr std::u16string_view HelpExample1 = u"a:\\Testdatei.txt";
inline constexpr std::u16string_view HelpExample2 = u"*.txt";
inline constexpr std::u16string_view SyntaxPattern = u"Syntax: %s <Indatei> [%s] [%s|%s]";
// The program expands a wildcard itself: exactly one file argument.
inline constexpr bool SeveralInputs = false;
// A switch character anywhere in an argument starts a switch, and every item is trimmed of
// white space (NbParameter::TParamClass::TStyle::Windows).
inline constexpr bool PosixArgumentSyntax = false;
// Every line of a rewritten file ends in CR LF.
inline constexpr bool KeepsFirstLineBreak = false;
// File names are compared without regard to case.
inline constexpr bool NamesIgnoreCase = true;
inline constexpr std::u16string_view ConsoleLineEnd = u"\r\n";
// Names and arguments are shown as they are.
inline constexpr bool MasksControlsInNames = false;
// The module path always names the executable; only a failed query leaves the name empty.
inline constexpr std::u16string_view UnnamedProgram = u"";
// Files are worked on one after the other.
inline constexpr unsigned FilesAtOnce = 1;
// The command line, the messages and the exit status are the program's own, for people: the
// exit status is 0 whatever happened, and there are no switches for scripts.
inline constexpr bool ScriptSwitches = false;
#else
inline constexpr char16_t SwitchChar = u'-';
inline constexpr std::u16string_view SwitchSubfolders = u"-V";
inline constexpr std::u16string_view SwitchHelp1 = u"-?";
inline constexpr std::u16string_view SwitchHelp2 = u"-H";
inline constexpr std::u16string_view HelpExample1 = u"~/Testdatei.txt";
// Quoted, or the shell expands it before the program sees it.
inline constexpr std::u16string_view HelpExample2 = u"\"*.txt\"";
inline constexpr std::u16string_view SyntaxPattern = u"Syntax: %s <Indatei> [<Indatei> ...] [%s] [%s|%s]";
// A shell expands an unquoted wildcard into many arguments: each is an input of its own.
inline constexpr bool SeveralInputs = true;
// A switch is a whole argument that starts with the switch character, "--" ends the switches,
// and names stay as the shell delivered them (NbParameter::TParamClass::TStyle::Posix).
inline constexpr bool PosixArgumentSyntax = true;
// A rewritten file keeps its own line break (the first one it had), so that a script stays
// runnable and a diff shows only the lines the rules changed.
inline constexpr bool KeepsFirstLineBreak = true;
inline constexpr bool NamesIgnoreCase = false;
inline constexpr std::u16string_view ConsoleLineEnd = u"\n";
// A control character in a name or an argument would drive the terminal or split its line.
inline constexpr bool MasksControlsInNames = true;
// What the program calls itself when argv[0] names no file (empty, or a path ending in '/').
inline constexpr std::u16string_view UnnamedProgram = u"randglatt";
// Small files of a scan worked on at once, their lines written in order: their new files then
// wait for the disk together (each must be on it before it takes its file's name).
inline constexpr unsigned FilesAtOnce = 4;
// Switches for scripts, editors and CI (a check, a diff, quiet output, exclusions, a filter), and
// an exit status that tells done, would change and failed apart.
inline constexpr bool ScriptSwitches = true;
#endif

}  // namespace Conventions
