// batchuninst runs the uninstaller once for every line of an uninstall list,
// last line first, one run at a time, then deletes the list. What every part
// of it shares: the sizes of its buffers, the end of a text line, and a path
// as the command line gave it. Each job has a header of its own.
#pragma once

#include <windows.h>

// Buffer sizes, terminating zero included.
constexpr int WINDOWS_DIRECTORY_SIZE = 264;
constexpr int ENTRY_SIZE = 264;
// An entry of a UTF-8 list as it stands in the list: each character of an
// ANSI code page takes at most three bytes in UTF-8, and the entry's limit
// is that of the entry as the uninstaller gets it, once converted.
constexpr int UTF8_ENTRY_SIZE = 3 * (ENTRY_SIZE - 1) + 1;
constexpr int COMMAND_LINE_SIZE = 524;
// The most bytes that one byte of text takes once a line of output shows
// it: a control character that is one byte of a code page shows as
// \u{0081}.
constexpr int SHOWN_BYTES_PER_BYTE = 8;
// The Windows directory (at most MAX_PATH - 1 characters), a backslash and
// the uninstaller's file name always fit.
constexpr int PROGRAM_PATH_SIZE = MAX_PATH + 16;

// Text lines end as the system's own text files do.
#if defined(_WIN32)
#define LINE_END "\r\n"
#else
#define LINE_END "\n"
#endif

// A path from the command line: as the file calls take it, whatever its
// characters, and as reports show it, in UTF-8.
struct GivenPath {
  LPCWSTR wide;
  LPCSTR shown;
};
