#include <stdint.h>
#include <string.h>

#include "batchuninst.h"

// The old end-of-file mark that some editors still write.
static const char END_OF_FILE_MARK = 0x1A;

// Reads the whole file into one locked block; null after reporting why not.
static LPCSTR ReadIntoBlock(HANDLE file, LPCSTR listPath, DWORD size, LPDWORD bytesRead) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  LPSTR list = memory ? static_cast<LPSTR>(GlobalLock(memory)) : nullptr;
  if (!list) {
    ReportSystemError(GetLastError(),
                      "The uninstall list %s (%lu bytes) does not fit in memory; nothing is run "
                      "and the list is kept:",
                      listPath, static_cast<unsigned long>(size));
    if (memory) GlobalFree(memory);
    return nullptr;
  }
  if (!ReadFile(file, list, size, bytesRead, nullptr)) {
    ReportSystemError(GetLastError(),
                      "The uninstall list %s could not be read; nothing is run and the list is "
                      "kept:",
                      listPath);
    UnloadListFile(list);
    return nullptr;
  }
  // Running part of a list and then deleting all of it would lose entries.
  if (*bytesRead != size) {
    ReportToolError(
        "Only %lu of the %lu bytes of the uninstall list %s could be read; nothing is run and "
        "the list is kept.",
        static_cast<unsigned long>(*bytesRead), static_cast<unsigned long>(size), listPath);
    UnloadListFile(list);
    return nullptr;
  }
  return list;
}

// The list's size, refusing sizes that cannot be loaded whole; 0 after
// reporting why not.
static DWORD QueryListSize(HANDLE file, LPCSTR listPath) {
  DWORD sizeHigh = 0;
  DWORD size = GetFileSize(file, &sizeHigh);
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    ReportSystemError(GetLastError(),
                      "The size of the uninstall list %s could not be found; nothing is run and "
                      "the list is kept:",
                      listPath);
    return 0;
  }
  if (sizeHigh != 0) {
    ReportToolError("The uninstall list %s is 4 GiB or larger; nothing is run and the list is kept.",
                    listPath);
    return 0;
  }
  if (size == 0)
    ReportToolError("The uninstall list %s is empty; nothing is run and the list is kept.",
                    listPath);
  return size;
}

// A list is marked as taken by a lock on the byte at 4 GiB, beyond any list
// that can be loaded, so that the mark never stands in a reader's way.
static const DWORD TAKEN_MARK_OFFSET_HIGH = 1;

// Takes the list for this batch; a second batch on it is refused at once.
// The mark goes with the handle, however the process ends.
static BOOL TakeListFile(HANDLE listFile, LPCSTR listPath) {
  OVERLAPPED mark = {};
  mark.OffsetHigh = TAKEN_MARK_OFFSET_HIGH;
  if (LockFileEx(listFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &mark))
    return TRUE;
  if (GetLastError() == ERROR_LOCK_VIOLATION)
    ReportToolError(
        "The uninstall list %s is being worked through by another batch; nothing is run.",
        listPath);
  else
    ReportSystemError(GetLastError(),
                      "The uninstall list %s could not be taken for this batch; nothing is run "
                      "and the list is kept:",
                      listPath);
  return FALSE;
}

// Says why the list could not be opened. Windows gives a folder the same
// error as a file that may not be read, so a folder is told apart here.
static void ReportOpenFailure(DWORD error, LPCSTR listPath) {
  DWORD attributes = GetFileAttributesA(listPath);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    ReportToolError("The uninstall list %s is a folder, not a file; nothing is run.", listPath);
  else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    ReportSystemError(error, "The uninstall list %s could not be opened; nothing is run:",
                      listPath);
  else
    ReportSystemError(error,
                      "The uninstall list %s could not be opened; nothing is run and the list "
                      "is kept:",
                      listPath);
}

HANDLE OpenListFile(LPCSTR listPath, LPBY_HANDLE_FILE_INFORMATION openedFile) {
  // Other readers are welcome; writers and deleters are refused while the
  // batch holds the list.
  HANDLE listFile = CreateFileA(listPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (listFile == INVALID_HANDLE_VALUE) {
    ReportOpenFailure(GetLastError(), listPath);
    return nullptr;
  }
  // A device or a pipe has no size to load and may never end.
  if (GetFileType(listFile) != FILE_TYPE_DISK) {
    ReportToolError("The uninstall list %s is not a file; nothing is run.", listPath);
    CloseHandle(listFile);
    return nullptr;
  }
  if (!TakeListFile(listFile, listPath)) {
    CloseHandle(listFile);
    return nullptr;
  }
  if (!GetFileInformationByHandle(listFile, openedFile)) {
    ReportSystemError(GetLastError(),
                      "The uninstall list %s could not be looked at; nothing is run and the list "
                      "is kept:",
                      listPath);
    CloseListFile(listFile);
    return nullptr;
  }
  return listFile;
}

void CloseListFile(HANDLE listFile) {
  OVERLAPPED mark = {};
  mark.OffsetHigh = TAKEN_MARK_OFFSET_HIGH;
  UnlockFileEx(listFile, 0, 1, 0, &mark);
  CloseHandle(listFile);
}

LPCSTR LoadListFile(HANDLE listFile, LPCSTR listPath, LPDWORD bytesRead) {
  DWORD size = QueryListSize(listFile, listPath);
  return size ? ReadIntoBlock(listFile, listPath, size, bytesRead) : nullptr;
}

void UnloadListFile(LPCSTR list) {
  HGLOBAL memory = GlobalHandle(list);
  GlobalUnlock(memory);
  GlobalFree(memory);
}

// Where the line that ends at the scan position has its end: the LF before
// the scan position, or the scan position itself for a last line without LF.
// CR bytes and end-of-file marks after the last LF are not a line of their own.
static LPCSTR FindLineEnd(LPCSTR listStart, LPCSTR scanPosition) {
  LPCSTR next = scanPosition;
  while (next > listStart && (next[-1] == '\r' || next[-1] == END_OF_FILE_MARK)) --next;
  if (next > listStart && next[-1] == '\n') return next - 1;
  return scanPosition;
}

// The walk goes back over a line sixteen bytes at a time and finds the LF
// and zero bytes among them in a few steps, none of them per byte: the cost
// of reading a list of short lines is in what is done per line.
#if defined(__SSE2__)
#include <emmintrin.h>

// The sixteen bytes before the position: notes the line's first zero byte
// among them, and gives where the line starts if they hold its LF, or null
// if they do not. Bit n of each mask stands for the byte at position - 16 + n.
static LPCSTR FindLineStartIn16(LPCSTR position, LPCSTR *firstZero) {
  LPCSTR bytesStart = position - 16;
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytesStart));
  unsigned lineFeeds = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
  unsigned zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
  if (!(lineFeeds | zeros)) return nullptr;
  LPCSTR lineStart = nullptr;
  if (lineFeeds) {
    int lineFeed = 31 - __builtin_clz(lineFeeds);
    zeros &= ~0u << lineFeed << 1;  // the bytes after it
    lineStart = bytesStart + lineFeed + 1;
  }
  if (zeros) *firstZero = bytesStart + __builtin_ctz(zeros);
  return lineStart;
}

#else
// Without SSE2 (a 32-bit Windows build for any x86, other processors), the
// compiler's vector extensions compare the bytes and arithmetic on words
// finds the marked ones.
typedef unsigned char SixteenBytes __attribute__((vector_size(16)));
typedef uint64_t TwoWords __attribute__((vector_size(16)));

// Words hold their first byte lowest, on a processor of either byte order.
static const bool BIG_ENDIAN_PROCESSOR = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

static uint64_t InMemoryOrder(uint64_t word) {
  return BIG_ENDIAN_PROCESSOR ? __builtin_bswap64(word) : word;
}

// Marks are a word in which every flagged byte is 0xFF and every other 0,
// as a vector comparison leaves them.
static int FirstMarkedByte(uint64_t marks) { return __builtin_ctzll(marks) >> 3; }
static int LastMarkedByte(uint64_t marks) { return (63 - __builtin_clzll(marks)) >> 3; }

// The eight bytes from wordStart on, given the marks of their LFs and zero
// bytes: notes the line's first zero byte among them, and gives where the
// line starts if they hold its LF, or null if they do not.
static LPCSTR FindLineStartInWord(LPCSTR wordStart, uint64_t lineFeeds, uint64_t zeros,
                                  LPCSTR *firstZero) {
  LPCSTR lineStart = nullptr;
  if (lineFeeds) {
    int lineFeed = LastMarkedByte(lineFeeds);
    zeros &= ~static_cast<uint64_t>(0) << (8 * lineFeed) << 8;  // the bytes after it
    lineStart = wordStart + lineFeed + 1;
  }
  if (zeros) *firstZero = wordStart + FirstMarkedByte(zeros);
  return lineStart;
}

// The same for the sixteen bytes before the position.
static LPCSTR FindLineStartIn16(LPCSTR position, LPCSTR *firstZero) {
  SixteenBytes bytes;
  memcpy(&bytes, position - 16, sizeof bytes);
  TwoWords lineFeeds = reinterpret_cast<TwoWords>(bytes == '\n');
  TwoWords zeros = reinterpret_cast<TwoWords>(bytes == 0);
  if (!(lineFeeds[0] | lineFeeds[1] | zeros[0] | zeros[1])) return nullptr;
  LPCSTR lineStart = FindLineStartInWord(position - 8, InMemoryOrder(lineFeeds[1]),
                                         InMemoryOrder(zeros[1]), firstZero);
  if (lineStart) return lineStart;
  return FindLineStartInWord(position - 16, InMemoryOrder(lineFeeds[0]), InMemoryOrder(zeros[0]),
                             firstZero);
}
#endif

// Where the line that ends at lineEnd starts: after the LF before it, or at
// the list's start. *firstZero is its first zero byte, or lineEnd if none.
static LPCSTR FindLineStart(LPCSTR listStart, LPCSTR lineEnd, LPCSTR *firstZero) {
  LPCSTR next = lineEnd;
  *firstZero = lineEnd;
  for (; next - listStart >= 16; next -= 16)
    if (LPCSTR lineStart = FindLineStartIn16(next, firstZero)) return lineStart;
  for (; next > listStart && next[-1] != '\n'; --next)
    if (next[-1] == '\0') *firstZero = next - 1;
  return next;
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

LPCSTR ReadPreviousEntry(LPCSTR listStart, LPCSTR scanPosition, LPSTR entry, LPBOOL entryTooLong) {
  LPCSTR lineEnd = FindLineEnd(listStart, scanPosition);
  LPCSTR firstZero;
  LPCSTR lineStart = FindLineStart(listStart, lineEnd, &firstZero);
  // CRs at the line's end are not part of the entry; a zero byte ends it.
  LPCSTR textEnd = lineEnd;
  while (textEnd > lineStart && textEnd[-1] == '\r') --textEnd;
  if (firstZero < textEnd) textEnd = firstZero;
  size_t length = static_cast<size_t>(textEnd - lineStart);
  *entryTooLong = length >= ENTRY_SIZE;
  if (*entryTooLong) length = 0;
  CopyEntry(entry, lineStart, length);
  return lineStart > listStart ? lineStart : nullptr;
}
