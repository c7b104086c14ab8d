// The end of a batch: the list that ran is checked to be the file at its
// path with the bytes that ran, moved aside, and deleted through its handle.
#include "listend.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "fileidentity.h"
#include "reports.h"
#include "retry.h"
#include "testhooks.h"

// The list at its path is another file than the one that ran. Whether that
// one is gone decides what the batch has done.
static ListEnd ReportReplaced(HANDLE listFile, LPCSTR listPath, const Reports *reports) {
  if (IsGoneFromEveryName(listFile)) {
    ReportToolError(reports,
                    "The uninstall list %s was replaced during the batch; the new list is kept for "
                    "the next call, and the one that ran is deleted.",
                    listPath);
    return LIST_REPLACED;
  }
  ReportToolError(reports,
                  "The uninstall list %s was replaced during the batch; the new list is kept for "
                  "the next call, and the one that ran, moved away rather than deleted, is not "
                  "deleted where it is now.",
                  listPath);
  return LIST_LEFT;
}

// The list's path names nothing, yet the file that ran still has a name:
// moved, or its folder renamed, before the batch took it for deletion.
// Whoever moved it has it now, so it is not deleted.
static ListEnd ReportMovedAway(LPCSTR listPath, const Reports *reports) {
  ReportToolError(reports,
                  "The uninstall list %s is no longer at its path, but the file that ran still is "
                  "(it was moved, or its folder renamed), so it is not deleted where it is now.",
                  listPath);
  return LIST_KEPT;
}

static ListEnd ReportNotDeleted(DWORD error, LPCSTR listPath, const Reports *reports) {
  ReportSystemError(reports, error,
                    "The uninstall list %s could not be deleted, so it is kept; " KEPT_MEANS ":",
                    listPath);
  return LIST_KEPT;
}

// Opens the file at the list's path for deleting it, or INVALID_HANDLE_VALUE.
static HANDLE OpenForDeletion(const GivenPath *listPath, const Reports *reports) {
  StepTries tries = {"opening for deletion", "the uninstall list", listPath->shown, reports, 0};
  HANDLE file;
  do
    file = CreateFileW(listPath->wide, DELETE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  while (file == INVALID_HANDLE_VALUE && TryAgain(&tries));
  return file;
}

// The end of a batch whose list's path could not be opened for its
// deletion, decided by the file that ran: gone, if someone else deleted it;
// kept otherwise, at its path or elsewhere, as a second look says.
static ListEnd EndWithoutTheFileAtThePath(HANDLE listFile, const GivenPath *listPath,
                                          const Reports *reports) {
  DWORD error = GetLastError();
  if (IsGoneFromEveryName(listFile)) return LIST_DELETED;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    switch (IdentifyFileAtPath(listFile, listPath->wide)) {
      case NO_FILE:
        return ReportMovedAway(listPath->shown, reports);
      case OTHER_FILE:
        return ReportReplaced(listFile, listPath->shown, reports);
      case SAME_FILE:
      case IDENTITY_UNKNOWN:
        break;
    }
  }
  return ReportNotDeleted(error, listPath->shown, reports);
}

// Whether the file at the path is the one that ran; otherwise, after a
// report, how the batch ends.
static BOOL IsTheFileThatRan(HANDLE listFile, HANDLE named, LPCSTR listPath, const Reports *reports,
                             ListEnd *end) {
  switch (CompareFileIdentity(listFile, named)) {
    case SAME_FILE:
      return TRUE;
    case OTHER_FILE:
      *end = ReportReplaced(listFile, listPath, reports);
      return FALSE;
    case NO_FILE:
    case IDENTITY_UNKNOWN:
      break;
  }
  ReportSystemError(reports, GetLastError(),
                    "The uninstall list %s could not be looked at after the batch, so it is "
                    "kept; " KEPT_MEANS ":",
                    listPath);
  *end = LIST_KEPT;
  return FALSE;
}

// What the list file is once the batch has run.
enum ListState { LIST_UNCHANGED, LIST_NOW_CHANGED, LIST_UNKNOWN };

// Whether the file still holds exactly the bytes that were loaded: read
// again through the handle that loaded them. LIST_UNKNOWN, with the last
// error set, when it cannot be read.
static ListState CompareWithLoaded(HANDLE listFile, LPCSTR list, DWORD size) {
  CHAR chunk[16384];
  if (SetFilePointer(listFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR)
    return LIST_UNKNOWN;
  DWORD compared = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(listFile, chunk, sizeof chunk, &got, nullptr)) return LIST_UNKNOWN;
    if (got == 0) return compared == size ? LIST_UNCHANGED : LIST_NOW_CHANGED;
    if (got > size - compared || memcmp(chunk, list + compared, got) != 0) return LIST_NOW_CHANGED;
    compared += got;
  }
}

// Whether the list still holds the bytes that ran; otherwise, after a
// report, how the batch ends.
static BOOL HoldsTheBytesThatRan(HANDLE listFile, LPCSTR listPath, const Reports *reports,
                                 LPCSTR list, DWORD size, ListEnd *end) {
  switch (CompareWithLoaded(listFile, list, size)) {
    case LIST_UNCHANGED:
      return TRUE;
    case LIST_NOW_CHANGED:
      ReportToolError(
          reports,
          "The uninstall list %s changed during the batch, so it is kept as it now is; the next "
          "call runs every entry in it, this batch's included.",
          listPath);
      *end = LIST_LEFT;
      return FALSE;
    case LIST_UNKNOWN:
      break;
  }
  ReportSystemError(reports, GetLastError(),
                    "The uninstall list %s could not be read again after the batch, so it is "
                    "kept; " KEPT_MEANS ":",
                    listPath);
  *end = LIST_KEPT;
  return FALSE;
}

// Room for the name that a list is moved aside to, zero included.
static const int ASIDE_NAME_SIZE = 48;

// Renames the file that the handle holds; the path is whole, folder and all,
// and at most ASIDE_PATH_SIZE characters with its zero. Never over a file
// that stands at the new path: that is someone else's.
static BOOL RenameThroughHandle(HANDLE file, LPCWSTR path) {
  struct {
    FILE_RENAME_INFO info;
    WCHAR room[ASIDE_PATH_SIZE];
  } rename = {};
  DWORD length = 0;
  while (path[length]) ++length;
  // The name runs on from FileName into the room after it.
  LPWSTR name = reinterpret_cast<LPWSTR>(reinterpret_cast<char *>(&rename) +
                                         offsetof(FILE_RENAME_INFO, FileName));
  memcpy(name, path, length * sizeof(WCHAR));
  rename.info.ReplaceIfExists = FALSE;
  rename.info.FileNameLength = length * sizeof(WCHAR);
  return SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof rename);
}

// Makes the path that the file is moved aside to: its folder, and a name of
// this batch's own, "batchuninst-<process id>-<time>.done", the time in
// 100 ns steps. A process id alone repeats (a fresh Wine server gives its
// first process the same id every time); with the time, no other batch
// makes the same name. The folder is the one the system names for the file
// held; where it cannot (Wine names none longer than MAX_PATH), the one of
// the path that was just checked to name it, both in the extended form, so
// at any length. finalPath receives the file's path as it is.
static BOOL ComposeAsidePath(HANDLE file, const GivenPath *listPath, LPWSTR finalPath,
                             LPWSTR asidePath) {
  const DWORD folderRoom = ASIDE_PATH_SIZE - ASIDE_NAME_SIZE;
  DWORD length = GetFinalPathNameByHandleW(file, finalPath, folderRoom,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= folderRoom)
    length = ComposeExtendedPath(listPath->wide, finalPath, folderRoom);
  if (length == 0) return FALSE;
  DWORD folderLength = length;
  while (folderLength > 0 && finalPath[folderLength - 1] != '\\' &&
         finalPath[folderLength - 1] != '/')
    --folderLength;
  for (DWORD at = 0; at < folderLength; ++at) asidePath[at] = finalPath[at];
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  CHAR name[ASIDE_NAME_SIZE];
  int nameLength = wsprintfA(name, "batchuninst-%lu-%08lx%08lx.done",
                             static_cast<unsigned long>(GetCurrentProcessId()),
                             static_cast<unsigned long>(now.dwHighDateTime),
                             static_cast<unsigned long>(now.dwLowDateTime));
  for (int at = 0; at <= nameLength; ++at) asidePath[folderLength + at] = name[at];
  return TRUE;
}

// Moves the file aside, so that its path names it no more: a second batch,
// or a new list put at the path, never meets a list being deleted.
static BOOL MoveAside(HANDLE file, LPWSTR finalPath, LPWSTR asidePath, const GivenPath *listPath,
                      const Reports *reports) {
  // A test build can be told to find the move refused, as in a folder where
  // files may be deleted but not made, to reach the deletion in place.
  if (!TestSetting("BATCHUNINST_MOVE_ASIDE", TRUE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!ComposeAsidePath(file, listPath, finalPath, asidePath)) return FALSE;
  StepTries tries = {"moving aside", "the uninstall list", listPath->shown, reports, 0};
  BOOL moved;
  while (!(moved = RenameThroughHandle(file, asidePath)) && TryAgain(&tries)) {
  }
  return moved;
}

static BOOL DeleteThroughHandle(HANDLE file, const GivenPath *listPath, const Reports *reports) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  StepTries tries = {"deleting", "the uninstall list", listPath->shown, reports, 0};
  BOOL deleted;
  while (!(deleted = SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                sizeof disposition)) &&
         TryAgain(&tries)) {
  }
  return deleted;
}

// Puts the file back under the name it had; FALSE, with the last error set,
// when it cannot be.
static BOOL PutBack(HANDLE file, LPCWSTR finalPath, const GivenPath *listPath,
                    const Reports *reports) {
  StepTries tries = {"putting back", "the uninstall list", listPath->shown, reports, 0};
  BOOL back;
  while (!(back = RenameThroughHandle(file, finalPath)) && TryAgain(&tries)) {
  }
  return back;
}

// Says what became of a file left under its aside name, and why.
static void ReportLeftAside(DWORD error, LPCSTR listPath, LPCWSTR asidePath, LPCSTR what,
                            LPCSTR meaning, const Reports *reports) {
  CHAR shownAside[SHOWN_ASIDE_SIZE];
  ReportSystemError(reports, error, "The uninstall list %s %s; it is left as %s, %s:", listPath,
                    what, ShowWideText(asidePath, shownAside, sizeof shownAside), meaning);
}

// A new list put at the list's path, moved aside in the list's stead, that
// could not be put back; and what became of the list that ran.
static ListEnd ReportNewListLeftAside(DWORD error, HANDLE listFile, LPCSTR listPath,
                                      LPCWSTR asidePath, const Reports *reports) {
  ReportLeftAside(error, listPath, asidePath,
                  "was replaced during the batch, and the new list was moved aside in its stead "
                  "and could not be put back",
                  IsGoneFromEveryName(listFile)
                      ? "and has not run; the one that ran is deleted"
                      : "and has not run; the one that ran, moved away rather than deleted, is "
                        "not deleted where it is now",
                  reports);
  return LIST_LEFT;
}

// Where the list cannot be moved aside (a folder where it may be deleted
// but no file made, say), it is deleted where it is, still through the
// handle that was checked. What the path names then decides, and where it
// names nothing, the file that ran.
static ListEnd DeleteWhereItIs(HANDLE listFile, HANDLE file, const GivenPath *listPath,
                               const Reports *reports, DeletedList *deleted) {
  DWORD error = GetLastError();
  switch (IdentifyFileAtPath(file, listPath->wide)) {
    case OTHER_FILE:
      return ReportReplaced(listFile, listPath->shown, reports);
    case SAME_FILE:
      if (GetFileInformationByHandle(file, &deleted->identity) &&
          DeleteThroughHandle(file, listPath, reports))
        return LIST_DELETED;
      error = GetLastError();  // the deletion's own reason
      break;
    case NO_FILE:
      if (IsGoneFromEveryName(listFile)) return LIST_DELETED;
      return ReportMovedAway(listPath->shown, reports);
    case IDENTITY_UNKNOWN:
      break;
  }
  return ReportNotDeleted(error, listPath->shown, reports);
}

// A move aside that failed may still have moved another file: the Linux
// layer moves back a file put at the list's path in the instant of the
// move, and where that fails too, it stands under this batch's aside name,
// which no other file ever has. FALSE, after a report, where one does.
static BOOL IsAsideNameFree(HANDLE listFile, HANDLE file, LPCWSTR asidePath, LPCSTR listPath,
                            const Reports *reports) {
  DWORD error = GetLastError();
  if (!asidePath[0] || IdentifyFileAtPath(file, asidePath) != OTHER_FILE) {
    SetLastError(error);
    return TRUE;
  }
  ReportNewListLeftAside(error, listFile, listPath, asidePath, reports);
  return FALSE;
}

// Wine moves a file through its handle by the name the handle was opened
// with: a file put at the list's path a moment before is moved instead of
// the list, and goes back. On Windows a move through a handle moves the
// file held, and the Linux layer refuses a move whose name no longer leads
// to the file held.
static ListEnd PutBackMovedByMistake(HANDLE listFile, HANDLE file, LPCWSTR finalPath,
                                     LPCWSTR asidePath, const GivenPath *listPath,
                                     const Reports *reports) {
  PauseAt("list-moved-by-mistake");
  if (PutBack(file, finalPath, listPath, reports))
    return ReportReplaced(listFile, listPath->shown, reports);
  return ReportNewListLeftAside(GetLastError(), listFile, listPath->shown, asidePath, reports);
}

// Takes the path that the system names for the file held now, where it
// can: someone may have moved it, or its folder, since it was named.
static BOOL FollowFile(HANDLE file, LPWSTR path) {
  WCHAR now[ASIDE_PATH_SIZE];
  DWORD length =
      GetFinalPathNameByHandleW(file, now, ASIDE_PATH_SIZE, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= ASIDE_PATH_SIZE) return FALSE;
  memcpy(path, now, (length + 1) * sizeof(WCHAR));
  return TRUE;
}

// The file held, moved aside, is the list that ran, unchanged: a writer
// that the Linux layer cannot refuse may have written since the last look.
// Where its aside name names nothing now, it is looked for where the
// system says it is (its folder renamed, say).
static BOOL IsStillTheListThatRan(HANDLE listFile, HANDLE file, LPWSTR asidePath, LPCSTR list,
                                  DWORD size) {
  FileIdentity aside = IdentifyFileAtPath(file, asidePath);
  if (aside == NO_FILE && FollowFile(file, asidePath)) aside = IdentifyFileAtPath(file, asidePath);
  return aside == SAME_FILE && CompareWithLoaded(listFile, list, size) == LIST_UNCHANGED;
}

// Puts the file back under the name it had; FALSE, after a report of where
// it is left, when it is back neither by this batch's move nor by anyone's.
static BOOL PutBackOrSayWhere(HANDLE file, LPCWSTR finalPath, LPWSTR asidePath,
                              const GivenPath *listPath, LPCSTR what, LPCSTR meaning,
                              const Reports *reports) {
  if (PutBack(file, finalPath, listPath, reports)) return TRUE;
  DWORD error = GetLastError();
  if (IdentifyFileAtPath(file, finalPath) == SAME_FILE) return TRUE;
  FollowFile(file, asidePath);
  ReportLeftAside(error, listPath->shown, asidePath, what, meaning, reports);
  return FALSE;
}

// The list moved aside proved not to be the list that ran, or could not be
// looked at: put back where a caller looks for it, and kept.
static ListEnd KeepMovedAside(HANDLE listFile, HANDLE file, LPCWSTR finalPath,
                              const GivenPath *listPath, const Reports *reports, LPCSTR list,
                              DWORD size, LPWSTR asidePath) {
  if (!PutBackOrSayWhere(file, finalPath, asidePath, listPath,
                         "changed during the batch, or could not be looked at once moved aside, "
                         "and could not be put back",
                         "where a call on it would run every entry in it", reports))
    return LIST_LEFT;
  asidePath[0] = 0;
  ListEnd end = LIST_KEPT;
  if (HoldsTheBytesThatRan(listFile, listPath->shown, reports, list, size, &end))
    ReportToolError(reports,
                    "The uninstall list %s could not be looked at once moved aside, so it is put "
                    "back and kept; " KEPT_MEANS ".",
                    listPath->shown);
  return end;
}

// The list's file moved aside, then deleted there, both through its handle.
static ListEnd DeleteAside(HANDLE listFile, HANDLE file, const GivenPath *listPath,
                           const Reports *reports, LPCSTR list, DWORD size, DeletedList *deleted) {
  LPWSTR asidePath = deleted->asidePath;
  WCHAR finalPath[ASIDE_PATH_SIZE];
  if (!MoveAside(file, finalPath, asidePath, listPath, reports)) {
    if (!IsAsideNameFree(listFile, file, asidePath, listPath->shown, reports)) return LIST_LEFT;
    asidePath[0] = 0;
    return DeleteWhereItIs(listFile, file, listPath, reports, deleted);
  }
  if (IdentifyFileAtPath(file, asidePath) == OTHER_FILE)
    return PutBackMovedByMistake(listFile, file, finalPath, asidePath, listPath, reports);
  PauseAt("list-moved-aside");
  if (!IsStillTheListThatRan(listFile, file, asidePath, list, size))
    return KeepMovedAside(listFile, file, finalPath, listPath, reports, list, size, asidePath);
  // The names it has as it goes: another name than this one keeps it.
  if (GetFileInformationByHandle(file, &deleted->identity) &&
      DeleteThroughHandle(file, listPath, reports))
    return LIST_DELETED;
  // A read-only file, say: put back where a caller looks for it.
  DWORD error = GetLastError();
  if (!PutBackOrSayWhere(file, finalPath, asidePath, listPath, "has run but could not be deleted",
                         "where no call will find it", reports))
    return LIST_LEFT;
  asidePath[0] = 0;
  return ReportNotDeleted(error, listPath->shown, reports);
}

ListEnd DeleteListFile(HANDLE listFile, const GivenPath *listPath, const Reports *reports,
                       LPCSTR list, DWORD size, DeletedList *deleted) {
  PauseAt("list-ran");
  // The file at the list's path, opened to be deleted through its handle,
  // never by a name that someone may have given to another file meanwhile.
  HANDLE named = OpenForDeletion(listPath, reports);
  if (named == INVALID_HANDLE_VALUE) return EndWithoutTheFileAtThePath(listFile, listPath, reports);
  // It must be the file that ran, and hold the bytes that ran.
  ListEnd end = LIST_KEPT;
  if (!IsTheFileThatRan(listFile, named, listPath->shown, reports, &end) ||
      !HoldsTheBytesThatRan(listFile, listPath->shown, reports, list, size, &end)) {
    CloseHandle(named);
    return end;
  }
  PauseAt("list-checked");
  // Moved aside, so that its path names it no more, and deleted there. A
  // link given as the list's path is never deleted: it may not be the
  // caller's (/dev/stdin, say); the file it led to, which ran, is.
  end = DeleteAside(listFile, named, listPath, reports, list, size, deleted);
  CloseHandle(named);
  return end;
}
