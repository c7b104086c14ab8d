// Standard output through a buffer of the tool's own.
#pragma once

#include "linereader.h"

// Standard output through a buffer of the tool's own, for a dry run's
// lines: written in large pieces, and before every report line, so that
// lines and reports keep their order where they share a file or pipe.
constexpr DWORD OUTPUT_BUFFER_SIZE = 64 * 1024;
struct OutputBuffer {
  HANDLE standardOutput;  // null where the process has none
  BOOL failed;            // a write failed: what it held is lost
  ListScan scan;          // how a line's control characters are found
  UINT codePage;          // of the lines' entries: the ANSI code page
  // The last line number written, and its digits: a dry run numbers its
  // lines downwards, so the next number is mostly these digits less one.
  DWORD lineNumber;
  DWORD lineDigitCount;
  CHAR lineDigits[12];
  DWORD used;
  CHAR bytes[OUTPUT_BUFFER_SIZE];
};
void OpenOutputBuffer(OutputBuffer *output);
// Writes what the buffer holds; FALSE once a write to standard output has
// failed, now or before.
BOOL FlushOutputBuffer(OutputBuffer *output);
// A dry run's line: "line N: ", then its command line shown: the start that
// every command line has, already shown, then the entry, of the length
// given, with its control characters escaped, then the closing quote.
void WriteShownCommand(OutputBuffer *output, DWORD lineNumber, LPCSTR shownStart,
                       DWORD shownStartLength, LPCSTR entry, DWORD entryLength);
// Copies the text of the length given, in the code page given, into room
// bytes at most, its zero included: every control character, which could
// end, hide or garble a line, as \xNN (below 0x80) or \u{NNNN}, and the rest
// as it stands. A text that does not fit is cut between characters, never
// in an escape. The copy's end, where the zero is written.
LPSTR CopyShowingControls(LPSTR shown, DWORD room, LPCSTR text, DWORD length, UINT codePage,
                          ListScan scan);
