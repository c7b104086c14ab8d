// The line walk: hands out a loaded list's entries one at a time, last
// line first, each copied into the caller's entry buffer.
#include <string.h>

#include "batchuninst.h"

// The old end-of-file mark that some editors still write.
static const char END_OF_FILE_MARK = 0x1A;

// Where the line that ends at the scan position has its end: the LF before
// the scan position, or the scan position itself for a last line without LF.
// CR bytes and end-of-file marks after the last LF are not a line of their own.
static LPCSTR FindLineEnd(LPCSTR listStart, LPCSTR scanPosition) {
  LPCSTR next = scanPosition;
  while (next > listStart && (next[-1] == '\r' || next[-1] == END_OF_FILE_MARK)) --next;
  if (next > listStart && next[-1] == '\n') return next - 1;
  return scanPosition;
}

LPCSTR ReadPreviousEntry(LPCSTR listStart, LPCSTR scanPosition, LPSTR entry, int entrySize,
                         LPBOOL entryTooLong, LPDWORD entryLength, ListScan scan) {
  LPCSTR lineEnd = FindLineEnd(listStart, scanPosition);
  LPCSTR firstZero;
  LPCSTR lineStart = FindLineStart(listStart, lineEnd, &firstZero, scan);
  // CRs at the line's end are not part of the entry; a zero byte ends it.
  LPCSTR textEnd = lineEnd;
  while (textEnd > lineStart && textEnd[-1] == '\r') --textEnd;
  if (firstZero < textEnd) textEnd = firstZero;
  size_t length = static_cast<size_t>(textEnd - lineStart);
  *entryTooLong = length >= static_cast<size_t>(entrySize);
  if (*entryTooLong) length = 0;
  CopyShortText(entry, lineStart, length);
  entry[length] = '\0';
  *entryLength = static_cast<DWORD>(length);
  return lineStart > listStart ? lineStart : nullptr;
}
