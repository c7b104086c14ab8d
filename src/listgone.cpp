// After the end of a batch: the file it deleted, looked for once every
// handle to it is closed, at the list's path and its aside name.
#include "fileidentity.h"
#include "listend.h"
#include "reports.h"

// Where a file deleted is found once the batch has let go of it.
enum FileFound {
  FILE_ABSENT,  // not at the path
  FILE_HELD,    // at the path, held open by another program: it goes when that one lets go
  FILE_THERE,   // at the path, and nobody holds it: its deletion did not happen
};

// Whether the path names the file noted, and whether somebody holds it
// open. Windows shows a file whose deletion waits for another program as
// pending, and no new open of it succeeds; Wine lets it be opened, so a
// file that someone holds is told by an open that shares nothing.
static FileFound FindFileAt(LPCWSTR path, const BY_HANDLE_FILE_INFORMATION *noted) {
  HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FILE_ABSENT;
  BY_HANDLE_FILE_INFORMATION found;
  BOOL same = GetFileInformationByHandle(file, &found) && HaveSameIdentity(&found, noted);
  CloseHandle(file);
  if (!same) return FILE_ABSENT;
  HANDLE alone = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (alone == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? FILE_HELD : FILE_THERE;
  CloseHandle(alone);
  return FILE_THERE;
}

ListEnd ConfirmListGone(const DeletedList *deleted, const GivenPath *listPath,
                        const Reports *reports) {
  // At its path, a call would find it: it is kept with its record, which
  // shows that every line has had its run, until it is gone.
  switch (FindFileAt(listPath->wide, &deleted->identity)) {
    case FILE_ABSENT:
      break;
    case FILE_HELD:
      ReportToolError(reports,
                      "The uninstall list %s is deleted, but another program holds it open, so it "
                      "stays at its path until that program lets go; meanwhile it is kept with "
                      "its progress record, and " KEPT_MEANS ".",
                      listPath->shown);
      return LIST_KEPT;
    case FILE_THERE:
      ReportToolError(reports,
                      "The uninstall list %s is still there after the batch deleted it, so it is "
                      "kept with its progress record; " KEPT_MEANS ".",
                      listPath->shown);
      return LIST_KEPT;
  }
  // Under its aside name no call finds it; held there, it goes when let go.
  if (deleted->asidePath[0] && FindFileAt(deleted->asidePath, &deleted->identity) == FILE_THERE) {
    CHAR shownAside[SHOWN_ASIDE_SIZE];
    ReportToolError(reports,
                    "The uninstall list %s has run but is still there after the batch deleted "
                    "it; it is left as %s, where no call will find it.",
                    listPath->shown,
                    ShowWideText(deleted->asidePath, shownAside, sizeof shownAside));
    return LIST_LEFT;
  }
  if (deleted->identity.nNumberOfLinks > 1) {
    ReportToolError(reports,
                    "The uninstall list %s has run and is deleted, but the same file has another "
                    "name, which still holds its entries; a call on that name would run them "
                    "again.",
                    listPath->shown);
    return LIST_LEFT;
  }
  return LIST_DELETED;
}
