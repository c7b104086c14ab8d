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

// Copies the entry in pieces of sixteen or eight bytes, the last piece
// overlapping the one before: for the short texts of a list, much cheaper
// than a byte loop or the string instructions that a compiler may pick for
// a memcpy of a length it knows to be small.
static void CopyEntry(LPSTR entry, LPCSTR text, size_t length) {
  if (length >= 16) {
    for (size_t copied = 0; length - copied > 16; copied += 16)
      memcpy(entry + copied, text + copied, 16);
    memcpy(entry + length - 16, text + length - 16, 16);
  } else if (length >= 8) {
    memcpy(entry, text, 8);
    memcpy(entry + length - 8, text + length - 8, 8);
  } else {
    for (size_t copied = 0; copied < length; ++copied) entry[copied] = text[copied];
  }
  entry[length] = '\0';
}

LPCSTR ReadPreviousEntry(LPCSTR listStart, LPCSTR scanPosition, LPSTR entry, int entrySize,
                         LPBOOL entryTooLong, ListScan scan) {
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
  CopyEntry(entry, lineStart, length);
  return lineStart > listStart ? lineStart : nullptr;
}
