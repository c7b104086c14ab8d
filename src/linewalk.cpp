// The line walk: hands out a loaded list's entries one at a time, last
// line first, each copied into the caller's entry buffer.
#include <string.h>

#include "linereader.h"

// The end-of-file mark that old text tools write, and some editors still do.
static const char END_OF_FILE_MARK = 0x1A;

LPCSTR FindLinesEnd(LPCSTR listStart, LPCSTR listEnd) {
  // The mark as the list's last byte, or followed by a line end that ends
  // the list, is dropped with that line end.
  LPCSTR linesEnd = listEnd;
  if (linesEnd > listStart && linesEnd[-1] == '\n') {
    --linesEnd;
    while (linesEnd > listStart && linesEnd[-1] == '\r') --linesEnd;
  }
  if (linesEnd > listStart && linesEnd[-1] == END_OF_FILE_MARK)
    --linesEnd;
  else
    linesEnd = listEnd;
  // CRs and marks after the last LF are not a line of their own.
  LPCSTR next = linesEnd;
  while (next > listStart && (next[-1] == '\r' || next[-1] == END_OF_FILE_MARK)) --next;
  return next > listStart && next[-1] == '\n' ? next : linesEnd;
}

LPCSTR ReadPreviousEntry(LPCSTR listStart, LPCSTR scanPosition, LPSTR entry, int entrySize,
                         EntryFlaw *flaw, LPDWORD entryLength, ListScan scan) {
  // The line ends at the LF before the scan position, or, where the list's
  // last line has none, at the scan position.
  LPCSTR lineEnd =
      scanPosition > listStart && scanPosition[-1] == '\n' ? scanPosition - 1 : scanPosition;
  LPCSTR firstStop;
  LPCSTR lineStart = FindLineStart(listStart, lineEnd, &firstStop, scan);
  // CRs at the line's end are not part of the entry; a zero byte ends it.
  LPCSTR textEnd = lineEnd;
  while (textEnd > lineStart && textEnd[-1] == '\r') --textEnd;
  *flaw = ENTRY_SOUND;
  if (firstStop < textEnd) {
    if (*firstStop == '"') {
      *flaw = ENTRY_HOLDS_QUOTE;
      const void *zero = memchr(firstStop, '\0', static_cast<size_t>(textEnd - firstStop));
      if (zero) textEnd = static_cast<LPCSTR>(zero);
    } else {
      textEnd = firstStop;
    }
  }
  size_t length = static_cast<size_t>(textEnd - lineStart);
  if (length >= static_cast<size_t>(entrySize)) {
    *flaw = ENTRY_TOO_LONG;
    length = 0;
  }
  CopyShortText(entry, lineStart, length);
  entry[length] = '\0';
  *entryLength = static_cast<DWORD>(length);
  return lineStart > listStart ? lineStart : nullptr;
}
