// The Linux layer splits command lines the way the Microsoft C runtime does;
// here its splitting is held against the runtime's own, line by line: each
// line is handed to a real Windows process, which logs the argv it got. Its
// wide splitting, which its CommandLineToArgvW is made of, is held against
// shell32's CommandLineToArgvW, line by line too.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

// By its path: the layer's folder also holds a windows.h of its own, which
// must not stand in for the system's here.
#include "../../platform/linux/commandline.h"
#include "stand_in_interface.h"
#include "uninstaller.h"
#include "windows_support.h"

namespace {

// What follows the program in each command line.
const char *const ARGUMENT_LINES[] = {
    "a b",
    "",
    " \t a\t\tb \t ",
    "-y -f\"C:\\Program Files\\x.log\"",
    "\"a b\" c",
    "a\"b c\"d e",
    "\"a\"\"b\"",
    "\"\"\"\"",
    "\"a\"\"\" b",
    "\"\"",
    "\"\" \"\" x",
    "-f\"\"",
    "a\\b a\\\\b",
    "a\\\"b",
    "a\\\\\"b c\"",
    "a\\\\\\\"b",
    "ab\\\\ c\\",
    "\"ab\\\\\"",
    "-f\"C:\\logs\\\"",
    "-f\"C:\\logs\\\\\"",
    "\"a\tb\" c",
    "\"unclosed quote",
    "\"unclosed \\\"escaped",
    "-f\"a\"b c\"",
};

// The argv that a Windows program gets for this command line.
std::vector<std::string> RuntimeArguments(const std::string &commandLine, const fs::path &log) {
  fs::remove(log);
  SetEnvironmentVariableA(STAND_IN_LOG, log.string().c_str());
  std::string program = StandInPath();
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  UninstallerRun run;
  if (LaunchUninstaller(program.c_str(), line.data(), &run) && ResumeUninstaller(&run))
    WaitForUninstaller(&run, INFINITE);
  SetEnvironmentVariableA(STAND_IN_LOG, nullptr);

  std::vector<StandInRun> runs = ReadStandInRuns(log);
  return runs.size() == 1 ? runs[0].argv : std::vector<std::string>{};
}

TEST(CommandLineTest, TheLayersSplittingAgreesWithTheRuntimes) {
  fs::path dir = MakeTempDir();
  for (const char *arguments : ARGUMENT_LINES) {
    std::string commandLine = "\"" + StandInPath() + "\" " + arguments;
    EXPECT_EQ(SplitCommandLine(commandLine.c_str()), RuntimeArguments(commandLine, dir / "argv"))
        << commandLine;
  }
  fs::remove_all(dir);
}

// Program tokens that start the wide command lines: the first token is read
// by rules of its own.
const wchar_t *const PROGRAM_TOKENS[] = {
    L"prog",
    L"\"C:\\Program Files\\x.exe\"",
    L"C:\\dir\\",
    L"C:\\\u00e9t\u00e9\\\u65e5\u672c.exe",
};

// Arguments beyond the narrow lines' that only a wide line can hold.
const wchar_t *const WIDE_ARGUMENT_LINES[] = {
    L"\u00e9t\u00e9 \"\u65e5 \u672c\"",
    L"-f\"C:\\\u00e9t\u00e9\\x.log\" \U0001F600",
};

// Where shell32's rules are not the C runtime's, which the layer follows:
// shell32 ends a program token that does not begin with a quote at the
// first blank, keeping its quotes, and reads three quotes in a row inside
// quotes as a quote with quoting going on. The command lines that the
// layer's GetCommandLineW makes hold neither, but where the program's path
// holds a quote, which no Windows path can: it quotes a path with a blank
// whole, and escapes a quote inside quotes with a backslash.
struct Difference {
  const wchar_t *commandLine;
  std::vector<std::wstring> layer;
  std::vector<std::wstring> shell32;
};
const Difference DIFFERENCES[] = {
    {L"C:\\dir\\\"sub dir\"\\x.exe a b",
     {L"C:\\dir\\sub dir\\x.exe", L"a", L"b"},
     {L"C:\\dir\\\"sub", L"dir\\x.exe a b"}},
    {L"pro\"g x\" a b", {L"prog x", L"a", L"b"}, {L"pro\"g", L"x a b"}},
    {L"prog \"a\"\"\" b", {L"prog", L"a\"", L"b"}, {L"prog", L"a\" b"}},
};
// The line of arguments above that is among the differences.
const char *const THREE_QUOTES_IN_QUOTES = "\"a\"\"\" b";

std::wstring WideOf(const char *text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], size);
  wide.pop_back();
  return wide;
}

// The arguments that shell32's CommandLineToArgvW gives for the line.
std::vector<std::wstring> ShellArguments(const std::wstring &commandLine) {
  int count = 0;
  LPWSTR *argv = CommandLineToArgvW(commandLine.c_str(), &count);
  if (!argv) return {L"<CommandLineToArgvW failed>"};
  std::vector<std::wstring> arguments(argv, argv + count);
  LocalFree(argv);
  return arguments;
}

// The layer's own CommandLineToArgvW cannot be built here, where shell32's
// has its name: the splitting it is made of is held instead, on every
// program token with every line of arguments, narrow and wide.
TEST(CommandLineTest, TheLayersWideSplittingAgreesWithShell32s) {
  std::vector<std::wstring> argumentLines;
  for (const char *arguments : ARGUMENT_LINES)
    if (strcmp(arguments, THREE_QUOTES_IN_QUOTES) != 0) argumentLines.push_back(WideOf(arguments));
  for (const wchar_t *arguments : WIDE_ARGUMENT_LINES) argumentLines.push_back(arguments);
  for (const wchar_t *program : PROGRAM_TOKENS) {
    for (const std::wstring &arguments : argumentLines) {
      std::wstring commandLine = std::wstring(program) + L" " + arguments;
      EXPECT_EQ(SplitCommandLine(commandLine.c_str()), ShellArguments(commandLine)) << commandLine;
    }
  }
}

TEST(CommandLineTest, TheLayersWideSplittingDiffersFromShell32sWhereTheRulesDo) {
  for (const Difference &difference : DIFFERENCES) {
    EXPECT_EQ(SplitCommandLine(difference.commandLine), difference.layer) << difference.commandLine;
    EXPECT_EQ(ShellArguments(difference.commandLine), difference.shell32) << difference.commandLine;
  }
}

}  // namespace
