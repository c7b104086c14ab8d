#include <string.h>

#include "batchuninst.h"

// The old end-of-file mark that some editors still write.
static const char END_OF_FILE_MARK = 0x1A;

// Reads the whole file into one locked block; null after reporting why not.
static LPCSTR ReadIntoBlock(HANDLE file, LPCSTR listPath, DWORD size, LPDWORD bytesRead) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!memory) {
    ReportSystemError(GetLastError());
    return nullptr;
  }
  LPSTR list = static_cast<LPSTR>(GlobalLock(memory));
  if (!list) {
    ReportSystemError(GetLastError());
    GlobalFree(memory);
    return nullptr;
  }
  if (!ReadFile(file, list, size, bytesRead, nullptr)) {
    ReportSystemError(GetLastError());
    UnloadListFile(list);
    return nullptr;
  }
  // Running part of a list and then deleting all of it would lose entries.
  if (*bytesRead != size) {
    ReportToolError(
        "Only %lu of the %lu bytes of the uninstall list %s could be read; nothing is run.",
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
    ReportSystemError(GetLastError());
    return 0;
  }
  if (sizeHigh != 0) {
    ReportToolError("The uninstall list %s is 4 GiB or larger; nothing is run.", listPath);
    return 0;
  }
  if (size == 0) ReportToolError("The uninstall list %s is empty; nothing is run.", listPath);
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
    ReportSystemError(GetLastError());
  return FALSE;
}

HANDLE OpenListFile(LPCSTR listPath, LPBY_HANDLE_FILE_INFORMATION openedFile) {
  // Other readers are welcome; writers and deleters are refused while the
  // batch holds the list.
  HANDLE listFile = CreateFileA(listPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (listFile == INVALID_HANDLE_VALUE) {
    ReportSystemError(GetLastError());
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
    ReportSystemError(GetLastError());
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

static LPCSTR FindLineStart(LPCSTR listStart, LPCSTR lineEnd) {
  LPCSTR next = lineEnd;
  while (next > listStart && next[-1] != '\n') --next;
  return next;
}

LPCSTR ReadPreviousEntry(LPCSTR listStart, LPCSTR scanPosition, LPSTR entry, LPBOOL entryTooLong) {
  LPCSTR lineEnd = FindLineEnd(listStart, scanPosition);
  LPCSTR lineStart = FindLineStart(listStart, lineEnd);
  LPCSTR textEnd = lineEnd;
  while (textEnd > lineStart && textEnd[-1] == '\r') --textEnd;

  // A zero byte ends the entry; only bytes up to one past the buffer's room
  // matter to whether it fits.
  size_t length = static_cast<size_t>(textEnd - lineStart);
  const void *zero = memchr(lineStart, '\0', length < ENTRY_SIZE ? length : ENTRY_SIZE);
  if (zero) length = static_cast<size_t>(static_cast<LPCSTR>(zero) - lineStart);
  *entryTooLong = length >= ENTRY_SIZE;
  if (*entryTooLong) length = 0;
  memcpy(entry, lineStart, length);
  entry[length] = '\0';
  return lineStart > listStart ? lineStart : nullptr;
}
