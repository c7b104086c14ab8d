// The one shell call that batchuninst makes, as Windows declares it in
// <shellapi.h>: the command line split by the Microsoft C runtime's rules,
// into one block that LocalFree releases.
#pragma once

#include <windows.h>

LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR commandLine, int *count);
