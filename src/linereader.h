// The line reader: the scans over a loaded list's bytes, the walk that
// hands out its entries last line first, and its encodings.
#pragma once

#include "batchuninst.h"

struct Reports;

// How the scans go over a list's bytes: a byte at a time, which every
// processor runs and which the other is held against, or sixteen bytes at a
// time with SSE2. The 32-bit Windows program is built for any x86 and
// chooses SSE2 at run time, where the processor has it.
enum ListScan { SCAN_BYTES, SCAN_SSE2 };
// SSE2 where this build can run it and the processor has it; the byte loop
// otherwise, and in a test build told so (BATCHUNINST_BYTE_LOOP=1).
ListScan ChooseListScan();

// Reports that the line does not fit the entry buffer, which holds
// ENTRY_SIZE - 1 bytes.
void ReportLineTooLong(DWORD lineNumber, LPCSTR listPath, const Reports *reports);

// Encodings.
//
// Where the list's first line starts: past a UTF-8 byte-order mark, with
// *isUtf8 set, as for a list without a mark that is UTF-8 throughout and
// holds a character beyond ASCII; null, after a report, for a list that
// cannot be run as it is (UTF-16 or UTF-32, nothing but zero bytes) or
// holds no line (a byte-order mark or an end-of-file mark and nothing else).
// plainAscii is how many bytes from the list's start are plain ASCII, as
// LoadListFile counts them: a list that is so to its end, as most are, is
// not looked at again.
LPCSTR FindFirstLine(LPCSTR list, DWORD size, DWORD plainAscii, LPCSTR listPath,
                     const Reports *reports, LPBOOL isUtf8);
// A UTF-8 entry as the uninstaller is to get it: converted to the system's
// ANSI code page into the ENTRY_SIZE buffer, without best-fit look-alikes;
// null, after a report naming the line, when it has no such form or does
// not fit ENTRY_SIZE - 1 bytes.
LPCSTR ConvertEntry(LPCSTR entry, LPSTR converted, DWORD lineNumber, LPCSTR listPath,
                    const Reports *reports);

// The line walk. A list is lines ended by LF; CRs right before a line's end
// are not part of it. A scan position is one past the end of the part of
// the list not yet read: the first is where its lines end.
//
// Where a list's lines end, before what is no line: the end-of-file mark
// (0x1A, Ctrl+Z) that old text tools write as a file's last byte, alone or
// followed by a line end that ends the file; and CRs and marks after the
// last line's end. At listStart for a list that holds no line.
LPCSTR FindLinesEnd(LPCSTR listStart, LPCSTR listEnd);
// What keeps an entry from running, as the walk finds it.
enum EntryFlaw {
  ENTRY_SOUND,
  ENTRY_TOO_LONG,     // does not fit the buffer: left empty
  ENTRY_HOLDS_QUOTE,  // a double quote, which no Windows path holds
};
// Writes the entry of the line that ends at the scan position into the
// buffer of entrySize bytes and returns where that line starts, or null when
// it is the list's first line.
LPCSTR ReadPreviousEntry(LPCSTR listStart, LPCSTR scanPosition, LPSTR entry, int entrySize,
                         EntryFlaw *flaw, LPDWORD entryLength, ListScan scan);
// Copies a short text, such as an entry, in pieces of sixteen or eight
// bytes, the last piece overlapping the one before: for the short texts of
// a list, much cheaper than a byte loop or a call of memcpy for a length
// that is not known beforehand. Longer texts go to memcpy. There is no
// loop of pieces, which a compiler would take for a copy of its own and
// make a string instruction of, slow to start for a short text. Nothing
// beyond the length is read or written.
inline void CopyShortText(LPSTR copy, LPCSTR text, size_t length) {
  if (length > 32) {
    __builtin_memcpy(copy, text, length);
  } else if (length >= 16) {
    __builtin_memcpy(copy, text, 16);
    __builtin_memcpy(copy + length - 16, text + length - 16, 16);
  } else if (length >= 8) {
    __builtin_memcpy(copy, text, 8);
    __builtin_memcpy(copy + length - 8, text + length - 8, 8);
  } else {
    for (size_t copied = 0; copied < length; ++copied) copy[copied] = text[copied];
  }
}

// The scans over a loaded list's bytes.
//
// Where the line that ends at lineEnd starts: after the LF before it, or at
// the list's start. *firstStop is its first zero byte or double quote, or
// lineEnd if none.
LPCSTR FindLineStart(LPCSTR listStart, LPCSTR lineEnd, LPCSTR *firstStop, ListScan scan);
// The first byte from `from` on that is zero or beyond ASCII (0x80 and up),
// or end where there is none.
LPCSTR SkipPlainAscii(LPCSTR from, LPCSTR end, ListScan scan);
// How many LF bytes lie between from and end.
DWORD CountLineFeeds(LPCSTR from, LPCSTR end, ListScan scan);
// Whether the character is one that a line of output shows escaped, since
// it could end, hide or garble the line: C0 (below U+0020), DEL, C1
// (U+0080 to U+009F), the line and paragraph separators U+2028 and U+2029,
// and the marks and embeddings that turn the direction of text (U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069).
BOOL IsControlCharacter(UINT character);
// The first byte from `from` on that may start a control character in text
// in UTF-8 (isUtf8) or in another code page, or end where there is none.
LPCSTR FindControlCharacter(LPCSTR from, LPCSTR end, BOOL isUtf8, ListScan scan);
