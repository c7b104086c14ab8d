// The list on disk: opened, taken for one batch, confirmed at its path,
// loaded whole into one block, and unloaded.
#include "listfile.h"

#include <stdio.h>
#include <string.h>

#include "fileidentity.h"
#include "reports.h"
#include "testhooks.h"

// A list is marked as taken by a lock on the byte at 4 GiB, beyond any list
// that can be loaded, so that the mark never stands in a reader's way.
static const DWORD TAKEN_MARK_OFFSET_HIGH = 1;
// A list is read in pieces that the processor's cache holds, each looked at
// as soon as it is read. Lists of this size or smaller take one read.
static const DWORD LOAD_PIECE_SIZE = 256 * 1024;

// Whether a lock that another program holds covers more than the mark: a
// lock on the whole file, which no batch takes, as a reader may.
static BOOL IsLockedBeyondTheMark(HANDLE listFile) {
  OVERLAPPED beyond = {};
  beyond.OffsetHigh = TAKEN_MARK_OFFSET_HIGH;
  beyond.Offset = 1;
  if (!LockFileEx(listFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond))
    return GetLastError() == ERROR_LOCK_VIOLATION;
  UnlockFileEx(listFile, 0, 1, 0, &beyond);
  return FALSE;
}

// Takes the list for this batch; a second batch on it is refused at once.
// The mark goes with the handle, however the process ends.
static BOOL TakeListFile(HANDLE listFile, LPCSTR listPath, const Reports *reports,
                         BatchOutcome *refusal) {
  OVERLAPPED mark = {};
  mark.OffsetHigh = TAKEN_MARK_OFFSET_HIGH;
  if (LockFileEx(listFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &mark))
    return TRUE;
  *refusal = OUTCOME_NOTHING_RAN;
  if (GetLastError() != ERROR_LOCK_VIOLATION) {
    ReportSystemError(reports, GetLastError(),
                      "The uninstall list %s could not be taken for this batch; nothing is run "
                      "and the list is kept:",
                      listPath);
  } else if (IsLockedBeyondTheMark(listFile)) {
    ReportToolError(reports,
                    "The uninstall list %s is locked whole by another program; nothing is run "
                    "and the list is kept.",
                    listPath);
  } else {
    *refusal = OUTCOME_LIST_TAKEN;
    ReportToolError(
        reports, "The uninstall list %s is being worked through by another batch; nothing is run.",
        listPath);
  }
  return FALSE;
}

// Says why the list could not be opened, and what that means for the call.
// Windows gives a folder the same error as a file that may not be read, so a
// folder is told apart here.
static BatchOutcome ReportOpenFailure(DWORD error, const GivenPath *listPath,
                                      const Reports *reports) {
  if (HasFileAttribute(listPath->wide, FILE_ATTRIBUTE_DIRECTORY)) {
    ReportToolError(reports, "The uninstall list %s is a folder, not a file; nothing is run.",
                    listPath->shown);
    return OUTCOME_NOTHING_RAN;
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    ReportSystemError(reports, error, "The uninstall list %s could not be opened; nothing is run:",
                      listPath->shown);
    return OUTCOME_LIST_MISSING;
  }
  ReportSystemError(reports, error,
                    "The uninstall list %s could not be opened; nothing is run and the list "
                    "is kept:",
                    listPath->shown);
  return OUTCOME_NOTHING_RAN;
}

// Confirms, once the batch holds the list's mark, that the list's path
// still names the file it opened; FALSE after a report when not. A batch
// that opened the list just before another batch deleted it gets the mark
// only once that batch has let go: by then the file it holds is gone, and
// the path names nothing, or a new list. Who took the list away cannot be
// known here, so the report says only what the path shows.
static BOOL ConfirmListAtPath(HANDLE listFile, const GivenPath *listPath, const Reports *reports,
                              BatchOutcome *refusal) {
  switch (IdentifyFileAtPath(listFile, listPath->wide)) {
    case SAME_FILE:
      return TRUE;
    case OTHER_FILE:
      *refusal = OUTCOME_NOTHING_RAN;
      ReportToolError(reports,
                      "The uninstall list %s was replaced just as this batch took it; nothing is "
                      "run, and the new list is kept for the next call.",
                      listPath->shown);
      return FALSE;
    case NO_FILE:
      *refusal = OUTCOME_LIST_MISSING;
      ReportToolError(reports,
                      IsGoneFromEveryName(listFile)
                          ? "The uninstall list %s was deleted just as this batch took it; nothing "
                            "is run."
                          : "The uninstall list %s was moved away just as this batch took it; "
                            "nothing is run.",
                      listPath->shown);
      return FALSE;
    case IDENTITY_UNKNOWN:
      break;
  }
  *refusal = OUTCOME_NOTHING_RAN;
  ReportSystemError(reports, GetLastError(),
                    "The uninstall list %s could not be looked at; nothing is run and the list "
                    "is kept:",
                    listPath->shown);
  return FALSE;
}

// A device or a pipe is no list: it has no size to load and may never end.
static BatchOutcome ReportNotAFile(const GivenPath *listPath, const Reports *reports) {
  ReportToolError(reports, "The uninstall list %s is not a file; nothing is run.", listPath->shown);
  return OUTCOME_NOTHING_RAN;
}

HANDLE OpenListFile(const GivenPath *listPath, const Reports *reports, BatchOutcome *refusal) {
  // A device is told by its name, never opened: opening a serial port or a
  // printer may act on it.
  if (IsDeviceName(listPath->wide)) {
    *refusal = ReportNotAFile(listPath, reports);
    return nullptr;
  }
  // Other readers are welcome and writers are refused while the batch holds
  // the list. Deleting is shared so that the batch can delete the list at its
  // end while it still holds it; a deletion by someone else is then found
  // out there.
  HANDLE listFile = CreateFileW(listPath->wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (listFile == INVALID_HANDLE_VALUE) {
    *refusal = ReportOpenFailure(GetLastError(), listPath, reports);
    return nullptr;
  }
  if (GetFileType(listFile) != FILE_TYPE_DISK) {
    *refusal = ReportNotAFile(listPath, reports);
    CloseHandle(listFile);
    return nullptr;
  }
  PauseAt("list-opened");
  if (!TakeListFile(listFile, listPath->shown, reports, refusal)) {
    CloseHandle(listFile);
    return nullptr;
  }
  if (!ConfirmListAtPath(listFile, listPath, reports, refusal)) {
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

// The list's size, refusing sizes that cannot be loaded whole; 0 after
// reporting why not.
static DWORD QueryListSize(HANDLE file, LPCSTR listPath, const Reports *reports) {
  DWORD sizeHigh = 0;
  DWORD size = GetFileSize(file, &sizeHigh);
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    ReportSystemError(reports, GetLastError(),
                      "The size of the uninstall list %s could not be found; nothing is run and "
                      "the list is kept:",
                      listPath);
    return 0;
  }
  if (sizeHigh != 0) {
    ReportToolError(
        reports, "The uninstall list %s is 4 GiB or larger; nothing is run and the list is kept.",
        listPath);
    return 0;
  }
  if (size == 0)
    ReportToolError(reports, "The uninstall list %s is empty; nothing is run and the list is kept.",
                    listPath);
  return size;
}

// Reads the list into its block a piece at a time, each piece looked at for
// plain ASCII while it is in the processor's cache, until the first byte
// that is not; FALSE, with the last error set, when a read failed. Ends
// early, with fewer bytes read, at the file's end.
static BOOL ReadListPieces(HANDLE listFile, LPSTR list, DWORD size, ListScan scan,
                           LPDWORD bytesRead, LPDWORD plainAscii) {
  *bytesRead = 0;
  *plainAscii = 0;
  while (*bytesRead < size) {
    DWORD piece = size - *bytesRead < LOAD_PIECE_SIZE ? size - *bytesRead : LOAD_PIECE_SIZE;
    DWORD got = 0;
    if (!ReadFile(listFile, list + *bytesRead, piece, &got, nullptr)) return FALSE;
    if (got == 0) break;
    *bytesRead += got;
    if (*plainAscii == *bytesRead - got)
      *plainAscii =
          static_cast<DWORD>(SkipPlainAscii(list + *plainAscii, list + *bytesRead, scan) - list);
  }
  return TRUE;
}

LPCSTR LoadListFile(HANDLE listFile, LPCSTR listPath, const Reports *reports, ListScan scan,
                    LPDWORD bytesRead, LPDWORD plainAscii, HGLOBAL *block) {
  DWORD size = QueryListSize(listFile, listPath, reports);
  if (size == 0) return nullptr;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  LPSTR list = memory ? static_cast<LPSTR>(GlobalLock(memory)) : nullptr;
  if (!list) {
    ReportSystemError(reports, GetLastError(),
                      "The uninstall list %s (%lu bytes) does not fit in memory; nothing is run "
                      "and the list is kept:",
                      listPath, static_cast<unsigned long>(size));
    if (memory) GlobalFree(memory);
    return nullptr;
  }
  if (!ReadListPieces(listFile, list, size, scan, bytesRead, plainAscii)) {
    ReportSystemError(reports, GetLastError(),
                      "The uninstall list %s could not be read; nothing is run and the list is "
                      "kept:",
                      listPath);
    UnloadListFile(memory);
    return nullptr;
  }
  // Running part of a list and then deleting all of it would lose entries.
  if (*bytesRead != size) {
    ReportToolError(
        reports,
        "Only %lu of the %lu bytes of the uninstall list %s could be read; nothing is run and "
        "the list is kept.",
        static_cast<unsigned long>(*bytesRead), static_cast<unsigned long>(size), listPath);
    UnloadListFile(memory);
    return nullptr;
  }
  *block = memory;
  return list;
}

void UnloadListFile(HGLOBAL block) {
  GlobalUnlock(block);
  GlobalFree(block);
}
