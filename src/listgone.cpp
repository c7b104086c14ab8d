// After the end of a batch: the file it deleted, looked for once every
// handle to it is closed, at the list's path and its aside name.
#include "fileidentity.h"
#include "listend.h"
#include "reports.h"

// Whether the path names the file noted, and nobody else holds it open. A
// file that someone holds goes when they let go of it: Windows shows its
// deletion as pending, Wine not at all, so only a file that nobody holds
// is one whose deletion did not happen.
static BOOL IsFileAt(LPCWSTR path, const BY_HANDLE_FILE_INFORMATION *noted) {
  HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  BY_HANDLE_FILE_INFORMATION found;
  BOOL same = GetFileInformationByHandle(file, &found) && HaveSameIdentity(&found, noted);
  CloseHandle(file);
  if (!same) return FALSE;
  HANDLE alone = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (alone == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_SHARING_VIOLATION;
  CloseHandle(alone);
  return TRUE;
}

ListEnd ConfirmListGone(const DeletedList *deleted, const GivenPath *listPath,
                        const Reports *reports) {
  if (IsFileAt(listPath->wide, &deleted->identity)) {
    ReportToolError(reports,
                    "The uninstall list %s is still there after the batch deleted it; the next "
                    "call would run every entry in it again.",
                    listPath->shown);
    return LIST_KEPT;
  }
  if (deleted->asidePath[0] && IsFileAt(deleted->asidePath, &deleted->identity)) {
    CHAR shownAside[3 * ASIDE_PATH_SIZE];
    ReportToolError(reports,
                    "The uninstall list %s has run but is still there after the batch deleted "
                    "it; it is left as %s, where no call will find it.",
                    listPath->shown,
                    ShowWideText(deleted->asidePath, shownAside, sizeof shownAside));
    return LIST_GONE_ASIDE;
  }
  if (deleted->identity.nNumberOfLinks > 1) {
    ReportToolError(reports,
                    "The uninstall list %s has run and is deleted, but the same file has another "
                    "name, which still holds its entries; a call on that name would run them "
                    "again.",
                    listPath->shown);
    return LIST_KEPT;
  }
  return LIST_DELETED;
}
