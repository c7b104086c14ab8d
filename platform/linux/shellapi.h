// The one shell call that batchuninst makes, as Windows declares it in
// <shellapi.h>: the command line split by the Microsoft C runtime's rules,
// into one block that LocalFree releases. Windows' own CommandLineToArgvW
// reads two things otherwise: a program token that does not begin with a
// quote ends at the first blank, its quotes kept, and one that does ends at
// the next quote; three quotes in a row inside quotes are a quote, quoting
// going on (tests/windows/command_line_test.cpp holds both). The command
// lines that GetCommandLineW makes hold neither, but where the program's
// path holds a quote, which no Windows path can.
#pragma once

#include <windows.h>

LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR commandLine, int *count);
