// The end of a batch: the list that ran is checked to be the file at its
// path with the bytes that ran, moved aside, and deleted through its handle.
#include <string.h>

#include "batchuninst.h"

// Whether someone else has deleted the file, which goes once the last
// handle to it closes; until then Windows refuses to open it by name.
static BOOL IsDeletePending(HANDLE file) {
  FILE_STANDARD_INFO standard;
  return GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
         standard.DeletePending;
}

static void ReportReplaced(LPCSTR listPath, HANDLE log) {
  ReportToolError(
      log,
      "The uninstall list %s was replaced during the batch; the new list is kept for the next "
      "call, and the one that has run is gone.",
      listPath);
}

static void ReportNotDeleted(DWORD error, LPCSTR listPath, HANDLE log) {
  ReportSystemError(log, error,
                    "The uninstall list %s could not be deleted; the next call would run every "
                    "entry in it again:",
                    listPath);
}

// How long the deletion waits, at most, for someone who holds the list
// without sharing its deletion (a reader, or a second batch looking at it).
// A test build may shorten the wait, so that a test reaches its end quickly.
static const DWORD DELETION_TRIES = 100;
static const DWORD DELETION_PAUSE_MS = 20;

// Opens the file at the list's path for deleting it, or INVALID_HANDLE_VALUE.
static HANDLE OpenForDeletion(LPCSTR listPath) {
  const DWORD tries = TestSetting("BATCHUNINST_DELETION_TRIES", DELETION_TRIES);
  const DWORD pauseMs = TestSetting("BATCHUNINST_DELETION_PAUSE_MS", DELETION_PAUSE_MS);
  for (DWORD tried = 1;; ++tried) {
    HANDLE file =
        CreateFileA(listPath, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || tried >= tries)
      return file;
    Sleep(pauseMs);
  }
}

// The end of a batch whose list's path could not be opened: gone, if
// someone else deleted it; kept otherwise.
static ListEnd EndWithoutTheFileAtThePath(HANDLE listFile, LPCSTR listPath, HANDLE log) {
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || IsDeletePending(listFile))
    return LIST_DELETED;
  ReportNotDeleted(error, listPath, log);
  return LIST_KEPT;
}

// Whether the file at the path is the one that ran; otherwise, after a
// report, how the batch ends.
static BOOL IsTheFileThatRan(HANDLE listFile, HANDLE named, LPCSTR listPath, HANDLE log,
                             ListEnd *end) {
  switch (CompareFileIdentity(listFile, named)) {
    case SAME_FILE:
      return TRUE;
    case OTHER_FILE:
      ReportReplaced(listPath, log);
      *end = LIST_GONE_ASIDE;
      return FALSE;
    case IDENTITY_UNKNOWN:
      break;
  }
  ReportSystemError(log, GetLastError(),
                    "The uninstall list %s could not be looked at after the batch, so it is "
                    "kept; the next call would run every entry in it again:",
                    listPath);
  *end = LIST_KEPT;
  return FALSE;
}

// What the list file is once the batch has run.
enum ListState { LIST_UNCHANGED, LIST_CHANGED, LIST_UNKNOWN };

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
    if (got == 0) return compared == size ? LIST_UNCHANGED : LIST_CHANGED;
    if (got > size - compared || memcmp(chunk, list + compared, got) != 0) return LIST_CHANGED;
    compared += got;
  }
}

// Whether the list still holds the bytes that ran; otherwise, after a
// report, it is kept.
static BOOL HoldsTheBytesThatRan(HANDLE listFile, LPCSTR listPath, HANDLE log, LPCSTR list,
                                 DWORD size) {
  switch (CompareWithLoaded(listFile, list, size)) {
    case LIST_UNCHANGED:
      return TRUE;
    case LIST_CHANGED:
      ReportToolError(
          log,
          "The uninstall list %s changed during the batch, so it is kept as it now is; the next "
          "call runs every entry in it, this batch's included.",
          listPath);
      return FALSE;
    case LIST_UNKNOWN:
      break;
  }
  ReportSystemError(log, GetLastError(),
                    "The uninstall list %s could not be read again after the batch, so it is "
                    "kept; the next call would run every entry in it again:",
                    listPath);
  return FALSE;
}

// Room for the path that a file is moved aside to: the folder of the list,
// however the system spells it, and a name of the tool's own.
static const int ASIDE_PATH_SIZE = 2 * MAX_PATH + 64;

// Renames the file that the handle holds; the path is whole, folder and all.
static BOOL RenameThroughHandle(HANDLE file, LPCSTR path) {
  struct {
    FILE_RENAME_INFO info;
    WCHAR room[ASIDE_PATH_SIZE];
  } rename = {};
  int wideLength = MultiByteToWideChar(CP_ACP, 0, path, -1, rename.info.FileName, ASIDE_PATH_SIZE);
  if (wideLength == 0) return FALSE;
  rename.info.ReplaceIfExists = FALSE;
  rename.info.FileNameLength = static_cast<DWORD>(wideLength - 1) * sizeof(WCHAR);
  return SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof rename);
}

// Moves the file aside under a name of the tool's own in its folder, so that
// its path names it no more: a second batch, or a new list put at the path,
// never meets a list being deleted. finalPath receives the name it had,
// asidePath the new one.
static BOOL MoveAside(HANDLE file, LPSTR finalPath, LPSTR asidePath) {
  DWORD length = GetFinalPathNameByHandleA(file, finalPath, MAX_PATH * 2,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0) return FALSE;
  if (length >= MAX_PATH * 2) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD folderLength = length;
  while (folderLength > 0 && finalPath[folderLength - 1] != '\\' &&
         finalPath[folderLength - 1] != '/')
    --folderLength;
  lstrcpynA(asidePath, finalPath, static_cast<int>(folderLength) + 1);
  wsprintfA(asidePath + folderLength, "batchuninst-%lu.done",
            static_cast<unsigned long>(GetCurrentProcessId()));
  return RenameThroughHandle(file, asidePath);
}

static BOOL DeleteThroughHandle(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// The list's file moved aside, then deleted there, both through its handle.
static ListEnd DeleteAside(HANDLE file, LPCSTR listPath, HANDLE log) {
  CHAR finalPath[ASIDE_PATH_SIZE];
  CHAR asidePath[ASIDE_PATH_SIZE];
  if (!MoveAside(file, finalPath, asidePath)) {
    DWORD error = GetLastError();
    FileIdentity identity = IdentifyFileAtPath(file, listPath);
    if (identity == OTHER_FILE) {
      ReportReplaced(listPath, log);
      return LIST_GONE_ASIDE;
    }
    // A folder where the list may be deleted but no file made, say: the
    // list is deleted where it is, still through the handle that was checked.
    if (identity == SAME_FILE && DeleteThroughHandle(file)) return LIST_DELETED;
    ReportNotDeleted(error, listPath, log);
    return LIST_KEPT;
  }
  // Wine moves a file through its handle by the name the handle was opened
  // with: a file that a program outside Wine put at the list's path a moment
  // before would have been moved instead of the list. It goes back.
  if (IdentifyFileAtPath(file, asidePath) == OTHER_FILE) {
    RenameThroughHandle(file, finalPath);
    ReportReplaced(listPath, log);
    return LIST_GONE_ASIDE;
  }
  PauseAt("list-moved-aside");
  if (DeleteThroughHandle(file)) return LIST_DELETED;
  // A read-only file, say: put back where a caller looks for it.
  DWORD error = GetLastError();
  if (RenameThroughHandle(file, finalPath)) {
    ReportNotDeleted(error, listPath, log);
    return LIST_KEPT;
  }
  ReportSystemError(log, error,
                    "The uninstall list %s has run but could not be deleted; it is left as %s, "
                    "where no call will find it:",
                    listPath, asidePath);
  return LIST_GONE_ASIDE;
}

// A symbolic link given as the list's path goes with the list it led to.
static void DeleteLinkLeftAtPath(LPCSTR listPath, HANDLE log) {
  if (HasFileAttribute(listPath, FILE_ATTRIBUTE_REPARSE_POINT) && !DeleteFileA(listPath))
    ReportSystemError(log, GetLastError(),
                      "The uninstall list %s has run and is deleted, but the link by that name "
                      "could not be:",
                      listPath);
}

ListEnd DeleteListFile(HANDLE listFile, LPCSTR listPath, HANDLE log, LPCSTR list, DWORD size) {
  PauseAt("list-ran");
  // The file at the list's path, opened to be deleted through its handle,
  // never by a name that someone may have given to another file meanwhile.
  HANDLE named = OpenForDeletion(listPath);
  if (named == INVALID_HANDLE_VALUE) return EndWithoutTheFileAtThePath(listFile, listPath, log);
  // It must be the file that ran, and hold the bytes that ran.
  ListEnd end = LIST_KEPT;
  if (!IsTheFileThatRan(listFile, named, listPath, log, &end) ||
      !HoldsTheBytesThatRan(listFile, listPath, log, list, size)) {
    CloseHandle(named);
    return end;
  }
  PauseAt("list-checked");
  // Moved aside, so that its path names it no more, and deleted there.
  BOOL pathIsLink = HasFileAttribute(listPath, FILE_ATTRIBUTE_REPARSE_POINT);
  end = DeleteAside(named, listPath, log);
  CloseHandle(named);
  if (end == LIST_DELETED && pathIsLink) DeleteLinkLeftAtPath(listPath, log);
  return end;
}
